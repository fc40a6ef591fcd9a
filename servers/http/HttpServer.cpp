#include "HttpServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/TestEnvironment.h"
#include "net/HttpRequestAssembler.h"
#include "net/LoopbackGuard.h"

namespace vqhttp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kDrainTime = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
// The answer when there is no memory to make one.
constexpr std::string_view kOutOfMemoryAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// After stop(): answers being made or written may finish within this.
constexpr auto kStopGrace = std::chrono::seconds(10);

std::string renderHead(const HttpAnswer& a, size_t bodySize, bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reasonPhrase(a.status) + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    for (const auto& h : a.headers) head += h.name + ": " + h.value + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

}  // namespace

const char* reasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return status < 500 ? "Client Error" : "Server Error";
    }
}

const std::string* HttpRequestIn::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() && std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return &h.value;
    }
    return nullptr;
}

LaterAnswer HttpRequestIn::answerLater() {
    LaterAnswer later;
    if (pending) later = std::move(*pending);
    pending = nullptr;  // it lives on the worker's stack; a request moved elsewhere must not keep it
    return later;
}

LaterAnswer& LaterAnswer::operator=(LaterAnswer&& other) noexcept {
    if (this == &other) return *this;
    abandon();
    server_ = std::exchange(other.server_, nullptr);
    id_ = other.id_;
    headOnly_ = other.headOnly_;
    keepAlive_ = other.keepAlive_;
    reservation_ = std::move(other.reservation_);
    return *this;
}

LaterAnswer::~LaterAnswer() { abandon(); }

void LaterAnswer::abandon() noexcept {
    if (!server_) return;
    try {
        HttpAnswer busy = server_->options_.errorAnswer(503, "the answer could not be finished; try again shortly");
        busy.headers.push_back({"Retry-After", "1"});
        server_->deliver(*this, &busy);
    } catch (...) {
        server_->deliver(*this, nullptr);
    }
}

void LaterAnswer::send(HttpAnswer answer) {
    if (server_) server_->deliver(*this, &answer);
}

// What a request holds of the bodies in flight, from its head until its answer is made (or its
// connection is gone); given back when the last holder lets go, on whichever thread that is.
class HttpServer::Reservation {
public:
    Reservation(HttpServer& server, size_t bytes, std::string client, std::string account)
        : server_(server), bytes_(bytes), client_(std::move(client)), account_(std::move(account)) {}
    ~Reservation() {
        std::lock_guard lock(server_.sharesMutex_);
        server_.bodyBytesInFlight_ -= bytes_;
        release(server_.heldByClient_, client_);
        if (!account_.empty()) release(server_.heldByAccount_, account_);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    void release(std::unordered_map<std::string, size_t>& held, const std::string& holder) const noexcept {
        if (auto it = held.find(holder); it != held.end() && (it->second -= bytes_) == 0) held.erase(it);
    }
    HttpServer& server_;
    size_t bytes_;
    std::string client_, account_;
};

std::shared_ptr<HttpServer::Reservation> HttpServer::reserve(size_t bytes, const HeadAllowance& holder) {
    auto fits = [bytes](size_t held, size_t cap) { return bytes <= cap - std::min(cap, held); };
    auto heldBy = [](const std::unordered_map<std::string, size_t>& held, const std::string& key) {
        const auto it = held.find(key);
        return it == held.end() ? size_t{0} : it->second;
    };
    std::lock_guard lock(sharesMutex_);
    if (!fits(bodyBytesInFlight_, options_.maxBodyBytesInFlight) ||
        !fits(heldBy(heldByClient_, holder.client), options_.maxBodyBytesPerClient) ||
        (!holder.account.empty() && !fits(heldBy(heldByAccount_, holder.account), options_.maxBodyBytesPerAccount)))
        return nullptr;
    // Everything that allocates comes before the sums move, so a failed allocation leaves them right.
    size_t& byClient = heldByClient_[holder.client];
    size_t* byAccount = holder.account.empty() ? nullptr : &heldByAccount_[holder.account];
    auto made = std::make_shared<Reservation>(*this, bytes, holder.client, holder.account);
    byClient += bytes;
    if (byAccount) *byAccount += bytes;
    bodyBytesInFlight_ += bytes;
    return made;
}

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : HttpServer(RequestHandler([h = std::move(handler)](HttpRequestIn& r) { return h(r.method, r.target, r.body); }),
                 std::move(options)) {}

HttpServer::HttpServer(RequestHandler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    // A test's deadline in place of the real one (base/TestEnvironment.h).
    if (const char* env = std::getenv(vq::testenv::kServerRequestTimeoutMs); env && *env) {
        const long ms = std::strtol(env, nullptr, 10);
        if (ms > 0) options_.headerTimeout = std::chrono::milliseconds(ms);
    }
    if (!options_.errorAnswer) {
        options_.errorAnswer = [](int status, const std::string& message) {
            return HttpAnswer{status, message, "text/plain"};
        };
    }
    // Each connection is a descriptor: take what the hard limit allows, and keep the table below it.
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        if (rl.rlim_cur < rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &rl);
            ::getrlimit(RLIMIT_NOFILE, &rl);
        }
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > 128)
            options_.maxConnections = std::min<size_t>(options_.maxConnections, rl.rlim_cur - 100);
    }

    vq::net::ConnectionLoopOptions o;
    o.limits.maxBodyBytes = options_.maxBodyBytes;
    // The handlers judge the body; a request without a length has none, so keep-alive holds.
    o.limits.requireUtf8 = false;
    o.limits.emptyBodyWithoutLength = true;
    o.headDeadline = options_.headerTimeout;
    o.minBodyBytesPerSecond = options_.minBodyBytesPerSecond;
    o.writeDeadline = kWriteTimeout;
    o.drainTime = kDrainTime;
    o.stopGrace = kStopGrace;
    o.maxConnections = options_.maxConnections;
    vq::net::ConnectionLoop::Handlers h;
    h.onRequest = [this](vq::net::ConnectionId id, vq::net::HttpRequest request, const std::string& peer) {
        take(id, std::move(request), peer);
    };
    h.onHead = [this](vq::net::ConnectionId id, const vq::net::HttpRequest& head, std::optional<long long> announced,
                      const std::string& peer) { return judgeHead(id, head, announced, peer); };
    h.onFailure = [this](vq::net::FramingError error) {
        if (error == vq::net::FramingError::bodyTooLarge)
            return refusal(413, "request body is larger than allowed (limit: " + std::to_string(options_.maxBodyBytes) +
                                    " bytes)");
        const vq::net::FramingRefusal r = vq::net::framingRefusal(error);
        return refusal(r.status, std::string(r.message));
    };
    h.onLate = [this] { return refusal(408, "request not received in time"); };
    h.onBody = [this](vq::net::ConnectionId id, std::string_view soFar) {
        const auto it = watched_.find(id);
        if (it == watched_.end()) return;
        try {
            it->second->arrived(soFar);
        } catch (...) {
            watched_.erase(it);  // the request goes on unwatched
        }
    };
    h.onClosed = [this](vq::net::ConnectionId id) {
        reserved_.erase(id);
        watched_.erase(id);
    };
    loop_ = std::make_unique<vq::net::ConnectionLoop>(o, std::move(h));
    if (!loop_->open(loopError_) && loopError_.empty()) loopError_ = "cannot make the connection loop";

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    workers_ =
        std::make_unique<vq::ThreadPool>(options_.workers > 0 ? options_.workers : std::clamp(2 * cores, 8u, 64u));
}

HttpServer::~HttpServer() {
    workers_.reset();  // its running tasks reply through the loop, which goes after them
    if (listenFd_ >= 0) ::close(listenFd_);
}

bool HttpServer::isLoopbackHost(const std::string& hostHeader, const std::string& boundHost) {
    return vq::net::isLoopbackHost(trim(hostHeader), lower(boundHost));
}

bool HttpServer::bind(const std::string& host, int port, std::string& error) {
    boundHost_ = host;
    if (!loopError_.empty()) {
        error = loopError_;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
        error = gai_strerror(rc);
        return false;
    }
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        // SO_REUSEADDR only lets us rebind past TIME_WAIT; unlike SO_REUSEPORT it never lets a
        // second server listen beside this one and take half of its requests.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
            listenFd_ = fd;
            break;
        }
        error = errno == EADDRINUSE ? "port in use (another program is listening on port " + service + ")"
                                    : std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(res);
    if (listenFd_ < 0) return false;
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &boundLen) == 0)
        port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                                  : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
    return true;
}

void HttpServer::stop() { loop_->stop(); }

bool HttpServer::waitIdle(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (inFlight_.load() > 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HttpServer::run() {
    loop_->run({listenFd_});
    ::close(listenFd_);
    listenFd_ = -1;
}

std::string HttpServer::render(const HttpAnswer& a, bool headOnly, bool close) const {
    // A HEAD answer announces no body and sends none.
    std::string out = renderHead(a, headOnly ? 0 : a.body.size(), close);
    if (!headOnly) out += a.body;
    return out;
}

std::string HttpServer::refusal(int status, const std::string& message) const {
    return render(options_.errorAnswer(status, message), false, true);
}

// The rules of this server beyond framing (the assembler has checked the version, the header
// lines, the lengths and Transfer-Encoding): a version to decide keep-alive by, a loopback Host,
// no Origin, JSON bodies, the server's own judgement of the head (sign-in, rate limits, a cap for
// its route), then the body's share of the memory all bodies may take together. On the loop thread.
vq::net::HeadVerdict HttpServer::judgeHead(vq::net::ConnectionId id, const vq::net::HttpRequest& r,
                                           std::optional<long long> announced, const std::string& peer) {
    if (!r.version) return {refusal(400, "malformed request line"), {}};
    if (const std::string* host = r.header("Host"); options_.localOnly && host && !isLoopbackHost(*host, boundHost_))
        return {refusal(403, "Host not allowed: this server answers only requests to localhost"), {}};
    if (options_.localOnly && r.header("Origin")) return {refusal(403, "cross-origin requests are not allowed"), {}};
    const long long want = announced.value_or(0);
    // Over the cap: refused by its framing failure next.
    if (want > 0 && static_cast<unsigned long long>(want) > options_.maxBodyBytes) return {};
    bool expectContinue = false;
    for (const auto& h : r.headers)
        if (lower(h.name) == "expect") expectContinue = lower(h.value) == "100-continue";
    if (options_.localOnly && vq::net::isNonJsonBody(r, static_cast<std::size_t>(want)))
        return {refusal(415, "Content-Type must be application/json"), {}};
    HeadAllowance allowance{options_.maxBodyBytes, peer, {}};
    if (options_.checkHead) {
        const HttpRequestIn head{r.method, r.target, r.headers, {}, peer};
        if (auto refused = options_.checkHead(head, allowance)) return {render(*refused, false, true), {}};
    }
    const size_t limit = std::min(allowance.bodyLimit, options_.maxBodyBytes);
    const size_t size = static_cast<size_t>(want);
    if (size > limit)
        return {refusal(413, "request body is larger than allowed (limit: " + std::to_string(limit) + " bytes)"), {}};
    if (size > 0) {
        auto reservation = reserve(size, allowance);
        if (!reservation) {
            HttpAnswer busy = options_.errorAnswer(503, "the server is receiving too much at once; try again shortly");
            busy.headers.push_back({"Retry-After", "5"});
            return {render(busy, false, true), {}};
        }
        reserved_[id] = std::move(reservation);
        if (allowance.watcher) watched_[id] = std::move(allowance.watcher);
    }
    if (expectContinue) return {{}, "HTTP/1.1 100 Continue\r\n\r\n"};
    return {};
}

// A whole request, on the loop thread: handed to a worker, or refused when the pool is full.
void HttpServer::take(vq::net::ConnectionId id, vq::net::HttpRequest r, const std::string& peer) {
    bool keepAlive = r.version && *r.version == "HTTP/1.1";
    for (const auto& h : r.headers) {
        if (lower(h.name) != "connection") continue;
        const std::string v = lower(h.value);
        if (v == "close") keepAlive = false;
        if (v == "keep-alive") keepAlive = true;
    }
    std::shared_ptr<Reservation> reservation;
    if (auto it = reserved_.find(id); it != reserved_.end()) {
        reservation = std::move(it->second);
        reserved_.erase(it);
    }
    if (inFlight_.load() >= options_.maxQueuedRequests) {
        HttpAnswer busy = options_.errorAnswer(503, "the server is busy; try again shortly");
        busy.headers.push_back({"Retry-After", "1"});
        loop_->reply(id, render(busy, false, true), false);
        return;
    }
    std::shared_ptr<BodyWatcher> watcher;
    if (auto it = watched_.find(id); it != watched_.end()) {
        watcher = std::move(it->second);
        watched_.erase(it);
    }
    auto request =
        std::make_shared<HttpRequestIn>(HttpRequestIn{std::move(r.method), std::move(r.target), std::move(r.headers),
                                                      std::move(r.body).value_or(std::string()), peer});
    request->watcher = std::move(watcher);
    ++inFlight_;
    try {
        workers_->submit([this, id, request, keepAlive, reservation]() mutable {
            LaterAnswer pending;
            pending.server_ = this;
            pending.id_ = id;
            pending.headOnly_ = request->method == "HEAD";
            pending.keepAlive_ = keepAlive;
            pending.reservation_ = std::move(reservation);
            request->pending = &pending;
            std::optional<HttpAnswer> made;
            try {
                made = answer(*request);
            } catch (...) {
                // Not even an error answer could be made: the fixed one for no memory goes.
            }
            request.reset();
            // Unless the handler took it to answer later.
            if (pending) deliver(pending, made ? &*made : nullptr);
        });
    } catch (const std::exception&) {
        // No room to queue it: the request is refused, not the server ended.
        --inFlight_;
        loop_->reply(id, refusal(503, "server busy"), false);
    }
}

// On a worker: the handler's answer, or the error answer for what it threw.
HttpAnswer HttpServer::answer(HttpRequestIn& request) {
    try {
        return handler_(request);
    } catch (const std::bad_alloc&) {
        return options_.errorAnswer(503,
                                    std::string(vq::net::framingRefusal(vq::net::FramingError::outOfMemory).message));
    } catch (const std::exception& e) {
        return options_.errorAnswer(500, std::string("internal error: ") + e.what());
    } catch (...) {
        return options_.errorAnswer(500, "internal error");
    }
}

void HttpServer::deliver(LaterAnswer& to, const HttpAnswer* a) noexcept {
    const bool keep = a && to.keepAlive_ && !loop_->stopping();
    std::string bytes;
    bool keepOpen = keep;
    try {
        bytes = a ? render(*a, to.headOnly_, !keep) : std::string(kOutOfMemoryAnswer);
    } catch (const std::bad_alloc&) {
        // No memory even for the answer: a fixed one, and the connection ends.
        bytes = std::string(kOutOfMemoryAnswer);
        keepOpen = false;
    }
    to.server_ = nullptr;
    to.reservation_.reset();
    // Counted out before the answer goes, so a client that has it finds room for the next.
    --inFlight_;
    loop_->reply(to.id_, std::move(bytes), keepOpen);
}

}  // namespace vqhttp
