/*
 * Opens a project's services for one verb and starts the two local servers behind them when they
 * do not answer. openProjectServices settles the branch, then the account, then the store, and
 * goes on to ensureVectorDatabase only when the storage mode gave no store. The embedding manager
 * is one object for the whole process; callers hand it in, and ensureEmbeddingServer makes it
 * answer first. The database is a child process that is polled until it answers and then let go.
 */
#include "DevProject.h"
#include "DevCloud.h"
#include "DevVerb.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <ostream>
#include <string_view>
#include <thread>

#include "core/model/EmbeddingModel.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/ModelFiles.h"
#include "projects/ProjectServices.h"
#include "projects/ServiceStatus.h"
#include "vectorstore/VectorStore.h"

namespace vqdev {
namespace {

// The host to bind and the port of a loopback vector-database address ("http://127.0.0.1:6333",
// "http://localhost:6333/", "http://[::1]:6333"); absent for anything else.
std::optional<std::pair<std::string, int>> loopbackAddress(const std::string& url) {
    static const std::pair<std::string_view, std::string_view> kHosts[] = {
        {"http://127.0.0.1:", "127.0.0.1"}, {"http://localhost:", "127.0.0.1"}, {"http://[::1]:", "::1"}};
    for (const auto& [prefix, bindHost] : kHosts) {
        if (url.rfind(prefix, 0) != 0) continue;
        std::string rest = url.substr(prefix.size());
        if (const auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
        int port = 0;
        if (!parseInteger(rest, port) || port < 1 || port > 65535) return std::nullopt;
        return std::pair{std::string(bindHost), port};
    }
    return std::nullopt;
}

int configuredEmbeddingPort() {
    const char* text = std::getenv("VQ_EMBEDDING_PORT");
    int port = 0;
    // A value that is unset, empty, not a whole number or outside 1 to 65535 falls back to the
    // default without a message.
    if (text && *text && parseInteger(text, port) && port >= 1 && port <= 65535) return port;
    return 8384;
}

}  // namespace

vq::LlamaServerManager& embeddingServerManager() {
    // The options are built inside the static's initializer, so the environment is read once, on
    // the first call; a later change to the variable has no effect in this process.
    static vq::LlamaServerManager manager([] {
        vq::LlamaServerManager::Options o;
        o.port = configuredEmbeddingPort();
        o.useRunningServer = true;
        o.clearStaleServers = false;
        o.leaveServerRunning = true;
        return o;
    }());
    return manager;
}

std::string indexBranchName(const std::filesystem::path& projectDir) { return vq::indexBranchName(projectDir); }

vq::LlamaServerManager& ensureEmbeddingServer(std::ostream& log) {
    auto& manager = embeddingServerManager();
    // A healthy server is used as it stands; the configuration below only applies to a launch.
    if (manager.checkHealth()) return manager;
    log << "Starting the embedding server on port " << manager.port() << std::endl;
    vq::LlamaServerConfig config;
    config.port = manager.port();
    config.modelPath = vq::modelFilePath(vq::builtInEmbeddingModel().ggufFilename);
    config.poolingType = vq::builtInEmbeddingModel().poolingType;
    manager.restart(config);
    return manager;
}

void ensureVectorDatabase(const std::string& host, std::ostream& log) {
    const auto address = loopbackAddress(host);
    if (!address || vq::vectorStoreAnswers(host)) return;
    const std::filesystem::path program = vq::ownExecutableDirectory() / "velquarion-vectordb";
    if (!std::filesystem::exists(program)) return;  // the store's own checks say it is not there
    const auto [bindHost, port] = *address;
    log << "Starting the vector database on port " << port << std::endl;
    vq::ProcessOptions o;
    o.argv = {program.string(),
              "--host",
              bindHost,
              "--port",
              std::to_string(port),
              "--data",
              (vq::velquarionDirectory() / "vectordb").string()};
    // Left for the next verb, as the embedding server is: so not tied to this one's life.
    o.dieWithParent = false;
    vq::ChildProcess server(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Null});
    using Clock = std::chrono::steady_clock;
    // The deadline only ever moves earlier. If the child ends at second 2, the wait stops at about
    // second 7; if it ends at second 58, the first limit of 60 still holds.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    std::optional<vq::ExitStatus> ended;
    while (Clock::now() < deadline) {
        if (vq::vectorStoreAnswers(host)) {
            // An empty tryWait means the child is still alive, and only then is it let go. If it
            // has ended, the answer came from another process and there is nothing to leave
            // behind.
            if (!server.tryWait()) {
                log << "The vector database (PID " << server.pid() << ") keeps running for the next verb" << std::endl;
                server.leaveRunning();
            }
            return;  // ours, or one another verb started at the same moment
        }
        // Ours ended (its port or data folder taken): another verb's may still be coming up.
        if (!ended && (ended = server.tryWait())) deadline = std::min(deadline, Clock::now() + std::chrono::seconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The recorded end tells the two failures apart: a child that died, or one that runs but stays
    // silent. A child killed by signal 9 is reported as exit 137, the way a shell does it.
    if (ended)
        throw std::runtime_error(
            "the vector database " + program.string() + " on port " + std::to_string(port) + " ended at once (exit " +
            std::to_string(ended->exited() ? ended->exitCode : 128 + ended->signal) + "); run it by hand to see why");
    throw std::runtime_error("the vector database on port " + std::to_string(port) + " did not answer in time");
}

DevServices openProjectServices(const DevServicesRequest& request, vq::LlamaServerManager& embeddingServer) {
    DevServices out;
    out.branch = indexBranchName(request.project.path);
    // The account stays null when the storage mode is not followed, in LOCAL mode, and in CLOUD
    // mode without a sign-in when no account is required.
    if (request.followStorageMode) out.api = storageModeClient(request.settings, request.requireAccount);
    vq::ProjectServicesRequest r;
    r.project = request.project;
    r.branchPart = out.branch;
    r.qdrantHost = request.settings.qdrantHost;
    r.fileConcurrency = request.fileConcurrency;
    r.macroBatchSize = request.macroBatchSize;
    r.llmSummariesEnabled = request.settings.llmSummariesEnabled;
    r.withLanguageServers = request.withLanguageServers;
    if (request.followStorageMode)
        r.store = vq::storageModeStore(request.settings.storageMode, request.project, out.api);
    // This has to come before buildProjectServices, so that the local database answers by the time
    // the services are built on it. With a store already chosen, no local database is started.
    if (!r.store) ensureVectorDatabase(r.qdrantHost, std::cerr);
    out.services = vq::buildProjectServices(r, embeddingServer);
    return out;
}

}  // namespace vqdev
