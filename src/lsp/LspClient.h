#pragma once
// LSPClient: one running language server for one project, spoken to with JSON-RPC over the
// child's standard input and output ("Content-Length" framing). Thread-safe; requests block the
// calling thread (never call them on the main thread) until the reply, an error or the time-out.
//
// The client owns its child: stop() shuts it down politely, close() and the destructor make sure
// it is gone and reaped.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lsp/LspConfiguration.h"
#include "lsp/LspError.h"
#include "lsp/LspProtocol.h"

namespace vq {

// Incremental reader of "header\r\n\r\nbody" frames. Bytes that cannot be a frame (a header
// without a usable Content-Length, a length that is negative or beyond the cap, a header that
// never ends) are dropped with a log line so that the stream never stalls behind them.
class LSPFrameReader {
public:
    static constexpr size_t kMaxMessageBytes = 64u * 1024 * 1024;
    static constexpr size_t kMaxHeaderBytes = 64u * 1024;

    void append(const char* data, size_t size);
    // The next complete body, or nothing when more bytes are needed.
    std::optional<std::string> next();
    size_t buffered() const { return buffer_.size(); }
    void clear() { buffer_.clear(); }

    // The Content-Length of a header block: nothing when absent or not a number.
    static std::optional<long long> parseContentLength(const std::string& header);

private:
    std::string buffer_;
};

class LSPClient : public std::enable_shared_from_this<LSPClient> {
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{30000};

    LSPClient(LSPServerConfiguration configuration, std::string projectPath);
    ~LSPClient();
    LSPClient(const LSPClient&) = delete;
    LSPClient& operator=(const LSPClient&) = delete;

    // Launches the server; does nothing when already connected. Throws LSPError.
    void start();
    // Orderly shutdown ("shutdown", "exit", SIGTERM) then close(); never throws.
    void stop();
    // Immediate teardown: pending requests fail with serverShutdown; the child is reaped.
    void close();

    bool isConnected() const;
    std::optional<LSPServerCapabilities> serverCapabilities() const;
    const std::string& projectPath() const { return projectPath_; }
    const LSPServerConfiguration& configuration() const { return configuration_; }
    // Process id of the running child (0 when none); for diagnostics and tests.
    pid_t pid() const;

    // One request; returns the reply's "result" (JSON null when the server sent null).
    // Throws LSPError (connectionLost, timeout, serverError, serverShutdown).
    Json sendRequest(const std::string& method, const std::optional<Json>& params);
    // Fire-and-forget; dropped when not connected.
    void sendNotification(const std::string& method, const std::optional<Json>& params);

    // The initialize handshake; keeps the server's capabilities. Throws LSPError or LSPDecodeError.
    LSPInitializeResult initialize();

    // URIs of this project: the root and one document given relative to the project.
    std::string rootUri() const;
    std::string documentUri(const std::string& relativePath) const;

    void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }

    // (executable path, arguments) the server would be launched with. Throws LSPError.
    std::pair<std::string, std::vector<std::string>> resolveLaunchCommand() const;

private:
    class Session;
    struct Outcome {
        std::optional<Json> result;
        std::optional<LSPError> error;
    };
    using Slot = std::promise<Outcome>;

    void onMessage(Session* session, const std::string& body);
    void onTermination(Session* session);
    void failAll(std::map<int64_t, std::shared_ptr<Slot>>& pending, const LSPError& error);

    const LSPServerConfiguration configuration_;
    const std::string projectPath_;
    std::atomic<std::chrono::milliseconds> requestTimeout_{kDefaultRequestTimeout};

    mutable std::mutex mutex_;
    std::unique_ptr<Session> session_;
    int64_t requestId_ = 0;
    std::map<int64_t, std::shared_ptr<Slot>> pending_;
    bool connected_ = false;
    std::optional<LSPServerCapabilities> capabilities_;
};

}  // namespace vq
