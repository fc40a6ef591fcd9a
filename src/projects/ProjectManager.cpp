#include "projects/ProjectManager.h"

#include "analysis/GitService.h"
#include "base/Log.h"
#include "base/ThreadPool.h"
#include "cloud/APIClient.h"
#include "cloud/AccountData.h"
#include "cloud/AuthService.h"
#include "core/settings/AppSettings.h"
#include "core/state/AppState.h"
#include "core/system/HomeDirectory.h"
#include "core/system/SerialExecutor.h"
#include "core/system/ThreadChecks.h"
#include "embedding/LlamaServerManager.h"
#include "indexing/DocumentIndexer.h"
#include "lsp/LspServerManager.h"
#include "projects/BranchTracker.h"
#include "projects/CloudIds.h"
#include "projects/IndexingRun.h"
#include "projects/ProjectData.h"
#include "projects/ProjectEntry.h"
#include "projects/ProjectMetadataStore.h"
#include "projects/ProjectServer.h"
#include "vectorstore/VectorStore.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManagerLog = "ProjectManager";

// Stops what runs of a project's services off the main thread: the folder watcher and the
// language servers (both block).
void stopServiceWork(const ProjectEntry& entry) {
    if (entry.services.indexer) entry.services.indexer->stopWatching();
    if (entry.services.languageServers) entry.services.languageServers->stopAll();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and plumbing

std::shared_ptr<ProjectManager> ProjectManager::create(ProjectManagerOptions options) {
    if (!options.loop || !options.appState || !options.embeddingServer)
        throw std::invalid_argument("ProjectManager needs a main loop, the application state and the embedding server");
    std::shared_ptr<ProjectManager> manager(new ProjectManager(std::move(options)));
    // A sign-in (on whatever thread made it) lets the refreshes that waited for it run, on the main
    // thread; the link drops the post once the manager has gone.
    if (auto auth = manager->options_.authService.lock())
        auth->observe(
            [weak = std::weak_ptr<ProjectManager>(manager), link = manager->link_](std::string_view property) {
                if (property != "currentUser") return;
                link->post([weak] {
                    if (auto self = weak.lock()) self->refreshAfterSignIn();
                });
            });
    return manager;
}

ProjectManager::ProjectManager(ProjectManagerOptions options)
    : options_(std::move(options)),
      loop_(*options_.loop),
      link_(std::make_shared<MainLoopLink>(loop_)),
      calls_(link_),
      appState_(*options_.appState),
      pool_(options_.pool ? *options_.pool : ThreadPool::shared()),
      branches_(std::make_unique<BranchTracker>(
          BranchTracker::Options{&loop_, link_, &pool_, options_.embeddingServer, options_.headPollInterval})),
      operations_(std::make_unique<SerialExecutor>()) {}

ProjectManager::~ProjectManager() {
    // The loop goes after the manager; what the pool still runs for it must not post there.
    link_->close();
    branches_->stopAll();
    // Runs still under way hold their indexers: they stop at their next check instead of running
    // to the end for nobody (the program's exit waits for the pool).
    for (const auto& [id, entry] : entries_)
        if (entry->services.indexer) entry->services.indexer->requestClose();
}

void ProjectManager::runOperation(std::function<void(ProjectManager&)> body, Done done) {
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    operations_->post([weak, body = std::move(body), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self || self->calls_.abandoned()) return;
        try {
            if (!self->closing_) body(*self);
        } catch (const OperationAbandoned&) {
            return;
        } catch (const std::exception& e) {
            logError(kManagerLog, std::string("Operation failed: ") + e.what());
        }
        // A completion posted to a loop that never runs again would hold the manager to the end.
        if (self->calls_.abandoned()) return;
        // The manager is released on the main thread, where it lives: the worker lets go of it
        // here, as the loop may run the completion, and its owner release the manager, at once.
        const std::shared_ptr<MainLoopLink> link = self->link_;
        link->post([self = std::move(self), done = std::move(done)] {
            if (done) done();
        });
    });
}

Date ProjectManager::now() const { return options_.clock ? options_.clock() : std::chrono::system_clock::now(); }

void ProjectManager::emit(ProjectManagerEvent event) {
    if (onEvent_) onEvent_(event);
}

void ProjectManager::publishStores() {
    std::vector<std::pair<Uuid, std::shared_ptr<VectorStoreProtocol>>> stores;
    std::vector<std::shared_ptr<EmbeddingServiceProtocol>> embeddings;
    for (const auto& [id, e] : entries_) {
        stores.emplace_back(id, e->services.vectorStore);
        embeddings.push_back(e->services.embedding);
    }
    std::lock_guard lock(storesMutex_);
    stores_ = std::move(stores);
    embeddings_ = std::move(embeddings);
}

std::vector<NamedVectorStore> ProjectManager::projectVectorStores() {
    std::map<Uuid, std::shared_ptr<VectorStoreProtocol>> byId;
    {
        std::lock_guard lock(storesMutex_);
        for (const auto& [id, s] : stores_) byId[id] = s;
    }
    // Settings order, as the projects are listed; the file is what every thread may read.
    std::vector<NamedVectorStore> out;
    for (const auto& p : AppSettings::load().projects) {
        auto it = byId.find(p.id);
        if (it != byId.end() && it->second) out.push_back({p.name, it->second});
    }
    return out;
}

std::vector<std::shared_ptr<EmbeddingServiceProtocol>> ProjectManager::embeddingServices() {
    std::lock_guard lock(storesMutex_);
    return embeddings_;
}

// ---------------------------------------------------------------------------------------------
// Queries

bool ProjectManager::hasServices(const Uuid& id) const { return entries_.count(id) != 0; }
std::optional<std::string> ProjectManager::activeBranch(const Uuid& id) const {
    auto it = activeBranches_.find(id);
    if (it == activeBranches_.end()) return std::nullopt;
    return it->second;
}
std::optional<std::string> ProjectManager::collectionName(const Uuid& id) const {
    auto it = entries_.find(id);
    if (it == entries_.end()) return std::nullopt;
    return it->second->services.collectionName;
}
std::shared_ptr<MCPServerManager> ProjectManager::serverManager(const Uuid& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second->server;
}
std::shared_ptr<SemanticProjectIndexer> ProjectManager::indexer(const Uuid& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second->services.indexer;
}
std::shared_ptr<DocumentIndexer> ProjectManager::documentIndexer(const Uuid& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second->services.documents;
}
std::shared_ptr<VectorStoreProtocol> ProjectManager::vectorStore(const Uuid& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second->services.vectorStore;
}
std::shared_ptr<LSPServerManager> ProjectManager::lspManager(const Uuid& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second->services.languageServers;
}
bool ProjectManager::isIndexing(const Uuid& id) const { return indexingRuns_.count(id) != 0; }
bool ProjectManager::isWatchingBranch(const Uuid& id) const { return branches_->isWatching(id); }
bool ProjectManager::hasBackgroundIndex(const Uuid& id) const { return branches_->hasBackgroundIndex(id); }
int ProjectManager::servicesBuildCount(const Uuid& id) const {
    auto it = buildCounts_.find(id);
    return it == buildCounts_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------
// Services of one project

// What a set-up reads on the main thread, once, before its blocking work.
struct ProjectManager::SetUpSnapshot {
    bool alreadyBuilt = false;  // SetUpMode::onlyIfAbsent and the services exist: nothing to do
    std::optional<std::string> knownBranch;
    AppSettings settings;
    // The old services, out of the tables; a project's old services never run beside its new
    // ones (same port, same watchers). `oldStopped` is delivered once its server has stopped.
    std::shared_ptr<ProjectEntry> old;
    std::shared_ptr<Handoff<bool>> oldStopped;
};

void ProjectManager::setUpProjectServices(const Project& project, Done done) {
    assertMainThread(loop_);
    runOperation([project](ProjectManager& self) { self.setUpBlocking(project); }, std::move(done));
}

ProjectManager::SetUpSnapshot ProjectManager::takeForSetUp(const Uuid& id, SetUpMode mode) {
    assertMainThread(loop_);
    SetUpSnapshot snapshot;
    if (mode == SetUpMode::onlyIfAbsent && hasServices(id)) {
        snapshot.alreadyBuilt = true;
        return snapshot;
    }
    snapshot.knownBranch = activeBranch(id);
    snapshot.settings = appState_.settings();
    branches_->stopWatching(id);
    auto it = entries_.find(id);
    if (it == entries_.end()) return snapshot;
    snapshot.old = it->second;
    entries_.erase(it);
    // Its run under way stops now, while the server stops; the set-up waits for it.
    if (snapshot.old->services.indexer) snapshot.old->services.indexer->requestClose();
    publishStores();
    snapshot.oldStopped = calls_.handoff<bool>();
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    stopProjectServer(snapshot.old->server, [weak, id, stopped = snapshot.oldStopped](bool wasRunning) {
        if (auto self = weak.lock(); self && wasRunning) self->appState_.setServerRunning(id, false);
        stopped->deliver(true);
    });
    return snapshot;
}

ProjectServicesRequest ProjectManager::servicesRequest(const AppSettings& settings, const Project& project,
                                                       const std::string& branch) const {
    ProjectServicesRequest request;
    request.project = project;
    request.branchPart = branchPartOf(branch);
    request.qdrantHost = settings.qdrantHost;
    request.fileConcurrency = static_cast<int>(fileConcurrency(settings.performanceLevel));
    request.macroBatchSize = static_cast<int>(macroBatchSize(settings.performanceLevel));
    request.llmSummariesEnabled = settings.llmSummariesEnabled;
    request.encryption = options_.encryption;
    request.store = storageModeStore(settings.storageMode, project, options_.apiClient);
    request.updateSettings = appState_.settingsUpdate();
    request.analytics = options_.analytics;
    return request;
}

void ProjectManager::setUpBlocking(const Project& project, SetUpMode mode) {
    assertNotMainThread(loop_);
    const Uuid id = project.id;
    SetUpSnapshot snapshot = calls_.call([&] { return takeForSetUp(id, mode); });
    if (snapshot.alreadyBuilt) return;
    int waits = 1;
    if (snapshot.old) {
        calls_.wait(snapshot.oldStopped);
        ++waits;
        // Nothing of the old indexer may write once the new services are built: a run of the old
        // branch's that went on would store the new branch's files in the old branch's index.
        closeIndexerBlocking(id, snapshot.old->services.indexer);
        ++waits;
        stopServiceWork(*snapshot.old);
        // The last references of the old server go on the main thread, where it lives.
        calls_.post([old = std::move(snapshot.old)]() mutable { old.reset(); });
    }

    auto git = std::make_shared<GitService>(project.path);
    const bool isRepository = git->isGitRepository();
    const std::string branch =
        snapshot.knownBranch ? *snapshot.knownBranch : (isRepository ? checkedOutBranch(*git) : "_default");
    std::vector<std::string> recent;
    if (branch != "_default" && !isTeamProject(project)) recent = git->recentBranches(2);

    ProjectServicesRequest request = servicesRequest(snapshot.settings, project, branch);
    request.withLanguageServers = options_.withLanguageServers;
    auto entry = std::make_shared<ProjectEntry>();
    entry->git = git;
    entry->excludePatterns = project.excludePatterns;
    entry->services = buildProjectServices(request, *options_.embeddingServer);
    try {
        entry->services.vectorStore->ensureCollection(project.embeddingDimension);
    } catch (const std::exception& e) {
        // The indexer's own checks report an unreachable store when a run starts.
        logDebug(kManagerLog, std::string("The store is not ready yet: ") + e.what());
    }
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    auto documents = entry->services.documents;
    entry->services.indexer->setOnDocumentFilesChanged(
        [weak, documents, path = project.path](const std::vector<fs::path>& files) {
            if (!weak.lock() || !documents) return;
            documents->indexDocuments(files, path, false);
        });
    // A deleted document created again later must be indexed again, not skipped as unchanged.
    entry->services.indexer->setOnDocumentFilesDeleted([documents](const std::vector<std::string>& paths) {
        if (documents) documents->forgetDocuments(paths);
    });
    followStoredFigures(id, *entry);
    const std::optional<fs::path> gitDirectory =
        (!isTeamProject(project) && isRepository) ? git->gitDirectory() : std::nullopt;

    logDebug(kManagerLog, "Set-up of '" + project.name + "' on '" + branch + "' waited for the main thread " +
                              std::to_string(waits) + " times");
    // The result goes back once; a later step of the worker reaches the loop after it.
    calls_.post([weak, project, branch, recent, entry, gitDirectory] {
        if (auto self = weak.lock()) self->finishSetUp(project, branch, recent, entry, gitDirectory);
    });
}

void ProjectManager::finishSetUp(const Project& project, const std::string& branch,
                                 const std::vector<std::string>& recentBranches, std::shared_ptr<ProjectEntry> entry,
                                 const std::optional<fs::path>& gitDirectory) {
    assertMainThread(loop_);
    const Uuid id = project.id;
    activeBranches_[id] = branch;
    appState_.setCurrentBranch(id, shownBranch(branch));
    if (!recentBranches.empty()) {
        if (auto stored = appState_.settings().findProject(id)) {
            stored->pinnedBranches = recentBranches;
            appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
        }
    }
    recordBranchAccess(id, branch);
    entry->server = makeServer(project, *entry);
    entries_[id] = std::move(entry);
    ++buildCounts_[id];
    publishStores();
    if (gitDirectory) watchBranch(id, *gitDirectory);
    emit({ProjectManagerEvent::Kind::servicesBuilt, id, branch, {}});
}

std::shared_ptr<MCPServerManager> ProjectManager::makeServer(const Project& project, const ProjectEntry& entry) {
    const Uuid id = project.id;
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    ProjectServerRequest request{&loop_,
                                 calls_,
                                 &appState_,
                                 id,
                                 project.path,
                                 project.port,
                                 &entry,
                                 std::weak_ptr<ProjectStoresProvider>(weak_from_this()),
                                 options_.serverOptions,
                                 options_.analytics,
                                 {}};
    request.hooks.reindex = [weak, id](std::function<void(const IndexingResult&)> done) {
        auto manager = weak.lock();
        if (!manager) return done({});
        manager->startIndexing(id, true, std::move(done));
    };
    request.hooks.updateExcludePatterns =
        [weak, id](const std::string& action, const std::vector<std::string>& patterns, std::function<void()> written) {
            auto manager = weak.lock();
            if (!manager) {
                written();  // nothing will be written: the server need not wait for it
                return std::vector<std::string>{};
            }
            auto list = manager->updateExcludePatterns(id, action, patterns);
            // One more hand-over joins the change's own save while it waits (the newest copy wins);
            // its outcome says when the file holds the list.
            manager->appState_.saveSettings(
                [written = std::move(written)](const std::optional<std::string>&) { written(); });
            return list;
        };
    request.hooks.portChanged = [weak, id](int port) {
        if (auto manager = weak.lock()) manager->updateProjectPort(id, port);
    };
    return makeProjectServer(request);
}

void ProjectManager::recordBranchAccess(const Uuid& id, const std::string& branch) {
    if (isReservedBranch(branch)) return;
    auto stored = appState_.settings().findProject(id);
    if (!stored) return;
    stored->branchLastAccessed[branch] = now();
    appState_.updateProject(*stored);  // saves
}

std::optional<ProjectManagerError> ProjectManager::startServerBlocking(const Uuid& id) {
    assertNotMainThread(loop_);
    auto started = calls_.handoff<std::optional<std::string>>();
    const bool found = calls_.call([&] {
        auto server = serverManager(id);
        if (!server) return false;
        std::weak_ptr<ProjectManager> weak = weak_from_this();
        restartProjectServer(server, [weak, id, started](const std::optional<std::string>& error) {
            if (auto self = weak.lock()) self->appState_.setServerRunning(id, !error);
            started->deliver(error);
        });
        return true;
    });
    if (!found) return ProjectManagerError::projectNotFound();
    if (auto error = calls_.wait(started)) return ProjectManagerError::other(*error);
    return std::nullopt;
}

void ProjectManager::startServer(const Uuid& id, Completion done) {
    assertMainThread(loop_);
    auto result = std::make_shared<std::optional<ProjectManagerError>>();
    runOperation([id, result](ProjectManager& self) { *result = self.startServerBlocking(id); },
                 [done, result] {
                     if (done) done(*result);
                 });
}

// ---------------------------------------------------------------------------------------------
// Operations

void ProjectManager::addProject(const Project& project, Completion done) { add(project, true, std::move(done)); }

void ProjectManager::registerProject(const Project& project, Completion done) { add(project, false, std::move(done)); }

void ProjectManager::add(const Project& project, bool firstRun, Completion done) {
    assertMainThread(loop_);
    const AppSettings& settings = appState_.settings();
    for (const auto& p : settings.projects) {
        if (p.path == project.path) {
            if (done) done(ProjectManagerError::duplicatePath(project.path));
            return;
        }
    }
    if (settings.isPortUsedByEnabledProject(project.port)) {
        if (done) done(ProjectManagerError::portInUse(project.port));
        return;
    }
    appState_.addProject(project);
    auto result = std::make_shared<std::optional<ProjectManagerError>>();
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    runOperation(
        [project, result](ProjectManager& self) {
            self.setUpBlocking(project);
            if (project.isEnabled) {
                *result = self.startServerBlocking(project.id);
                if (*result) return;
            }
            if (!self.options_.analytics) return;
            self.calls_.post([weak = self.weak_from_this(), enabled = project.isEnabled] {
                auto manager = weak.lock();
                if (!manager) return;
                const bool local = manager->appState_.settings().storageMode == StorageMode::local;
                manager->options_.analytics("project_added",
                                            {{"storage_mode", local ? "LOCAL" : "CLOUD"}, {"is_enabled", enabled}});
            });
        },
        [weak, id = project.id, firstRun, done, result] {
            // The run starts before the caller hears of the add, so whatever shows the new project
            // shows it indexing. A server that would not start does not keep its project unindexed.
            auto self = weak.lock();
            if (self && firstRun && !self->closing_ && self->hasServices(id)) self->startIndexing(id, false);
            if (done) done(*result);
        });
}

void ProjectManager::removeProject(const Uuid& id, Done done) {
    assertMainThread(loop_);
    branches_->stopWatching(id);
    branches_->cancelBackgroundIndex(id);
    // Its run stops at once, not when the removal's turn comes; the removal waits for it below.
    if (auto it = entries_.find(id); it != entries_.end() && it->second->services.indexer)
        it->second->services.indexer->requestClose();
    runOperation([id](ProjectManager& self) { self.removeBlocking(id); }, std::move(done));
}

void ProjectManager::removeBlocking(const Uuid& id) {
    assertNotMainThread(loop_);
    struct Known {
        std::optional<Project> record;
        std::set<std::string> branches;  // every branch the project knows
        AppSettings settings;
        std::shared_ptr<ProjectEntry> entry;
        std::shared_ptr<Handoff<bool>> stopped;
    };
    Known known = calls_.call([&] {
        Known k;
        k.settings = appState_.settings();
        k.record = k.settings.findProject(id);
        if (k.record)
            for (const auto& [b, when] : k.record->branchLastAccessed) k.branches.insert(b);
        if (auto active = activeBranch(id)) k.branches.insert(*active);
        auto it = entries_.find(id);
        if (it == entries_.end()) return k;
        k.entry = it->second;
        if (!k.entry->server) return k;
        k.stopped = calls_.handoff<bool>();
        std::weak_ptr<ProjectManager> weak = weak_from_this();
        stopProjectServer(k.entry->server, [weak, id, stopped = k.stopped](bool) {
            if (auto self = weak.lock()) self->appState_.setServerRunning(id, false);
            stopped->deliver(true);
        });
        return k;
    });
    if (known.stopped) calls_.wait(known.stopped);
    // Nothing of the indexer may write once its collection and cache folder are gone: a run that
    // reset the collection after the deletion would leave it behind, filled.
    if (known.entry && known.entry->services.indexer) known.entry->services.indexer->close();
    if (known.record)
        deleteProjectData(*known.record, known.branches, known.settings, known.entry, options_.metadataStore);
    if (known.entry) stopServiceWork(*known.entry);
    calls_.post([weak = weak_from_this(), id, entry = std::move(known.entry)]() mutable {
        entry.reset();  // the last references of the server go here, where it lives
        auto self = weak.lock();
        if (!self) return;
        self->entries_.erase(id);
        self->activeBranches_.erase(id);
        self->publishStores();
        self->appState_.removeProject(id);
        self->emit({ProjectManagerEvent::Kind::projectRemoved, id, {}, {}});
    });
}

void ProjectManager::toggleServer(const Uuid& id, Completion done) {
    assertMainThread(loop_);
    const auto& states = appState_.projectStates();
    auto it = states.find(id);
    if (it == states.end() || !it->second.serverRunning) return startServer(id, std::move(done));
    runOperation(
        [id](ProjectManager& self) {
            auto stopped = self.calls_.handoff<bool>();
            const bool found = self.calls_.call([&] {
                auto server = self.serverManager(id);
                if (!server) return false;
                stopProjectServer(server, [weak = self.weak_from_this(), id, stopped](bool) {
                    if (auto manager = weak.lock()) manager->appState_.setServerRunning(id, false);
                    stopped->deliver(true);
                });
                return true;
            });
            if (found) self.calls_.wait(stopped);
        },
        [done] {
            if (done) done(std::nullopt);
        });
}

void ProjectManager::restartProjectServices(const Uuid& id, Done done) {
    assertMainThread(loop_);
    runOperation([id](ProjectManager& self) { self.restartBlocking(id); }, std::move(done));
}

void ProjectManager::restartBlocking(const Uuid& id) {
    assertNotMainThread(loop_);
    const auto record = calls_.call([&] { return appState_.settings().findProject(id); });
    if (!record) return;
    setUpBlocking(*record);  // tears the old services down first
    if (record->wasRunning) (void)startServerBlocking(id);
}

void ProjectManager::updateProjectPort(const Uuid& id, int port) {
    assertMainThread(loop_);
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    link_->post([weak, id, port] {
        auto self = weak.lock();
        if (!self) return;
        auto record = self->appState_.settings().findProject(id);
        if (!record) return;
        record->port = port;
        self->appState_.updateProject(*record);
        logInfo(kManagerLog, "Updated project '" + record->name + "' port to " + std::to_string(port));
    });
}

// ---------------------------------------------------------------------------------------------
// Team projects

void ProjectManager::setUpTeamProject(const TeamProject& teamProject, const TeamProjectSyncState& syncState,
                                      Done done) {
    assertMainThread(loop_);
    if (!isValidCloudId(syncState.projectId)) {
        logWarning(kManagerLog, "Ignoring a team project whose id is not a valid id");
        if (done) loop_.post(std::move(done));
        return;
    }
    const auto folder = teamProjectFolder(syncState);
    if (!folder) {
        logWarning(kManagerLog, "Ignoring a team project without a safe local folder");
        if (done) loop_.post(std::move(done));
        return;
    }
    Project record;
    record.id = syncState.localProjectId;
    record.name = teamProject.name;
    record.path = folder->string();
    record.port = Project::derivePort(syncState.projectId, appState_.settings().projects);
    record.collectionName = "team_" + syncState.projectId.substr(0, 8);
    record.isEnabled = true;
    record.wasRunning = true;
    record.excludePatterns = {};
    record.embeddingDimension = 768;
    if (!appState_.settings().findProject(record.id)) appState_.addProject(record);
    // Restore may have built it already; one project's services are built once.
    runOperation([record](ProjectManager& self) { self.setUpBlocking(record, SetUpMode::onlyIfAbsent); },
                 std::move(done));
}

// ---------------------------------------------------------------------------------------------
// Teardown

void ProjectManager::abandon() {
    assertMainThread(loop_);
    calls_.abandon();
    link_->close();
    closing_ = true;
    branches_->stopAll();
    // Queued behind the step under way, which ends at its next wait on the loop.
    operations_->submit([] {}).wait();
}

void ProjectManager::shutdown(Done done) {
    assertMainThread(loop_);
    refreshStopped_ = true;
    refreshAfterSignIn_.clear();
    std::vector<Uuid> ids;
    for (const auto& [id, e] : entries_) ids.push_back(id);
    for (const auto& id : ids) {
        branches_->stopWatching(id);
        branches_->cancelBackgroundIndex(id);
        // Every run stops now, side by side; the shutdown waits for each below.
        if (const auto& indexer = entries_.at(id)->services.indexer) indexer->requestClose();
    }
    runOperation([ids](ProjectManager& self) { self.shutdownBlocking(ids); }, std::move(done));
}

void ProjectManager::shutdownBlocking(const std::vector<Uuid>& ids) {
    assertNotMainThread(loop_);
    for (const auto& id : ids) {
        auto stopped = calls_.handoff<bool>();
        // Stopped without recording: the servers that ran are started again at the next launch.
        auto entry = calls_.call([&]() -> std::shared_ptr<ProjectEntry> {
            auto it = entries_.find(id);
            if (it == entries_.end()) return nullptr;
            stopProjectServer(it->second->server, [stopped](bool) { stopped->deliver(true); });
            return it->second;
        });
        if (!entry) continue;
        calls_.wait(stopped);
        stopServiceWork(*entry);
        if (entry->services.indexer) entry->services.indexer->close();
    }
    calls_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->closing_ = true;
    });
}

}  // namespace vq