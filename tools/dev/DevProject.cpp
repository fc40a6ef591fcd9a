#include "DevProject.h"
#include "DevVerb.h"

#include <cstdlib>
#include <exception>
#include <ostream>

#include "core/model/EmbeddingModel.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/ModelFiles.h"
#include "projects/ProjectServices.h"

namespace vqdev {
namespace {

int configuredEmbeddingPort() {
    const char* text = std::getenv("VQ_EMBEDDING_PORT");
    int port = 0;
    if (text && *text && parseInteger(text, port) && port >= 1 && port <= 65535) return port;
    return 8384;
}

}  // namespace

vq::LlamaServerManager& embeddingServerManager() {
    static vq::LlamaServerManager manager([] {
        vq::LlamaServerManager::Options o;
        o.port = configuredEmbeddingPort();
        o.useRunningServer = true;
        o.clearStaleServers = false;
        return o;
    }());
    return manager;
}

std::string indexBranchName(const std::filesystem::path& projectDir) { return vq::indexBranchName(projectDir); }

vq::LlamaServerManager& ensureEmbeddingServer(std::ostream& log) {
    auto& manager = embeddingServerManager();
    if (manager.checkHealth()) return manager;
    log << "Starting the embedding server on port " << manager.port() << std::endl;
    vq::LlamaServerConfig config;
    config.port = manager.port();
    config.modelPath = vq::modelFilePath(vq::builtInEmbeddingModel().ggufFilename);
    config.poolingType = vq::builtInEmbeddingModel().poolingType;
    manager.restart(config);
    return manager;
}

}  // namespace vqdev
