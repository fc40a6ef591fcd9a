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
//
// A server that other machines reach (through a proxy) turns `localOnly` off, judges each head
// before its body is read (`checkHead`: sign-in, rate limits, a cap per route) and bounds the
// bodies of all requests together.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/HttpRequestAssembler.h"

namespace vqhttp {

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<vq::net::HttpHeader> headers = {};  // more header lines (Retry-After, Location, ...)
};

// One request as a server's handler sees it: the head as sent, the body once it is whole, and the
// address of the peer that connected ("127.0.0.1", "::1").
struct HttpRequestIn {
    std::string method;
    std::string target;
    std::vector<vq::net::HttpHeader> headers;
    std::string body;
    std::string peer;

    // The first header with this name (ASCII case ignored); none without one.
    const std::string* header(std::string_view name) const;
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
    // A server for this machine only refuses a Host that is not a loopback name and any Origin,
    // and takes JSON bodies only. A server other machines reach turns this off.
    bool localOnly = true;
    // Runs on the loop thread once a head is in, before any byte of its body is kept: an answer
    // refuses the request (its body is read and dropped), otherwise it may lower `bodyLimit` for
    // this request. It holds up every connection while it runs, so it must be quick.
    std::function<std::optional<HttpAnswer>(const HttpRequestIn& head, size_t& bodyLimit)> checkHead;
    // The announced bodies of all requests being read or answered, together: a request whose body
    // does not fit is answered 503 before its body is read.
    size_t maxBodyBytesInFlight = std::numeric_limits<size_t>::max();
};

class HttpServer {
public:
    using Handler = std::function<HttpAnswer(const std::string& method, const std::string& target, const std::string& body)>;
    // Handlers that need the headers or the peer; the request is theirs to take apart.
    using RequestHandler = std::function<HttpAnswer(HttpRequestIn& request)>;

    HttpServer(Handler handler, ServerOptions options);
    HttpServer(RequestHandler handler, ServerOptions options);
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
    RequestHandler handler_;
    ServerOptions options_;
    std::string boundHost_;
    int listenFd_ = -1;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> inFlight_{0};
    std::atomic<size_t> bodyBytesInFlight_{0};  // reserved by the loop thread, released by either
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
    void refuseWith(Conn& c, const HttpAnswer& answer);
    bool admitBody(Conn& c, size_t announced);
    void releaseBody(Conn& c);
    void dispatch(Conn& c);
    void answer(Conn* c);
    void takeBackReturned();
    void checkDeadlines();
    bool evictIdlest();
    void closeConn(int fd);
    void wake();
};

}  // namespace vqhttp
