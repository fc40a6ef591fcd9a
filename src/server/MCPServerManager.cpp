#include "server/MCPServerManager.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>

#include "base/Log.h"
#include "base/ThreadPool.h"
#include "core/state/MCPRequestLogger.h"
#include "core/state/MetricsStore.h"
#include "core/system/MainLoop.h"
#include "core/system/ProjectPath.h"
#include "core/system/ThreadChecks.h"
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

constexpr std::string_view kComponent = "MCPServer";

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

// The message of an error reply ({"error": message}); its status when the body says none.
std::string errorMessageOf(const HttpReply& reply) {
    const auto body = nlohmann::json::parse(reply.body, nullptr, false);
    if (body.is_object())
        if (const auto it = body.find("error"); it != body.end() && it->is_string()) return it->get<std::string>();
    return "HTTP " + std::to_string(reply.status);
}

HttpReply framingFailureReply(net::FramingError error) {
    if (error == net::FramingError::invalidRequestLine) logWarning(kComponent, "Invalid request line");
    const net::FramingRefusal refusal = net::framingRefusal(error);
    // Headers over the cap are answered 413 here, as this server always has.
    return errorReply(error == net::FramingError::headerTooLarge ? 413 : refusal.status, refusal.message);
}

HttpReply toolList(const ServerComponents& components) {
    CatalogueConditions c;
    c.searchService = components.semanticServer != nullptr;
    c.projectManager = !components.projectManager.expired();
    c.documentIndexer = components.documentIndexer != nullptr;
    c.lspTools = components.tools && components.tools->lspTools();
    return jsonReply(toolCatalogue(c));
}

}  // namespace

struct MCPServerManager::FinishedCall {
    std::string method;
    std::string path;
    std::optional<std::int64_t> tokensSaved;
    double seconds = 0;  // from the whole request to its reply handed to the network thread
    std::chrono::system_clock::time_point at;
    int status = 200;                  // the reply's
    std::optional<std::string> error;  // an error reply's message
    bool countsInMetrics = false;      // a call of a tool the usage metrics count
};

// Everything a call needs, for the network thread and the route workers. The main thread
// publishes the components and the link here; the rest is set before the listener starts or, for
// the listener, cleared before it stops. The snapshot is never changed, only replaced, so a call
// keeps the components it started with.
struct MCPServerManager::CallPath : std::enable_shared_from_this<MCPServerManager::CallPath> {
    std::weak_ptr<MCPServerManager> owner;
    SearchFeedbackTracker* feedback = nullptr;

    std::shared_ptr<const ServerComponents> components() const {
        std::lock_guard lock(mutex);
        return components_;
    }
    std::shared_ptr<MainLoopLink> link() const {
        std::lock_guard lock(mutex);
        return link_;
    }
    void publish(std::shared_ptr<const ServerComponents> components, std::shared_ptr<MainLoopLink> link) {
        std::lock_guard lock(mutex);
        components_ = std::move(components);
        link_ = std::move(link);
    }
    void setListener(net::HttpConnectionServer* listener) {
        std::lock_guard lock(mutex);
        listener_ = listener;
    }

    // Any thread: the reply goes out unless the listener has stopped meanwhile.
    void send(net::ConnectionId connection, const HttpReply& reply) const {
        std::string bytes = frameReply(reply);
        std::lock_guard lock(mutex);
        if (listener_) listener_->reply(connection, std::move(bytes));
    }
    // 503 for a request that ran out of memory on its way; never throws.
    void sendOutOfMemory(net::ConnectionId connection) const noexcept {
        try {
            send(connection, outOfMemoryReply());
        } catch (const std::bad_alloc&) {
            // Not even the refusal fits: the client's own time-out or the server's stop ends the connection.
        }
    }
    // Any thread: hands the call's record to the main thread, then sends the reply. In that order, a
    // client that reads the metrics or the request log on the main thread after its reply arrives
    // finds its call there: the record is queued before the reply can be read.
    void finish(net::ConnectionId connection, FinishedCall call, const HttpReply& reply,
                std::chrono::steady_clock::time_point started) const {
        call.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        call.at = std::chrono::system_clock::now();
        call.status = reply.status;
        if (reply.status >= 400) call.error = errorMessageOf(reply);
        // The server is only ever locked, and so released, on the main thread.
        if (!owner.expired())
            link()->post([owner = owner, call = std::move(call)] {
                if (auto self = owner.lock()) self->recordCall(call);
            });
        send(connection, reply);
    }
    void reportFileActivity(const std::string& toolName, const std::optional<std::string>& body,
                            const std::string& projectPath) const {
        if (feedback) feedback->recordToolCall(toolName, fileArgument(body), projectPath);
    }

    // Network thread: one whole request.
    void dispatch(RouteScheduler& scheduler, net::ConnectionId connection, net::HttpRequest request) const;

private:
    mutable std::mutex mutex;
    std::shared_ptr<const ServerComponents> components_;
    std::shared_ptr<MainLoopLink> link_;
    net::HttpConnectionServer* listener_ = nullptr;
};

// The network thread answers what needs no worker (refusals, /health, the catalogue, unknown
// paths) and hands every tool call to the route workers, which answer it themselves.
void MCPServerManager::CallPath::dispatch(RouteScheduler& scheduler, net::ConnectionId connection,
                                          net::HttpRequest request) const {
    const auto started = std::chrono::steady_clock::now();
    // A page in a browser could otherwise reach the agent's tools through this port.
    if (net::isCrossSiteRequest(request)) {
        send(connection, errorReply(403, replytext::kForbidden));
        return;
    }
    FinishedCall call{
        std::move(request.method), std::move(request.target), std::nullopt, 0, {}, 200, std::nullopt, false};
    const std::string toolName = toolNameOf(call.path);
    const bool fileActivity = isFileActivityTool(toolName);
    const Route* route = matchRoute(call.method, call.path);
    call.countsInMetrics = route && route->tool && route->tool->countsInMetrics;
    std::shared_ptr<const ServerComponents> components = this->components();
    if (!route) {
        const HttpReply notFound = errorReply(404, std::string(replytext::kNotFoundPrefix) + call.path);
        finish(connection, std::move(call), notFound, started);
        // Reading the body is a worker's job, not the network thread's.
        if (fileActivity && feedback)
            scheduler.submit(
                {}, [self = shared_from_this(), toolName, body = std::move(request.body),
                     projectPath = components->projectPath] { self->reportFileActivity(toolName, body, projectPath); });
        return;
    }
    if (route->kind == RouteKind::health) {
        send(connection, jsonReply(nlohmann::ordered_json{{"status", "ok"}}));
        return;
    }
    if (route->kind == RouteKind::catalogue) {
        finish(connection, std::move(call), toolList(*components), started);
        return;
    }
    // Nor post a form or text/plain to a tool, which a page may do without an Origin (a navigation).
    // Only a route that reads its body judges it: without Content-Length the body is whatever came.
    if (route->takesBody && net::isNonJsonBody(request, request.body ? request.body->size() : 0)) {
        send(connection, errorReply(415, replytext::kNotJson));
        return;
    }
    const bool reportFirst = route->tool && route->tool->activityBeforeCall;
    scheduler.submit(route->lane, [self = shared_from_this(), components = std::move(components), route, toolName,
                                   fileActivity, reportFirst, connection, call = std::move(call),
                                   body = std::move(request.body), started](std::stop_token stop) mutable {
        std::optional<RouteResult> result;
        try {
            // A search is judged by the calls after it: report this call before its own search runs.
            if (reportFirst) self->reportFileActivity(toolName, body, components->projectPath);
            result = runRoute(*route, *components, body, std::move(stop));
        } catch (const std::bad_alloc&) {
            // Reading the body for the activity report ran out of memory: answered 503 below.
        }
        try {
            if (!result) result = RouteResult{outOfMemoryReply(), std::nullopt};
            call.tokensSaved = result->tokensSaved;
            self->finish(connection, std::move(call), result->reply, started);
            if (fileActivity && !reportFirst) self->reportFileActivity(toolName, body, components->projectPath);
        } catch (const std::bad_alloc&) {
            // Not even the refusal fits: the client's own time-out or the server's stop ends the
            // connection.
        }
    });
}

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
    server->callPath_->owner = server;
    server->publishComponents();
    return server;
}

MCPServerManager::MCPServerManager(MainLoop& loop, Options options)
    : loop_(loop),
      loopLink_(std::make_shared<MainLoopLink>(loop)),
      ownLink_(loopLink_),
      options_(options),
      scheduler_(std::make_unique<RouteScheduler>(routeWorkers(), kRouteWorkersPerServer)),
      callPath_(std::make_shared<CallPath>()) {
    callPath_->feedback = options_.feedback;
}

void MCPServerManager::setMainLoopLink(std::shared_ptr<MainLoopLink> link) {
    assertMainThread(loop_);
    if (!link) return;
    loopLink_ = std::move(link);
    publishComponents();
}

MCPServerManager::~MCPServerManager() {
    if (listener_) {
        callPath_->setListener(nullptr);
        listener_->stop();
    }
    scheduler_->stop();
    // Calls still running on the workers find no loop to post their record to once the server is
    // gone; a link given by the server's owner is closed by that owner.
    ownLink_->close();
}

void MCPServerManager::publishComponents() {
    assertMainThread(loop_);
    callPath_->publish(std::make_shared<const ServerComponents>(components_), loopLink_);
}

void MCPServerManager::configureTools() {
    if (!options_.withToolComponents) return;
    ToolContext context;
    context.projectPath = components_.projectPath;
    context.indexer = components_.semanticIndexer;
    context.lspManager = components_.lspManager;
    components_.tools = std::make_shared<ToolComponents>(std::move(context));
}

void MCPServerManager::setDocumentIndexer(std::shared_ptr<DocumentIndexer> indexer) {
    components_.documentIndexer = std::move(indexer);
    publishComponents();
}

void MCPServerManager::setProjectManager(std::weak_ptr<ProjectStoresProvider> manager) {
    components_.projectManager = std::move(manager);
    publishComponents();
}

void MCPServerManager::setOnReindexRequest(std::function<void()> callback) {
    components_.onReindexRequest = std::move(callback);
    publishComponents();
}

void MCPServerManager::setOnUpdateExcludePatterns(decltype(ServerComponents::onUpdateExcludePatterns) callback) {
    components_.onUpdateExcludePatterns = std::move(callback);
    publishComponents();
}

void MCPServerManager::setSynonymManager(SynonymManager* synonyms) {
    components_.synonyms = synonyms;
    publishComponents();
}

void MCPServerManager::recordToolMetrics(std::int64_t characterCount, std::int64_t minimum) {
    if (!projectId_ || !metricsStore_) return;
    metricsStore_->record(tokensSavedFor(characterCount, minimum), *projectId_);
}

// Lifecycle ---------------------------------------------------------------------------------------

void MCPServerManager::start(StartDone done) {
    assertMainThread(loop_);
    logDebug(kComponent, std::string("start() called, operationInProgress=") + boolText(operationInProgress_));
    if (operationInProgress_) {
        logDebug(kComponent, "Waiting for pending operation to complete...");
        loop_.postAfter(std::chrono::milliseconds(100), [weak = weak_from_this(), done = std::move(done)]() mutable {
            if (auto self = weak.lock()) self->start(std::move(done));
        });
        return;
    }
    if (isRunning_) {
        logDebug(kComponent, "Already running, skipping start");
        if (done) done(std::nullopt);
        return;
    }
    operationInProgress_ = true;
    const int port = port_;
    logInfo(kComponent, "Starting server on port " + std::to_string(port) + "...");
    attemptStart(port, 1, std::move(done));
}

void MCPServerManager::attemptStart(int port, int attempt, StartDone done) {
    std::string error;
    if (startOnPort(port, error)) {
        // port_, not the port asked for: asked for 0, the server holds the one the system gave.
        logInfo(kComponent, "Successfully started on port " + std::to_string(port_));
        if (analytics_)
            analytics_("mcp_server_started",
                       nlohmann::json{{"port", port_}, {"project_path", ProjectPath::folderName(projectPath())}});
        operationInProgress_ = false;
        if (done) done(std::nullopt);
        return;
    }
    if (attempt >= kStartAttempts) {
        logError(kComponent,
                 "All " + std::to_string(kStartAttempts) + " attempts failed for port " + std::to_string(port));
        operationInProgress_ = false;
        if (done) done(error);
        return;
    }
    const int pause = std::min(200 << (attempt - 1), 5000);
    logWarning(kComponent, "Port " + std::to_string(port) + " busy (attempt " + std::to_string(attempt) + "/" +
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
    // The network thread never touches the server's fields: it reaches only the call path, which
    // the server outlives until the listener has stopped, and the scheduler, which it owns likewise.
    auto onRequest = [call = callPath_, scheduler = scheduler_.get()](net::ConnectionId id, net::HttpRequest request) {
        logDebug(kComponent, "Received request (" + std::to_string(request.byteCount) + " bytes): " + request.method +
                                 " " + request.target);
        try {
            call->dispatch(*scheduler, id, std::move(request));
        } catch (const std::bad_alloc&) {
            call->sendOutOfMemory(id);
        }
    };
    auto onFailure = [](net::FramingError e) { return frameReply(framingFailureReply(e)); };
    auto server = std::make_unique<net::HttpConnectionServer>(o, std::move(onRequest), std::move(onFailure));
    // Installed before the thread starts, so the callbacks above always find it.
    listener_ = std::move(server);
    callPath_->setListener(listener_.get());
    if (!listener_->start(port, error)) {
        callPath_->setListener(nullptr);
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
    assertMainThread(loop_);
    logDebug(kComponent, std::string("stop() called, operationInProgress=") + boolText(operationInProgress_) +
                             ", listener=" + boolText(listener_ != nullptr));
    if (operationInProgress_) {
        logDebug(kComponent, "Waiting for pending operation...");
        loop_.postAfter(std::chrono::milliseconds(50), [weak = weak_from_this(), done = std::move(done)]() mutable {
            if (auto self = weak.lock()) self->stop(std::move(done));
        });
        return;
    }
    if (!listener_) {
        logDebug(kComponent, "No listener to stop");
        if (isRunning_) {
            isRunning_ = false;
            notify("isRunning");
        }
        if (done) done();
        return;
    }
    operationInProgress_ = true;
    logDebug(kComponent, "Starting stop sequence for port " + std::to_string(port_));
    auto listener = std::move(listener_);
    isRunning_ = false;
    notify("isRunning");
    logDebug(kComponent, "Cancelling listener...");
    logDebug(kComponent, "Waiting for listener to cancel...");
    callPath_->setListener(nullptr);  // replies of calls still running are dropped from here on
    listener->stop();                 // closes every connection and the listening sockets, joins the network thread
    // The calls of this run end with it: waiting ones are dropped, running ones asked to stop. A
    // later start gets a scheduler of its own.
    scheduler_->stop();
    scheduler_ = std::make_unique<RouteScheduler>(routeWorkers(), kRouteWorkersPerServer);
    logDebug(kComponent, "Listener state: cancelled");
    logDebug(kComponent, "Listener cancelled, waiting 1s for OS to release port...");
    loop_.postAfter(options_.stopPause, [weak = weak_from_this(), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        logDebug(kComponent, "stop() complete");
        self->operationInProgress_ = false;
        if (done) done();
    });
}

// Request log and metrics ---------------------------------------------------------------------------

// Every tool call goes to the request log, here; the usage metrics count only the calls of the
// tools that hand code to the agent (ToolRegistration::countsInMetrics), so the "calls" figures
// count fewer calls than the activity list. A call answered with an error is logged as failed and,
// like a search that found nothing, is counted as a call that saved the agent nothing.
void MCPServerManager::recordCall(const FinishedCall& call) {
    assertMainThread(loop_);
    if (!projectId_) return;
    if (call.path.rfind("/tools/", 0) == 0) {
        const bool failed = call.status >= 400;
        if (metricsStore_ && call.countsInMetrics)
            metricsStore_->record(failed ? 0 : call.tokensSaved.value_or(0), *projectId_);
        if (!requestLogger_) return;
        MCPLogEntry entry;
        entry.projectId = *projectId_;
        entry.projectName = ProjectPath::folderName(projectPath());
        entry.toolName = call.path;
        entry.duration = call.seconds;
        entry.success = !failed;
        if (failed) entry.errorMessage = call.error;
        entry.timestamp = call.at;
        requestLogger_->log(std::move(entry));
    } else if (requestLogger_ && call.method == "GET" && call.path == "/tools") {
        requestLogger_->recordConnection(*projectId_);
    }
}

}  // namespace vq
