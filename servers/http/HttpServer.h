#pragma once
// The HTTP/1.1 listener of our local servers. They answer only this machine, so every request is
// checked the way a page in a browser could abuse it: a Host that is not a loopback name (DNS
// rebinding) and any Origin (a cross-site request) get 403, a body that is not JSON gets 415.
//
// Requests are framed by the same assembler as the project server's (vq_net), under the same strict
// rules (one Content-Length, no Transfer-Encoding beside it, no folded or malformed header lines),
// and the Host rule is its loopback guard, widened to the address given with --host; this server
// adds keep-alive and JSON-only bodies.
//
// One event-loop thread accepts connections and reads requests without blocking: each request has
// a whole deadline (its headers within `headerTimeout`, its body at `minBodyRate` after that), a
// body is kept only as its bytes arrive, never allocated from the announced length, and a flood of
// idle connections costs a descriptor and a buffer each; when the table is full the longest-idle
// one is dropped for the newcomer. A complete request is answered on a thread of its own, so a slow
// answer never holds up reading the others. Running out of memory for one connection (reading,
// framing, handling or answering it) answers that connection 503, never ends the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vq::net {
enum class FramingError;
}

namespace vqhttp {

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

struct ServerOptions {
    size_t maxBodyBytes = 32u * 1024 * 1024;
    // The environment variable VQ_SERVER_REQUEST_TIMEOUT_MS (a test setting) overrides it.
    std::chrono::milliseconds headerTimeout{10'000};
    // After the headers: the body must keep arriving at this rate, past a grace of headerTimeout.
    size_t minBodyBytesPerSecond = 32 * 1024;
    size_t maxConnections = 4096;
    // Writes an error answer in the server's own shape (Qdrant's, llama-server's).
    std::function<HttpAnswer(int status, const std::string& message)> errorAnswer;
};

class HttpServer {
public:
    using Handler = std::function<HttpAnswer(const std::string& method, const std::string& target, const std::string& body)>;

    HttpServer(Handler handler, ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens (without SO_REUSEPORT, so a second server on the port fails here);
    // answers false with the reason in `error` ("port in use" when another program holds it).
    // Call once, before run().
    bool bind(const std::string& host, int port, std::string& error);
    // Serves until stop() is called; call from one thread.
    void run();
    // Any thread, also a signal-waiting one.
    void stop();
    // True once run() has entered its loop (any thread).
    bool running() const { return running_.load(); }
    // After run() returns (any thread): waits up to `timeout` for requests being answered to finish.
    bool waitIdle(std::chrono::milliseconds timeout);

    // Exposed for tests of the header rules: the verdict on one request's Host value.
    static bool isLoopbackHost(const std::string& hostHeader, const std::string& boundHost);

private:
    struct Conn;
    Handler handler_;
    ServerOptions options_;
    std::string boundHost_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> inFlight_{0};
    // Loop thread only.
    std::unordered_map<int, std::unique_ptr<Conn>> conns_;
    // Connections handed back by answering threads, linked through Conn::nextReturned so that
    // handing back never allocates; guarded by returnedMu_.
    std::mutex returnedMu_;
    Conn* returned_ = nullptr;

    void acceptAll();
    // Reads (or, with read false, frames what is buffered) on one connection; running out of memory
    // there refuses that connection with 503 and leaves the others alone.
    void serve(int fd, bool read = true);
    void onReadable(Conn& c);
    void process(Conn& c);
    bool checkHead(Conn& c);
    void refuseFraming(Conn& c, vq::net::FramingError error);
    void refuse(Conn& c, int status, const std::string& message);
    void dispatch(Conn& c);
    void answer(Conn* c);
    void takeBackReturned();
    void checkDeadlines();
    bool evictIdlest();
    void closeConn(int fd);
    void wake();
};

}  // namespace vqhttp
