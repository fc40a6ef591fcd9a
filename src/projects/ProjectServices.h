#pragma once
// The one place that builds a project's services for one branch, and the one place that names a
// branch's collection and indexer: the embedding client on the shared embedding server, the
// branch's vector store, the semantic indexer restored from its cache, the document indexer, the
// search and code-context service and the language-server manager.
//
// buildProjectServices contacts nothing and starts nothing (no server, no indexing run); call it
// from any thread. The services it returns are each safe to use from worker threads.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/model/Project.h"
#include "core/model/SettingsEnums.h"
#include "core/settings/AppSettings.h"
#include "embedding/LocalLlamaEmbedding.h"

namespace vq {

class APIClient;
class DocumentIndexer;
class EmbeddingServiceProtocol;
class EncryptionService;
class LlamaServerManager;
class LSPServerManager;
class SemanticMCPServer;
class SemanticProjectIndexer;
class ThreadPool;
class VectorStore;
class VectorStoreProtocol;

// The branch part of a collection name and an indexer id: "_default" outside a git repository,
// "_detached" when git names no branch, otherwise the branch with every "/" and " " made "_".
std::string branchNamePart(bool isGitRepository, const std::optional<std::string>& currentBranch);
// The same for a project folder, asking git.
std::string indexBranchName(const std::filesystem::path& projectFolder);

// "project_<8 id characters>_<branch part>"; team collections ("team_...") keep their name on
// every branch.
std::string branchCollectionName(const Project& project, const std::string& branchPart);
// The indexer id of a project's branch: it names the symbol cache folder.
std::string branchIndexerId(const Project& project, const std::string& branchPart);

struct ProjectServicesRequest {
    Project project;
    std::string branchPart;  // from indexBranchName
    std::string qdrantHost;  // base URL of the vector database
    int fileConcurrency = 4;
    int macroBatchSize = 30;
    bool llmSummariesEnabled = false;
    std::shared_ptr<const EncryptionService> encryption;
    bool withLanguageServers = true;
    // How the language-server manager saves a choice (the application state's settings update);
    // the settings file directly when absent.
    SettingsUpdate updateSettings;
    // Only the store and the semantic indexer (no document indexer, search service or language
    // servers): an index built beside the one that serves, as for a branch just checked out.
    bool indexerOnly = false;
    // A client and a store to build on instead of the branch's own: one client shared by several
    // projects, or ones that measure their calls. A given store is used as it is, whatever its
    // collection.
    std::shared_ptr<EmbeddingServiceProtocol> embedding;
    std::shared_ptr<VectorStoreProtocol> store;
    // The application's analytics client (event name, properties): the indexer captures the end of
    // each full run with it. None: nothing is captured.
    std::function<void(const std::string&, const nlohmann::json&)> analytics;
    std::chrono::milliseconds watchLatency{2000};  // how long the file watcher gathers changes
    ThreadPool* pool = nullptr;                    // the indexer's parallel loops; the shared pool when none
};

struct ProjectServices {
    std::string collectionName;
    // The request's client and store when it gave its own of another kind leave these empty.
    std::shared_ptr<LocalLlamaEmbedding> embedding;
    std::shared_ptr<VectorStore> store;
    std::shared_ptr<VectorStoreProtocol> vectorStore;  // the store the services use, whatever its kind
    std::shared_ptr<SemanticProjectIndexer> indexer;
    std::shared_ptr<DocumentIndexer> documents;         // none when indexerOnly
    std::shared_ptr<SemanticMCPServer> search;          // none when indexerOnly
    std::shared_ptr<LSPServerManager> languageServers;  // none unless asked for
};

// The store a project keeps its index in under the settings' storage mode, to give as
// ProjectServicesRequest::store: in cloud mode the account's cloud index through `api` (one index
// for every branch); none in local mode, so the services build the branch's own collection. Cloud
// mode without an account client falls back to the local collection with a log line.
std::shared_ptr<VectorStoreProtocol> storageModeStore(StorageMode mode, const Project& project,
                                                      const std::shared_ptr<APIClient>& api);

// The embedding client of one project on `embeddingServer`, with the batch sizes every project uses.
std::shared_ptr<LocalLlamaEmbedding> makeProjectEmbeddingClient(LlamaServerManager& embeddingServer,
                                                                LocalLlamaEmbedding::Options options = {});

// Builds the services on `embeddingServer` (the process's shared manager in the application).
ProjectServices buildProjectServices(const ProjectServicesRequest& request, LlamaServerManager& embeddingServer);

}  // namespace vq
