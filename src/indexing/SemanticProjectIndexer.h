#pragma once
// The indexing pipeline of one project folder on one git branch: scans, parses (with the symbol
// cache), extracts dependency edges, chunks, embeds and stores the project; re-indexes changed
// files, removes deleted ones, follows git between runs and watches the folder.
//
// Thread-safe. Every operation blocks its caller (run it on a worker, never on the main thread).
// The mutating operations (full run, re-index, removal, incremental run, watcher batches) form
// one queue per indexer and never overlap; a second full run is refused at once, and a re-index
// asked for while a full run is active returns without work.
//
// Stopping. A full run checks its stop between its stages: after the scan, before each parse,
// after chunking (before the collection is cleared, so a stop up to there leaves the index as it
// was), before each macro batch is stored and before the store's batch is flushed; it then fails
// with IndexingError::cancelled. cancelFullRun() stops the run under way; close() stops the
// indexer for good (its owner is about to drop it, or its project is going): the run under way and
// a re-index stop at their next check, the watcher stops, and every later operation that would
// write does nothing. A run stopped after it cleared the collection leaves the batches stored so
// far and forgets the last indexed commit, so the next incremental run is a full one.
//
// Threads of a full run: the calling thread runs the run and reports its progress (every progress
// handler call comes from it). The run is a chain of stages (indexing/FullRunStages.h): files are
// parsed (symbols and edges from one parse) on pool tasks and the calling thread; chunks are built
// by the pool's parallelFor, the calling thread taking part. Macro batches are then embedded two at
// once on threads of the run's own (each building its embedding texts with the pool's parallelFor)
// and taken in order by the calling thread, which reports each and hands it to a few store threads
// of the run's own that upsert the embedded batches from a bounded queue. The symbol cache and the
// dependency graph file are written on threads of their own beside the rest. No pool task waits
// for one that has not started: the only waits are for items a stage has begun, the pool's
// parallelFor, whose caller takes part, and the run's own threads, which are not the pool's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/ChunkingStrategy.h"
#include "analysis/GitService.h"
#include "analysis/LanguageRegistry.h"
#include "analysis/SymbolCache.h"
#include "analysis/SymbolTree.h"
#include "analysis/TreeSitterParser.h"
#include "base/ThreadPool.h"
#include "core/crypto/EncryptionService.h"
#include "core/model/DependencyGraph.h"
#include "core/model/SemanticSymbol.h"
#include "core/system/SerialExecutor.h"
#include "embedding/EmbeddingService.h"
#include "indexing/ReferenceSearch.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vq {

class FolderWatcher;

// One report of a running indexing pass: its phase, how far it got and a line for the user.
// The files of a run as one report knows them: how many are done of how many, and their kinds.
struct IndexingFiles {
    int done = 0;
    int total = 0;
    std::vector<std::string> kinds;  // extensions as found (".go", ".md"), the most frequent first
    friend bool operator==(const IndexingFiles&, const IndexingFiles&) = default;
};

struct IndexingUpdate {
    std::string phase;
    int current = 0;  // of this phase's unit: files, symbols or chunks
    int total = 0;
    std::string message;
    // The run's files, in the reports that know them; absent where `current` and `total` count
    // something else (symbols, chunks), so a view never shows those as files.
    std::optional<IndexingFiles> files;
};
using IndexingProgressHandler = std::function<void(const IndexingUpdate&)>;

// What one indexing run did, for its caller, the log and the tests.
struct IndexingReport {
    bool fullRun = false;  // the collection was rebuilt from a scan of the whole project
    int files = 0;         // files scanned (full run) or changed files indexed (incremental)
    int symbols = 0;       // symbols indexed once the run is over, the whole project's
    int parsedFiles = 0;   // files parsed anew
    int cachedFiles = 0;   // files whose symbols came from the symbol cache
    int edges = 0;         // dependency edges extracted by this run
    int chunks = 0;        // chunks embedded and stored by this run
    int documents = 0;     // document chunks stored; the indexer runs no document pass, its caller fills this
    double seconds = 0;    // wall time of the run
    // The document files the run's folder walk found (full runs only): the caller's document stage
    // uses them instead of walking the folder again.
    std::optional<std::vector<std::filesystem::path>> documentFiles;
};
// "Indexed 12 symbols from 3 files (2 parsed, 1 cached), 4 edges, 7 chunks, 0 documents in 1.2s"
std::string describe(const IndexingReport& report);

// Receives the changed document files the watcher saw (absolute paths); may throw.
using DocumentFilesHandler = std::function<void(const std::vector<std::filesystem::path>&)>;
// Receives the project-relative paths of document files that disappeared.
using DeletedDocumentsHandler = std::function<void(const std::vector<std::string>&)>;
// Told that a watcher batch (or a rescan) has changed what the index holds; runs on the indexer's
// batch worker.
using IndexChangedHandler = std::function<void()>;
// Analytics: an event name and its properties.
using AnalyticsCapture = std::function<void(const std::string&, const nlohmann::json&)>;

class SemanticProjectIndexer {
public:
    struct Options {
        std::string projectId;  // names the cache folder ~/.velquarion/cache/<projectId>
        std::string projectPath;
        std::vector<std::string> excludePatterns;
        // The performance level's (core/model/SettingsEnums.h) as the settings hold it at creation.
        int fileConcurrency = 4;
        int macroBatchSize = 30;
        std::shared_ptr<const EncryptionService> encryption;  // handed to the symbol cache only
        std::chrono::milliseconds watchLatency{2000};
        // The pool of the parallel parse and edge loops; the shared pool when none. Runs may be
        // tasks of the same pool: the loops never wait for a task that has not started.
        ThreadPool* pool = nullptr;
    };

    // Builds the indexer and restores what the last runs left in the cache folder (symbols,
    // dependency edges, last indexed commit). Never fails.
    static std::shared_ptr<SemanticProjectIndexer> create(std::shared_ptr<EmbeddingServiceProtocol> embedding,
                                                          std::shared_ptr<VectorStoreProtocol> store, Options options);
    ~SemanticProjectIndexer();
    SemanticProjectIndexer(const SemanticProjectIndexer&) = delete;
    SemanticProjectIndexer& operator=(const SemanticProjectIndexer&) = delete;

    // Full run. Throws IndexingError (or the scan's error).
    IndexingReport indexProject(const std::filesystem::path& projectFolder, IndexingProgressHandler progress = {});
    // Re-parses the files; re-embeds those whose symbols changed. Throws on the first failure.
    void reindexFiles(const std::vector<std::filesystem::path>& files, const std::filesystem::path& projectFolder);
    // Drops one deleted file's points, symbols, edges and cache entry. Never throws.
    void removeDeletedFiles(const std::string& relativePath);
    std::vector<SymbolTreeNode> symbolTree(const std::string& relativePath) const;
    std::vector<SymbolReference> findReferences(const std::string& name, const std::optional<std::string>& file) const;
    // Re-indexes what git reports as changed since the last indexed commit (a full run when
    // there is none, git no longer knows it, or no repository).
    IndexingReport incrementalIndex(const std::filesystem::path& projectFolder, IndexingProgressHandler progress = {});
    void saveLastIndexedCommit();
    void saveDependencyGraph();
    void startWatching(const std::filesystem::path& projectFolder);
    void stopWatching();

    // Stops the full run under way (or waiting for its turn) at its next check; later runs are not
    // affected. Returns at once; any thread.
    void cancelFullRun();
    // Stops the indexer for good (see above) without waiting: any thread, the main thread too.
    void requestClose();
    // requestClose(), then waits until the operation under way has ended, so that nothing of the
    // indexer writes to its store or cache folder any more. Blocks: workers only.
    void close();
    bool isClosed() const { return closing_; }
    // Requested once the indexer is closed: for the work its owner runs beside it (documents).
    std::stop_token closeToken() const { return stop_.get_token(); }
    // The chunks the project's store holds (its code's and its documents'), as the store counts
    // them; 0 when it cannot say. One request; blocks.
    int storedChunkCount();

    // Reading the indexer's state (copies, consistent at the moment of the call).
    std::vector<SemanticSymbol> indexedSymbols() const;
    DependencyGraph dependencyGraph() const;
    // The symbols the index holds: restored from the cache, then as of the end of the last full or
    // incremental run.
    int totalSymbols() const;
    // The code files the index covers, as of the end of the last full or incremental run (a run
    // that fails leaves it as it was). 0 until the first run ends.
    int indexedFileCount() const;
    // The code files the index covers now: the last run's, followed by the files re-indexed and
    // removed since (the watcher's too). Restored from the cache until the first run.
    int coveredFileCount() const;
    std::optional<std::chrono::system_clock::time_point> lastIndexed() const;
    std::optional<std::string> lastIndexedCommit() const;
    bool isIndexing() const { return isIndexing_; }
    bool isWatching() const;
    const std::string& projectId() const { return options_.projectId; }
    const std::string& projectPath() const { return options_.projectPath; }
    int fileConcurrency() const { return options_.fileConcurrency; }
    int macroBatchSize() const { return options_.macroBatchSize; }

    // The exclude patterns scans and the folder watcher apply: those of the options until changed.
    // A change applies to the next run and batch (a running watcher is started again with it); the
    // files already indexed stay until a run takes them out.
    std::vector<std::string> excludePatterns() const;
    void setExcludePatterns(std::vector<std::string> patterns);

    void setLlmSummariesEnabled(bool enabled);
    void setOnDocumentFilesChanged(DocumentFilesHandler handler);
    void setOnDocumentFilesDeleted(DeletedDocumentsHandler handler);
    // After every watcher batch and rescan, its code and documents done; not after runs, whose
    // callers take the figures at their end.
    void setOnIndexChanged(IndexChangedHandler handler);
    void setAnalyticsCapture(AnalyticsCapture capture);

    // Whether an entry of the project (relative path) is kept out of indexing and watching:
    // hidden entries, the default excluded folder names and the given exclude patterns.
    static bool isExcludedEntry(const std::string& relativePath, const ExcludeGlobs& patterns);

private:
    // What a full run leaves as the index: its counts, the code files it scanned and, when it got
    // that far, the symbols (a run that found none leaves the last symbols in place).
    struct FullRunState {
        int symbolCount = 0;
        int fileCount = 0;
        std::set<std::string> files;
        std::optional<std::vector<SemanticSymbol>> symbols;
    };
    struct WatchContext {
        std::filesystem::path projectFolder;  // resolved
        std::vector<std::string> excludePatterns;
    };

    SemanticProjectIndexer(std::shared_ptr<EmbeddingServiceProtocol> embedding,
                           std::shared_ptr<VectorStoreProtocol> store, Options options);
    void restore();

    // Marks a full run as under way with a stop of its own; false when one already is.
    bool beginFullRun();
    IndexingReport indexProjectLocked(const std::filesystem::path& projectFolder,
                                      const IndexingProgressHandler& progress);
    // The "Checking" phase: throws when the embedding service or the vector database is down.
    void checkServices(const IndexingProgressHandler& progress);
    // The one place a full run's outcome becomes the indexer's state; returns the analytics capture
    // as of that moment.
    AnalyticsCapture commitFullRun(FullRunState state);
    // After a full run that cleared the collection and then failed or stopped.
    void forgetLastIndexedCommitLocked();
    void reindexFilesLocked(const std::vector<std::filesystem::path>& files, const std::filesystem::path& projectFolder,
                            IndexingReport* report = nullptr);
    void removeDeletedFileLocked(const std::string& relativePath);
    IndexingReport incrementalIndexLocked(const std::filesystem::path& projectFolder,
                                          const IndexingProgressHandler& progress);
    void saveDependencyGraphLocked();
    void startWatchingLocked(const std::filesystem::path& projectFolder);
    void stopWatchingLocked();

    ThreadPool& pool() const { return options_.pool ? *options_.pool : ThreadPool::shared(); }
    std::vector<std::filesystem::path> checkedFiles(const std::vector<std::filesystem::path>& files,
                                                    const std::filesystem::path& projectFolder) const;

    // Watcher batches and rescans run one by one on the indexer's own worker.
    void enqueue(std::function<void()> task);
    void handleBatch(const WatchContext& context, const std::vector<std::string>& paths);
    void handleRescan(const WatchContext& context);

    const std::shared_ptr<EmbeddingServiceProtocol> embedding_;
    const std::shared_ptr<VectorStoreProtocol> store_;
    const Options options_;
    const LanguageRegistry& registry_;
    TreeSitterParser parser_;
    SymbolTreeBuilder treeBuilder_;
    ChunkingStrategy chunking_;
    GitService git_;
    mutable SymbolCache cache_;  // locks itself; shared by the parallel parse jobs

    std::stop_source stop_;  // requested by close() and when the indexer goes
    std::mutex jobMutex_;    // held by every mutating operation for its whole length
    std::atomic<bool> isIndexing_{false};
    // The stop of the full run under way, new for each run; set with isIndexing_ under the mutex so
    // that a cancel between the two reaches the run it was meant for.
    std::mutex runStopMutex_;
    std::stop_source runStop_;

    mutable std::mutex stateMutex_;
    std::optional<std::filesystem::path> currentProjectPath_;
    int totalSymbols_ = 0;
    int indexedFileCount_ = 0;
    // Relative paths of the code files the index covers: the last full run's scan, or what the
    // symbol cache knows after a restart, followed by re-indexed and removed files since. The
    // incremental run counts it, as it has no scan of its own.
    std::set<std::string> indexedFiles_;
    std::optional<std::chrono::system_clock::time_point> lastIndexed_;
    std::optional<std::string> lastIndexedCommit_;
    std::vector<SemanticSymbol> indexedSymbols_;
    DependencyGraph dependencyGraph_;
    bool llmSummariesEnabled_ = false;
    std::vector<std::string> excludePatterns_;
    DocumentFilesHandler onDocumentFilesChanged_;
    DeletedDocumentsHandler onDocumentFilesDeleted_;
    IndexChangedHandler onIndexChanged_;
    AnalyticsCapture analytics_;

    mutable std::mutex watchMutex_;
    std::unique_ptr<FolderWatcher> watcher_;
    std::shared_ptr<WatchContext> watchContext_;

    std::atomic<bool> closing_{false};  // set by close() and when the indexer goes
    std::unique_ptr<SerialExecutor> batches_ = std::make_unique<SerialExecutor>();
};

}  // namespace vq
