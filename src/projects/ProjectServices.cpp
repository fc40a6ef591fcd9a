/*
 * Derives the names one branch's index is kept under and wires a project's services around them.
 * The branch part from indexBranchName goes into a request, and buildProjectServices turns it into
 * both the collection name and the indexer id, so vectors and symbol cache follow the same branch.
 * One embedding client and one store, taken from the request or created, are then shared by the
 * indexer, the document indexer and the search service. These functions keep no state between
 * calls.
 */
#include "projects/ProjectServices.h"

#include "analysis/GitService.h"
#include "base/Log.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/DocumentChunker.h"
#include "indexing/DocumentIndexer.h"
#include "indexing/SemanticProjectIndexer.h"
#include "lsp/LspServerManager.h"
#include "search/SemanticMCPServer.h"
#include "vectorstore/CloudVectorStore.h"
#include "vectorstore/VectorStore.h"

namespace vq {
namespace {

// Texts per embedding request and requests in flight of one project's embedding client: every
// project's client talks to the one shared embedding server, so each keeps its share small.
constexpr int kEmbeddingBatchSize = 12;
// With 12 texts per request, two requests in flight put at most 24 texts of one client before the
// shared server.
constexpr int kConcurrentEmbeddingBatches = 2;

}  // namespace

std::string branchNamePart(bool isGitRepository, const std::optional<std::string>& currentBranch) {
    // A repository for which git gives no branch value also ends here; the literal text "HEAD" is
    // what selects "_detached" below.
    if (!isGitRepository || !currentBranch) return "_default";
    if (*currentBranch == "HEAD") return "_detached";
    std::string out = *currentBranch;
    // "feature/new ui" becomes "feature_new_ui"; other characters pass unchanged.
    for (char& c : out)
        if (c == '/' || c == ' ') c = '_';
    return out;
}

std::string indexBranchName(const std::filesystem::path& projectFolder) {
    GitService git(projectFolder.string());
    const bool isRepository = git.isGitRepository();
    return branchNamePart(isRepository, isRepository ? git.currentBranch() : std::nullopt);
}

// Collections and caches of earlier runs are found again only when the names come from the id,
// whatever an older record stored as its collection name.
std::string branchCollectionName(const Project& project, const std::string& branchPart) {
    // rfind with position 0 is a prefix test, so "my_team_x" does not count as a team collection.
    if (project.collectionName.rfind("team_", 0) == 0) return project.collectionName;
    return Project::collectionNameFor(project.id) + "_" + branchPart;
}

// A team project's index is shared by every branch, and so is its symbol cache.
std::string branchIndexerId(const Project& project, const std::string& branchPart) {
    // Must use the same test as branchCollectionName: otherwise a collection shared by the
    // branches could be paired with a cache kept per branch, or the reverse.
    if (project.collectionName.rfind("team_", 0) == 0) return project.id.string();
    return project.id.string() + "_" + branchPart;
}

std::shared_ptr<VectorStoreProtocol> storageModeStore(StorageMode mode, const Project& project,
                                                      const std::shared_ptr<APIClient>& api) {
    // Null means no override: passed on as the request's store, it makes buildProjectServices
    // create the branch's own VectorStore.
    if (mode != StorageMode::cloud) return nullptr;
    if (!api) {
        logWarning("ProjectServices", "Cloud mode but no API client, falling back to the local vector store");
        return nullptr;
    }
    return std::make_shared<CloudVectorStore>(api, project.name, project.path);
}

std::shared_ptr<LocalLlamaEmbedding> makeProjectEmbeddingClient(LlamaServerManager& embeddingServer,
                                                                LocalLlamaEmbedding::Options options) {
    return std::make_shared<LocalLlamaEmbedding>(embeddingServer, kEmbeddingBatchSize, kConcurrentEmbeddingBatches,
                                                 std::move(options));
}

ProjectServices buildProjectServices(const ProjectServicesRequest& request, LlamaServerManager& embeddingServer) {
    ProjectServices s;
    const Project& project = request.project;
    // Filled in even when the request brings its own store, which may use another collection.
    s.collectionName = branchCollectionName(project, request.branchPart);
    std::shared_ptr<EmbeddingServiceProtocol> embedding = request.embedding;
    if (!embedding) embedding = makeProjectEmbeddingClient(embeddingServer);
    std::shared_ptr<VectorStoreProtocol> store = request.store;
    if (!store) store = std::make_shared<VectorStore>(request.qdrantHost, s.collectionName);
    // The casts fill just the typed members. The services below take the untyped pointers, so a
    // client or store of another kind still works while these members stay null.
    s.embedding = std::dynamic_pointer_cast<LocalLlamaEmbedding>(embedding);
    s.store = std::dynamic_pointer_cast<VectorStore>(store);
    s.vectorStore = store;

    SemanticProjectIndexer::Options o;
    o.projectId = branchIndexerId(project, request.branchPart);
    o.projectPath = project.path;
    o.excludePatterns = project.excludePatterns;
    o.fileConcurrency = request.fileConcurrency;
    o.macroBatchSize = request.macroBatchSize;
    o.encryption = request.encryption;
    o.watchLatency = request.watchLatency;
    o.pool = request.pool;
    // Created before the search service, which takes the indexer as an argument.
    s.indexer = SemanticProjectIndexer::create(embedding, store, o);
    s.indexer->setLlmSummariesEnabled(request.llmSummariesEnabled);
    s.indexer->setAnalyticsCapture(request.analytics);
    if (request.indexerOnly) return s;

    s.documents = std::make_shared<DocumentIndexer>(embedding, store, DocumentChunker(), project.path);
    s.search = std::make_shared<SemanticMCPServer>(embedding, store, s.indexer, project.path,
                                                   std::make_shared<StaticProjectInfoProvider>(project.path));
    if (request.withLanguageServers)
        s.languageServers = std::make_shared<LSPServerManager>(
            project.path, request.updateSettings ? request.updateSettings : updateSettingsFile());
    return s;
}

}  // namespace vq
