#include "indexing/FullRunStages.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "analysis/TreeSitterParser.h"
#include "base/Log.h"
#include "core/crypto/Sha256.h"
#include "core/model/IndexingErrors.h"
#include "indexing/BoundedStage.h"
#include "indexing/IndexerSupport.h"
#include "indexing/UpsertStreams.h"

namespace vq::indexer {

namespace fs = std::filesystem;

namespace {

// Upserts of a full run in flight at once, each on a connection of its own (the HTTP client keeps
// them open between requests), the embedded batches that may wait for one, and how many waiting
// batches one upsert may take together.
constexpr int kStoreStreams = 4;
constexpr std::size_t kQueuedStoreBatches = 12;
constexpr std::size_t kBatchesPerUpsert = 4;
// Macro batches being embedded at once. One batch's requests leave the embedding server idle while
// its last ones are answered and the next batch is sent; with the next batch already under way
// the server stays busy (embedding and storing the whole Go standard library at level max took
// 6.6-6.8 s one batch at a time, 5.3-5.4 s two at once, 5.0-5.1 s three).
constexpr int kBatchesEmbeddedAtOnce = 2;

std::string counted(const std::string& what, int done, int total) {
    return what + " (" + std::to_string(done) + "/" + std::to_string(total) + ")...";
}

// A chunk whose id comes again later is replaced by the later one when both are stored in order;
// as batches are stored side by side, only the last of them is stored at all.
std::vector<char> supersededChunks(const std::vector<RAGChunk>& chunks) {
    std::vector<char> superseded(chunks.size(), 0);
    std::unordered_set<Uuid> later;
    later.reserve(chunks.size());
    for (std::size_t i = chunks.size(); i-- > 0;)
        if (!later.insert(chunks[i].id()).second) superseded[i] = 1;
    return superseded;
}

}  // namespace

void throwIfStopped(const FullRunContext& run) {
    if (run.stop.stop_requested()) throw IndexingError::cancelled();
}

ScannedProject scanProject(const FullRunContext& run, const std::vector<std::string>& excludePatterns) {
    reportProgress(run.progress, "Scanning", 0, 0, "Scanning project files...");
    FolderScan scan = run.registry.scanFolder(run.folder, std::nullopt, excludePatterns);
    ScannedProject out;
    out.codeFiles = std::move(scan.codeFiles);
    out.documentFiles = std::move(scan.documentFiles);
    for (const auto& f : out.codeFiles) out.relativePaths.insert(relativeTo(f, run.folder));
    out.kinds = fileKinds(out.codeFiles, out.documentFiles);
    const int total = static_cast<int>(out.codeFiles.size());
    reportProgress(run.progress, "Scanning", 0, 0, "Found " + std::to_string(total) + " files",
                   IndexingFiles{0, total, out.kinds});
    return out;
}

std::optional<ParsedFile> parseSourceFile(const LanguageRegistry& registry, SymbolCache& cache, const fs::path& file,
                                          const std::string& rel) {
    std::string reason;
    auto text = readSourceText(file, &reason);
    if (!text) {
        logParseFailure(rel, reason);
        return std::nullopt;
    }
    ParsedFile result;
    result.relativePath = rel;
    result.contentHash = sha256Hex(*text);
    result.language = languageOfFile(registry, file);
    TreeSitterParser parser(registry);
    if (auto cached = cache.cachedSymbols(rel, result.contentHash)) {
        result.symbols = std::move(*cached);
        result.wasCached = true;
        if (!result.symbols.empty()) {
            try {
                result.edges = parser.extractDependencies(*text, result.language, rel, result.symbols);
            } catch (const std::exception&) {
                // The file contributes no edges.
            }
        }
        return result;
    }
    try {
        // One parse gives the symbols and the edges.
        FileAnalysis analysis = parser.analyzeSource(*text, result.language, rel);
        result.symbols = std::move(analysis.symbols);
        if (!result.symbols.empty()) result.edges = std::move(analysis.edges);
    } catch (const std::exception& e) {
        logParseFailure(rel, e.what());
        return std::nullopt;
    }
    return result;
}

ParsedProject parseProject(const FullRunContext& run, const std::vector<fs::path>& files,
                           const std::vector<std::string>& kinds) {
    const int total = static_cast<int>(files.size());
    std::vector<ParsedFile> results;
    {
        // Taken (and reported) in the order the parses finish. Once the indexer goes, the files
        // left are counted without being parsed.
        StageOptions options;
        options.count = files.size();
        options.limit = std::min(run.fileConcurrency, total);
        options.order = StageOrder::asFinished;
        options.pool = &run.pool;
        BoundedStage<std::optional<ParsedFile>> parses(options, [&](std::size_t i) -> std::optional<ParsedFile> {
            if (run.stop.stop_requested()) return std::nullopt;
            const std::string rel = relativeTo(files[i], run.folder);
            try {
                auto parsed = parseSourceFile(run.registry, run.cache, files[i], rel);
                if (parsed) parsed->fileIndex = i;
                return parsed;
            } catch (const std::exception& e) {
                logParseFailure(rel, e.what());
                return std::nullopt;
            }
        });
        int done = 0;
        while (auto parsed = parses.take()) {
            ++done;
            reportProgress(run.progress, "Parsing", done, total, counted("Parsing files", done, total),
                           IndexingFiles{done, total, kinds});
            if (*parsed) results.push_back(std::move(**parsed));
        }
    }
    throwIfStopped(run);

    ParsedProject out;
    out.edgesByFile.resize(files.size());
    out.hasSymbols.assign(files.size(), 0);
    for (auto& r : results) {
        out.hasSymbols[r.fileIndex] = !r.symbols.empty();
        out.edgesByFile[r.fileIndex] = std::move(r.edges);
        if (r.wasCached) {
            ++out.cachedFiles;
        } else {
            ++out.parsedFiles;
            run.cache.storeSymbols(r.relativePath, r.contentHash, r.symbols, r.language);
        }
        out.symbols.insert(out.symbols.end(), std::make_move_iterator(r.symbols.begin()),
                           std::make_move_iterator(r.symbols.end()));
        r.symbols.clear();
    }
    return out;
}

DependencyGraph joinDependencies(const FullRunContext& run, std::vector<std::vector<DependencyEdge>> edgesByFile,
                                 const std::vector<char>& hasSymbols) {
    // Extracted beside each file's parse; joined here in scan order.
    const int total = static_cast<int>(edgesByFile.size());
    reportProgress(run.progress, "Dependencies", 0, total, "Extracting dependencies...");
    std::size_t edgeCount = 0;
    for (const auto& e : edgesByFile) edgeCount += e.size();
    std::vector<DependencyEdge> edges;
    edges.reserve(edgeCount);
    for (int i = 0; i < total; ++i) {
        edges.insert(edges.end(), std::make_move_iterator(edgesByFile[i].begin()),
                     std::make_move_iterator(edgesByFile[i].end()));
        if (run.progress && hasSymbols[i] && (i + 1) % 50 == 0)
            reportProgress(run.progress, "Dependencies", i + 1, total,
                           counted("Extracting dependencies", i + 1, total));
    }
    logText("Extracted " + std::to_string(edgeCount) + " dependency edges");
    return DependencyGraph(std::move(edges));
}

std::vector<RAGChunk> chunkSymbols(const FullRunContext& run, const std::vector<SemanticSymbol>& symbols,
                                   const DependencyGraph& graph) {
    const int symbolCount = static_cast<int>(symbols.size());
    reportProgress(run.progress, "Chunking", 0, symbolCount, "Creating RAG chunks...");
    const int workers = std::max(1, run.fileConcurrency);
    const auto loop = [&run, workers](std::size_t count, const std::function<void(std::size_t)>& fn) {
        run.pool.parallelFor(count, workers, fn);
    };
    std::vector<RAGChunk> chunks = run.chunking.chunk(symbols, true, &graph, loop);
    logText("Created " + std::to_string(chunks.size()) + " chunks from " + std::to_string(symbolCount) + " symbols");
    return chunks;
}

int embedAndStore(const FullRunContext& run, const std::vector<RAGChunk>& chunks, const ChunkTextMap& summaries,
                  const ChunkTextMap& queries, bool& cleared) {
    const int chunkCount = static_cast<int>(chunks.size());
    reportProgress(run.progress, "Embedding", 0, chunkCount, "Generating embeddings...");
    const std::vector<char> superseded = supersededChunks(chunks);
    const std::size_t batchSize = static_cast<std::size_t>(std::max(1, run.macroBatchSize));
    const std::size_t batches = (chunks.size() + batchSize - 1) / batchSize;
    const int workers = std::max(1, run.fileConcurrency);

    // The last moment a stop leaves the index as it was.
    throwIfStopped(run);
    cleared = true;
    run.store.resetCollection();  // its error ends the run unchanged
    run.store.beginBatch();
    // Batch n is stored while later batches are embedded, on a few streams of their own.
    UpsertStreams streams(kStoreStreams, kQueuedStoreBatches, kBatchesPerUpsert,
                          [&run](const std::vector<VectorPoint>& points) { upsertInRequests(run.store, points); });
    try {
        // However this block is left, the embeddings still running are told to stop and have ended
        // before the run goes on.
        std::stop_source embedStop;
        std::stop_callback linked(run.stop, [&] { embedStop.request_stop(); });
        StageOptions options;
        options.count = batches;
        options.limit = kBatchesEmbeddedAtOnce;
        options.order = StageOrder::inOrder;
        options.stop = embedStop.get_token();
        const std::stop_token embedToken = embedStop.get_token();
        BoundedStage<std::vector<EmbeddingVector>> embeddings(options, [&](std::size_t b) {
            const std::size_t from = b * batchSize, to = std::min(chunks.size(), from + batchSize);
            std::vector<std::string> texts(to - from);
            run.pool.parallelFor(texts.size(), workers,
                                 [&](std::size_t i) { texts[i] = makeEmbeddingText(chunks[from + i], summaries); });
            return run.embedding.embed(texts, embedToken);
        });
        struct StopOnExit {
            std::stop_source& stop;
            ~StopOnExit() { stop.request_stop(); }
        } stopOnExit{embedStop};

        int embedded = 0;
        for (std::size_t b = 0; b < batches; ++b) {
            auto vectors = embeddings.take().value();
            // Nothing more is handed to the store once the run is to stop: what is queued is
            // dropped below, and what is being stored is waited for.
            throwIfStopped(run);
            const std::size_t start = b * batchSize, end = std::min(chunks.size(), start + batchSize);
            embedded += static_cast<int>(end - start);
            reportProgress(run.progress, "Embedding", embedded, chunkCount,
                           "Embedding " + std::to_string(embedded) + "/" + std::to_string(chunkCount) + " chunks...");
            streams.push([&, start, end, vectors = std::move(vectors)]() mutable {
                std::vector<VectorPoint> points;
                const std::size_t paired = std::min(end - start, vectors.size());
                points.reserve(paired);
                for (std::size_t k = 0; k < paired; ++k) {
                    if (superseded[start + k]) continue;
                    const RAGChunk& chunk = chunks[start + k];
                    std::optional<std::string> summary, query;
                    if (auto it = summaries.find(chunk.contentHash()); it != summaries.end()) summary = it->second;
                    if (auto it = queries.find(chunk.contentHash()); it != queries.end()) query = it->second;
                    points.push_back(makePointPayload(chunk, std::move(vectors[k]), run.folder, summary, query));
                }
                return points;
            });
        }
        streams.finish();
        throwIfStopped(run);
        run.store.flushBatch(run.stop);
    } catch (...) {
        auto error = std::current_exception();
        // A late upsert must not land in a collection that a later run has already cleared.
        streams.abandon();
        run.store.discardBatch();
        throw asIndexingError(error);
    }
    return chunkCount;
}

}  // namespace vq::indexer
