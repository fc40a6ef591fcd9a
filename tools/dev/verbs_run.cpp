// The headless application core: every registered project restored as at launch, branch watchers
// and the service-status refresh running, until SIGINT or SIGTERM; then a clean teardown. Standard
// output carries one JSON line per served project (name, path, port) once the restore is done.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "DevCloud.h"
#include "DevProject.h"
#include "DevVerb.h"
#include "base/Log.h"
#include "core/settings/AppSettings.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "embedding/LlamaServerManager.h"
#include "projects/ProjectManager.h"
#include "projects/ProjectMetadataStore.h"
#include "projects/ServiceStatus.h"
#include "search/SearchFeedbackTracker.h"
#include "server/MCPServerManager.h"

// Each verb file keeps its names in a namespace of its own: the files are compiled in batches.
namespace verbs_run {
namespace {

// Blocks SIGINT and SIGTERM in this thread and every thread started after it; when one arrives,
// runs `onInterrupt` on the main loop (once).
class Interrupts {
public:
    Interrupts(vq::MainLoop& loop, std::function<void()> onInterrupt) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this, &loop, onInterrupt = std::move(onInterrupt)] {
            int signal = 0;
            sigwait(&set_, &signal);
            if (signal != SIGUSR1) loop.post(onInterrupt);
        });
    }
    ~Interrupts() {
        pthread_kill(thread_.native_handle(), SIGUSR1);
        thread_.join();
    }

private:
    sigset_t set_{};
    std::thread thread_;
};

// In cloud storage mode, the account the other verbs sign in to; none when there is no way to sign
// in (the manager then serves from the local vector database and says so).
std::shared_ptr<vq::APIClient> restoredSession(const vq::AppSettings& settings) {
    try {
        return vqdev::storageModeClient(settings, false);
    } catch (const std::exception& e) {
        vq::logInfo("Run", std::string("No cloud session: ") + e.what());
    }
    return nullptr;
}

// Which port serves which project, for the agents a developer points at them: one JSON line per
// project whose server runs, on standard output.
void printServedProjects(const vq::AppState& state, const vq::ProjectManager& manager) {
    for (const auto& project : state.settings().projects) {
        const auto server = manager.serverManager(project.id);
        if (!server || !server->isRunning()) continue;
        std::cout << nlohmann::json{{"name", project.name}, {"path", project.path}, {"port", server->port()}}.dump()
                  << std::endl;
    }
}

int runVerb(const vqdev::Args& args) {
    vqdev::Options options;
    if (int rc = vqdev::parseOptions(args, {{"--status-interval", "milliseconds"}}, {}, options)) return rc;
    if (!options.positional.empty()) return vqdev::usageError("usage: run [--status-interval MS]");
    std::chrono::milliseconds statusInterval{30000};
    if (!options.valuesOf("--status-interval").empty()) {
        int ms = 0;
        if (!vqdev::parseInteger(options.valuesOf("--status-interval").back(), ms) || ms <= 0)
            return vqdev::usageError("--status-interval needs a positive number of milliseconds");
        statusInterval = std::chrono::milliseconds(ms);
    }

    vq::PlainMainLoop loop;
    std::shared_ptr<vq::ProjectManager> manager;
    bool stopping = false;
    Interrupts interrupts(loop, [&] {
        if (stopping) return;
        stopping = true;
        vq::logInfo("Run", "Stopping");
        if (!manager) {
            loop.quit();
            return;
        }
        manager->shutdown([&] { loop.quit(); });
    });

    vq::AppState state(loop);
    vq::LlamaServerManager& embeddingServer = vqdev::ensureEmbeddingServer(std::cerr);
    auto metadata = std::make_shared<vq::MetadataStore>();

    vq::ProjectManagerOptions o;
    o.loop = &loop;
    o.appState = &state;
    o.embeddingServer = &embeddingServer;
    o.metadataStore = metadata;
    o.apiClient = restoredSession(state.settings());
    o.serverOptions.feedback = &vq::SearchFeedbackTracker::shared();  // as the application wires it
    manager = vq::ProjectManager::create(o);

    // As the application's start-up: a first reading of the status, the restore, then the timer.
    vq::LiveServiceHealth health(embeddingServer, o.apiClient);
    vq::ServiceStatusRefresh status(loop, state, health);
    const auto started = std::chrono::steady_clock::now();
    status.refresh([&] {
        if (stopping) return;
        manager->restoreProjects([&] {
            printServedProjects(state, *manager);
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            vq::logInfo("Run", "Restored " + std::to_string(state.settings().projects.size()) + " projects (" +
                                   std::to_string(state.runningServerCount()) + " serving) in " +
                                   std::to_string(seconds) + "s");
            if (!stopping) status.startTimer(statusInterval);
        });
    });
    loop.run();
    manager.reset();
    // Tasks that still hold the manager's last references finish on the main thread.
    loop.runUntil([] { return false; }, std::chrono::milliseconds(100));
    vq::logInfo("Run", "Stopped");
    return 0;
}

const vqdev::Registrar runReg{"run", "[--status-interval MS]",
                              "the application core without windows: restore every registered project as at launch "
                              "(servers of enabled projects that were running; one JSON line per served project with "
                              "its name, path and port), then bring each project's index up to date one after another, "
                              "follow branch switches and file changes, refresh the service status; until "
                              "SIGINT or SIGTERM",
                              runVerb};

}  // namespace
}  // namespace verbs_run
