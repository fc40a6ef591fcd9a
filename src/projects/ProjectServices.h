#pragma once
// The one place that builds a project's services for one branch, and the one place that names a
// branch's collection and indexer: the embedding client on the shared embedding server, the
// branch's vector store, the semantic indexer restored from its cache, the document indexer, the
// search and code-context service and the language-server manager.
//
// buildProjectServices contacts nothing and starts nothing (no server, no indexing run); call it
// from any thread. The services it returns are each safe to use from worker threads.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/model/Project.h"

namespace vq {

class DocumentIndexer;
class EncryptionService;
class LlamaServerManager;
class LocalLlamaEmbedding;
class LSPServerManager;
class SemanticMCPServer;
class SemanticProjectIndexer;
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
    std::string branchPart;   // from indexBranchName
    std::string qdrantHost;   // base URL of the vector database
    int fileConcurrency = 4;
    int macroBatchSize = 30;
    bool llmSummariesEnabled = false;
    std::shared_ptr<const EncryptionService> encryption;
    bool withLanguageServers = true;
    // The store to use instead of the branch's local collection (the cloud store in cloud storage
    // mode); `store` is then left empty.
    std::shared_ptr<VectorStoreProtocol> storeOverride;
};

struct ProjectServices {
    std::string collectionName;
    std::shared_ptr<LocalLlamaEmbedding> embedding;
    std::shared_ptr<VectorStore> store;  // the branch's local collection; empty with a store override
    std::shared_ptr<VectorStoreProtocol> vectorStore;  // the store the services use
    std::shared_ptr<SemanticProjectIndexer> indexer;
    std::shared_ptr<DocumentIndexer> documents;
    std::shared_ptr<SemanticMCPServer> search;
    std::shared_ptr<LSPServerManager> languageServers;  // none unless asked for
};

// Builds the services on `embeddingServer` (the process's shared manager in the application).
ProjectServices buildProjectServices(const ProjectServicesRequest& request, LlamaServerManager& embeddingServer);

}  // namespace vq
