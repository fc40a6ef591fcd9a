#pragma once
// The local HTTP server of one registered project: it listens on the project's loopback port,
// answers one request per connection, routes each request to one tool of the project, and feeds
// the application's request log and usage metrics.
//
// Threads: the object lives on the main thread (MainLoop): construction, every setter and getter,
// start(), stop() and destruction happen there, and so do routing, replies, the request log and
// the metrics. The network thread only frames requests and writes replies; route handlers run on
// the route workers every project server shares (RouteScheduler.h sets which may run when) with a
// copy of the components, and hand their reply back to the main thread. Create it with create(): the asynchronous steps hold it weakly.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/system/Observable.h"
#include "core/text/Uuid.h"
#include "server/HttpReply.h"
#include "server/ServerComponents.h"

namespace vq {

class MainLoop;
class MainLoopLink;
class MCPRequestLogger;
class MetricsStore;
class RouteScheduler;
namespace net {
class HttpConnectionServer;
struct HttpRequest;
}  // namespace net

class MCPServerManager : public Observable, public std::enable_shared_from_this<MCPServerManager> {
public:
    static constexpr int kStartAttempts = 15;
    using Analytics = std::function<void(const std::string& event, const nlohmann::json& properties)>;
    // nullopt on success, else the last attempt's error text.
    using StartDone = std::function<void(const std::optional<std::string>& error)>;

    struct Options {
        std::chrono::milliseconds requestDeadline{30000};
        std::chrono::milliseconds stopPause{1000};  // after closing, before the port counts as free
        std::size_t maxConnections = 256;
        // False only for tests of a server whose tool components are missing.
        bool withToolComponents = true;
    };

    // The project's server, not yet listening. The tool components are created here (configureTools).
    static std::shared_ptr<MCPServerManager> create(MainLoop& loop, std::string projectPath, int port,
                                                    std::shared_ptr<SemanticMCPServer> semanticServer,
                                                    std::shared_ptr<SemanticProjectIndexer> semanticIndexer,
                                                    std::shared_ptr<LSPServerManager> lspManager, Options options);
    static std::shared_ptr<MCPServerManager> create(MainLoop& loop, std::string projectPath, int port,
                                                    std::shared_ptr<SemanticMCPServer> semanticServer,
                                                    std::shared_ptr<SemanticProjectIndexer> semanticIndexer,
                                                    std::shared_ptr<LSPServerManager> lspManager) {
        return create(loop, std::move(projectPath), port, std::move(semanticServer), std::move(semanticIndexer),
                      std::move(lspManager), Options{});
    }
    ~MCPServerManager();

    // Main thread, before start(). Route workers hand their replies to the main loop through this
    // link, so a worker still running a tool when the loop's owner goes (the application quitting
    // during a shell command) posts nothing. Without one the server posts to its loop.
    void setMainLoopLink(std::shared_ptr<MainLoopLink> link);

    // Listens on port() with up to 15 attempts (pauses 200, 400, 800, 1600, 3200, then 5000 ms);
    // `done` runs on the main thread once running or after the last failure.
    void start(StartDone done = {});
    // Stops listening, closes every connection, pauses so the port can be expected free; `done`
    // runs on the main thread at the end. Never fails.
    void stop(std::function<void()> done = {});

    bool isRunning() const { return isRunning_; }
    int port() const { return port_; }
    const std::string& projectPath() const { return components_.projectPath; }

    // Set by the project manager after creation.
    void setRequestLogger(MCPRequestLogger* logger) { requestLogger_ = logger; }
    void setMetricsStore(MetricsStore* store) { metricsStore_ = store; }
    void setProjectId(std::optional<Uuid> id) { projectId_ = id; }
    void setDocumentIndexer(std::shared_ptr<DocumentIndexer> indexer);
    void setProjectManager(std::weak_ptr<ProjectStoresProvider> manager);
    void setOnReindexRequest(std::function<void()> callback);
    void setOnUpdateExcludePatterns(decltype(ServerComponents::onUpdateExcludePatterns) callback);
    void setOnPortChanged(std::function<void(int)> callback) { onPortChanged_ = std::move(callback); }
    void setAnalytics(Analytics analytics) { analytics_ = std::move(analytics); }
    // For tests: a synonym dictionary of their own instead of the process-wide one.
    void setSynonymManager(SynonymManager* synonyms) { components_.synonyms = synonyms; }

    const ServerComponents& components() const { return components_; }

    // Estimated tokens saved for this project: max(characterCount / 2, minimum), when the server
    // has a project id and a metrics store.
    void recordToolMetrics(std::int64_t characterCount, std::int64_t minimum);

private:
    MCPServerManager(MainLoop& loop, Options options);
    void configureTools();

    void attemptStart(int port, int attempt, StartDone done);
    bool startOnPort(int port, std::string& error);

    // Main thread: one whole request from the network thread.
    void routeRequest(std::uint64_t connection, const std::string& method, const std::string& path,
                      std::optional<std::string> body, std::chrono::steady_clock::time_point started);
    void finishRequest(std::uint64_t connection, const std::string& method, const std::string& path,
                       const HttpReply& reply, std::optional<std::int64_t> tokensSaved,
                       std::chrono::steady_clock::time_point started);
    void send(std::uint64_t connection, const HttpReply& reply);
    // 503 for a request that ran out of memory on its way; never throws.
    void sendOutOfMemory(std::uint64_t connection);
    HttpReply listTools() const;

    MainLoop& loop_;
    std::shared_ptr<MainLoopLink> loopLink_;
    Options options_;
    bool isRunning_ = false;
    int port_ = 3333;
    bool operationInProgress_ = false;
    std::unique_ptr<net::HttpConnectionServer> listener_;
    std::unique_ptr<RouteScheduler> scheduler_;
    ServerComponents components_;
    MCPRequestLogger* requestLogger_ = nullptr;
    MetricsStore* metricsStore_ = nullptr;
    std::optional<Uuid> projectId_;
    std::function<void(int)> onPortChanged_;
    Analytics analytics_;
};

}  // namespace vq
