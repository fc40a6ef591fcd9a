#pragma once
// The stages of a full indexing run, each a function of values: scan → parse (symbols and their
// dependency edges from one parse, or the symbol cache) → dependency graph → chunks → embed and
// store. SemanticProjectIndexer runs them one after another on the run's thread, which reports
// every progress update, and commits what they return to its state in one place.
//
// Threads besides the run's: parsing runs on a BoundedStage over the pool (the run's thread taking
// part); chunks are built by the pool's parallelFor (the run's thread taking part); macro batches are
// embedded on a BoundedStage of two threads of its own, in order, each building its batch's
// embedding texts with the pool's parallelFor, and stored by UpsertStreams' threads. No pool task
// waits for one that has not started.

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "analysis/ChunkingStrategy.h"
#include "analysis/LanguageRegistry.h"
#include "analysis/SymbolCache.h"
#include "base/ThreadPool.h"
#include "core/model/DependencyGraph.h"
#include "core/model/SemanticSymbol.h"
#include "embedding/EmbeddingService.h"
#include "indexing/IndexingText.h"
#include "indexing/SemanticProjectIndexer.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vq::indexer {

// What the stages use of the indexer, for one run; everything referred to outlives the run.
struct FullRunContext {
    const LanguageRegistry& registry;
    SymbolCache& cache;
    const ChunkingStrategy& chunking;
    ThreadPool& pool;
    EmbeddingServiceProtocol& embedding;
    VectorStoreProtocol& store;
    const IndexingProgressHandler& progress;
    std::string folder;  // the project folder without a trailing "/"
    int fileConcurrency = 1;
    int macroBatchSize = 1;
    std::stop_token stop;  // requested when the run is to stop (cancelled, or the indexer closed)
};

// A checkpoint of the run: throws IndexingError::cancelled() once its stop is requested.
void throwIfStopped(const FullRunContext& run);

struct ScannedProject {
    std::vector<std::filesystem::path> codeFiles;
    std::set<std::string> relativePaths;  // of the code files
    std::vector<std::filesystem::path> documentFiles;
    std::vector<std::string> kinds;  // of the code and document files (indexer::fileKinds)
};
// One walk of the folder: its code and document files under the exclude patterns. Reports the
// files it found (none done yet) and their kinds.
ScannedProject scanProject(const FullRunContext& run, const std::vector<std::string>& excludePatterns);

// One source file's symbols and edges.
struct ParsedFile {
    std::vector<SemanticSymbol> symbols;
    std::string relativePath;
    std::string contentHash;
    bool wasCached = false;
    ProgrammingLanguage language = ProgrammingLanguage::unknown;
    std::vector<DependencyEdge> edges;  // none for a file without symbols
    std::size_t fileIndex = 0;          // in the scan
};
// Reads and parses one file (or takes its symbols from the cache) and extracts its edges. None,
// with a warning, for a file that cannot be read or parsed. Any thread.
std::optional<ParsedFile> parseSourceFile(const LanguageRegistry& registry, SymbolCache& cache,
                                          const std::filesystem::path& file, const std::string& relativePath);

struct ParsedProject {
    std::vector<SemanticSymbol> symbols;                   // in the order the parses finished
    std::vector<std::vector<DependencyEdge>> edgesByFile;  // by scan index
    std::vector<char> hasSymbols;                          // by scan index
    int parsedFiles = 0;
    int cachedFiles = 0;
};
// Parses the files, at most fileConcurrency at once, reporting each as it finishes. The symbols of
// files parsed anew go to the symbol cache (in memory; the caller writes it). Throws
// IndexingError::cancelled() when the indexer goes meanwhile.
// Each file parsed is reported as one more file done; `kinds` go with the reports.
ParsedProject parseProject(const FullRunContext& run, const std::vector<std::filesystem::path>& files,
                           const std::vector<std::string>& kinds);

// The files' edges joined in scan order.
DependencyGraph joinDependencies(const FullRunContext& run, std::vector<std::vector<DependencyEdge>> edgesByFile,
                                 const std::vector<char>& hasSymbols);

// The symbols' chunks, cut against the graph.
std::vector<RAGChunk> chunkSymbols(const FullRunContext& run, const std::vector<SemanticSymbol>& symbols,
                                   const DependencyGraph& graph);

// Empties the collection, then embeds the chunks in macro batches and stores them, each batch
// reported embedded before its upsert starts. Returns the chunks embedded. Throws the reset's error
// as it is and any later failure as an IndexingError, once nothing the stage started is running.
// A run stopped before the reset leaves the collection untouched; `cleared` is set once the
// collection may have been emptied (from the moment the reset is asked for).
int embedAndStore(const FullRunContext& run, const std::vector<RAGChunk>& chunks, const ChunkTextMap& summaries,
                  const ChunkTextMap& queries, bool& cleared);

}  // namespace vq::indexer
