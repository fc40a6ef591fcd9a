#include "indexing/SemanticProjectIndexer.h"

#include <cstdio>
#include <thread>

#include "base/Log.h"
#include "core/model/IndexingErrors.h"
#include "indexing/FolderWatcher.h"
#include "indexing/FullRunStages.h"
#include "indexing/IndexerFiles.h"
#include "indexing/IndexerSupport.h"

namespace vq {

namespace fs = std::filesystem;
using namespace indexer;

bool SemanticProjectIndexer::isExcludedEntry(const std::string& relativePath, const ExcludeGlobs& patterns) {
    const auto& names = LanguageRegistry::defaultExcludedDirectories();
    for (const auto& part : fs::path(relativePath)) {
        const std::string name = part.string();
        if (name.empty() || name == "/") continue;
        if (name[0] == '.') return true;
        for (const auto& excluded : names)
            if (name == excluded) return true;
    }
    return !patterns.empty() && patterns.excludes(relativePath);
}

// ---------------------------------------------------------------------------------------------
// Construction and restore

SemanticProjectIndexer::SemanticProjectIndexer(std::shared_ptr<EmbeddingServiceProtocol> embedding,
                                               std::shared_ptr<VectorStoreProtocol> store, Options options)
    : embedding_(std::move(embedding)),
      store_(std::move(store)),
      options_(std::move(options)),
      registry_(LanguageRegistry::shared()),
      parser_(registry_),
      chunking_(ChunkingConfig{30, 500, 50, 100}),
      git_(options_.projectPath),
      cache_(options_.projectId, options_.projectPath, indexerCacheDirectory(options_.projectId), options_.encryption),
      excludePatterns_(options_.excludePatterns) {}

std::shared_ptr<SemanticProjectIndexer> SemanticProjectIndexer::create(
    std::shared_ptr<EmbeddingServiceProtocol> embedding, std::shared_ptr<VectorStoreProtocol> store, Options options) {
    if (options.fileConcurrency < 1) options.fileConcurrency = 1;
    if (options.macroBatchSize < 1) options.macroBatchSize = 1;
    std::shared_ptr<SemanticProjectIndexer> indexer(
        new SemanticProjectIndexer(std::move(embedding), std::move(store), std::move(options)));
    indexer->restore();
    return indexer;
}

void SemanticProjectIndexer::restore() {
    try {
        cache_.loadCacheIndex();
    } catch (const std::exception&) {
        // No index yet, or an unreadable one: start with an empty cache.
    }
    auto symbols = cache_.allCachedSymbols();
    // The files the index covered when the last indexer ended, as far as the cache knows them:
    // an entry of a file that is gone or now excluded is not one the index covers.
    std::set<std::string> files;
    const ExcludeGlobs globs(excludePatterns());
    for (const auto& [rel, entry] : cache_.index().files) {
        std::error_code ec;
        if (!isExcludedEntry(rel, globs) && fs::is_regular_file(fs::path(options_.projectPath) / rel, ec))
            files.insert(rel);
    }
    std::lock_guard state(stateMutex_);
    totalSymbols_ = static_cast<int>(symbols.size());
    indexedSymbols_ = std::move(symbols);
    indexedFiles_ = std::move(files);
    lastIndexedCommit_ = readLastIndexedCommit(options_.projectId);
    if (auto edges = loadDependencyGraphFile(options_.projectId)) dependencyGraph_.edges = std::move(*edges);
}

void SemanticProjectIndexer::cancelFullRun() {
    std::lock_guard lock(runStopMutex_);
    if (isIndexing_) runStop_.request_stop();
}

void SemanticProjectIndexer::requestClose() {
    closing_ = true;
    stop_.request_stop();
}

void SemanticProjectIndexer::close() {
    requestClose();
    // Every operation that writes holds the job lock for its whole length; once it is ours, the
    // one under way has ended and the later ones find the indexer closed.
    { std::lock_guard job(jobMutex_); }
    stopWatchingLocked();
}

SemanticProjectIndexer::~SemanticProjectIndexer() {
    stop_.request_stop();
    {
        std::lock_guard lock(watchMutex_);
        if (watcher_) watcher_->stop();
        watcher_.reset();
    }
    // Batches still queued find the indexer closing and do nothing; the one running ends soon,
    // its embedding calls being cancelled.
    closing_ = true;
    batches_.reset();
}

// ---------------------------------------------------------------------------------------------
// State

std::vector<SemanticSymbol> SemanticProjectIndexer::indexedSymbols() const {
    std::lock_guard lock(stateMutex_);
    return indexedSymbols_;
}
DependencyGraph SemanticProjectIndexer::dependencyGraph() const {
    std::lock_guard lock(stateMutex_);
    return dependencyGraph_;
}
int SemanticProjectIndexer::totalSymbols() const {
    std::lock_guard lock(stateMutex_);
    return totalSymbols_;
}
int SemanticProjectIndexer::storedChunkCount() { return store_->pointCount(); }
int SemanticProjectIndexer::indexedFileCount() const {
    std::lock_guard lock(stateMutex_);
    return indexedFileCount_;
}
int SemanticProjectIndexer::coveredFileCount() const {
    std::lock_guard lock(stateMutex_);
    return static_cast<int>(indexedFiles_.size());
}
std::optional<std::chrono::system_clock::time_point> SemanticProjectIndexer::lastIndexed() const {
    std::lock_guard lock(stateMutex_);
    return lastIndexed_;
}
std::optional<std::string> SemanticProjectIndexer::lastIndexedCommit() const {
    std::lock_guard lock(stateMutex_);
    return lastIndexedCommit_;
}
bool SemanticProjectIndexer::isWatching() const {
    std::lock_guard lock(watchMutex_);
    return watcher_ != nullptr;
}
void SemanticProjectIndexer::setLlmSummariesEnabled(bool enabled) {
    std::lock_guard lock(stateMutex_);
    llmSummariesEnabled_ = enabled;
}
void SemanticProjectIndexer::setOnDocumentFilesChanged(DocumentFilesHandler handler) {
    std::lock_guard lock(stateMutex_);
    onDocumentFilesChanged_ = std::move(handler);
}
void SemanticProjectIndexer::setOnDocumentFilesDeleted(DeletedDocumentsHandler handler) {
    std::lock_guard lock(stateMutex_);
    onDocumentFilesDeleted_ = std::move(handler);
}
void SemanticProjectIndexer::setOnIndexChanged(IndexChangedHandler handler) {
    std::lock_guard lock(stateMutex_);
    onIndexChanged_ = std::move(handler);
}
void SemanticProjectIndexer::setAnalyticsCapture(AnalyticsCapture capture) {
    std::lock_guard lock(stateMutex_);
    analytics_ = std::move(capture);
}

// ---------------------------------------------------------------------------------------------
// Full run

std::string describe(const IndexingReport& r) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
    return "Indexed " + std::to_string(r.symbols) + " symbols from " + std::to_string(r.files) + " files (" +
           std::to_string(r.parsedFiles) + " parsed, " + std::to_string(r.cachedFiles) + " cached), " +
           std::to_string(r.edges) + " edges, " + std::to_string(r.chunks) + " chunks, " + std::to_string(r.documents) +
           " documents in " + seconds + "s";
}

bool SemanticProjectIndexer::beginFullRun() {
    std::lock_guard lock(runStopMutex_);
    bool expected = false;
    if (!isIndexing_.compare_exchange_strong(expected, true)) return false;
    runStop_ = std::stop_source();
    return true;
}

IndexingReport SemanticProjectIndexer::indexProject(const fs::path& projectFolder, IndexingProgressHandler progress) {
    // Decided here, atomically: a second full run is refused even while the first one is still
    // waiting for the queue or running its pre-flight checks.
    if (!beginFullRun()) throw IndexingError::embeddingFailed("Already indexing");
    std::lock_guard job(jobMutex_);
    return indexProjectLocked(projectFolder, progress);
}

void SemanticProjectIndexer::checkServices(const IndexingProgressHandler& progress) {
    // A new run counts its files afresh: none known until its scan.
    reportProgress(progress, "Checking", 0, 2, "Checking services availability...", IndexingFiles{});
    if (!embedding_->isAvailable()) {
        logText(LogLevel::error, "ERROR: Embedding service is not available");
        throw IndexingError::embeddingFailed(
            "Embedding service is not available. The bundled llama-server may have failed to start.");
    }
    reportProgress(progress, "Checking", 1, 2, "Checking vector database...");
    if (!store_->checkHealth()) {
        logText(LogLevel::error, "ERROR: Vector store (Qdrant) is not available");
        throw IndexingError::storageFailed("Qdrant vector database is not available. Please ensure Qdrant is running.");
    }
    // The embedding service checked is the local embedding server, which runs as llama-server does
    // (the same command line and replies); the store speaks Qdrant's API.
    logText("Pre-flight checks passed: llama-server \xE2\x9C\x93, Qdrant \xE2\x9C\x93");
}

AnalyticsCapture SemanticProjectIndexer::commitFullRun(FullRunState state) {
    std::lock_guard lock(stateMutex_);
    totalSymbols_ = state.symbolCount;
    indexedFileCount_ = state.fileCount;
    indexedFiles_ = std::move(state.files);
    lastIndexed_ = std::chrono::system_clock::now();
    if (state.symbols) indexedSymbols_ = std::move(*state.symbols);
    return analytics_;
}

void SemanticProjectIndexer::forgetLastIndexedCommitLocked() {
    {
        std::lock_guard lock(stateMutex_);
        lastIndexedCommit_.reset();
    }
    forgetLastIndexedCommit(options_.projectId);
}

IndexingReport SemanticProjectIndexer::indexProjectLocked(const fs::path& projectFolder,
                                                          const IndexingProgressHandler& progress) {
    // isIndexing_ is already set by the caller; every way out below clears it.
    struct ClearFlag {
        std::atomic<bool>& flag;
        ~ClearFlag() { flag = false; }
    } clearFlag{isIndexing_};
    std::stop_source stop;
    {
        std::lock_guard lock(runStopMutex_);
        stop = runStop_;
    }
    // Closing the indexer stops its run as a cancel does.
    const std::stop_callback closed(stop_.get_token(), [stop]() mutable { stop.request_stop(); });
    const auto began = std::chrono::steady_clock::now();
    IndexingReport out;
    out.fullRun = true;
    auto finished = [&] {
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        return out;
    };

    const std::string P = folderText(projectFolder);
    if (stop.stop_requested()) throw IndexingError::cancelled();
    std::error_code ec;
    if (!fs::exists(P, ec)) throw IndexingError::projectNotFound(P);
    checkServices(progress);
    {
        std::lock_guard lock(stateMutex_);
        currentProjectPath_ = fs::path(P);
    }
    const FullRunContext run{registry_,
                             cache_,
                             chunking_,
                             pool(),
                             *embedding_,
                             *store_,
                             progress,
                             P,
                             options_.fileConcurrency,
                             options_.macroBatchSize,
                             stop.get_token()};

    ScannedProject scanned = scanProject(run, excludePatterns());
    out.documentFiles = std::move(scanned.documentFiles);
    const int total = static_cast<int>(scanned.codeFiles.size());
    throwIfStopped(run);
    ParsedProject parsed = parseProject(run, scanned.codeFiles, scanned.kinds);
    // Writing the cache (one file per source file, each flushed to disk) runs beside the rest of
    // the run, which no longer touches the cache; the run does not end before it is written.
    const std::jthread cacheSave([this] {
        try {
            cache_.saveCache();
        } catch (...) {
            // The cache stays dirty in memory and is written by the next save.
        }
    });

    const int symbolCount = static_cast<int>(parsed.symbols.size());
    out.files = total;
    out.parsedFiles = parsed.parsedFiles;
    out.cachedFiles = parsed.cachedFiles;
    out.symbols = symbolCount;
    if (symbolCount == 0) {
        commitFullRun({0, total, std::move(scanned.relativePaths), std::nullopt});
        return finished();
    }
    logText("Parsed " + std::to_string(parsed.parsedFiles) + " files, used cache for " +
            std::to_string(parsed.cachedFiles) + " files");
    logText("Total symbols extracted: " + std::to_string(symbolCount));

    const DependencyGraph graph = joinDependencies(run, std::move(parsed.edgesByFile), parsed.hasSymbols);
    out.edges = static_cast<int>(graph.edges.size());
    // The indexer's copy of the graph and its file are written beside the chunking, which only
    // reads the graph; the run does not end (nor fail) before both are done.
    const std::jthread graphPublish([this, &graph] {
        try {
            {
                std::lock_guard lock(stateMutex_);
                dependencyGraph_ = graph;
            }
            saveDependencyGraphFile(options_.projectId, graph.edges);
        } catch (...) {
            // Saving reports its own failures; the next run writes the graph again.
        }
    });

    const std::vector<RAGChunk> chunks = chunkSymbols(run, parsed.symbols, graph);
    throwIfStopped(run);
    if (chunks.empty()) {
        commitFullRun({symbolCount, total, std::move(scanned.relativePaths), std::move(parsed.symbols)});
        return finished();
    }
    bool summariesOn;
    {
        std::lock_guard lock(stateMutex_);
        summariesOn = llmSummariesEnabled_;
    }
    // No summary generator exists in this system: the step is reported and both maps stay
    // empty, so no chunk carries a summary or search queries.
    const ChunkTextMap summaries, queries;
    if (summariesOn) reportProgress(progress, "Summarizing", 0, symbolCount, "Generating AI summaries...");
    bool cleared = false;
    try {
        out.chunks = embedAndStore(run, chunks, summaries, queries, cleared);
    } catch (...) {
        // The collection now holds part of the project at most: the commit it was last indexed at
        // no longer describes it, and the next incremental run must be a full one.
        if (cleared) forgetLastIndexedCommitLocked();
        throw;
    }

    const AnalyticsCapture analytics =
        commitFullRun({symbolCount, total, std::move(scanned.relativePaths), std::move(parsed.symbols)});
    reportProgress(progress, "Complete", symbolCount, symbolCount,
                   "Indexed " + std::to_string(symbolCount) + " symbols from " + std::to_string(total) + " files",
                   IndexingFiles{total, total, scanned.kinds});
    startWatchingLocked(P);
    if (analytics)
        analytics("project_indexing_completed",
                  {{"symbol_count", symbolCount}, {"file_count", total}, {"project_id", options_.projectId}});
    return finished();
}
// ---------------------------------------------------------------------------------------------
// Removal of a deleted file

void SemanticProjectIndexer::removeDeletedFiles(const std::string& relativePath) {
    std::lock_guard job(jobMutex_);
    if (closing_) return;
    removeDeletedFileLocked(relativePath);
}

void SemanticProjectIndexer::removeDeletedFileLocked(const std::string& rel) {
    try {
        store_->deletePointsForFile(rel);
    } catch (const std::exception&) {
        // The points stay until the next full run clears the collection; the rest still goes.
    }
    {
        std::lock_guard lock(stateMutex_);
        std::erase_if(indexedSymbols_, [&](const SemanticSymbol& s) { return s.fileRelativePath == rel; });
        std::erase_if(dependencyGraph_.edges, [&](const DependencyEdge& e) { return e.sourceFile == rel; });
        indexedFiles_.erase(rel);
    }
    cache_.removeEntry(rel);
    try {
        cache_.saveCache();
    } catch (const std::exception&) {
    }
    saveDependencyGraphLocked();
    logInfo("Index", "Removed deleted file: " + rel);
}

// ---------------------------------------------------------------------------------------------
// Symbol trees and references

std::vector<SymbolTreeNode> SemanticProjectIndexer::symbolTree(const std::string& relativePath) const {
    std::vector<SemanticSymbol> mine;
    {
        std::lock_guard lock(stateMutex_);
        for (const auto& s : indexedSymbols_)
            if (s.fileRelativePath == relativePath) mine.push_back(s);
    }
    return treeBuilder_.buildTrees(mine);
}

std::vector<SymbolReference> SemanticProjectIndexer::findReferences(const std::string& name,
                                                                    const std::optional<std::string>& file) const {
    std::vector<SemanticSymbol> symbols;
    DependencyGraph graph;
    {
        std::lock_guard lock(stateMutex_);
        symbols = indexedSymbols_;
        graph = dependencyGraph_;
    }
    return findReferencesIn(options_.projectPath, symbols, graph, name, file);
}

}  // namespace vq
