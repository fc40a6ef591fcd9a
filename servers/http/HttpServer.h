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
// The connections are vq_net's connection layer (ConnectionLoop) on the thread that calls run():
// each request has a whole deadline (its headers within `headerTimeout`, its body at
// `minBodyBytesPerSecond` after that), a body is kept only as its bytes arrive, never allocated from
// the announced length, and a flood of idle connections costs a descriptor and a buffer each; when
// the table is full the longest-idle one is dropped for the newcomer. A complete request is
// answered by a bounded pool of workers (`workers` threads, at most `maxQueuedRequests` requests
// waiting or being answered), so a slow answer never holds up reading the others; a request that
// finds the pool full is answered 503 with Retry-After at once. A handler whose work waits for a
// scarcer resource of its own takes the answer to give it later from its own threads
// (HttpRequestIn::answerLater), so the wait holds no worker. The loop writes the answers, so a
// client that reads slowly holds no worker. Running out of memory for one connection (reading,
// framing, handling or answering it) answers that connection 503, never ends the process.
//
// A server that other machines reach (through a proxy) turns `localOnly` off, judges each head
// before its body is read (`checkHead`: sign-in, rate limits, a cap per route) and bounds the
// bodies of all requests together and the share of them one client address or one account may
// hold, so bodies that trickle in from one sender never take what everyone receives at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ThreadPool.h"
#include "net/ConnectionLoop.h"
#include "net/HttpRequestAssembler.h"

namespace vqhttp {

// The reason phrase of a status, for the status line and for error bodies that name it.
const char* reasonPhrase(int status);

struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<vq::net::HttpHeader> headers = {};  // more header lines (Retry-After, Location, ...)
};

class HttpServer;

// The answer to a request that a handler gives later, from another thread: for work that waits for
// a scarcer resource of its own (password hashing), so that the wait holds no worker of the
// listener. Move-only; send() once, from any thread. Dropped unsent, it answers 503, so no client is
// left waiting. The server must outlive it: whatever keeps one (a queue of its own) goes first.
class LaterAnswer {
public:
    LaterAnswer() = default;
    LaterAnswer(LaterAnswer&& other) noexcept { *this = std::move(other); }
    LaterAnswer& operator=(LaterAnswer&& other) noexcept;
    ~LaterAnswer();
    void send(HttpAnswer answer);
    // Whether it still has an answer to send.
    explicit operator bool() const { return server_ != nullptr; }

private:
    friend class HttpServer;
    void abandon() noexcept;  // answers 503 when still unsent

    HttpServer* server_ = nullptr;
    vq::net::ConnectionId id_{};
    bool headOnly_ = false, keepAlive_ = false;
    std::shared_ptr<void> reservation_;  // the request's share of the bodies in flight
};

// Shown a request's body while it arrives, for work that can start before the last byte is in (a
// large upload read in slices). Made by the judgement of the head (HeadAllowance::watcher); called
// on the loop thread, so it must be quick (hand the work on); an exception drops it. The handler
// then finds it in HttpRequestIn::watcher, after its last call.
class BodyWatcher {
public:
    virtual ~BodyWatcher() = default;
    // The body's bytes received so far: the same bytes again at the front, and more. The view
    // lasts for the call only; the whole body comes in the request.
    virtual void arrived(std::string_view soFar) = 0;
};

// One request as a server's handler sees it: the head as sent, the body once it is whole, and the
// address of the peer that connected ("127.0.0.1", "::1").
struct HttpRequestIn {
    std::string method;
    std::string target;
    std::vector<vq::net::HttpHeader> headers;
    std::string body;
    std::string peer;
    LaterAnswer* pending = nullptr;             // set by the server while its handler runs
    std::shared_ptr<BodyWatcher> watcher = {};  // the one the head's judgement set, if any

    // The first header with this name (ASCII case ignored); none without one.
    const std::string* header(std::string_view name) const;
    // Takes the answer out of the handler's hands (in the handler only): what the handler returns
    // is then dropped, and the request is answered when the LaterAnswer is sent. It stays counted
    // among the requests being answered (maxQueuedRequests, waitIdle) until then.
    LaterAnswer answerLater();
};

// What a server's judgement of a head (ServerOptions::checkHead) may say of the request besides
// refusing it.
struct HeadAllowance {
    size_t bodyLimit;                           // the largest body taken; may only be lowered
    std::string client;                         // the address the body counts against; the peer's unless told otherwise
    std::string account;                        // the account it counts against as well; empty: none known
    std::shared_ptr<BodyWatcher> watcher = {};  // shown the body as it arrives; none: not watched
};

struct ServerOptions {
    size_t maxBodyBytes = 32u * 1024 * 1024;
    // A test overrides it through the environment (base/TestEnvironment.h).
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
    // refuses the request (its body is read and dropped), otherwise it may lower the body limit
    // for this request and name who its body counts against. It holds up every connection while
    // it runs, so it must be quick.
    std::function<std::optional<HttpAnswer>(const HttpRequestIn& head, HeadAllowance& allowance)> checkHead;
    // The announced bodies of all requests being read or answered, together: a request whose body
    // does not fit is answered 503 before its body is read.
    size_t maxBodyBytesInFlight = std::numeric_limits<size_t>::max();
    // The most of them the requests of one client address, and of one account, may hold together;
    // past its share a request is answered 503 as well, while the others still find room.
    size_t maxBodyBytesPerClient = std::numeric_limits<size_t>::max();
    size_t maxBodyBytesPerAccount = std::numeric_limits<size_t>::max();
    // The workers that run the handler; zero: twice the cores, between 8 and 64.
    unsigned workers = 0;
    // Requests waiting for a worker or being answered, together; one more is answered 503.
    size_t maxQueuedRequests = 512;
};

// Thread rules: bind() and run() from one thread; stop(), running() and waitIdle() from any. The
// handler runs on the pool's workers, several at once; checkHead and errorAnswer on run()'s thread.
class HttpServer {
public:
    using Handler =
        std::function<HttpAnswer(const std::string& method, const std::string& target, const std::string& body)>;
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
    // The port bound (the one the system chose for port 0); 0 before bind().
    int port() const { return port_; }
    // Serves until stop() is called; call from one thread.
    void run();
    // Any thread, also a signal-waiting one.
    void stop();
    // True once run() has entered its loop (any thread).
    bool running() const { return loop_->running(); }
    // After run() returns (any thread): waits up to `timeout` for the workers still answering (run()
    // itself waits a while for answers to be written before it returns).
    bool waitIdle(std::chrono::milliseconds timeout);

    // Exposed for tests of the header rules: the verdict on one request's Host value.
    static bool isLoopbackHost(const std::string& hostHeader, const std::string& boundHost);

private:
    friend class LaterAnswer;
    class Reservation;
    RequestHandler handler_;
    ServerOptions options_;
    std::string boundHost_;
    int listenFd_ = -1;
    int port_ = 0;
    std::string loopError_;  // why the connection loop could not be made; bind() reports it
    // The bodies in flight, in all and by holder: reserved by the loop thread, released by either.
    std::mutex sharesMutex_;
    size_t bodyBytesInFlight_ = 0;
    std::unordered_map<std::string, size_t> heldByClient_, heldByAccount_;  // entries only while held
    std::atomic<size_t> inFlight_{0};                                       // requests queued for or on a worker
    // Loop thread only: the body share of each request whose body is being read, and its watcher.
    std::unordered_map<vq::net::ConnectionId, std::shared_ptr<Reservation>> reserved_;
    std::unordered_map<vq::net::ConnectionId, std::shared_ptr<BodyWatcher>> watched_;
    std::unique_ptr<vq::net::ConnectionLoop> loop_;
    // Declared last, so it goes first: its running tasks still reply through loop_.
    std::unique_ptr<vq::ThreadPool> workers_;

    // A body's share of the bodies in flight; none when it does not fit its holders' or the whole.
    std::shared_ptr<Reservation> reserve(size_t bytes, const HeadAllowance& holder);
    vq::net::HeadVerdict judgeHead(vq::net::ConnectionId id, const vq::net::HttpRequest& head,
                                   std::optional<long long> announced, const std::string& peer);
    void take(vq::net::ConnectionId id, vq::net::HttpRequest request, const std::string& peer);
    HttpAnswer answer(HttpRequestIn& request);
    // Sends a request's answer (none: the fixed one for no memory) and counts the request out.
    void deliver(LaterAnswer& to, const HttpAnswer* answer) noexcept;
    std::string render(const HttpAnswer& answer, bool headOnly, bool close) const;
    std::string refusal(int status, const std::string& message) const;
};

}  // namespace vqhttp
