/*
 * Wires a project's already opened services into an HTTP server and returns it together with the
 * objects it points at. The store registry, log and metrics live in the returned DevProjectServer,
 * so the caller has to keep that for as long as the server is used. The re-index callback ties the
 * indexer to the settings and to the run counter.
 */
#include "DevServer.h"

#include <chrono>

#include "core/settings/AppSettings.h"
#include "indexing/SemanticProjectIndexer.h"
#include "search/SearchFeedbackTracker.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vqdev {

std::unique_ptr<DevProjectServer> makeProjectServer(vq::MainLoop& loop, const vq::Project& project,
                                                    const std::filesystem::path& dir,
                                                    const vq::ProjectServices& services, int port) {
    // Created on the heap first, because the server is given the addresses of its log and metrics,
    // which must not move when the result is returned.
    auto out = std::make_unique<DevProjectServer>();
    out->stores->registerProject(project.id, services.vectorStore, services.embedding);
    vq::MCPServerManager::Options options;
    options.feedback = &vq::SearchFeedbackTracker::shared();  // the tracker the project's search records in
    auto server = vq::MCPServerManager::create(loop, dir.string(), port, services.search, services.indexer,
                                               services.languageServers, options);
    server->setRequestLogger(&out->requestLog);
    server->setMetricsStore(&out->metrics);
    server->setProjectId(project.id);
    server->setDocumentIndexer(services.documents);
    server->setProjectManager(out->stores);
    server->setOnReindexRequest(
        [runs = out->reindexRuns, indexer = services.indexer, store = services.vectorStore, dir, id = project.id] {
            // Counted in a destructor so that a run that throws is counted too; otherwise
            // waitUntilFinished would block for good.
            struct Finished {
                ReindexRuns& runs;
                ~Finished() { runs.finished(); }
            } finished{*runs};
            indexer->indexProject(dir);
            const int points = store->pointCount();
            const int files = indexer->indexedFileCount();
            vq::AppSettings::modify([&](vq::AppSettings& s) {
                // Looked up again by id, so a project removed during the run is not written back.
                if (auto p = s.findProject(id)) {
                    p->chunkCount = points;
                    p->fileCount = files;
                    p->lastIndexed = std::chrono::system_clock::now();
                    s.updateProject(*p);
                }
            });
        });
    out->server = std::move(server);
    return out;
}

}  // namespace vqdev
