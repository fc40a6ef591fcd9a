#include "projects/ProjectManager.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "analysis/GitService.h"
#include "analysis/LanguageRegistry.h"
#include "cloud/APIClient.h"
#include "cloud/AccountData.h"
#include "core/settings/AppSettings.h"
#include "core/state/AppState.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Log.h"
#include "core/system/Ports.h"
#include "core/system/SerialExecutor.h"
#include "base/ThreadPool.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/DocumentIndexer.h"
#include "lsp/LspServerManager.h"
#include "projects/CloudIds.h"
#include "projects/ProjectMetadataStore.h"
#include "search/PostIndexSync.h"
#include "vectorstore/CloudVectorStore.h"
#include "vectorstore/VectorStore.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kComponent = "ProjectManager";

bool isTeamProject(const Project& p) { return p.collectionName.rfind("team_", 0) == 0; }
bool isReservedBranch(const std::string& b) { return !b.empty() && b[0] == '_'; }
std::optional<std::string> shownBranch(const std::string& b) {
    if (isReservedBranch(b)) return std::nullopt;
    return b;
}
// "feature/x y" → "feature_x_y"; the reserved names stay as they are.
std::string branchPartOf(const std::string& branch) { return branchNamePart(true, branch); }

std::string trim(std::string s) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

std::optional<std::string> readTrimmed(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return trim(ss.str());
}

// The branch git has checked out: "_detached" when git gives nothing or "HEAD".
std::string checkedOutBranch(const GitService& git) {
    const auto out = git.runGit({"rev-parse", "--abbrev-ref", "HEAD"});
    if (!out) return "_detached";
    const std::string b = trim(*out);
    if (b.empty() || b == "HEAD") return "_detached";
    return b;
}

IndexingLevel levelOf(PerformanceLevel level) {
    return indexingLevelNamed(rawValue(level)).value_or(IndexingLevel{6, 50});
}

// Ends a step that waited for a main loop which will not run again.
struct OperationAbandoned : std::runtime_error {
    OperationAbandoned() : std::runtime_error("The main loop stopped before the step could run") {}
};

// Waits for a result the main loop delivers; gives up (throws OperationAbandoned) once the
// manager is abandoned, as the loop that would deliver it has stopped.
template <typename T>
T awaitMain(std::future<T> future, const std::atomic<bool>& abandoned) {
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (abandoned) throw OperationAbandoned();
    return future.get();
}

// Runs `fn` on the main loop and waits for its result (or exception) off the main thread. Once
// abandoned, `fn` never runs: it may refer to the waiting thread's stack, which is gone by then.
// A closed link means the same: no loop will deliver the result.
template <typename F>
auto callOnMain(MainLoopLink& loop, const std::shared_ptr<std::atomic<bool>>& abandoned, F&& fn) {
    using R = std::invoke_result_t<F>;
    if (*abandoned) throw OperationAbandoned();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    if (!loop.post([task, abandoned] {
            if (!*abandoned) (*task)();
        }))
        throw OperationAbandoned();
    return awaitMain(std::move(future), *abandoned);
}

std::string folderName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return fs::path(p).filename().string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Errors

ProjectManagerError ProjectManagerError::portInUse(int port) {
    return {ProjectManagerErrorCode::portInUse, "Port " + std::to_string(port) + " is already in use by another project"};
}
ProjectManagerError ProjectManagerError::duplicatePath(const std::string& path) {
    return {ProjectManagerErrorCode::duplicatePath, "A project at \"" + folderName(path) + "\" already exists"};
}
ProjectManagerError ProjectManagerError::serverStartFailed(const std::string& message) {
    return {ProjectManagerErrorCode::serverStartFailed, "Failed to start server: " + message};
}
ProjectManagerError ProjectManagerError::projectNotFound() {
    return {ProjectManagerErrorCode::projectNotFound, "Project not found"};
}
ProjectManagerError ProjectManagerError::alreadyIndexing(const std::string& projectName) {
    return {ProjectManagerErrorCode::alreadyIndexing, "Indexing is already running for " + projectName};
}

// ---------------------------------------------------------------------------------------------
// Per-project tables

struct ProjectManager::Entry {
    std::shared_ptr<GitService> git;
    ProjectServices services;
    std::shared_ptr<MCPServerManager> server;
    std::vector<std::string> excludePatterns;  // the patterns the indexer was built with
};

struct ProjectManager::Watch {
    TimerId timer = 0;
    fs::path headFile;
    std::optional<std::string> lastSeen;
    bool busy = false;
    bool cancelled = false;
};

struct ProjectManager::Background {
    std::stop_source stop;
    std::string branch;
};

// ---------------------------------------------------------------------------------------------
// Construction and plumbing

std::shared_ptr<ProjectManager> ProjectManager::create(ProjectManagerOptions options) {
    if (!options.loop || !options.appState || !options.embeddingServer)
        throw std::invalid_argument("ProjectManager needs a main loop, the application state and the embedding server");
    return std::shared_ptr<ProjectManager>(new ProjectManager(std::move(options)));
}

ProjectManager::ProjectManager(ProjectManagerOptions options)
    : options_(std::move(options)),
      loop_(*options_.loop),
      link_(std::make_shared<MainLoopLink>(loop_)),
      appState_(*options_.appState),
      pool_(options_.pool ? *options_.pool : ThreadPool::shared()),
      operations_(std::make_unique<SerialExecutor>()) {}

ProjectManager::~ProjectManager() {
    // The loop goes after the manager; what the pool still runs for it must not post there.
    link_->close();
    for (auto& [id, watch] : headWatchTasks_) {
        watch->cancelled = true;
        loop_.cancelTimer(watch->timer);
    }
    for (auto& [id, bg] : backgroundIndexTasks_) bg->stop.request_stop();
}

template <typename F>
auto ProjectManager::onMain(F&& fn) {
    if (loop_.isMainThread()) return fn();
    return callOnMain(*link_, abandoned_, std::forward<F>(fn));
}

void ProjectManager::runOperation(std::function<void(ProjectManager&)> body, Done done) {
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    operations_->post([weak, body = std::move(body), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self || *self->abandoned_) return;
        try {
            if (!self->closing_) body(*self);
        } catch (const OperationAbandoned&) {
            return;
        } catch (const std::exception& e) {
            logLine(kComponent, std::string("Operation failed: ") + e.what());
        }
        // A completion posted to a loop that never runs again would hold the manager to the end.
        if (*self->abandoned_) return;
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
bool ProjectManager::isWatchingBranch(const Uuid& id) const { return headWatchTasks_.count(id) != 0; }
bool ProjectManager::hasBackgroundIndex(const Uuid& id) const { return backgroundIndexTasks_.count(id) != 0; }
int ProjectManager::servicesBuildCount(const Uuid& id) const {
    auto it = buildCounts_.find(id);
    return it == buildCounts_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------------------------
// Services of one project

void ProjectManager::setUpProjectServices(const Project& project, Done done) {
    runOperation([project](ProjectManager& self) { self.setUpBlocking(project); }, std::move(done));
}

void ProjectManager::stopServerBlocking(const std::shared_ptr<MCPServerManager>& server) {
    if (!server) return;
    auto stopped = std::make_shared<std::promise<void>>();
    auto future = stopped->get_future();
    onMain([&] {
        if (!server->isRunning()) {
            stopped->set_value();
            return;
        }
        server->stop([stopped] { stopped->set_value(); });
    });
    // The stop finishes on the main loop.
    awaitMain(std::move(future), *abandoned_);
}

// Takes the project's services out of the tables and stops what runs of them: the HTTP server,
// the branch watcher, the folder watcher and the language servers.
void ProjectManager::tearDownBlocking(const Uuid& id, bool keepActiveBranch) {
    std::shared_ptr<Entry> old = onMain([&]() -> std::shared_ptr<Entry> {
        stopBranchWatcher(id);
        auto it = entries_.find(id);
        if (it == entries_.end()) return nullptr;
        auto e = it->second;
        entries_.erase(it);
        if (!keepActiveBranch) activeBranches_.erase(id);
        publishStores();
        return e;
    });
    if (!old) return;
    if (old->server) {
        const bool wasRunning = onMain([&] { return old->server->isRunning(); });
        stopServerBlocking(old->server);
        if (wasRunning) onMain([&] { appState_.setServerRunning(id, false); });
    }
    if (old->services.indexer) old->services.indexer->stopWatching();
    if (old->services.languageServers) old->services.languageServers->stopAll();
    // The last references of the server object go on the main thread, where it lives.
    onMain([&] { old.reset(); });
}

ProjectServicesRequest ProjectManager::servicesRequest(const AppSettings& settings, const Project& project,
                                                      const std::string& branch) const {
    ProjectServicesRequest request;
    request.project = project;
    request.branchPart = branchPartOf(branch);
    request.qdrantHost = settings.qdrantHost;
    const IndexingLevel level = levelOf(settings.performanceLevel);
    request.fileConcurrency = level.fileConcurrency;
    request.macroBatchSize = level.macroBatchSize;
    request.llmSummariesEnabled = settings.llmSummariesEnabled;
    request.encryption = options_.encryption;
    request.store = storageModeStore(settings.storageMode, project, options_.apiClient);
    return request;
}

void ProjectManager::setUpBlocking(const Project& project) {
    const Uuid id = project.id;
    // A project's old services must never run beside its new ones: same port, same watchers.
    tearDownBlocking(id, true);

    auto git = std::make_shared<GitService>(project.path);
    const bool isRepository = git->isGitRepository();

    std::string branch;
    if (auto known = onMain([&] { return activeBranch(id); })) {
        branch = *known;
    } else {
        branch = isRepository ? checkedOutBranch(*git) : "_default";
    }
    onMain([&] {
        activeBranches_[id] = branch;
        appState_.setCurrentBranch(id, shownBranch(branch));
    });

    if (branch != "_default" && !isTeamProject(project)) {
        auto recent = git->recentBranches(2);
        if (!recent.empty()) {
            onMain([&] {
                auto stored = appState_.settings().findProject(id);
                if (!stored) return;
                stored->pinnedBranches = recent;
                appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
            });
        }
    }
    onMain([&] { recordBranchAccess(id, branch); });

    const AppSettings settings = onMain([&] { return appState_.settings(); });
    ProjectServicesRequest request = servicesRequest(settings, project, branch);
    request.withLanguageServers = options_.withLanguageServers;
    auto entry = std::make_shared<Entry>();
    entry->git = git;
    entry->excludePatterns = project.excludePatterns;
    entry->services = buildProjectServices(request, *options_.embeddingServer);
    try {
        entry->services.vectorStore->ensureCollection(project.embeddingDimension);
    } catch (const std::exception&) {
        // The indexer's own checks report an unreachable store when a run starts.
    }

    std::weak_ptr<ProjectManager> weak = weak_from_this();
    {
        auto documents = entry->services.documents;
        const std::string path = project.path;
        entry->services.indexer->setOnDocumentFilesChanged(
            [weak, documents, path](const std::vector<fs::path>& files) {
                if (!weak.lock() || !documents) return;
                documents->indexDocuments(files, path, false);
            });
        // A deleted document created again later must be indexed again, not skipped as unchanged.
        entry->services.indexer->setOnDocumentFilesDeleted([documents](const std::vector<std::string>& paths) {
            if (documents) documents->forgetDocuments(paths);
        });
    }

    const std::optional<fs::path> gitDirectory =
        (!isTeamProject(project) && isRepository) ? git->gitDirectory() : std::nullopt;

    onMain([&] {
        auto server = MCPServerManager::create(loop_, project.path, project.port, entry->services.search,
                                               entry->services.indexer, entry->services.languageServers,
                                               options_.serverOptions);
        server->setMainLoopLink(link_);
        server->setRequestLogger(&appState_.mcpRequestLogger());
        server->setMetricsStore(&appState_.metricsStore());
        server->setProjectId(id);
        server->setDocumentIndexer(entry->services.documents);
        server->setProjectManager(std::weak_ptr<ProjectStoresProvider>(weak_from_this()));
        if (options_.analytics) server->setAnalytics(options_.analytics);
        const auto abandoned = abandoned_;
        const auto link = link_;
        server->setOnReindexRequest([weak, id, abandoned, link] {
            if (weak.expired()) return;
            auto finished = std::make_shared<std::promise<IndexingResult>>();
            auto future = finished->get_future();
            const bool posted = link->post([weak, id, finished] {
                auto manager = weak.lock();
                if (!manager) {
                    finished->set_value({});
                    return;
                }
                manager->startIndexing(id, true, [finished](const IndexingResult& r) { finished->set_value(r); });
            });
            if (!posted) return;
            const IndexingResult result = awaitMain(std::move(future), *abandoned);
            if (result.error) throw *result.error;
        });
        server->setOnUpdateExcludePatterns(
            [weak, id, abandoned, link](const std::string& action,
                                        const std::vector<std::string>& patterns) -> std::vector<std::string> {
                if (weak.expired()) return {};
                return callOnMain(*link, abandoned, [weak, id, action, patterns]() -> std::vector<std::string> {
                    auto manager = weak.lock();
                    if (!manager) return {};
                    return manager->updateExcludePatterns(id, action, patterns);
                });
            });
        server->setOnPortChanged([weak, id, link](int port) {
            link->post([weak, id, port] {
                if (auto manager = weak.lock()) manager->updateProjectPort(id, port);
            });
        });
        entry->server = server;
        entries_[id] = entry;
        ++buildCounts_[id];
        publishStores();
        if (gitDirectory) startBranchWatcher(id, *gitDirectory);
        emit({ProjectManagerEvent::Kind::servicesBuilt, id, branch, {}});
    });
}

void ProjectManager::recordBranchAccess(const Uuid& id, const std::string& branch) {
    if (isReservedBranch(branch)) return;
    auto stored = appState_.settings().findProject(id);
    if (!stored) return;
    stored->branchLastAccessed[branch] = now();
    appState_.updateProject(*stored);  // saves
}

std::optional<std::string> ProjectManager::startServerBlocking(const Uuid& id, bool& notFound) {
    notFound = false;
    auto server = onMain([&] { return serverManager(id); });
    if (!server) {
        notFound = true;
        return ProjectManagerError::projectNotFound().what();
    }
    stopServerBlocking(server);
    auto started = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = started->get_future();
    onMain([&] { server->start([started](const std::optional<std::string>& error) { started->set_value(error); }); });
    const auto error = awaitMain(std::move(future), *abandoned_);
    onMain([&] { appState_.setServerRunning(id, !error); });
    return error;
}

void ProjectManager::startServer(const Uuid& id, Completion done) {
    auto result = std::make_shared<std::optional<ProjectManagerError>>();
    runOperation(
        [id, result](ProjectManager& self) {
            bool notFound = false;
            if (auto error = self.startServerBlocking(id, notFound))
                *result = notFound ? ProjectManagerError::projectNotFound() : ProjectManagerError::other(*error);
        },
        [done, result] {
            if (done) done(*result);
        });
}

// ---------------------------------------------------------------------------------------------
// Restore at launch

void ProjectManager::restoreProjects(Done done) {
    runOperation(
        [](ProjectManager& self) {
            self.onMain([&] { self.resolvePortConflicts(); });
            const auto projects = self.onMain([&] { return self.appState_.settings().projects; });
            for (const auto& p : projects) {
                // A project whose services exist already (a team project set up first) is not built again.
                if (self.onMain([&] { return self.hasServices(p.id); })) continue;
                self.setUpBlocking(p);
            }
            self.onMain([&] { self.appState_.saveSettings(); });
            self.migrateLegacyCollections();
            for (const auto& p : self.onMain([&] { return self.appState_.settings().projects; }))
                self.evictBlocking(p.id, std::nullopt);
            self.restoreIndexState();
            const auto autoStart = self.onMain([&] { return self.appState_.settings().projectsToAutoStart(); });
            bool first = true;
            for (const auto& p : autoStart) {
                if (!first) std::this_thread::sleep_for(self.options_.autoStartPause);
                first = false;
                bool notFound = false;
                if (auto error = self.startServerBlocking(p.id, notFound))
                    logText("Failed to restore server for " + p.name + ": " + *error);
            }
            self.onMain([&] { self.emit({ProjectManagerEvent::Kind::restoreFinished, Uuid{}, {}, {}}); });
        },
        std::move(done));
}

void ProjectManager::resolvePortConflicts() {
    const auto projects = appState_.settings().projects;
    std::set<int> seen;
    std::vector<Project> conflicts;
    for (const auto& p : projects) {
        if (!p.isEnabled) continue;
        if (seen.count(p.port)) {
            conflicts.push_back(p);
        } else {
            seen.insert(p.port);
        }
    }
    bool changed = false;
    for (const auto& p : conflicts) {
        const auto port = findAvailablePort(kProjectPortFirst, kProjectPortLast, seen);
        if (!port) {
            logLine("PortManager", "Warning: No available port for project '" + p.name + "'");
            continue;
        }
        logLine("PortManager", "Project '" + p.name + "' port " + std::to_string(p.port) +
                                   " conflicts with another project, reassigning to " + std::to_string(*port));
        appState_.modifySettings([&](AppSettings& s) {
            auto stored = s.findProject(p.id);
            if (stored) {
                stored->port = *port;
                s.updateProject(*stored);
            }
            s.portHistory[p.path] = *port;
        });
        seen.insert(*port);
        changed = true;
    }
    if (changed) appState_.saveSettings();
}

void ProjectManager::migrateLegacyCollections() {
    const AppSettings settings = onMain([&] { return appState_.settings(); });
    if (settings.storageMode != StorageMode::local) return;
    bool changed = false;
    for (const auto& p : settings.projects) {
        const std::string legacy = Project::collectionNameFor(p.id);
        VectorStore store(settings.qdrantHost, legacy);
        bool exists = false;
        try {
            exists = store.collectionExists();
        } catch (const std::exception&) {
        }
        if (!exists) continue;
        logLine("Migration", "Deleting old collection '" + legacy + "' for '" + p.name + "'");
        try {
            store.deleteCollection();
        } catch (const std::exception&) {
        }
        onMain([&] {
            auto stored = appState_.settings().findProject(p.id);
            if (!stored) return;
            stored->chunkCount = 0;
            stored->fileCount = 0;
            stored->lastIndexed.reset();
            appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
            changed = true;
        });
    }
    if (changed) onMain([&] { appState_.saveSettings(); });
}

void ProjectManager::restoreIndexState() {
    const auto projects = onMain([&] { return appState_.settings().projects; });
    bool changed = false;
    for (const auto& p : projects) {
        if (p.chunkCount != 0) continue;
        auto store = onMain([&] { return vectorStore(p.id); });
        if (!store) continue;
        int count = 0;
        try {
            count = store->pointCount();
        } catch (const std::exception&) {
        }
        if (count <= 0) continue;
        logLine(kComponent, "Restoring index state for '" + p.name + "': " + std::to_string(count) + " vectors found in store");
        onMain([&] {
            auto stored = appState_.settings().findProject(p.id);
            if (!stored) return;
            stored->chunkCount = count;
            if (!stored->lastIndexed) stored->lastIndexed = now();
            appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
            changed = true;
        });
    }
    if (changed) onMain([&] { appState_.saveSettings(); });
}

// ---------------------------------------------------------------------------------------------
// Eviction

void ProjectManager::evictStaleBranchIndexes(const Uuid& id, const std::optional<std::string>& keep, Done done) {
    runOperation([id, keep](ProjectManager& self) { self.evictBlocking(id, keep); }, std::move(done));
}

void ProjectManager::evictBlocking(const Uuid& id, const std::optional<std::string>& keep) {
    struct Plan {
        Project record;
        std::string host;
        std::vector<std::string> evicted;
    };
    const std::optional<Plan> plan = onMain([&]() -> std::optional<Plan> {
        const AppSettings& settings = appState_.settings();
        if (settings.storageMode != StorageMode::local) return std::nullopt;
        auto record = settings.findProject(id);
        // A team project's branches all share its live team collection.
        if (!record || isTeamProject(*record)) return std::nullopt;
        std::set<std::string> protectedBranches(record->pinnedBranches.begin(), record->pinnedBranches.end());
        if (auto active = activeBranch(id)) protectedBranches.insert(*active);
        if (keep) protectedBranches.insert(*keep);
        std::vector<std::pair<std::string, Date>> candidates;
        for (const auto& [branch, when] : record->branchLastAccessed)
            if (!protectedBranches.count(branch)) candidates.emplace_back(branch, when);
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        const Date cutoff = now() - kBranchMaxAge;
        Plan out{*record, settings.qdrantHost, {}};
        std::vector<std::string> recent;
        for (const auto& [branch, when] : candidates) {
            if (when < cutoff) {
                out.evicted.push_back(branch);
            } else {
                recent.push_back(branch);
            }
        }
        if (!recent.empty()) out.evicted.insert(out.evicted.end(), recent.begin(), recent.end() - 1);
        if (out.evicted.empty()) return std::nullopt;
        return out;
    });
    if (!plan) return;
    for (const auto& branch : plan->evicted) {
        const std::string collection = branchCollectionName(plan->record, branchPartOf(branch));
        try {
            VectorStore(plan->host, collection).deleteCollection();
            logLine("Eviction", "Deleted '" + collection + "' for '" + plan->record.name + "'");
        } catch (const std::exception&) {
        }
    }
    onMain([&] {
        auto stored = appState_.settings().findProject(id);
        if (!stored) return;
        for (const auto& b : plan->evicted) stored->branchLastAccessed.erase(b);
        appState_.updateProject(*stored);  // saves
    });
}

// ---------------------------------------------------------------------------------------------
// Operations

void ProjectManager::addProject(const Project& project, Completion done) {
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
    runOperation(
        [project, result](ProjectManager& self) {
            self.setUpBlocking(project);
            if (project.isEnabled) {
                bool notFound = false;
                if (auto error = self.startServerBlocking(project.id, notFound)) {
                    *result = notFound ? ProjectManagerError::projectNotFound() : ProjectManagerError::other(*error);
                    return;
                }
            }
            self.onMain([&] {
                if (!self.options_.analytics) return;
                const bool local = self.appState_.settings().storageMode == StorageMode::local;
                self.options_.analytics("project_added", {{"storage_mode", local ? "LOCAL" : "CLOUD"},
                                                          {"is_enabled", project.isEnabled}});
            });
        },
        [done, result] {
            if (done) done(*result);
        });
}

void ProjectManager::removeProject(const Uuid& id, Done done) {
    stopBranchWatcher(id);
    cancelBackgroundIndex(id);
    runOperation([id](ProjectManager& self) { self.removeBlocking(id); }, std::move(done));
}

void ProjectManager::removeBlocking(const Uuid& id) {
    struct Known {
        std::optional<Project> record;
        std::optional<std::string> active;
        AppSettings settings;
        std::shared_ptr<Entry> entry;
    };
    Known known = onMain([&] {
        Known k;
        k.settings = appState_.settings();
        k.record = k.settings.findProject(id);
        k.active = activeBranch(id);
        auto it = entries_.find(id);
        if (it != entries_.end()) k.entry = it->second;
        return k;
    });
    if (known.entry && known.entry->server) {
        stopServerBlocking(known.entry->server);
        onMain([&] { appState_.setServerRunning(id, false); });
    }
    if (known.record) {
        const Project& p = *known.record;
        if (known.settings.storageMode == StorageMode::local) {
            std::set<std::string> branches;
            for (const auto& [b, when] : p.branchLastAccessed) branches.insert(b);
            if (known.active) branches.insert(*known.active);
            for (const auto& b : branches) {
                try {
                    VectorStore(known.settings.qdrantHost, branchCollectionName(p, branchPartOf(b))).deleteCollection();
                } catch (const std::exception&) {
                }
            }
        } else if (known.entry && known.entry->services.vectorStore) {
            try {
                known.entry->services.vectorStore->deleteCollection();
            } catch (const std::exception&) {
            }
        }
        if (options_.metadataStore) {
            try {
                options_.metadataStore->removeProjectAndSave(p.path).get();
            } catch (const std::exception&) {
            }
        }
        // The team project's cache folder and every branch's: "<ID>" and "<ID>_<branch>".
        const std::string idText = id.string();
        std::error_code ec;
        const fs::path cacheRoot = velquarionDirectory() / "cache";
        for (fs::directory_iterator it(cacheRoot, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name == idText || name.rfind(idText + "_", 0) == 0) {
                std::error_code removeError;
                fs::remove_all(it->path(), removeError);
            }
        }
    }
    if (known.entry) {
        if (known.entry->services.indexer) known.entry->services.indexer->stopWatching();
        if (known.entry->services.languageServers) known.entry->services.languageServers->stopAll();
    }
    onMain([&] {
        entries_.erase(id);
        activeBranches_.erase(id);
        publishStores();
        appState_.removeProject(id);
        known.entry.reset();
        emit({ProjectManagerEvent::Kind::projectRemoved, id, {}, {}});
    });
}

void ProjectManager::toggleServer(const Uuid& id, Completion done) {
    const auto& states = appState_.projectStates();
    auto it = states.find(id);
    if (it != states.end() && it->second.serverRunning) {
        auto result = std::make_shared<std::optional<ProjectManagerError>>();
        runOperation(
            [id](ProjectManager& self) {
                auto server = self.onMain([&] { return self.serverManager(id); });
                if (!server) return;
                self.stopServerBlocking(server);
                self.onMain([&] { self.appState_.setServerRunning(id, false); });
            },
            [done, result] {
                if (done) done(*result);
            });
        return;
    }
    startServer(id, std::move(done));
}

void ProjectManager::restartProjectServices(const Uuid& id, Done done) {
    runOperation([id](ProjectManager& self) { self.restartBlocking(id); }, std::move(done));
}

void ProjectManager::restartBlocking(const Uuid& id) {
    const auto record = onMain([&] { return appState_.settings().findProject(id); });
    if (!record) return;
    setUpBlocking(*record);  // tears the old services down first
    if (record->wasRunning) {
        bool notFound = false;
        (void)startServerBlocking(id, notFound);
    }
}

std::vector<std::string> ProjectManager::updateExcludePatterns(const Uuid& id, const std::string& action,
                                                               const std::vector<std::string>& patterns) {
    auto record = appState_.settings().findProject(id);
    if (!record) throw ProjectManagerError::projectNotFound();
    auto& list = record->excludePatterns;
    if (action == "add") {
        for (const auto& p : patterns)
            if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    } else if (action == "remove") {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const std::string& e) {
                                      return std::find(patterns.begin(), patterns.end(), e) != patterns.end();
                                  }),
                   list.end());
    } else if (action == "reset_defaults") {
        list = defaultExcludePatterns();
    }
    appState_.updateProject(*record);
    const std::vector<std::string> result = list;
    // The running services take the new patterns where they stand: the project's server (which may
    // be answering this very change) and every request in flight to it carry on. Then everything is
    // indexed again in the background.
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return result;
    entry->second->excludePatterns = result;
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    runOperation(
        [indexer = entry->second->services.indexer, result](ProjectManager&) {
            // Off the main thread: a running folder watcher is started again with them.
            if (indexer) indexer->setExcludePatterns(result);
        },
        [weak, id] {
            if (auto self = weak.lock()) self->reindexForNewPatterns(id);
        });
    return result;
}

void ProjectManager::reindexForNewPatterns(const Uuid& id) {
    if (closing_) return;
    // A run under way scanned with the old patterns: one more follows it (however many changes
    // came meanwhile).
    if (indexingRuns_.count(id)) {
        reindexAfterRun_.insert(id);
        return;
    }
    startIndexing(id, true, [](const IndexingResult& r) {
        if (r.error) logLine("indexing", std::string("Reindex after exclude pattern update failed: ") + r.error->what());
    });
}

void ProjectManager::updateProjectPort(const Uuid& id, int port) {
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    link_->post([weak, id, port] {
        auto self = weak.lock();
        if (!self) return;
        auto record = self->appState_.settings().findProject(id);
        if (!record) return;
        record->port = port;
        self->appState_.updateProject(*record);
        logLine(kComponent, "Updated project '" + record->name + "' port to " + std::to_string(port));
    });
}

// ---------------------------------------------------------------------------------------------
// Indexing

void ProjectManager::startIndexing(const Uuid& id, bool force, IndexingDone done) {
    const auto record = appState_.settings().findProject(id);
    auto it = entries_.find(id);
    if (!record || it == entries_.end() || !it->second->services.indexer) {
        if (done) done({std::nullopt, ProjectManagerError::projectNotFound()});
        return;
    }
    if (indexingRuns_.count(id)) {
        if (done) done({std::nullopt, ProjectManagerError::alreadyIndexing(record->name)});
        return;
    }
    indexingRuns_.insert(id);
    auto indexer = it->second->services.indexer;
    auto documents = it->second->services.documents;
    auto store = it->second->services.vectorStore;
    const Project project = *record;
    appState_.setProjectStatus(id, ProjectStatus::indexing(0.0, "Starting..."));

    std::weak_ptr<ProjectManager> weak = weak_from_this();
    const std::shared_ptr<MainLoopLink> loop = link_;
    auto onProgress = [weak, id, loop](const IndexingUpdate& u) {
        loop->post([weak, id, u] {
            auto self = weak.lock();
            if (!self || !self->indexingRuns_.count(id)) return;
            const double fraction = u.total > 0 ? static_cast<double>(u.current) / u.total : 0.0;
            IndexingProgress progress;
            progress.percentage = fraction;
            progress.processedFiles = u.current;
            progress.totalFiles = u.total;
            progress.currentPhase = u.message;
            self->appState_.setIndexingProgress(id, progress);
            self->appState_.setProjectStatus(id, ProjectStatus::indexing(fraction, u.message));
        });
    };
    pool_.submit([weak, id, force, indexer, documents, project, onProgress, done, loop] {
        IndexingResult result;
        try {
            const fs::path folder = project.path;
            IndexingOutcome outcome;
            if (force) {
                logText("Force full indexing for project: " + project.name);
                outcome.report = indexer->indexProject(folder, onProgress);
            } else {
                logText("Git-based incremental indexing for project: " + project.name);
                outcome.report = indexer->incrementalIndex(folder, onProgress);
            }
            outcome.codeFiles = indexer->indexedFileCount();
            if (documents) {
                // A full run walked the folder already and kept its documents; an incremental one did not.
                const auto files = outcome.report.documentFiles
                                       ? *outcome.report.documentFiles
                                       : LanguageRegistry::shared().scanDocumentFiles(folder, std::nullopt,
                                                                                      project.excludePatterns);
                if (!files.empty()) {
                    const int n = static_cast<int>(files.size());
                    loop->post([weak, id, n] {
                        if (auto self = weak.lock())
                            self->appState_.setProjectStatus(
                                id, ProjectStatus::indexing(0.95, "Indexing " + std::to_string(n) + " documents..."));
                    });
                    outcome.documentChunks = documents->indexDocuments(files, folder, force, [weak, id, loop](const std::string& rel) {
                        loop->post([weak, id, rel] {
                            if (auto self = weak.lock()) self->appState_.setProjectStatus(id, ProjectStatus::indexing(0.95, rel));
                        });
                    });
                    outcome.documentFiles = n;
                    logText("Document indexing completed for " + project.name + ": " + std::to_string(outcome.documentChunks) +
                            " chunks from " + std::to_string(n) + " files");
                }
            }
            outcome.report.documents = outcome.documentChunks;
            outcome.chunkCount = outcome.report.symbols + outcome.documentChunks;
            outcome.fileCount = outcome.codeFiles + outcome.documentFiles;
            result.outcome = outcome;
        } catch (const std::exception& e) {
            result.error = ProjectManagerError::other(e.what());
        }
        loop->post([weak, id, name = project.name, result, done] {
            auto self = weak.lock();
            if (!self) return;
            self->finishIndexing(id, name, result, done);
        });
    });
    (void)store;
}

void ProjectManager::finishIndexing(const Uuid& id, const std::string& name, IndexingResult result, const IndexingDone& done) {
    indexingRuns_.erase(id);
    if (result.outcome) {
        const IndexingOutcome& o = *result.outcome;
        logText("Indexing completed for " + name + ": " + std::to_string(o.report.symbols) + " symbols, " +
                std::to_string(o.codeFiles) + " code files, " + std::to_string(o.documentChunks) + " doc chunks, " +
                std::to_string(o.documentFiles) + " doc files");
        appState_.markIndexingComplete(id, o.chunkCount, o.fileCount);
        if (options_.apiClient && options_.apiClient->hasAccessToken()) {
            PostIndexSyncRequest sync;
            sync.api = options_.apiClient;
            if (auto e = entries_.find(id); e != entries_.end())
                sync.cloudStore = std::dynamic_pointer_cast<CloudVectorStore>(e->second->services.vectorStore);
            sync.fileCount = o.fileCount;
            sync.chunkCount = o.chunkCount;
            sync.projectId = id;
            if (auto p = appState_.settings().findProject(id)) sync.projectPath = p->path;
            std::weak_ptr<ProjectManager> weak = weak_from_this();
            sync.updateSettings = [weak, link = link_, abandoned = abandoned_](const std::function<void(AppSettings&)>& change) {
                callOnMain(*link, abandoned, [weak, change] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->appState_.modifySettings(change);
                    self->appState_.saveSettings();
                });
            };
            // Nobody waits for it; it blocks on the network only.
            pool_.submit([sync] { runPostIndexSync(sync); });
        }
        emit({ProjectManagerEvent::Kind::indexingFinished, id, activeBranch(id).value_or(""), {}});
    } else {
        const std::string message = result.error ? result.error->what() : "Indexing failed";
        logText("Indexing failed for " + name + ": " + message);
        appState_.setProjectStatus(id, ProjectStatus::error(message));
        emit({ProjectManagerEvent::Kind::indexingFinished, id, activeBranch(id).value_or(""), message});
    }
    if (done) done(result);
    if (reindexAfterRun_.erase(id)) reindexForNewPatterns(id);
}

// ---------------------------------------------------------------------------------------------
// Branch watching and switching

void ProjectManager::startBranchWatcher(const Uuid& id, const fs::path& gitDirectory) {
    stopBranchWatcher(id);
    auto watch = std::make_shared<Watch>();
    watch->headFile = gitDirectory / "HEAD";
    watch->lastSeen = readTrimmed(watch->headFile);
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    std::weak_ptr<Watch> weakWatch = watch;
    watch->timer = loop_.startTimer(options_.headPollInterval, [weak, weakWatch, id] {
        auto self = weak.lock();
        auto w = weakWatch.lock();
        if (!self || !w || w->cancelled || w->busy || self->closing_) return;
        const auto text = readTrimmed(w->headFile);
        if (!text) return;
        if (!w->lastSeen) {
            w->lastSeen = text;
            return;
        }
        if (*text == *w->lastSeen) return;
        w->busy = true;
        self->runOperation([id](ProjectManager& manager) { manager.handleBranchChange(id); },
                           [weakWatch, text] {
                               if (auto again = weakWatch.lock()) {
                                   again->lastSeen = text;
                                   again->busy = false;
                               }
                           });
    });
    headWatchTasks_[id] = watch;
}

void ProjectManager::stopBranchWatcher(const Uuid& id) {
    auto it = headWatchTasks_.find(id);
    if (it == headWatchTasks_.end()) return;
    it->second->cancelled = true;
    loop_.cancelTimer(it->second->timer);
    headWatchTasks_.erase(it);
}

void ProjectManager::cancelBackgroundIndex(const Uuid& id) {
    auto it = backgroundIndexTasks_.find(id);
    if (it == backgroundIndexTasks_.end()) return;
    it->second->stop.request_stop();
    backgroundIndexTasks_.erase(it);
}

void ProjectManager::handleBranchChange(const Uuid& id) {
    struct Start {
        std::shared_ptr<GitService> git;
        Project record;
        std::string oldBranch;
    };
    const auto start = onMain([&]() -> std::optional<Start> {
        auto it = entries_.find(id);
        auto record = appState_.settings().findProject(id);
        if (it == entries_.end() || !record) return std::nullopt;
        return Start{it->second->git, *record, activeBranch(id).value_or("_default")};
    });
    if (!start) return;
    const std::string newBranch = checkedOutBranch(*start->git);
    if (newBranch == start->oldBranch) {
        onMain([&] { cancelBackgroundIndex(id); });
        return;
    }
    logLine("BranchWatcher", "'" + start->record.name + "' switched: '" + start->oldBranch + "' → '" + newBranch + "'");
    // The working tree is the new branch's now: the old branch's indexer must not take its files
    // into the old branch's index while the old index goes on serving.
    if (auto current = onMain([&] { return indexer(id); })) current->stopWatching();
    const auto recent = start->git->recentBranches(2);
    onMain([&] {
        auto stored = appState_.settings().findProject(id);
        if (!stored) return;
        stored->pinnedBranches = recent;
        appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
    });
    evictBlocking(id, newBranch);

    const auto settings = onMain([&] { return appState_.settings(); });
    // The cloud index is one for every branch: serve the new branch at once and bring it up to date.
    if (settings.storageMode == StorageMode::cloud) {
        switchToBranchBlocking(id, newBranch);
        return;
    }
    const Project record = settings.findProject(id).value_or(start->record);
    VectorStore probe(settings.qdrantHost, branchCollectionName(record, branchPartOf(newBranch)));
    int points = 0;
    try {
        if (probe.collectionExists()) points = probe.pointCount();
    } catch (const std::exception&) {
        points = 0;
    }
    if (points <= 0) {
        onMain([&] { indexBranchInBackground(id, newBranch); });
        return;
    }
    switchToBranchBlocking(id, newBranch);
}

void ProjectManager::switchToBranchBlocking(const Uuid& id, const std::string& branch) {
    onMain([&] {
        cancelBackgroundIndex(id);
        activeBranches_[id] = branch;
    });
    restartBlocking(id);
    onMain([&] {
        appState_.setCurrentBranch(id, shownBranch(branch));
        recordBranchAccess(id, branch);
        emit({ProjectManagerEvent::Kind::branchSwitched, id, branch, {}});
        startIndexing(id, false, {});
    });
}

void ProjectManager::indexBranchInBackground(const Uuid& id, const std::string& branch) {
    const auto record = appState_.settings().findProject(id);
    auto it = entries_.find(id);
    if (!record || it == entries_.end() || !it->second->services.embedding) return;
    cancelBackgroundIndex(id);
    const std::string startBranch = activeBranch(id).value_or("_default");
    const std::string statusMessage = "Indexing branch " + branch + "\u2026";
    appState_.setProjectStatus(id, ProjectStatus::indexing(0.0, statusMessage));
    // Beside the served branch's services, on the same embedding client; no server, search or
    // language servers of its own.
    ProjectServicesRequest request = servicesRequest(appState_.settings(), *record, branch);
    request.withLanguageServers = false;
    request.indexerOnly = true;
    request.embedding = it->second->services.embedding;
    request.pool = &pool_;
    auto task = std::make_shared<Background>();
    task->branch = branch;
    backgroundIndexTasks_[id] = task;

    std::weak_ptr<ProjectManager> weak = weak_from_this();
    const std::shared_ptr<MainLoopLink> loop = link_;
    LlamaServerManager* embeddingServer = options_.embeddingServer;
    const std::stop_token stop = task->stop.get_token();
    pool_.submit([weak, id, branch, startBranch, statusMessage, request, embeddingServer, stop, loop] {
        std::optional<std::string> failure;
        try {
            const ProjectServices services = buildProjectServices(request, *embeddingServer);
            try {
                services.vectorStore->ensureCollection(request.project.embeddingDimension);
            } catch (const std::exception&) {
            }
            const auto& indexer = services.indexer;
            indexer->indexProject(request.project.path, [weak, id, branch, loop](const IndexingUpdate& u) {
                loop->post([weak, id, branch, u] {
                    auto self = weak.lock();
                    if (!self) return;
                    IndexingProgress progress;
                    progress.percentage = u.total >= 1 ? static_cast<double>(u.current) / u.total : 0.0;
                    progress.processedFiles = u.current;
                    progress.totalFiles = u.total;
                    progress.currentPhase = "Branch " + branch + ": " + u.message;
                    self->appState_.setIndexingProgress(id, progress);
                });
            });
            indexer->stopWatching();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (stop.stop_requested()) return;
        loop->post([weak, id, branch, startBranch, statusMessage, failure, stop] {
            auto self = weak.lock();
            if (!self || stop.stop_requested()) return;
            if (failure) {
                logLine("BranchSwitch", "Background index failed for '" + branch + "': " + *failure);
                self->appState_.setCurrentBranch(id, shownBranch(startBranch));
                self->appState_.setProjectStatus(id, ProjectStatus::error("Branch index failed"));
                self->emit({ProjectManagerEvent::Kind::backgroundIndexFailed, id, branch, *failure});
                return;
            }
            const auto active = self->activeBranch(id);
            if (!active || *active != startBranch) {
                const auto state = self->appState_.runtimeState(id);
                if (state.status == ProjectStatus::indexing(0.0, statusMessage) || state.status.isIndexing())
                    self->appState_.setProjectStatus(id, ProjectStatus::ready());
                return;
            }
            self->activeBranches_[id] = branch;
            self->runOperation(
                [id](ProjectManager& manager) {
                    manager.restartBlocking(id);
                    // The new branch's index is complete: its changes are followed from now on.
                    auto served = manager.onMain([&] { return manager.indexer(id); });
                    const auto record = manager.onMain([&] { return manager.appState_.settings().findProject(id); });
                    if (served && record) served->startWatching(record->path);
                },
                               [weak, id, branch] {
                                   auto manager = weak.lock();
                                   if (!manager) return;
                                   manager->appState_.setCurrentBranch(id, shownBranch(branch));
                                   manager->recordBranchAccess(id, branch);
                                   // The new branch's index is complete and now serves the tools.
                                   manager->appState_.setProjectStatus(id, ProjectStatus::ready());
                                   manager->emit({ProjectManagerEvent::Kind::branchSwitched, id, branch, {}});
                               });
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Team projects

void ProjectManager::setUpTeamProject(const TeamProject& teamProject, const TeamProjectSyncState& syncState, Done done) {
    if (!isValidCloudId(syncState.projectId)) {
        logLine(kComponent, "Ignoring a team project whose id is not a valid id");
        if (done) loop_.post(std::move(done));
        return;
    }
    const auto folder = teamProjectFolder(syncState);
    if (!folder) {
        logLine(kComponent, "Ignoring a team project without a safe local folder");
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
    runOperation(
        [record](ProjectManager& self) {
            // Restore may have built it already; one project's services are built once.
            if (self.onMain([&] { return self.hasServices(record.id); })) return;
            self.setUpBlocking(record);
        },
        std::move(done));
}

// ---------------------------------------------------------------------------------------------
// Teardown

void ProjectManager::abandon() {
    *abandoned_ = true;
    link_->close();
    closing_ = true;
    for (auto& [id, watch] : headWatchTasks_) {
        watch->cancelled = true;
        loop_.cancelTimer(watch->timer);
    }
    headWatchTasks_.clear();
    for (auto& [id, bg] : backgroundIndexTasks_) bg->stop.request_stop();
    backgroundIndexTasks_.clear();
    // Queued behind the step under way, which ends at its next wait on the loop.
    operations_->submit([] {}).wait();
}

void ProjectManager::shutdown(Done done) {
    std::vector<Uuid> ids;
    for (const auto& [id, e] : entries_) ids.push_back(id);
    for (const auto& id : ids) {
        stopBranchWatcher(id);
        cancelBackgroundIndex(id);
    }
    runOperation(
        [ids](ProjectManager& self) {
            for (const auto& id : ids) {
                auto entry = self.onMain([&]() -> std::shared_ptr<Entry> {
                    auto it = self.entries_.find(id);
                    return it == self.entries_.end() ? nullptr : it->second;
                });
                if (!entry) continue;
                // Stopped without recording: the servers that ran are started again at the next launch.
                self.stopServerBlocking(entry->server);
                if (entry->services.indexer) entry->services.indexer->stopWatching();
                if (entry->services.languageServers) entry->services.languageServers->stopAll();
            }
            self.onMain([&] { self.closing_ = true; });
        },
        std::move(done));
}

}  // namespace vq
