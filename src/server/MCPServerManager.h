#pragma once
// The local HTTP server of one registered project: it listens on the project's loopback port,
// answers one request per connection, routes each request to one tool of the project, and feeds
// the application's request log and usage metrics.
//
// Threads: the object lives on the main thread (MainLoop): construction, every setter and getter,
// start(), stop() and destruction happen there, and so do the request log and the metrics. A call
// never waits for the main thread: the network thread frames the request, refuses cross-site ones
// and answers /health, /tools and unknown paths itself; every tool call goes from there straight to
// the route workers every project server shares (RouteScheduler.h sets which may run when), which
// answer it. Both read the project's components from a snapshot the main thread publishes whenever
// a setter changes them. Only the finished call's record is posted to the main thread, for the
// request log and the metrics. Create it with create(): the asynchronous steps hold it weakly.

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
class SearchFeedbackTracker;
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
        // Told which files the agent opens after a search (it must outlive the server and be the one
        // the project's search service records its searches in); null: calls are not reported.
        SearchFeedbackTracker* feedback = nullptr;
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

    // Main thread, before start(). Finished calls reach the request log on the main loop through
    // this link, so a worker still running a tool when the loop's owner goes (the application
    // quitting during a shell command) posts nothing. Without one the server posts to its loop.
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
    void setSynonymManager(SynonymManager* synonyms);

    const ServerComponents& components() const { return components_; }

    // Estimated tokens saved for this project: max(characterCount / 2, minimum), when the server
    // has a project id and a metrics store.
    void recordToolMetrics(std::int64_t characterCount, std::int64_t minimum);

private:
    // What the network thread and the route workers use for every call (MCPServerManager.cpp).
    struct CallPath;
    // A call's outcome, for the request log and the metrics on the main thread.
    struct FinishedCall;

    MCPServerManager(MainLoop& loop, Options options);
    void configureTools();
    // Main thread: hands the current components to the call path; after every change to them.
    void publishComponents();

    void attemptStart(int port, int attempt, StartDone done);
    bool startOnPort(int port, std::string& error);

    // Main thread: a call that has been answered.
    void recordCall(const FinishedCall& call);

    MainLoop& loop_;
    std::shared_ptr<MainLoopLink> loopLink_;
    std::shared_ptr<MainLoopLink> ownLink_;  // the link made here, closed with the server
    Options options_;
    bool isRunning_ = false;
    int port_ = 3333;
    bool operationInProgress_ = false;
    std::unique_ptr<net::HttpConnectionServer> listener_;
    std::unique_ptr<RouteScheduler> scheduler_;
    std::shared_ptr<CallPath> callPath_;
    ServerComponents components_;
    MCPRequestLogger* requestLogger_ = nullptr;
    MetricsStore* metricsStore_ = nullptr;
    std::optional<Uuid> projectId_;
    std::function<void(int)> onPortChanged_;
    Analytics analytics_;
};

}  // namespace vq
