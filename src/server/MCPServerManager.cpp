#include "server/MCPServerManager.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "core/system/Log.h"
#include "core/state/MCPRequestLogger.h"
#include "core/system/MainLoop.h"
#include "core/state/MetricsStore.h"
#include "base/ThreadPool.h"
#include "net/HttpConnectionServer.h"
#include "net/LoopbackGuard.h"
#include "search/SearchFeedbackTracker.h"
#include "server/RouteScheduler.h"
#include "server/Router.h"
#include "server/ToolCatalogue.h"
#include "server/ToolRegistry.h"
#include "tools/ToolComponents.h"

namespace vq {
namespace {

void log(const std::string& message) { logLine("MCPServer", message); }

const char* boolText(bool b) { return b ? "true" : "false"; }

// Route handlers block on services (search, language servers, shell commands of up to 30 s), so
// they get a pool of their own, shared by every project server: a handler never waits on the
// pool that the services themselves use. Each server reaches it through its RouteScheduler, and
// takes at most half of it, so one busy project leaves workers for the others.
constexpr unsigned kRouteWorkers = 16;
constexpr std::size_t kRouteWorkersPerServer = kRouteWorkers / 2;

ThreadPool& routeWorkers() {
    static ThreadPool pool(kRouteWorkers);
    return pool;
}

std::string folderName(const std::string& path) {
    std::filesystem::path p(path);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

std::string toolNameOf(std::string path) {
    static const std::string prefix = "/tools/";
    for (std::size_t at; (at = path.find(prefix)) != std::string::npos;) path.erase(at, prefix.size());
    return path;
}

HttpReply framingFailureReply(net::FramingError error) {
    if (error == net::FramingError::invalidRequestLine) log("Invalid request line");
    const net::FramingRefusal refusal = net::framingRefusal(error);
    // Headers over the cap are answered 413 here, as this server always has.
    return errorReply(error == net::FramingError::headerTooLarge ? 413 : refusal.status, refusal.message);
}

void reportFileActivity(const std::string& toolName, const std::optional<std::string>& body,
                        const std::string& projectPath) {
    SearchFeedbackTracker::shared().recordToolCall(toolName, fileArgument(body), projectPath);
}

}  // namespace

std::shared_ptr<MCPServerManager> MCPServerManager::create(MainLoop& loop, std::string projectPath, int port,
                                                           std::shared_ptr<SemanticMCPServer> semanticServer,
                                                           std::shared_ptr<SemanticProjectIndexer> semanticIndexer,
                                                           std::shared_ptr<LSPServerManager> lspManager,
                                                           Options options) {
    std::shared_ptr<MCPServerManager> server(new MCPServerManager(loop, options));
    server->components_.projectPath = std::move(projectPath);
    server->components_.semanticServer = std::move(semanticServer);
    server->components_.semanticIndexer = std::move(semanticIndexer);
    server->components_.lspManager = std::move(lspManager);
    server->port_ = port;
    server->notify("port");
    server->configureTools();
    return server;
}

MCPServerManager::MCPServerManager(MainLoop& loop, Options options)
    : loop_(loop),
      loopLink_(std::make_shared<MainLoopLink>(loop)),
      options_(options),
      scheduler_(std::make_unique<RouteScheduler>(routeWorkers(), kRouteWorkersPerServer)) {}

void MCPServerManager::setMainLoopLink(std::shared_ptr<MainLoopLink> link) {
    if (link) loopLink_ = std::move(link);
}

MCPServerManager::~MCPServerManager() {
    if (listener_) listener_->stop();
}

void MCPServerManager::configureTools() {
    if (!options_.withToolComponents) return;
    ToolContext context;
    context.projectPath = components_.projectPath;
    context.indexer = components_.semanticIndexer;
    context.lspManager = components_.lspManager;
    // Every registered tool, so the configuration lists every tool served.
    context.listing = toolListing();
    components_.tools = std::make_shared<ToolComponents>(std::move(context));
}

void MCPServerManager::setDocumentIndexer(std::shared_ptr<DocumentIndexer> indexer) {
    components_.documentIndexer = std::move(indexer);
}

void MCPServerManager::setProjectManager(std::weak_ptr<ProjectStoresProvider> manager) {
    components_.projectManager = std::move(manager);
}

void MCPServerManager::setOnReindexRequest(std::function<void()> callback) {
    components_.onReindexRequest = std::move(callback);
}

void MCPServerManager::setOnUpdateExcludePatterns(decltype(ServerComponents::onUpdateExcludePatterns) callback) {
    components_.onUpdateExcludePatterns = std::move(callback);
}

void MCPServerManager::recordToolMetrics(std::int64_t characterCount, std::int64_t minimum) {
    if (!projectId_ || !metricsStore_) return;
    metricsStore_->record(tokensSavedFor(characterCount, minimum), *projectId_);
}

// Lifecycle ---------------------------------------------------------------------------------------

void MCPServerManager::start(StartDone done) {
    log(std::string("start() called, operationInProgress=") + boolText(operationInProgress_));
    if (operationInProgress_) {
        log("Waiting for pending operation to complete...");
        loop_.postAfter(std::chrono::milliseconds(100), [weak = weak_from_this(), done = std::move(done)]() mutable {
            if (auto self = weak.lock()) self->start(std::move(done));
        });
        return;
    }
    if (isRunning_) {
        log("Already running, skipping start");
        if (done) done(std::nullopt);
        return;
    }
    operationInProgress_ = true;
    const int port = port_;
    log("Starting server on port " + std::to_string(port) + "...");
    attemptStart(port, 1, std::move(done));
}

void MCPServerManager::attemptStart(int port, int attempt, StartDone done) {
    std::string error;
    if (startOnPort(port, error)) {
        // port_, not the port asked for: asked for 0, the server holds the one the system gave.
        log("Successfully started on port " + std::to_string(port_));
        if (analytics_)
            analytics_("mcp_server_started", nlohmann::json{{"port", port_}, {"project_path", folderName(projectPath())}});
        operationInProgress_ = false;
        if (done) done(std::nullopt);
        return;
    }
    if (attempt >= kStartAttempts) {
        log("All " + std::to_string(kStartAttempts) + " attempts failed for port " + std::to_string(port));
        operationInProgress_ = false;
        if (done) done(error);
        return;
    }
    const int pause = std::min(200 << (attempt - 1), 5000);
    log("Port " + std::to_string(port) + " busy (attempt " + std::to_string(attempt) + "/" +
        std::to_string(kStartAttempts) + "), retrying in " + std::to_string(pause) + "ms...");
    loop_.postAfter(std::chrono::milliseconds(pause),
                    [weak = weak_from_this(), port, attempt, done = std::move(done)]() mutable {
                        if (auto self = weak.lock()) self->attemptStart(port, attempt + 1, std::move(done));
                    });
}

bool MCPServerManager::startOnPort(int port, std::string& error) {
    net::ConnectionServerOptions o;
    o.requestDeadline = options_.requestDeadline;
    o.maxConnections = options_.maxConnections;
    // The network thread never touches the server's fields: it frames, then posts to the main thread.
    auto onRequest = [this](net::ConnectionId id, net::HttpRequest request) {
        log("Received request (" + std::to_string(request.byteCount) + " bytes): " + request.method + " " +
            request.target);
        loop_.post([weak = weak_from_this(), id, request = std::move(request)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            try {
                // A page in a browser could otherwise reach the agent's tools through this port.
                if (net::isCrossSiteRequest(request)) {
                    self->send(id, errorReply(403, replytext::kForbidden));
                    return;
                }
                self->routeRequest(id, request.method, request.target, std::move(request.body),
                                   std::chrono::steady_clock::now());
            } catch (const std::bad_alloc&) {
                self->sendOutOfMemory(id);
            }
        });
    };
    auto onFailure = [](net::FramingError e) { return frameReply(framingFailureReply(e)); };
    auto server = std::make_unique<net::HttpConnectionServer>(o, std::move(onRequest), std::move(onFailure));
    // Installed before the thread starts, so the callbacks above always find it.
    listener_ = std::move(server);
    if (!listener_->start(port, error)) {
        listener_.reset();
        isRunning_ = false;
        return false;
    }
    // Port 0 asks the system for a free port: the server then holds the one it got.
    port_ = listener_->port();
    isRunning_ = true;
    notify("isRunning");
    return true;
}

void MCPServerManager::stop(std::function<void()> done) {
    log(std::string("stop() called, operationInProgress=") + boolText(operationInProgress_) +
        ", listener=" + boolText(listener_ != nullptr));
    if (operationInProgress_) {
        log("Waiting for pending operation...");
        loop_.postAfter(std::chrono::milliseconds(50), [weak = weak_from_this(), done = std::move(done)]() mutable {
            if (auto self = weak.lock()) self->stop(std::move(done));
        });
        return;
    }
    if (!listener_) {
        log("No listener to stop");
        if (isRunning_) {
            isRunning_ = false;
            notify("isRunning");
        }
        if (done) done();
        return;
    }
    operationInProgress_ = true;
    log("Starting stop sequence for port " + std::to_string(port_));
    auto listener = std::move(listener_);
    isRunning_ = false;
    notify("isRunning");
    log("Cancelling listener...");
    log("Waiting for listener to cancel...");
    listener->stop();  // closes every connection and the listening sockets, joins the network thread
    log("Listener state: cancelled");
    log("Listener cancelled, waiting 1s for OS to release port...");
    loop_.postAfter(options_.stopPause, [weak = weak_from_this(), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        log("stop() complete");
        self->operationInProgress_ = false;
        if (done) done();
    });
}

// Routing -----------------------------------------------------------------------------------------

void MCPServerManager::routeRequest(std::uint64_t connection, const std::string& method, const std::string& path,
                                    std::optional<std::string> body, std::chrono::steady_clock::time_point started) {
    const std::string toolName = toolNameOf(path);
    const bool fileActivity = isFileActivityTool(toolName);
    const Route* route = matchRoute(method, path);
    if (!route) {
        if (fileActivity) reportFileActivity(toolName, body, projectPath());
        finishRequest(connection, method, path, errorReply(404, std::string(replytext::kNotFoundPrefix) + path),
                      std::nullopt, started);
        return;
    }
    if (route->kind == RouteKind::health) {
        finishRequest(connection, method, path, jsonReply(nlohmann::ordered_json{{"status", "ok"}}), std::nullopt,
                      started);
        return;
    }
    if (route->kind == RouteKind::catalogue) {
        finishRequest(connection, method, path, listTools(), std::nullopt, started);
        return;
    }
    scheduler_->submit(route->lane, [weak = weak_from_this(), components = components_, route, toolName,
                                     fileActivity, connection, method, path, body = std::move(body), started] {
        std::optional<RouteResult> result;
        try {
            // A search is judged by the calls after it: report this call before its own search runs.
            if (toolName == "search_codebase") reportFileActivity(toolName, body, components.projectPath);
            result = runRoute(*route, components, body);
        } catch (const std::bad_alloc&) {
            // Reading the body for the activity report ran out of memory: answered 503 below.
        }
        try {
            if (!result) result = RouteResult{outOfMemoryReply(), std::nullopt};
            // The reply goes back through the main loop of a server that still exists; the reference
            // travels with the task, so the server is only ever released on the main thread.
            if (auto self = weak.lock()) {
                const std::shared_ptr<MainLoopLink> link = self->loopLink_;
                link->post([self = std::move(self), connection, method, path, result = std::move(*result), started] {
                    try {
                        self->finishRequest(connection, method, path, result.reply, result.tokensSaved, started);
                    } catch (const std::bad_alloc&) {
                        self->sendOutOfMemory(connection);
                    }
                });
            }
            if (fileActivity && toolName != "search_codebase")
                reportFileActivity(toolName, body, components.projectPath);
        } catch (const std::bad_alloc&) {
            // Not even the refusal fits: the client's own time-out or the server's stop ends the connection.
        }
    });
}

void MCPServerManager::finishRequest(std::uint64_t connection, const std::string& method, const std::string& path,
                                     const HttpReply& reply, std::optional<std::int64_t> tokensSaved,
                                     std::chrono::steady_clock::time_point started) {
    send(connection, reply);
    if (tokensSaved && projectId_ && metricsStore_) metricsStore_->record(*tokensSaved, *projectId_);
    if (!projectId_ || !requestLogger_) return;
    if (path.rfind("/tools/", 0) == 0) {
        MCPLogEntry entry;
        entry.projectId = *projectId_;
        entry.projectName = folderName(projectPath());
        entry.toolName = path;
        entry.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        entry.success = true;
        entry.timestamp = std::chrono::system_clock::now();
        requestLogger_->log(std::move(entry));
    } else if (method == "GET" && path == "/tools") {
        requestLogger_->recordConnection(*projectId_);
    }
}

void MCPServerManager::send(std::uint64_t connection, const HttpReply& reply) {
    if (listener_) listener_->reply(connection, frameReply(reply));
}

void MCPServerManager::sendOutOfMemory(std::uint64_t connection) {
    try {
        send(connection, outOfMemoryReply());
    } catch (const std::bad_alloc&) {
        // Not even the refusal fits: the client's own time-out or the server's stop ends the connection.
    }
}

HttpReply MCPServerManager::listTools() const {
    CatalogueConditions c;
    c.searchService = components_.semanticServer != nullptr;
    c.projectManager = !components_.projectManager.expired();
    c.documentIndexer = components_.documentIndexer != nullptr;
    c.lspTools = components_.tools && components_.tools->lspTools();
    return jsonReply(toolCatalogue(c));
}

}  // namespace vq
