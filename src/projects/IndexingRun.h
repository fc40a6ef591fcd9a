#pragma once
// One indexing run of a project: its code (a full run, or a git-incremental one), then its
// documents, then, once the run has succeeded and the account is signed in, the post-index cloud
// sync. A full run's one folder walk already yields the document files
// (IndexingReport::documentFiles); only an incremental run walks the folder for documents.
//
// Threads. startIndexingRun returns at once: the run is a task of the given pool, and every
// callback runs on the main thread, posted through the owner's MainLoopLink, so none runs once
// the owner has closed it (a run that ends after the owner, or the loop, posts nothing).
// runIndexing is the run itself and blocks (workers only). startPostIndexSync hands the sync to
// the pool; nobody waits for it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/model/Project.h"
#include "core/state/ProjectRuntimeState.h"
#include "core/system/MainLoop.h"
#include "core/text/Uuid.h"
#include "projects/ProjectManagerError.h"

namespace vq {

class APIClient;
class AppSettings;
class DocumentIndexer;
class SemanticProjectIndexer;
class ThreadPool;
class VectorStoreProtocol;

struct IndexingRunRequest {
    Project project;
    bool force = false;  // a full run; otherwise git-incremental
    std::shared_ptr<SemanticProjectIndexer> indexer;
    std::shared_ptr<DocumentIndexer> documents;  // none: no document stage
};

// What a run tells on the way: the code stage's progress, then a status line per step of the
// document stage. Called on the run's thread (runIndexing) or the main thread (startIndexingRun).
struct IndexingRunListener {
    std::function<void(const IndexingUpdate& update)> codeProgress;
    std::function<void(const std::string& message)> documentStatus;
};

// The progress the views show after one report of a run, `before` being the one shown until now:
// the run's fraction as a whole (the report's phase placed among the run's phases, current / total
// of it within its span, 0 below a total of 1; a phase not known keeps the fraction shown), `phase`
// as its text, the run's files counted as files and its chunks as chunks. A report that counts
// something else (symbols, chunks) keeps the file figures and kinds shown before it. The fraction
// stays below the end of the last step until the run is over: only the stored figures finish it.
IndexingProgress progressAfter(const IndexingProgress& before, const IndexingUpdate& update, std::string phase);

// What a project's index holds, the one rule of the figures every view and the index status show
// for it: the chunks its store holds, and the files it covers (the code files its indexer covers
// and the documents whose chunks are stored). `chunks` is empty when the store cannot say (it
// answers 0 for an index that covers files). Blocks: one request to the store.
struct StoredFigures {
    std::optional<int> chunks;
    int files = 0;
};
StoredFigures storedFigures(SemanticProjectIndexer& indexer, const DocumentIndexer* documents);

// Blocking: the code, then the documents; throws what the indexers throw.
IndexingOutcome runIndexing(const IndexingRunRequest& request, const IndexingRunListener& listener);

// The run as a task of `pool`; `listener` and `finished` run on the main thread. A failure
// becomes the result's `other` error with the failure's text.
void startIndexingRun(ThreadPool& pool, std::shared_ptr<MainLoopLink> link, IndexingRunRequest request,
                      IndexingRunListener listener, std::function<void(IndexingResult result)> finished);

// The cloud sync after a successful run: the project's counts, its cloud store when it has one,
// and the way to change the application's settings record (it blocks the sync's thread until the
// change is made).
struct PostIndexCloudSync {
    std::shared_ptr<APIClient> api;
    std::shared_ptr<VectorStoreProtocol> store;
    Uuid projectId;
    std::string projectPath;
    int fileCount = 0;
    int chunkCount = 0;
    std::function<void(const std::function<void(AppSettings&)>& change)> updateSettings;
};

void startPostIndexSync(ThreadPool& pool, PostIndexCloudSync sync);

}  // namespace vq
