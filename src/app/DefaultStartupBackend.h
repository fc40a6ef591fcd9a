/*
 * Answers start-up's requests by passing them to services the application already owns, so it
 * keeps almost no state of its own. Model downloads, the embedding server and the session go to
 * objects held by reference, while cloud fetches use the shared API client. The project manager is
 * built by the injected factory, which receives the encryption service, the client shape and the
 * team sync service. That sync service is made by this class, and loadTeamData() works through the
 * same instance.
 */
#pragma once
// Start-up's backend in the running application: the shared model downloader, the application's
// embedding-server manager, the cloud client, keyring and auth service, and the project manager.

#include <functional>
#include <memory>

#include "app/AppStartup.h"
#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "cloud/KeychainService.h"
#include "vectorstore/VectorStore.h"

namespace vq::app {

// Builds the project manager over the services start-up has made (main thread).
struct ProjectManagerParts {
    // May be null; the factory then has to build the manager without an encryption service.
    std::shared_ptr<const EncryptionService> encryption;
    EmbeddingClientShape shape;
    std::shared_ptr<TeamSyncService> teamSync;
};
using ProjectManagerFactory = std::function<std::shared_ptr<ProjectManagerHandle>(const ProjectManagerParts&)>;

class DefaultStartupBackend final : public StartupBackend {
public:
    DefaultStartupBackend(LlamaServerManager& server, ModelDownloadManager& models, std::shared_ptr<APIClient> api,
                          std::shared_ptr<KeychainService> keychain, AuthService& auth, ProjectManagerFactory factory);

    DownloadState embeddingModelState() override { return models_.embeddingModelState(); }
    void downloadEmbeddingModel() override { models_.downloadEmbeddingModel(); }
    void downloadRerankerModel() override { models_.downloadRerankerModel(); }
    LlamaServerConfig embeddingServerConfig() override;
    void installTokenHook() override;
    std::shared_ptr<ProjectManagerHandle> createProjectManager(std::shared_ptr<const EncryptionService> encryption,
                                                               EmbeddingClientShape shape) override;
    void restartEmbeddingServer(const LlamaServerConfig& config) override { server_.restart(config); }
    bool embeddingServerHealthy() override { return server_.checkHealth(); }
    std::optional<std::string> embeddingModel() override { return servedEmbeddingModel(server_); }
    std::optional<PerformanceLevel> measureThroughput() override;
    bool vectorStoreHealthy(const std::string& host) override { return vectorStoreAnswers(host); }
    void restoreSession() override { auth_.restoreSession(); }
    bool isAuthenticated() override { return auth_.isAuthenticated(); }
    bool hasAccessToken() override { return api_->hasAccessToken(); }
    // The vq:: is needed: inside the class the bare name finds this method, which takes no
    // argument.
    std::vector<PersonalIndex> fetchPersonalIndexes() override { return vq::fetchPersonalIndexes(*api_); }
    std::shared_ptr<const EncryptionService> fetchEncryptionKey() override { return fetchEncryptionService(*api_); }
    void loadTeamData(const std::vector<TeamProjectSyncState>& states, const TeamDataSink& sink) override;

private:
    // Held by reference, not owned: the server manager, the downloader and the auth service must
    // outlive this backend.
    LlamaServerManager& server_;
    ModelDownloadManager& models_;
    // Has to stay declared before teamSync_, whose initialiser reads it; members are initialised
    // in declaration order.
    std::shared_ptr<APIClient> api_;
    std::shared_ptr<KeychainService> keychain_;
    AuthService& auth_;
    ProjectManagerFactory factory_;
    std::shared_ptr<TeamSyncService> teamSync_;
};

}  // namespace vq::app
