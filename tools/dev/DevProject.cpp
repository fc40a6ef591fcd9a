#include "DevProject.h"
#include "DevCloud.h"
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

DevServices openProjectServices(const DevServicesRequest& request, vq::LlamaServerManager& embeddingServer) {
    DevServices out;
    out.branch = indexBranchName(request.project.path);
    if (request.followStorageMode) out.api = storageModeClient(request.settings, request.requireAccount);
    vq::ProjectServicesRequest r;
    r.project = request.project;
    r.branchPart = out.branch;
    r.qdrantHost = request.settings.qdrantHost;
    r.fileConcurrency = request.fileConcurrency;
    r.macroBatchSize = request.macroBatchSize;
    r.llmSummariesEnabled = request.settings.llmSummariesEnabled;
    r.withLanguageServers = request.withLanguageServers;
    if (request.followStorageMode) r.store = vq::storageModeStore(request.settings.storageMode, request.project, out.api);
    out.services = vq::buildProjectServices(r, embeddingServer);
    return out;
}

}  // namespace vqdev
