#pragma once
// A project server running for real: its own main loop on a thread of its own, listening on a
// free loopback port, with a request log and usage metrics of its own; and the clients the tests
// talk to it with: raw sockets (byte-exact framing) and curl.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state/MCPRequestLogger.h"
#include "core/state/MetricsStore.h"
#include "core/system/MainLoop.h"
#include "core/text/Uuid.h"
#include "server/MCPServerManager.h"

namespace servertest {

struct Reply {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
    std::string raw;
    bool complete = false;  // a whole reply was read before the server closed
};

// The compact error body {"error": message}.
std::string errorBody(const std::string& message);

// Splits a reply's bytes; `complete` false when they do not hold one whole reply.
Reply parseReply(const std::string& raw);

class LiveServer {
public:
    struct Setup {
        std::string projectPath;  // default: a fresh temporary folder's path is NOT made; give one
        std::shared_ptr<vq::SemanticMCPServer> search;
        std::shared_ptr<vq::SemanticProjectIndexer> indexer;
        std::shared_ptr<vq::LSPServerManager> lsp;
        vq::MCPServerManager::Options options;
        bool withProjectId = true;
        // Runs on the main thread after creation, before start: set callbacks, components.
        std::function<void(vq::MCPServerManager&)> configure;
    };

    explicit LiveServer(Setup setup);
    ~LiveServer();

    int port() const { return port_; }
    vq::MCPServerManager& server() { return *server_; }
    const vq::Uuid& projectId() const { return projectId_; }

    // Runs fn on the server's main thread and waits for it.
    template <class F>
    auto onMain(F&& fn) {
        return vq::invokeOnMain(loop_, std::forward<F>(fn)).get();
    }
    vq::MetricsStore& metrics() { return *metrics_; }
    vq::MCPRequestLogger& requestLog() { return *log_; }

private:
    vq::PlainMainLoop loop_;
    std::thread thread_;
    std::unique_ptr<vq::MetricsStore> metrics_;
    std::unique_ptr<vq::MCPRequestLogger> log_;
    std::shared_ptr<vq::MCPServerManager> server_;
    vq::Uuid projectId_ = vq::Uuid::random();
    int port_ = 0;
};

// Connects to 127.0.0.1:port; -1 on failure.
int connectTo(int port, bool ipv6 = false);
// Sends the bytes in pieces of `piece` bytes (each its own write, with a short pause between them
// so they arrive as separate reads), then reads until the server closes.
Reply sendRaw(int port, const std::string& bytes, std::size_t piece = 0, bool ipv6 = false);
// A whole request with Host and Content-Length.
std::string request(const std::string& method, const std::string& path, const std::optional<std::string>& body = {});
// POST with a JSON body (or GET without one) through the real socket.
Reply call(int port, const std::string& method, const std::string& path, const std::optional<std::string>& body = {});

// curl against the server: the reply with its status line and headers (curl -i).
Reply curl(int port, const std::string& method, const std::string& path, const std::optional<std::string>& body = {},
           const std::vector<std::string>& extraHeaders = {});

// Reads until the peer closes or `limit` passes; returns what came and whether it closed.
std::pair<std::string, bool> readUntilClosed(int fd, std::chrono::milliseconds limit);

}  // namespace servertest
