/*
 * Carries out the start-up steps that need more than an inline forward, from the embedding
 * server's config to the loading of team data. The project manager and the team data loader are
 * given the same team sync service.
 */
#include "app/DefaultStartupBackend.h"

#include "embedding/EmbeddingBenchmark.h"

namespace vq::app {

// teamSync_ is built from the member api_, because the api argument has already been moved from by
// then.
DefaultStartupBackend::DefaultStartupBackend(LlamaServerManager& server, ModelDownloadManager& models,
                                             std::shared_ptr<APIClient> api, std::shared_ptr<KeychainService> keychain,
                                             AuthService& auth, ProjectManagerFactory factory)
    : server_(server),
      models_(models),
      api_(std::move(api)),
      keychain_(std::move(keychain)),
      auth_(auth),
      factory_(std::move(factory)),
      teamSync_(std::make_shared<TeamSyncService>(api_)) {}

// The app:: is needed, as the bare name would find this method and not the free function.
LlamaServerConfig DefaultStartupBackend::embeddingServerConfig() {
    return app::embeddingServerConfig(models_.embeddingModelPath(), server_.port());
}

void DefaultStartupBackend::installTokenHook() { installKeychainTokenHook(*api_, keychain_); }

std::shared_ptr<ProjectManagerHandle> DefaultStartupBackend::createProjectManager(
    std::shared_ptr<const EncryptionService> encryption, EmbeddingClientShape shape) {
    return factory_({std::move(encryption), shape, teamSync_});
}

std::optional<PerformanceLevel> DefaultStartupBackend::measureThroughput() {
    return measureEmbeddingThroughput(server_);
}

void DefaultStartupBackend::loadTeamData(const std::vector<TeamProjectSyncState>& states, const TeamDataSink& sink) {
    vq::loadTeamData(*teamSync_, states, sink);
}

}  // namespace vq::app
