#include "DevProject.h"

#include <chrono>
#include <exception>
#include <ostream>

#include "core/model/EmbeddingModel.h"
#include "core/http/HttpClient.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/ModelFiles.h"
#include "projects/ProjectServices.h"

namespace vqdev {
namespace {

bool embeddingServerAnswers(int port) {
    try {
        vq::HttpRequest r;
        r.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
        r.timeout = std::chrono::seconds(2);
        r.connectTimeout = std::chrono::seconds(1);
        return vq::HttpClient().send(r).ok();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::string indexBranchName(const std::filesystem::path& projectDir) { return vq::indexBranchName(projectDir); }

void ensureEmbeddingServer(std::ostream& log) {
    auto& manager = vq::LlamaServerManager::shared();
    if (embeddingServerAnswers(manager.port()) && manager.checkHealth()) return;
    log << "Starting the embedding server on port " << manager.port() << std::endl;
    vq::LlamaServerConfig config;
    config.port = manager.port();
    config.modelPath = vq::modelFilePath(vq::builtInEmbeddingModel().ggufFilename);
    manager.restart(config);
}

}  // namespace vqdev
