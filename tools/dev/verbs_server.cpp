// Developer verb of the project HTTP server: serves one indexed folder's tools on its loopback
// port, built as the project manager builds a project's services, until interrupted.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "DevProject.h"
#include "DevServer.h"
#include "DevVerb.h"
#include "core/settings/AppSettings.h"
#include "core/system/MainLoop.h"
#include "embedding/LlamaServerManager.h"
#include "indexing/SemanticProjectIndexer.h"
#include "lsp/LspServerManager.h"
#include "projects/ProjectServices.h"
#include "search/SemanticMCPServer.h"
#include "server/MCPServerManager.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_server {
namespace {

namespace fs = std::filesystem;

// Blocks SIGINT and SIGTERM in this thread and every thread started after it, and quits the loop
// from a thread of its own when one arrives.
class InterruptWatcher {
public:
    explicit InterruptWatcher(vq::PlainMainLoop& loop) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this, &loop] {
            int signal = 0;
            sigwait(&set_, &signal);
            if (signal != SIGUSR1) loop.quit();
        });
    }
    ~InterruptWatcher() {
        // Wakes the watcher when the loop ended for another reason.
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

private:
    sigset_t set_{};
    std::thread thread_;
};

int serveVerb(const vqdev::Args& args) {
    static const std::string usage = "usage: serve DIR [--port P]";
    vqdev::Options options;
    if (int rc = vqdev::parseOptions(args, {{"--port", "a port number"}}, {}, options)) return rc;
    if (options.positional.size() != 1) return vqdev::usageError(usage);
    std::optional<int> portOverride;
    if (!options.valuesOf("--port").empty()) {
        int p = -1;
        if (!vqdev::parseInteger(options.valuesOf("--port").back(), p) || p < 0 || p > 65535)
            return vqdev::usageError("--port needs a port number from 0 to 65535");
        portOverride = p;
    }
    std::error_code ec;
    const fs::path dir = fs::canonical(options.positional[0], ec);
    if (ec || !fs::is_directory(dir)) return vqdev::usageError("not a folder: " + options.positional[0]);
    const vq::AppSettings settings = vq::AppSettings::load();
    std::optional<vq::Project> project;
    for (const auto& p : settings.projects)
        if (p.path == dir.string()) project = p;
    if (!project)
        return vqdev::usageError("not a registered project (index it first with: velquarion-dev index " + dir.string() +
                                 ")");

    vq::PlainMainLoop loop;
    InterruptWatcher interrupts(loop);

    vq::LlamaServerManager& embeddingServer = vqdev::ensureEmbeddingServer(std::cerr);
    vqdev::DevServicesRequest request;
    request.settings = settings;
    request.project = *project;
    request.withLanguageServers = true;
    request.requireAccount = false;
    // The store the storage mode names: the account's cloud index in cloud mode.
    const vqdev::DevServices opened = vqdev::openProjectServices(request, embeddingServer);
    const vq::ProjectServices& services = opened.services;

    const auto served = vqdev::makeProjectServer(loop, *project, dir, services, portOverride.value_or(project->port));
    const std::shared_ptr<vq::MCPServerManager>& server = served->server;

    int exitCode = 0;
    server->start([&](const std::optional<std::string>& error) {
        if (error) {
            std::cerr << "velquarion-dev: cannot serve on port " << server->port() << ": " << *error << "\n";
            exitCode = 1;
            loop.quit();
            return;
        }
        std::cout << "serving " << dir.string() << " on http://127.0.0.1:" << server->port() << std::endl;
    });
    loop.run();
    served->server.reset();
    if (services.languageServers) services.languageServers->stopAll();
    return exitCode;
}

const vqdev::Registrar serveReg{"serve", "DIR [--port P]",
                                "serve an indexed folder's MCP tools over HTTP on its loopback port until interrupted "
                                "(--port 0: a free port, printed on standard output)",
                                serveVerb};

}  // namespace
}  // namespace verbs_server
