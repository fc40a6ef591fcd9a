#pragma once
// The project manager: the table of registered projects and, for each one's checked-out git
// branch, the services that serve it (git, embedding client, vector store, indexers, search
// service, language servers, the project's HTTP server); and the operations the screens call:
// restore at launch (and the refresh after it), add, remove, toggle, rebuild, index, exclude
// patterns, team projects. Its code is cut by concern: ProjectManager.cpp (tables, set-up,
// servers, project operations, teardown), ProjectManagerRestore.cpp (the launch),
// ProjectManagerIndexing.cpp (runs and exclude patterns), ProjectManagerBranches.cpp. It
// delegates to parts with one job each: IndexingRun (a run's code and documents and the
// post-index cloud sync), BranchTracker (HEAD watching, background branch indexes),
// BranchEviction (which branch indexes go), ProjectServer (a project server's build, start and
// stop) and MainThreadCalls (the workers' way to the main thread). The service status is kept
// fresh by ServiceStatusRefresh, beside it.
//
// Threads. The manager is confined to the main thread (MainLoop): construct it there and call
// every public method there, unless the method says otherwise; every completion callback runs on
// the main thread. Blocking work never runs on the main thread:
//   - project operations (set-up, restore, removal, rebuild, branch switch, eviction) run one
//     after another on the manager's own operations worker. A step reads what it needs from the
//     tables and settings once, as a snapshot, on the main thread (MainThreadCalls::call, a
//     condition variable, no polling), does its blocking work, and posts its result back once
//     (a project set-up waits for the main thread once, and once more for its old server to
//     stop); the main thread never waits for that worker;
//   - indexing runs (and background branch indexes) are tasks of the shared thread pool; several
//     projects index at once, their progress and results are posted back to the main loop;
//   - projectVectorStores() and embeddingServices() may be called from any thread (the search
//     across projects calls them from the HTTP servers' workers).
// Create it with create(): tasks and the servers' callbacks hold it weakly and do nothing once it
// is gone; they reach the loop through a link the manager closes when it goes, so a run that ends
// after the manager and the loop posts nothing. The main loop must keep running while an
// operation is under way (its steps wait for the loop). At quit, call shutdown() and release the
// manager on the main thread once it has ended, before the main loop goes. When the loop stops
// before shutdown() has ended (a quit that would not wait longer), call abandon() on the main
// thread before releasing the manager: no step is then left waiting for a loop that never runs
// again.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/model/AccountRecords.h"
#include "core/model/Project.h"
#include "core/system/MainLoop.h"
#include "core/system/MainThreadCalls.h"
#include "core/text/Date.h"
#include "core/text/Uuid.h"
#include "indexing/SemanticProjectIndexer.h"
#include "projects/ProjectManagerError.h"
#include "projects/ProjectServices.h"
#include "search/AllProjectsSearch.h"
#include "server/MCPServerManager.h"

namespace vq {

class APIClient;
class AppSettings;
class AppState;
class AuthService;
class BranchTracker;
class DocumentIndexer;
class EncryptionService;
class GitService;
class LlamaServerManager;
class LSPServerManager;
class MetadataStore;
class SerialExecutor;
struct ProjectEntry;
class ThreadPool;
class VectorStoreProtocol;

// Something the views or a test may want to follow beyond the application state.
struct ProjectManagerEvent {
    enum class Kind {
        servicesBuilt,     // a project's services were (re)built; `branch` is the branch
        indexingFinished,  // `error` is empty on success
        branchSwitched,    // the services now serve `branch`
        backgroundIndexFailed,
        projectRemoved,
        restoreFinished,
        // The refresh after the restore has visited every restored project.
        refreshFinished,
    };
    Kind kind;
    Uuid projectId;
    std::string branch;
    std::string error;
};

struct ProjectManagerOptions {
    // Required; all outlive the manager.
    MainLoop* loop = nullptr;
    AppState* appState = nullptr;
    LlamaServerManager* embeddingServer = nullptr;  // the process's one embedding server manager

    std::shared_ptr<MetadataStore> metadataStore;  // optional
    std::shared_ptr<APIClient> apiClient;          // optional: cloud storage needs it
    std::weak_ptr<AuthService> authService;
    std::shared_ptr<const EncryptionService> encryption;
    // Indexing runs; the shared pool when none.
    ThreadPool* pool = nullptr;
    // The clock of branch access times and eviction; the system clock when empty.
    std::function<Date()> clock;
    MCPServerManager::Options serverOptions;
    // The application's analytics client: project events, the servers' start and the end of each
    // full indexing run (captured on the run's thread). Optional.
    MCPServerManager::Analytics analytics;
    bool withLanguageServers = true;
    std::chrono::milliseconds headPollInterval{1000};
    std::chrono::milliseconds autoStartPause{500};
    // After the restore, each restored project (team projects aside) gets the incremental refresh,
    // one after another. Tests of the restore's own steps turn it off.
    bool refreshAfterRestore = true;
};

class ProjectManager : public ProjectStoresProvider, public std::enable_shared_from_this<ProjectManager> {
public:
    using Done = std::function<void()>;
    // Empty on success.
    using Completion = std::function<void(const std::optional<ProjectManagerError>& error)>;
    using IndexingDone = std::function<void(const IndexingResult& result)>;
    using EventHandler = std::function<void(const ProjectManagerEvent& event)>;

    // Branch eviction spares the most recent unprotected branch only when used within this time.
    static constexpr std::chrono::hours kBranchMaxAge{48};

    static std::shared_ptr<ProjectManager> create(ProjectManagerOptions options);
    ~ProjectManager() override;
    ProjectManager(const ProjectManager&) = delete;
    ProjectManager& operator=(const ProjectManager&) = delete;

    // Launch: repairs duplicate ports (one save), builds every project's services once, removes
    // legacy collections, evicts stale branch indexes, takes back lost counts and starts the
    // servers of enabled projects that were running. `done` runs then; after it each restored
    // project but the team projects gets the incremental refresh (startIndexing without force:
    // what changed while the application was closed, a first run for one never indexed, and the
    // folder watcher from then on), one project at a time so that a launch with many projects
    // stays responsive; refreshFinished follows the last. A project whose index is the cloud's
    // while nobody is signed in (a session the keyring could not keep) is refreshed once the
    // account signs in.
    void restoreProjects(Done done = {});

    // Project operations.
    // A person's add: registers the project (refused, changing nothing, when its folder is
    // registered or an enabled project has its port), builds its services, starts its server when
    // enabled, then starts its first run (startIndexing without force: a full run for a project
    // never indexed, which records the commit the refreshes after it start from). `done` answers
    // once the run has started: nothing, or the refusal, or the server's start failure (the project
    // then stays registered, set up, not running, and is indexed all the same). The run's progress
    // and end are the project's status.
    void addProject(const Project& project, Completion done = {});
    // The same registration without the run: a project registered again as it was (clearing all
    // indexes) waits until a run is asked for.
    void registerProject(const Project& project, Completion done = {});
    // Stops everything of the project, deletes the collections of every branch it knows (local
    // storage) or its cloud index, its metadata entry and its symbol-cache folders. A run under way
    // is stopped at its next check, and the deletion waits until the indexer writes no more.
    void removeProject(const Uuid& id, Done done = {});
    void toggleServer(const Uuid& id, Completion done = {});
    void startServer(const Uuid& id, Completion done = {});
    // Tears down and rebuilds the project's services for its active branch; restarts the server
    // when it was running. The old indexer is closed first: its run under way stops and has ended
    // before the new services are built (its caller hears "Indexing was cancelled").
    void restartProjectServices(const Uuid& id, Done done = {});
    // Builds (or rebuilds) one project's services; the project's old server, branch watcher and
    // language servers are stopped first. Does not start the server.
    void setUpProjectServices(const Project& project, Done done = {});
    // Full (force) or git-incremental run, then the documents; progress in the application state;
    // the counts stored on success. A second git-incremental start while one runs is refused with
    // alreadyIndexing and leaves the running one's status alone. A forced start while one runs
    // stops that run's full run at its next check (its `done` hears "Indexing was cancelled") and
    // starts once it has ended; forced starts that come meanwhile share that one run.
    void startIndexing(const Uuid& id, bool force, IndexingDone done = {});
    // "add", "remove" or "reset_defaults"; saves, hands the new patterns to the running indexer
    // (the project's server and its requests carry on) and re-indexes fully in the background, after
    // a run under way. Returns the new list. Throws projectNotFound.
    std::vector<std::string> updateExcludePatterns(const Uuid& id, const std::string& action,
                                                   const std::vector<std::string>& patterns);
    // The editor's save: the project's current record takes `patterns` as its whole list (nothing
    // else of the record changes, whatever changed in it since the editor opened), then as above.
    // `done` gets the result of the re-index (of the one after a run under way), or projectNotFound.
    void setExcludePatterns(const Uuid& id, const std::vector<std::string>& patterns, IndexingDone done = {});
    void updateProjectPort(const Uuid& id, int port);
    // Deletes the collections of unprotected branches but the most recent one (and that one too
    // after 48 hours); local storage only; team projects are never evicted.
    void evictStaleBranchIndexes(const Uuid& id, const std::optional<std::string>& keep, Done done = {});
    // A team project the account synchronises becomes a local project (added once) with services
    // (built once). Ids that are not safe cloud ids are refused with a log line.
    void setUpTeamProject(const TeamProject& teamProject, const TeamProjectSyncState& syncState, Done done = {});

    // Stops every server, branch watcher, background index, folder watcher and language server,
    // and every indexing run at its next check; `done` runs once no indexer writes any more.
    // The manager does nothing more afterwards.
    void shutdown(Done done = {});
    // For a main loop that will not run again: every wait of the manager's steps on the loop
    // ends at once (its operation stops there, its completion never runs), queued operations are
    // dropped, and this returns once the operations worker has let go of the manager (it waits
    // for a blocking step under way, never for the loop). Main thread; the manager does nothing
    // more afterwards.
    void abandon();

    void setEventHandler(EventHandler handler) { onEvent_ = std::move(handler); }

    // Queries of the current tables (main thread).
    bool hasServices(const Uuid& id) const;
    std::optional<std::string> activeBranch(const Uuid& id) const;
    std::optional<std::string> collectionName(const Uuid& id) const;
    std::shared_ptr<MCPServerManager> serverManager(const Uuid& id) const;
    std::shared_ptr<SemanticProjectIndexer> indexer(const Uuid& id) const;
    std::shared_ptr<DocumentIndexer> documentIndexer(const Uuid& id) const;
    std::shared_ptr<VectorStoreProtocol> vectorStore(const Uuid& id) const;
    std::shared_ptr<LSPServerManager> lspManager(const Uuid& id) const;
    bool isIndexing(const Uuid& id) const;
    bool isWatchingBranch(const Uuid& id) const;
    bool hasBackgroundIndex(const Uuid& id) const;
    // How many times a project's services were built since the manager was created.
    int servicesBuildCount(const Uuid& id) const;

    // ProjectStoresProvider; any thread.
    std::vector<NamedVectorStore> projectVectorStores() override;
    std::vector<std::shared_ptr<EmbeddingServiceProtocol>> embeddingServices() override;

private:
    struct SetUpSnapshot;
    // A set-up builds the project's services again, or only when it has none.
    enum class SetUpMode { always, onlyIfAbsent };

    explicit ProjectManager(ProjectManagerOptions options);

    // Operations worker: runs `body` there with a strong reference, then `done` on the main loop.
    void runOperation(std::function<void(ProjectManager&)> body, Done done);

    // The request that builds a project's services for `branch` under `settings`: its storage
    // mode's store, its performance level's indexer sizes. Any thread.
    ProjectServicesRequest servicesRequest(const AppSettings& settings, const Project& project,
                                           const std::string& branch) const;

    // Blocking steps (operations worker).
    void setUpBlocking(const Project& project, SetUpMode mode = SetUpMode::always);
    std::optional<ProjectManagerError> startServerBlocking(const Uuid& id);
    void restartBlocking(const Uuid& id);
    void evictBlocking(const std::vector<Uuid>& ids, const std::optional<std::string>& keep);
    // The projects it restored.
    std::vector<Project> restoreBlocking();
    // The refresh after the restore: the next project of `queue`, then the rest when its run ends.
    void refreshInTurn(std::vector<Uuid> queue);
    // The refreshes that waited for a sign-in, now that the account is signed in.
    void refreshAfterSignIn();
    bool waitsForSignIn() const;
    void migrateLegacyCollections(const AppSettings& settings);
    void restoreIndexState();
    void removeBlocking(const Uuid& id);
    void shutdownBlocking(const std::vector<Uuid>& ids);
    void handleBranchChange(const Uuid& id);
    void switchToBranchBlocking(const Uuid& id, const std::string& branch);
    // Closes the indexer of services about to be replaced (a rebuild, a branch switch) and waits
    // until its run under way has ended on the main thread: nothing of it writes any more, and
    // the run that follows is not taken for it.
    void closeIndexerBlocking(const Uuid& id, const std::shared_ptr<SemanticProjectIndexer>& indexer);

    // Main thread.
    void add(const Project& project, bool firstRun, Completion done);
    SetUpSnapshot takeForSetUp(const Uuid& id, SetUpMode mode);
    void finishSetUp(const Project& project, const std::string& branch, const std::vector<std::string>& recentBranches,
                     std::shared_ptr<ProjectEntry> entry, const std::optional<std::filesystem::path>& gitDirectory);
    std::shared_ptr<MCPServerManager> makeServer(const Project& project, const ProjectEntry& entry);
    void watchBranch(const Uuid& id, const std::filesystem::path& gitDirectory);
    void resolvePortConflicts();
    void recordBranchAccess(const Uuid& id, const std::string& branch);
    void indexBranchInBackground(const Uuid& id, const std::string& branch);
    void finishBackgroundIndex(const Uuid& id, const std::string& branch, const std::string& startBranch,
                               const std::string& statusMessage, const std::optional<std::string>& failure);
    // `indexerClosed`: the run's indexer was closed by its end (its services replaced, its
    // project removed, the quit).
    void finishIndexing(const Uuid& id, const std::string& name, IndexingResult result, const IndexingDone& done,
                        bool indexerClosed);
    void syncAfterIndexing(const Uuid& id, const IndexingOutcome& outcome);
    // What the watcher changes in a project's index shows in its figures at once (any thread; the
    // figures are taken on the indexer's worker and shown on the main thread).
    void followStoredFigures(const Uuid& id, const ProjectEntry& entry);
    // Takes the figures of the entry's index (blocking) and has them shown.
    std::function<void(SemanticProjectIndexer&)> figuresTaker(const Uuid& id, const ProjectEntry& entry);
    void showStoredFigures(const Uuid& id, const std::shared_ptr<SemanticProjectIndexer>& indexer,
                           std::optional<int> chunks, int files);
    // Saves the record's patterns and hands them to the running indexer, then re-indexes.
    std::vector<std::string> applyExcludePatterns(const Project& record, IndexingDone done);
    void reindexForNewPatterns(const Uuid& id, IndexingDone done = {});
    void publishStores();
    void emit(ProjectManagerEvent event);
    Date now() const;

    ProjectManagerOptions options_;
    MainLoop& loop_;
    // The way to the loop of every task and callback that may outlive the manager; closed when
    // the manager is abandoned or destroyed.
    std::shared_ptr<MainLoopLink> link_;
    // The workers' calls to the main thread over link_; abandon() ends their waits.
    MainThreadCalls calls_;
    AppState& appState_;
    ThreadPool& pool_;
    EventHandler onEvent_;

    std::map<Uuid, std::shared_ptr<ProjectEntry>> entries_;
    std::map<Uuid, std::string> activeBranches_;
    std::unique_ptr<BranchTracker> branches_;
    std::set<Uuid> indexingRuns_;
    // A full run asked for during the run under way (forced, or for changed exclude patterns): who
    // waits for the one run that follows it.
    std::map<Uuid, std::vector<IndexingDone>> fullRunAfterRun_;
    // Who waits for a project's run under way to end (closeIndexerBlocking).
    std::map<Uuid, std::vector<std::shared_ptr<Handoff<bool>>>> runEnded_;
    // Projects whose watcher changed their index during a run: their figures are taken again after it.
    std::set<Uuid> figuresAfterRun_;
    std::map<Uuid, int> buildCounts_;
    // Projects whose refresh waits for the account to sign in; a shutdown ends every refresh.
    std::vector<Uuid> refreshAfterSignIn_;
    bool refreshStopped_ = false;
    std::atomic<bool> closing_{false};

    // The stores and embedding clients of the projects, for readers on other threads.
    mutable std::mutex storesMutex_;
    std::vector<std::pair<Uuid, std::shared_ptr<VectorStoreProtocol>>> stores_;
    std::vector<std::shared_ptr<EmbeddingServiceProtocol>> embeddings_;

    std::unique_ptr<SerialExecutor> operations_;
};

}  // namespace vq
