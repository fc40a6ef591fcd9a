#pragma once
// What the service set-up asks of the application: its embedding server (the program its
// LlamaServerManager would launch) and the model file that program loads, its model download, its vector database
// program and the hosts in the settings. Health is asked of the servers themselves, so a server that just came up
// counts at once rather than at the next periodic refresh, through the same checks the service status makes
// (LlamaServerManager::checkHealth, vectorStoreAnswers).
//
// Thread rules: the ServiceEnvironment calls come from the set-up's worker; setHosts is called on
// the main thread whenever the settings change. The managers must outlive this object.

#include <mutex>
#include <string>

#include "core/system/MainLoop.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/ModelDownloadManager.h"
#include "integrations/ServiceSetup.h"

namespace vq::app {

class AppServiceEnvironment : public integrations::ServiceEnvironment {
public:
    AppServiceEnvironment(MainLoop& loop, LlamaServerManager& server, ModelDownloadManager& models,
                          std::stop_token stop);
    void setHosts(std::string ollamaHost, std::string qdrantHost) override;

    bool embeddingServerRunning() override;
    bool vectorDatabaseRunning() override { return qdrantAnswers(); }
    std::optional<std::filesystem::path> embeddingServerProgram() override;
    std::optional<std::filesystem::path> vectorDatabaseProgram() override;
    integrations::EmbeddingModelFile embeddingModelFile() override;
    bool embeddingModelPresent() override;
    std::optional<std::string> startEmbeddingServer() override;
    void downloadEmbeddingModel() override;
    bool ollamaAnswers() override;
    bool qdrantAnswers() override;
    std::optional<int> vectorDatabasePort() override;
    void sleep(std::chrono::milliseconds duration) override;

private:
    std::string host(bool qdrant) const;

    MainLoop& loop_;
    LlamaServerManager& server_;
    ModelDownloadManager& models_;
    std::stop_token stop_;
    mutable std::mutex mutex_;
    std::string ollamaHost_, qdrantHost_;
};

}  // namespace vq::app
