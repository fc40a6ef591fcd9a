#include "projects/IndexingRun.h"

#include <algorithm>
#include <string_view>

#include "analysis/LanguageRegistry.h"
#include "base/Log.h"
#include "base/ThreadPool.h"
#include "core/model/IndexingErrors.h"
#include "indexing/DocumentIndexer.h"
#include "indexing/SemanticProjectIndexer.h"
#include "search/PostIndexSync.h"
#include "vectorstore/CloudVectorStore.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kComponent = "Indexing";

// The document stage: the files a full run's walk kept, or a walk of their own after an
// incremental run. Fills the document counts of `outcome`.
void indexDocumentsOf(const IndexingRunRequest& request, const IndexingRunListener& listener,
                      IndexingOutcome& outcome) {
    const fs::path folder = request.project.path;
    // A project going (or the application quitting) stops the run between its stages too.
    if (request.indexer->isClosed()) throw IndexingError::cancelled();
    const auto files = outcome.report.documentFiles ? *outcome.report.documentFiles
                                                    : LanguageRegistry::shared().scanDocumentFiles(
                                                          folder, std::nullopt, request.project.excludePatterns);
    if (files.empty()) return;
    const int n = static_cast<int>(files.size());
    if (listener.documentStatus) listener.documentStatus("Indexing " + std::to_string(n) + " documents...");
    outcome.documentChunks = request.documents->indexDocuments(
        files, folder, request.force,
        [&](const std::string& rel) {
            if (listener.documentStatus) listener.documentStatus(rel);
        },
        request.indexer->closeToken());
    outcome.documentFiles = n;
    logInfo(kComponent, "Document indexing completed for " + request.project.name + ": " +
                            std::to_string(outcome.documentChunks) + " chunks from " + std::to_string(n) + " files");
}

}  // namespace

namespace {

// Where each phase of a run lies in the run as a whole, matched to the four steps the views draw
// (scanning up to 0.3, parsing up to 0.6, embedding up to 0.85, writing up to 0.95). A run's last
// report stays at 0.95: the run is done (1.0) only once its figures are stored.
struct PhaseSpan {
    std::string_view phase;
    double from, to;
};
constexpr PhaseSpan kPhaseSpans[] = {
    {"Checking", 0.0, 0.1},
    {"Scanning", 0.1, 0.1},
    {"Parsing", 0.3, 0.55},
    {"Dependencies", 0.55, 0.6},
    {"Chunking", 0.6, 0.6},
    {"Summarizing", 0.6, 0.6},
    {"Embedding", 0.6, 0.85},
    {"Indexing", 0.3, 0.85},  // an incremental run's changed files: parsed, embedded and
                              // stored one by one
    {"Complete", 0.95, 0.95},
};
// Between the end of embedding (0.85) and the run's last report (0.95): the writing step's own.
constexpr double kAllHandedToTheStore = 0.9;

}  // namespace

IndexingProgress progressAfter(const IndexingProgress& before, const IndexingUpdate& update, std::string phase) {
    IndexingProgress progress;
    const double part = update.total >= 1 ? static_cast<double>(update.current) / update.total : 0.0;
    progress.percentage = before.percentage;
    for (const PhaseSpan& span : kPhaseSpans)
        if (span.phase == update.phase)
            progress.percentage = span.from + (span.to - span.from) * std::clamp(part, 0.0, 1.0);
    // Once every chunk is embedded and handed to the store, what is left is writing them: the
    // steps say so beside the chunk figure that counts them all.
    if (update.phase == "Embedding" && update.total > 0 && update.current >= update.total)
        progress.percentage = std::max(progress.percentage, kAllHandedToTheStore);
    progress.currentPhase = std::move(phase);
    if (update.files) {
        progress.processedFiles = update.files->done;
        progress.totalFiles = update.files->total;
        progress.fileKinds = update.files->kinds;
    } else {
        progress.processedFiles = before.processedFiles;
        progress.totalFiles = before.totalFiles;
        progress.fileKinds = before.fileKinds;
    }
    // A new run counts its chunks afresh; the embedding reports count the chunks handed to the store.
    progress.chunks = update.phase == "Checking" ? 0 : update.phase == "Embedding" ? update.current : before.chunks;
    return progress;
}

IndexingOutcome runIndexing(const IndexingRunRequest& request, const IndexingRunListener& listener) {
    const fs::path folder = request.project.path;
    IndexingOutcome outcome;
    if (request.force) {
        logInfo(kComponent, "Force full indexing for project: " + request.project.name);
        outcome.report = request.indexer->indexProject(folder, listener.codeProgress);
    } else {
        logInfo(kComponent, "Git-based incremental indexing for project: " + request.project.name);
        outcome.report = request.indexer->incrementalIndex(folder, listener.codeProgress);
    }
    outcome.codeFiles = request.indexer->indexedFileCount();
    if (request.documents) indexDocumentsOf(request, listener, outcome);
    outcome.report.documents = outcome.documentChunks;
    // The index holds what its store holds, whatever this run added or removed; a store that cannot
    // say leaves the chunks this run stored.
    const StoredFigures stored = storedFigures(*request.indexer, request.documents.get());
    outcome.chunkCount = stored.chunks.value_or(outcome.report.chunks + outcome.documentChunks);
    outcome.fileCount = stored.files;
    return outcome;
}

StoredFigures storedFigures(SemanticProjectIndexer& indexer, const DocumentIndexer* documents) {
    StoredFigures figures;
    figures.files = indexer.coveredFileCount() + (documents ? documents->storedDocumentCount() : 0);
    const int chunks = indexer.storedChunkCount();
    if (chunks > 0 || figures.files == 0) figures.chunks = chunks;
    return figures;
}

void startIndexingRun(ThreadPool& pool, std::shared_ptr<MainLoopLink> link, IndexingRunRequest request,
                      IndexingRunListener listener, std::function<void(IndexingResult result)> finished) {
    // The listener lives on the main thread; the run reaches it only through the link.
    auto onMain = std::make_shared<const IndexingRunListener>(std::move(listener));
    IndexingRunListener relay;
    relay.codeProgress = [link, onMain](const IndexingUpdate& update) {
        link->post([onMain, update] {
            if (onMain->codeProgress) onMain->codeProgress(update);
        });
    };
    relay.documentStatus = [link, onMain](const std::string& message) {
        link->post([onMain, message] {
            if (onMain->documentStatus) onMain->documentStatus(message);
        });
    };
    pool.submit([link, request = std::move(request), relay = std::move(relay), finished = std::move(finished)] {
        IndexingResult result;
        try {
            result.outcome = runIndexing(request, relay);
        } catch (const std::exception& e) {
            result.error = ProjectManagerError::other(e.what());
        }
        link->post([finished, result] {
            if (finished) finished(result);
        });
    });
}

void startPostIndexSync(ThreadPool& pool, PostIndexCloudSync sync) {
    PostIndexSyncRequest request;
    request.api = std::move(sync.api);
    request.cloudStore = std::dynamic_pointer_cast<CloudVectorStore>(sync.store);
    request.fileCount = sync.fileCount;
    request.chunkCount = sync.chunkCount;
    request.projectId = sync.projectId;
    request.projectPath = std::move(sync.projectPath);
    request.updateSettings = std::move(sync.updateSettings);
    // Nobody waits for it; it blocks on the network only.
    pool.submit([request = std::move(request)] { runPostIndexSync(request); });
}

}  // namespace vq
