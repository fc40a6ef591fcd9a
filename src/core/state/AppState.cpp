/*
 * Holds the application's live state on the main thread and keeps the stored settings in step with
 * it. A mutator changes the held record or the runtime map, notifies observers, and hands a full
 * copy to the writer when stored data changed. The write's outcome comes back through the main
 * loop to takeWritten(), which updates what is known of the key or shows the failure. Workers take
 * the same path through settingsUpdate(), blocking until their save has an outcome.
 */
#include "core/state/AppState.h"

#include <chrono>
#include <stdexcept>
#include <variant>

namespace vq {

AppState::AppState(MainLoop& mainLoop)
    : mainLoop_(mainLoop),
      link_(std::make_shared<MainLoopLink>(mainLoop)),
      calls_(link_),
      writer_(std::make_unique<SettingsWriter>(mainLoop)) {
    mcpRequestLogger_ = std::make_unique<MCPRequestLogger>();
    metricsStore_ = std::make_unique<MetricsStore>();
    LoadedSettings loaded = AppSettings::loadForWriter();
    settings_ = std::move(loaded.settings);
    if (loaded.migrated) {
        saveSettings();
        // Other threads read the file as soon as start-up goes on; they must find the migrated
        // record (a legacy project's new id), not migrate it again on their own.
        writer_->flush();
    }
    // Runtime state is not part of the settings, so each stored project starts with a default
    // entry.
    for (const auto& p : settings_.projects) projectStates_[p.id] = ProjectRuntimeState{};
    if (!settings_.projects.empty()) selectedProjectId_ = settings_.projects.front().id;
}

// Closing the calls first lets waiting workers go before the members are destroyed; the writer
// then drops the outcomes they would have waited for.
AppState::~AppState() { calls_.close(); }

void AppState::notify(std::string_view property) {
    assertMainThread(mainLoop_);
    Observable::notify(property);
}

// The writer gets its own copy, so later changes to the held record do not touch this save.
// Mutators that have already notified kSettings cause a second notification here, so observers
// must cope with repeats.
void AppState::saveSettings(SaveDone done) {
    writer_->write(settings_, [this, done = std::move(done)](const SettingsWriter::Outcome& outcome) {
        takeWritten(outcome, done);
    });
    notify(kSettings);
}

SettingsUpdate AppState::settingsUpdate() {
    // The task runs only while this state lives: its calls are closed as it goes.
    return [this, calls = calls_](const SettingsChange& change) {
        auto saved = calls.handoff<std::optional<std::string>>();
        // Change and save run in one main-loop task, so the copy handed over includes the change.
        // The captures are copies because the task may outlive the caller's wait.
        const bool posted = calls.post([this, change, saved] {
            modifySettings(change);
            saveSettings([saved](const std::optional<std::string>& error) { saved->deliver(error); });
        });
        if (!posted) throw OperationAbandoned();
        if (const std::optional<std::string> error = calls.wait(saved)) throw std::runtime_error(*error);
    };
}

void AppState::flushSettings() { writer_->flush(); }

void AppState::takeWritten(const SettingsWriter::Outcome& outcome, const SaveDone& done) {
    if (outcome.error) {
        // The held record keeps the change; the next save writes it all.
        if (done)
            done(outcome.error);
        else
            setOperationState(OperationState::error(std::string(kSettingsNotSavedTitle), *outcome.error));
        return;
    }
    // What the write learnt about the secret store holds for the key it wrote; a record whose key
    // changed meanwhile learns it at its own write.
    if (settings_.enterpriseAPIKey == outcome.enterpriseAPIKey) {
        // Keeping this lets the next save see what the store already holds and leave an unchanged
        // key alone.
        settings_.enterpriseKeyInStore = outcome.enterpriseKeyInStore;
        settings_.enterpriseKeyInFile = outcome.enterpriseKeyInFile;
    }
    // A successful save writes the whole record, including changes an earlier save failed to
    // store, so that failure's banner is out of date. Comparing the title leaves other errors
    // showing.
    if (const auto* shown = std::get_if<OperationState::Error>(&operationState_.value);
        shown && shown->title == kSettingsNotSavedTitle)
        setOperationState(OperationState::idle());
    if (done) done(std::nullopt);
}

// Gives the entry for an id, adding a default one if there is none. The reference stays valid
// while other entries are added, but not once its own entry is erased.
ProjectRuntimeState& AppState::ensureRuntimeState(const Uuid& id) {
    auto it = projectStates_.find(id);
    if (it == projectStates_.end()) {
        it = projectStates_.emplace(id, ProjectRuntimeState{}).first;
        notify(kProjectStates);
    }
    return it->second;
}

void AppState::addProject(const Project& project) {
    settings_.addProject(project);
    notify(kSettings);
    projectStates_[project.id] = ProjectRuntimeState{};
    notify(kProjectStates);
    saveSettings();
    // Selected last, so observers of the selection find both the stored project and its runtime
    // entry.
    setSelectedProjectId(project.id);
}

void AppState::removeProject(const Uuid& id) {
    settings_.removeProject(id);
    notify(kSettings);
    projectStates_.erase(id);
    notify(kProjectStates);
    saveSettings();
    // The project is already gone from the list, so front() is one that remains. With A, B and C
    // stored and A selected, removing A selects B; removing B keeps A selected.
    if (selectedProjectId_ == id) {
        std::optional<Uuid> next;
        if (!settings_.projects.empty()) next = settings_.projects.front().id;
        setSelectedProjectId(next);
    }
}

void AppState::updateProject(const Project& project) {
    const std::optional<Project> previous = settings_.findProject(project.id);
    // Read before the update overwrites it, since only a change from enabled to disabled calls the
    // handler. An id with no stored project counts as enabled.
    const bool wasEnabled = previous ? previous->isEnabled : true;
    settings_.updateProject(project);
    notify(kSettings);
    saveSettings();
    if (wasEnabled && !project.isEnabled) {
        // Runs once the main thread is free again, never inside this call.
        link_->post(link_->guard([this, id = project.id] {
            // The handler is looked up when the task runs, so one set or replaced after the update
            // is the one called.
            if (onProjectDisabled_) onProjectDisabled_(id);
        }));
    }
}

void AppState::setProjectStatus(const Uuid& id, const ProjectStatus& status) {
    ensureRuntimeState(id).status = status;
    notify(kProjectStates);
}

void AppState::setServerRunning(const Uuid& id, bool running) {
    ensureRuntimeState(id).serverRunning = running;
    notify(kProjectStates);
    // findProject() returns a copy, so the changed flag has to go back through updateProject().
    // Without a stored project, only the runtime state changes and nothing is saved.
    if (auto stored = settings_.findProject(id)) {
        stored->wasRunning = running;
        settings_.updateProject(*stored);
        notify(kSettings);
        saveSettings();
    }
}

void AppState::setIndexingProgress(const Uuid& id, const IndexingProgress& progress) {
    ensureRuntimeState(id).indexingProgress = progress;
    notify(kProjectStates);
}

void AppState::markIndexingComplete(const Uuid& id, int chunkCount, int fileCount) {
    // The counts first, then the finished progress, then the status: a view that redraws at any of
    // the three changes never shows the run done beside the counts of before.
    if (auto stored = settings_.findProject(id)) {
        stored->chunkCount = chunkCount;
        stored->fileCount = fileCount;
        stored->lastIndexed = std::chrono::system_clock::now();
        settings_.updateProject(*stored);
        notify(kSettings);
        saveSettings();
    }
    setIndexingProgress(id, IndexingProgress::finished(fileCount, chunkCount));
    setProjectStatus(id, ProjectStatus::ready());
}

void AppState::setCurrentBranch(const Uuid& id, const std::optional<std::string>& branch) {
    ensureRuntimeState(id).currentBranch = branch;
    notify(kProjectStates);
}

void AppState::updateServiceStatus(std::optional<bool> ollama, std::optional<bool> qdrant, std::optional<bool> cloud,
                                   std::optional<std::string> embeddingModel) {
    // Notifies once for each field that really changes: if ollama goes from false to true and
    // qdrant is passed with its present value, observers hear once.
    auto apply = [&](auto v, auto& field) {
        if (v && *v != field) {
            field = *v;
            notify(kServiceStatus);
        }
    };
    apply(ollama, serviceStatus_.ollamaRunning);
    apply(qdrant, serviceStatus_.qdrantRunning);
    apply(cloud, serviceStatus_.cloudApiRunning);
    apply(std::move(embeddingModel), serviceStatus_.embeddingModel);
}

// Unlike ensureRuntimeState(), a missing entry gives a default value without adding it, so reading
// neither changes the map nor notifies.
ProjectRuntimeState AppState::runtimeState(const Uuid& id) const {
    auto it = projectStates_.find(id);
    return it == projectStates_.end() ? ProjectRuntimeState{} : it->second;
}

std::vector<std::pair<Project, ProjectRuntimeState>> AppState::projectsWithRuntimeState() const {
    std::vector<std::pair<Project, ProjectRuntimeState>> out;
    for (const auto& p : settings_.projects) out.emplace_back(p, runtimeState(p.id));
    return out;
}

// Indexing outranks ready, which outranks idle: one project indexing beside two ready ones gives
// indexing. The loop can stop at the first indexing project, but a ready one must not end it.
OverallStatus AppState::overallStatus() const {
    if (settings_.projects.empty()) return OverallStatus::idle;
    bool ready = false;
    for (const auto& [id, state] : projectStates_) {
        if (state.status.isIndexing()) return OverallStatus::indexing;
        if (state.status.isReady()) ready = true;
    }
    return ready ? OverallStatus::ready : OverallStatus::idle;
}

int AppState::runningServerCount() const {
    int n = 0;
    for (const auto& [id, state] : projectStates_) n += state.serverRunning ? 1 : 0;
    return n;
}

void AppState::clearSuccessAfterDelay() {
    link_->postAfter(std::chrono::seconds(2), link_->guard([this] {
        // Checked when the delay ends, so an error or other state set in the meantime stays.
        if (operationState_.isSuccess()) setOperationState(OperationState::idle());
    }));
}

}  // namespace vq
