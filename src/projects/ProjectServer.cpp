#include "projects/ProjectServer.h"

#include <chrono>
#include <future>

#include "core/state/AppState.h"
#include "projects/ProjectEntry.h"

namespace vq {

namespace {

// The server's reindex request, on its route worker: a full run on the main loop, waited for
// there; its failure goes back to the agent as the request's error.
std::function<void()> reindexRequest(const MainThreadCalls& calls, const ProjectServerHooks& hooks) {
    return [calls, hooks] {
        // The manager's calls are abandoned once it has gone: the request then does nothing.
        if (calls.abandoned()) return;
        auto finished = calls.handoff<IndexingResult>();
        const bool posted = calls.link()->post([hooks, finished] {
            hooks.reindex([finished](const IndexingResult& result) { finished->deliver(result); });
        });
        if (!posted) return;
        const IndexingResult result = calls.wait(finished);
        if (result.error) throw *result.error;
    };
}

}  // namespace

std::shared_ptr<MCPServerManager> makeProjectServer(const ProjectServerRequest& request) {
    const ProjectServices& services = request.entry->services;
    auto server = MCPServerManager::create(*request.loop, request.projectPath, request.port, services.search,
                                           services.indexer, services.languageServers, request.options);
    server->setMainLoopLink(request.calls.link());
    server->setRequestLogger(&request.appState->mcpRequestLogger());
    server->setMetricsStore(&request.appState->metricsStore());
    server->setProjectId(request.projectId);
    server->setDocumentIndexer(services.documents);
    server->setProjectManager(request.stores);
    if (request.analytics) server->setAnalytics(request.analytics);
    const MainThreadCalls calls = request.calls;
    const ProjectServerHooks hooks = request.hooks;
    server->setOnReindexRequest(reindexRequest(calls, hooks));
    server->setOnUpdateExcludePatterns(
        [calls, hooks](const std::string& action,
                       const std::vector<std::string>& patterns) -> std::vector<std::string> {
            if (calls.abandoned()) return {};
            // The answer waits until the file holds the change (bounded: a manager that goes
            // meanwhile never says), so the agent's next "list", which reads the file, sees it.
            auto written = std::make_shared<std::promise<void>>();
            std::future<void> onDisk = written->get_future();
            auto updated = calls.call([hooks, action, patterns, written] {
                return hooks.updateExcludePatterns(action, patterns, [written] { written->set_value(); });
            });
            onDisk.wait_for(std::chrono::seconds(10));
            return updated;
        });
    server->setOnPortChanged(
        [link = calls.link(), hooks](int port) { link->post([hooks, port] { hooks.portChanged(port); }); });
    return server;
}

void stopProjectServer(const std::shared_ptr<MCPServerManager>& server, std::function<void(bool wasRunning)> stopped) {
    if (!server || !server->isRunning()) {
        if (stopped) stopped(false);
        return;
    }
    // The stop finishes on the main loop; the server stays until it has.
    server->stop([server, stopped = std::move(stopped)] {
        if (stopped) stopped(true);
    });
}

void restartProjectServer(const std::shared_ptr<MCPServerManager>& server,
                          std::function<void(const std::optional<std::string>& error)> started) {
    stopProjectServer(server, [server, started = std::move(started)](bool) {
        server->start([started](const std::optional<std::string>& error) {
            if (started) started(error);
        });
    });
}

}  // namespace vq
