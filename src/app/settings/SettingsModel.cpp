/*
 * Serves the settings screens from the application state: the getters build their texts when read,
 * and an observer on the state turns changes into signals and refills the project rows. A user's
 * change goes the other way: it edits the state, then calls save(), whose failure ends up in the
 * error text. Work that finishes later (removals, registrations, the benchmark, download states)
 * comes back through callbacks guarded by link_, which the destructor closes. Clearing the indexes
 * and resetting all settings share one chain that removes the projects one at a time.
 */
#include "app/settings/SettingsModel.h"

#include "app/CloudModeText.h"
#include "app/settings/SettingsTexts.h"
#include "base/Log.h"
#include "cloud/APIClient.h"
#include "ui/design/Formatting.h"

namespace vq::app {

namespace {
constexpr std::string_view kSettingsLog = "Settings";

// Turns the row key a screen passes back into a model kind. Another string gives nullopt, and the
// callers then do nothing.
std::optional<ModelKind> modelKind(const QString& kind) {
    if (kind == QLatin1String("embedding")) return ModelKind::embedding;
    if (kind == QLatin1String("reranker")) return ModelKind::reranker;
    return std::nullopt;
}
}  // namespace

// The names stand in the same order as the values update() puts in a row; a new column has to be
// added at the same position in both.
SettingsProjectListModel::SettingsProjectListModel(QObject* parent)
    : KeyedListModel({"id", "name", "shortPath", "port", "running"}, parent) {}

void SettingsProjectListModel::update(const std::vector<Project>& projects,
                                      const std::map<Uuid, ProjectRuntimeState>& states) {
    std::vector<Row> rows;
    for (const auto& p : projects) {
        // A project with no entry in the runtime states is shown as not running.
        const auto it = states.find(p.id);
        const bool running = it != states.end() && it->second.serverRunning;
        const QString id = QString::fromStdString(p.id.string());
        rows.push_back({id, {id, QString::fromStdString(p.name), settings::shortProjectPath(p.path), p.port, running}});
    }
    setRows(std::move(rows));
}

// These ten names match, position by position, the values pushed in update().
ModelFileRowsModel::ModelFileRowsModel(QObject* parent)
    : KeyedListModel({"kind", "title", "state", "downloadLabel", "downloadingText", "progress", "percentText",
                      "message", "note", "deletable"},
                     parent) {}

void ModelFileRowsModel::update(const ModelDownloadManager& models, bool bundled) {
    std::vector<Row> rows;
    // The list is fixed, so there are two rows whatever the download state, with the embedding
    // model first.
    for (ModelKind kind : {ModelKind::embedding, ModelKind::reranker}) {
        const auto v = settings::modelRowView(kind, models.info(kind), models.state(kind), bundled);
        rows.push_back({v.kind,
                        {v.kind, v.title, v.state, v.downloadLabel, v.downloadingText, v.progress, v.percentText,
                         v.message, v.note, v.deletable}});
    }
    setRows(std::move(rows));
}

SettingsModel::SettingsModel(Services s, QObject* parent)
    : QObject(parent),
      loop_(s.loop),
      state_(s.state),
      holder_(s.projects),
      platform_(s.platform),
      models_(s.models),
      bundledModels_(s.bundledModels),
      benchmark_(std::move(s.benchmark)),
      configFolder_(std::move(s.configFolder)),
      version_(std::move(s.version)),
      build_(std::move(s.build)),
      showServiceSetup_(std::move(s.showServiceSetup)),
      showIntegrationGuide_(std::move(s.showIntegrationGuide)),
      link_(std::make_shared<MainLoopLink>(s.loop)) {
    // The project rows mix both sources, names and ports from the settings and the running flag
    // from the project states, so a change of either one rebuilds them.
    stateToken_ = state_.observe([this](std::string_view property) {
        if (property == AppState::kSettings) {
            Q_EMIT settingsChanged();
            showProjects();
        }
        if (property == AppState::kProjectStates) {
            Q_EMIT projectStatesChanged();
            showProjects();
        }
        if (property == AppState::kServiceStatus) Q_EMIT serviceStatusChanged();
    });
    // First fill of both lists; later refills come from the observers.
    showProjects();
    modelRows_.update(models_, bundledModels_);
    // Download states may change on a transfer's thread: the rows follow on the main loop.
    modelsObserver_ = models_.addObserver([this, link = link_](ModelKind, const DownloadState&) {
        // The callback holds its own reference to the link, so posting does not go through a
        // member of the model. `this` is touched only inside the guarded closure on the main loop.
        link->post(link->guard([this] { modelRows_.update(models_, bundledModels_); }));
    });
}

// The order matters: first the download observer goes, so no new refresh is posted, then the link
// is closed, so completions still on their way no longer reach the model. The join then waits
// until a running benchmark returns, which can hold up the main thread for that long; its result
// is dropped.
SettingsModel::~SettingsModel() {
    models_.removeObserver(modelsObserver_);
    link_->close();
    if (benchmarkThread_.joinable()) benchmarkThread_.join();
    state_.unobserve(stateToken_);
}

QStringList SettingsModel::tabs() const { return settings::tabNames(); }

QString SettingsModel::projectsLabel() const { return settings::projectsLabel(state_.settings().projects.size()); }

QString SettingsModel::portRangeText() const { return settings::portRangeText(); }
// The app:: prefix is needed: without it the name would find this member function instead of the
// free one.
QString SettingsModel::cloudModeMessage() const { return QString::fromStdString(app::cloudModeMessage(apiBaseURL())); }

QString SettingsModel::runningText() const {
    return settings::runningServersText(state_.runningServerCount(), state_.settings().projects.size());
}

QString SettingsModel::performanceLevel() const {
    return QString::fromUtf8(rawValue(state_.settings().performanceLevel));
}

QStringList SettingsModel::performanceLevels() const {
    QStringList levels;
    for (PerformanceLevel l : allPerformanceLevels()) levels << QString::fromUtf8(rawValue(l));
    return levels;
}

// Walks the same list as performanceLevels(), so that an index in one fits the other.
QStringList SettingsModel::performanceLevelLabels() const {
    QStringList labels;
    for (PerformanceLevel l : allPerformanceLevels()) labels << settings::performanceLevelLabel(l);
    return labels;
}

QString SettingsModel::performanceDescription() const {
    return settings::performanceDescription(state_.settings().performanceLevel);
}

// Uses the level the last benchmark stored, which differs from the active level once the user
// picks another.
QString SettingsModel::recommendedText() const { return settings::recommendedText(state_.settings().benchmarkedLevel); }

QString SettingsModel::totalChunks() const {
    return ui::formatInteger(settings::indexFigures(state_.settings().projects).chunks);
}
QString SettingsModel::totalFiles() const {
    return ui::formatInteger(settings::indexFigures(state_.settings().projects).files);
}
QString SettingsModel::projectCount() const {
    return ui::formatInteger(settings::indexFigures(state_.settings().projects).projects);
}

QString SettingsModel::aboutVersion() const {
    // An empty string becomes nullopt, so the text builder can tell a missing version or build
    // from a given one.
    const auto part = [](const QString& v) { return v.isEmpty() ? std::nullopt : std::optional<QString>(v); };
    return settings::aboutVersionText(part(version_), part(build_));
}

QString SettingsModel::deleteProjectTitle(const QString& name) const { return settings::deleteProjectTitle(name); }

void SettingsModel::showProjects() { projects_.update(state_.settings().projects, state_.projectStates()); }

// The state has already changed when this is called; a failed save is only reported and the change
// is not rolled back. A successful save leaves an earlier error text in place.
void SettingsModel::save() {
    state_.saveSettings(link_->guard([this](const std::optional<std::string>& error) {
        if (error) showError(QString::fromStdString(*error));
    }));
}

// Replaces the previous text, so callers with several failures join them first. An empty text
// clears the error.
void SettingsModel::showError(const QString& text) {
    errorText_ = text;
    Q_EMIT operationChanged();
}

// An empty text means that no operation is under way.
void SettingsModel::setBusy(const QString& text) {
    busyText_ = text;
    Q_EMIT operationChanged();
}

void SettingsModel::dismissError() { showError({}); }

void SettingsModel::setMenuBarOnly(bool on) {
    state_.modifySettings([on](AppSettings& s) { s.menuBarOnly = on; });
    save();
    platform_.setMenuBarOnly(on);
}

void SettingsModel::removeProject(const QString& id) {
    const auto uuid = Uuid::parse(id.toStdString());
    // An id that does not parse and one that names no project both end here without a message.
    const auto project = uuid ? state_.settings().findProject(*uuid) : std::nullopt;
    if (!project) return;
    const auto manager = holder_.current();
    if (!manager) return showError(QString::fromUtf8(ServicesNotReady::kMessage));
    setBusy(QStringLiteral("Removing %1...").arg(QString::fromStdString(project->name)));
    // The name is copied into the callback because the local project is gone by the time a later
    // answer arrives.
    manager->removeProject(*uuid, link_->guard([this, name = project->name](const std::optional<std::string>& error) {
        if (error) showError(removalFailure(name, *error));
        setBusy({});
    }));
}

QString SettingsModel::removalFailure(const std::string& name, const std::string& error) {
    return QStringLiteral("%1 could not be removed: %2")
        .arg(QString::fromStdString(name), QString::fromStdString(error));
}

bool SettingsModel::commitHost(const QString& which, const QString& text) {
    const bool ollama = which == QLatin1String("ollama");
    // A reference to the field itself, so the lines below set or clear the message of the chosen
    // host only.
    QString& problem = ollama ? ollamaHostError_ : qdrantHostError_;
    if (auto why = settings::hostProblem(text)) {
        problem = *why;
        Q_EMIT hostErrorsChanged();
        return false;
    }
    const bool hadProblem = !problem.isEmpty();
    problem.clear();
    // The signal is sent only when a message was really removed.
    if (hadProblem) Q_EMIT hostErrorsChanged();
    const std::string host = text.trimmed().toStdString();
    if (host == (ollama ? state_.settings().ollamaHost : state_.settings().qdrantHost)) return true;
    state_.modifySettings([&](AppSettings& s) { (ollama ? s.ollamaHost : s.qdrantHost) = host; });
    save();
    return true;
}

void SettingsModel::setPerformanceLevel(const QString& level) {
    const auto l = performanceLevelFromRaw(level.toStdString());
    // An unknown raw value or the level already in use causes no write.
    if (!l || *l == state_.settings().performanceLevel) return;
    state_.modifySettings([&](AppSettings& s) { s.performanceLevel = *l; });
    save();
}

void SettingsModel::rebenchmark() {
    if (benchmarking_ || !benchmark_) return;
    // Set before the thread starts and cleared only by the posted result, so a second call in
    // between returns at once.
    benchmarking_ = true;
    Q_EMIT benchmarkingChanged();
    if (benchmarkThread_.joinable()) benchmarkThread_.join();  // the last run has ended
    // The worker gets copies of the function and the link and reads no member; `this` is used only
    // in the guarded closure.
    benchmarkThread_ = std::jthread([benchmark = benchmark_, link = link_, this] {
        const PerformanceLevel level = benchmark();
        link->post(link->guard([this, level] {
            // The measured level becomes the active one too, replacing a level the user had
            // picked.
            state_.modifySettings([level](AppSettings& s) {
                s.benchmarkedLevel = level;
                s.performanceLevel = level;
            });
            save();
            benchmarking_ = false;
            Q_EMIT benchmarkingChanged();
        }));
    });
}

void SettingsModel::setLspEnabled(bool on) {
    state_.modifySettings([on](AppSettings& s) { s.lspEnabled = on; });
    save();
}

void SettingsModel::openConfigFolder() { platform_.openFolder(configFolder_); }

void SettingsModel::openServiceSetup() {
    if (showServiceSetup_) showServiceSetup_();
}

void SettingsModel::openIntegrationGuide() {
    if (showIntegrationGuide_) showIntegrationGuide_();
}

void SettingsModel::downloadModel(const QString& kind) {
    if (bundledModels_) return;
    if (auto k = modelKind(kind)) models_.download(*k);
}

void SettingsModel::cancelModelDownload(const QString& kind) {
    if (auto k = modelKind(kind)) {
        models_.cancelDownload(*k);
        // Set after the cancel, so that the row returns to the not-downloaded state.
        models_.setState(*k, DownloadState::notDownloaded());
    }
}

void SettingsModel::deleteModel(const QString& kind) {
    if (bundledModels_) return;  // the server's own model is no file of ours
    if (auto k = modelKind(kind)) models_.deleteModel(*k);
}

void SettingsModel::resetOnboarding() {
    state_.modifySettings([](AppSettings& s) { s.hasCompletedOnboarding = false; });
    save();
}

void SettingsModel::resetUsageMetrics() { state_.metricsStore().reset(); }

bool SettingsModel::removeAll(std::vector<Project> projects, std::function<void()> then) {
    const auto manager = holder_.current();
    if (!manager) {
        showError(QString::fromUtf8(ServicesNotReady::kMessage));
        return false;
    }
    // One removal after another: each stops the project's services and deletes its data. A removal
    // that fails does not stop the others; every one that failed is named, so the user knows which
    // project's data is still there.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    // Shared by all the steps, since each removal's callback adds to the same list.
    auto failures = std::make_shared<QStringList>();
    *step = [this, manager, projects, then = std::move(then), step, failures](std::size_t i) {
        // An index equal to the size means all are done: two projects give steps 0, 1 and 2, and
        // step 2 runs `then`. With no projects, step 0 finishes at once.
        if (i == projects.size()) {
            auto finish = then;  // the closure goes with the next line: only locals from here
            *step = nullptr;     // ends the cycle the closure keeps with itself
            return finish();
        }
        // The chain never clears this text itself; `then` has to do it, as readdAll() and
        // resetAllSettings() do.
        setBusy(QStringLiteral("Removing %1...").arg(QString::fromStdString(projects[i].name)));
        manager->removeProject(
            projects[i].id,
            link_->guard([this, step, failures, i, name = projects[i].name](const std::optional<std::string>& error) {
                // The whole list is shown again after each failure, because showError() replaces
                // the text. The next step runs either way.
                if (error) {
                    failures->push_back(removalFailure(name, *error));
                    showError(failures->join(QLatin1Char('\n')));
                }
                (*step)(i + 1);
            }));
    };
    (*step)(0);
    // True means that the chain was started, not that the removals succeeded.
    return true;
}

// Handles the first project and calls itself with the rest from the callback, so one registration
// follows another.
void SettingsModel::readdAll(std::vector<Project> projects) {
    const auto manager = holder_.current();
    // The end of the chain, which also clears the busy text left by the removals.
    if (projects.empty() || !manager) return setBusy({});
    Project p = projects.front();
    projects.erase(projects.begin());
    // Only the index figures and branch history are reset; the other fields, such as the id, name
    // and port, stay as they were.
    p.chunkCount = 0;
    p.fileCount = 0;
    p.lastIndexed.reset();
    p.branchLastAccessed.clear();
    setBusy(QStringLiteral("Registering %1 again...").arg(QString::fromStdString(p.name)));
    // Registered as it was, without a run: clearing the indexes means they stay empty until asked for.
    manager->registerAgain(
        p, link_->guard([this, rest = std::move(projects), name = p.name](std::optional<std::string> error) mutable {
            // A failure is shown, but the remaining projects are still registered.
            if (error)
                showError(QStringLiteral("%1 could not be registered again: %2")
                              .arg(QString::fromStdString(name), QString::fromStdString(*error)));
            readdAll(std::move(rest));
        }));
}

void SettingsModel::clearAllIndexes() {
    // A copy taken before the first removal, because the list in the settings can change while the
    // chain runs and readdAll() needs the full project records.
    const std::vector<Project> projects = state_.settings().projects;
    logInfo(kSettingsLog, "Clearing the indexes of " + std::to_string(projects.size()) + " projects");
    removeAll(projects, [this, projects] { readdAll(projects); });
}

void SettingsModel::resetAllSettings() {
    logInfo(kSettingsLog, "Resetting all settings");
    // The defaults are written only after the last removal has answered, so the projects are still
    // in hand while their data is deleted. Without a manager nothing is reset.
    removeAll(state_.settings().projects, [this] {
        state_.setSettings(AppSettings{});
        save();
        state_.setProjectStates({});
        setBusy({});
    });
}

}  // namespace vq::app
