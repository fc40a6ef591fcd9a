#include "HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "net/HttpRequestAssembler.h"
#include "net/LoopbackGuard.h"

namespace vqhttp {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadBudget = 4u * 1024 * 1024;  // per wake-up and connection, so one fast sender cannot starve the rest
constexpr auto kDrainTime = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(60);
constexpr int kTickMs = 250;

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 302: return "Found";
        case 401: return "Unauthorized";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return status < 500 ? "Client Error" : "Server Error";
    }
}

std::string renderHead(const HttpAnswer& a, size_t bodySize, bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    for (const auto& h : a.headers) head += h.name + ": " + h.value + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// Writes everything on a non-blocking socket, waiting for room up to the deadline.
bool sendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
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

// The peer's address as text; an IPv4 peer of a dual-stack socket without its "::ffff:" prefix.
std::string peerText(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    } else if (a.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&in6))
            ::inet_ntop(AF_INET, in6.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &in6, text, sizeof text);
    }
    return text;
}

}  // namespace

enum class ConnState { Head, Body, Handling, Draining };

struct HttpServer::Conn {
    int fd = -1;
    ConnState state = ConnState::Head;
    Clock::time_point since;  // start of the current wait: for headers, for the body, or for draining
    vq::net::HttpRequestAssembler assembler;
    std::string pending;      // received and not yet fed (the start of the next request)
    std::string method, target, body;
    std::vector<vq::net::HttpHeader> headers;
    std::string peer;
    size_t reservedBody = 0;  // this request's share of bodyBytesInFlight_
    bool keepAlive = true;
    // Set by the answering thread when it hands the connection back (see returned_).
    Conn* nextReturned = nullptr;
    bool keepAfterAnswer = false;

    explicit Conn(const vq::net::HttpLimits& limits) : assembler(limits) {}
};

const std::string* HttpRequestIn::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() &&
            std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return &h.value;
    }
    return nullptr;
}

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : HttpServer(RequestHandler([h = std::move(handler)](HttpRequestIn& r) { return h(r.method, r.target, r.body); }),
                 std::move(options)) {}

HttpServer::HttpServer(RequestHandler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {
    // Test setting: a shorter deadline, so tests of slow clients finish quickly.
    if (const char* env = std::getenv("VQ_SERVER_REQUEST_TIMEOUT_MS"); env && *env) {
        const long ms = std::strtol(env, nullptr, 10);
        if (ms > 0) options_.headerTimeout = std::chrono::milliseconds(ms);
    }
    if (!options_.errorAnswer) {
        options_.errorAnswer = [](int status, const std::string& message) {
            return HttpAnswer{status, message, "text/plain"};
        };
    }
}

HttpServer::~HttpServer() {
    for (auto& [fd, c] : conns_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool HttpServer::isLoopbackHost(const std::string& hostHeader, const std::string& boundHost) {
    return vq::net::isLoopbackHost(trim(hostHeader), lower(boundHost));
}

bool HttpServer::bind(const std::string& host, int port, std::string& error) {
    boundHost_ = host;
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
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev);
    ev.data.fd = wakeFd_;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
    return true;
}

void HttpServer::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void HttpServer::stop() {
    stopping_ = true;
    if (wakeFd_ >= 0) wake();
}

bool HttpServer::waitIdle(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (inFlight_.load() > 0) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HttpServer::run() {
    running_ = true;
    epoll_event events[256];
    auto lastTick = Clock::now();
    while (!stopping_) {
        const int n = ::epoll_wait(epollFd_, events, 256, kTickMs);
        if (n < 0 && errno != EINTR) break;
        for (int i = 0; i < n && !stopping_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listenFd_) {
                acceptAll();
            } else if (fd == wakeFd_) {
                uint64_t v;
                [[maybe_unused]] ssize_t r = ::read(wakeFd_, &v, sizeof v);
                takeBackReturned();
            } else if (auto it = conns_.find(fd); it != conns_.end() && it->second->state != ConnState::Handling) {
                serve(fd);
            }
        }
        if (Clock::now() - lastTick >= std::chrono::milliseconds(kTickMs)) {
            lastTick = Clock::now();
            checkDeadlines();
        }
    }
    // Connections being answered are closed by their threads' owners at exit; the others now.
    std::vector<int> idle;
    for (auto& [fd, c] : conns_)
        if (c->state != ConnState::Handling) idle.push_back(fd);
    for (int fd : idle) closeConn(fd);
    ::close(listenFd_);
    listenFd_ = -1;
    running_ = false;
}

void HttpServer::acceptAll() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: an idle connection makes room, or the newcomer waits in the backlog.
            if ((errno == EMFILE || errno == ENFILE) && evictIdlest()) continue;
            return;
        }
        if (conns_.size() >= options_.maxConnections && !evictIdlest()) {
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        vq::net::HttpLimits limits;
        limits.maxBodyBytes = options_.maxBodyBytes;
        // The handlers judge the body; a request without a length has none, so keep-alive holds.
        limits.requireUtf8 = false;
        limits.emptyBodyWithoutLength = true;
        limits.strictFraming = true;
        try {
            auto c = std::make_unique<Conn>(limits);
            c->fd = fd;
            c->peer = peerText(peer);
            c->since = Clock::now();
            conns_.emplace(fd, std::move(c));
        } catch (const std::bad_alloc&) {
            ::close(fd);  // no memory for one more connection: the newcomer is turned away, not the server ended
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) closeConn(fd);
    }
}

// Closes the connection that has waited longest without a request in progress; false if none.
bool HttpServer::evictIdlest() {
    int victim = -1;
    Clock::time_point oldest = Clock::time_point::max();
    for (auto& [fd, c] : conns_) {
        if ((c->state == ConnState::Head || c->state == ConnState::Draining) && c->since < oldest) {
            oldest = c->since;
            victim = fd;
        }
    }
    if (victim < 0) return false;
    closeConn(victim);
    return true;
}

void HttpServer::closeConn(int fd) {
    if (auto it = conns_.find(fd); it != conns_.end()) releaseBody(*it->second);
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    conns_.erase(fd);
}

void HttpServer::serve(int fd, bool read) {
    try {
        Conn& c = *conns_.at(fd);
        if (read) {
            onReadable(c);
        } else {
            process(c);
        }
    } catch (const std::bad_alloc&) {
        // Out of memory while reading or framing this connection's request: it alone is refused.
        auto it = conns_.find(fd);
        if (it == conns_.end()) return;
        Conn& c = *it->second;
        c.assembler.reset();
        std::string().swap(c.pending);
        std::string().swap(c.body);
        try {
            refuse(c, 503, std::string(vq::net::framingRefusal(vq::net::FramingError::outOfMemory).message));
        } catch (const std::bad_alloc&) {
            closeConn(fd);
        }
    }
}

void HttpServer::onReadable(Conn& c) {
    char scratch[65536];
    size_t got = 0;
    bool eof = false;
    while (got < kReadBudget) {
        const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            if (c.state != ConnState::Draining) c.pending.append(scratch, static_cast<size_t>(n));
            // A head is judged as soon as it is in, before more of the body behind it is kept.
            if (c.state == ConnState::Head) {
                process(c);
                if (c.state == ConnState::Handling) return;  // its answering thread owns it now
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        eof = true;
        break;
    }
    if (c.state == ConnState::Draining) {
        if (eof) closeConn(c.fd);
        return;
    }
    const int fd = c.fd;
    process(c);
    // A peer that closed its side leaves nothing more to answer unless a request is in progress.
    if (eof) {
        auto it = conns_.find(fd);
        if (it != conns_.end() && it->second->state != ConnState::Handling) closeConn(fd);
    }
}

void HttpServer::process(Conn& c) {
    if (c.state != ConnState::Head && c.state != ConnState::Body) return;
    std::string in;
    in.swap(c.pending);
    const auto state = c.assembler.feed(in);
    using State = vq::net::HttpRequestAssembler::State;
    using vq::net::FramingError;
    // A request whose framing is broken is refused before anything it says is judged; one that only
    // announces too much is judged first (a foreign Host is told so, not that its body is large).
    if (state == State::failed && c.assembler.error() != FramingError::bodyTooLarge) {
        refuseFraming(c, c.assembler.error());
        return;
    }
    if (c.state == ConnState::Head && c.assembler.headComplete()) {
        if (!checkHead(c)) return;
        c.state = ConnState::Body;
        c.since = Clock::now();
    }
    if (state == State::failed) {
        refuseFraming(c, c.assembler.error());
        return;
    }
    if (state == State::complete) {
        c.pending = c.assembler.takeLeftover();
        c.body = std::move(c.assembler.request().body).value_or(std::string());
        dispatch(c);
    }
}

void HttpServer::refuseFraming(Conn& c, vq::net::FramingError error) {
    if (error == vq::net::FramingError::bodyTooLarge) {
        refuse(c, 413, "request body is larger than allowed (limit: " + std::to_string(options_.maxBodyBytes) + " bytes)");
        return;
    }
    const vq::net::FramingRefusal refusal = vq::net::framingRefusal(error);
    refuse(c, refusal.status, std::string(refusal.message));
}

// The rules of this server beyond framing (the assembler has checked the version, the header
// lines, the lengths and Transfer-Encoding): a version to decide keep-alive by, a loopback Host,
// no Origin, and JSON bodies.
bool HttpServer::checkHead(Conn& c) {
    const vq::net::HttpRequest& r = c.assembler.request();
    if (!r.version) {
        refuse(c, 400, "malformed request line");
        return false;
    }
    c.method = r.method;
    c.target = r.target;
    c.body.clear();
    c.keepAlive = *r.version == "HTTP/1.1";

    std::string contentType;
    bool expectContinue = false;
    for (const auto& h : r.headers) {
        const std::string name = lower(h.name);
        const std::string& value = h.value;
        if (name == "content-type") {
            contentType = value;
        } else if (name == "connection") {
            const std::string v = lower(value);
            if (v == "close") c.keepAlive = false;
            if (v == "keep-alive") c.keepAlive = true;
        } else if (name == "expect") {
            expectContinue = lower(value) == "100-continue";
        }
    }
    if (const std::string* host = r.header("Host"); options_.localOnly && host && !isLoopbackHost(*host, boundHost_)) {
        refuse(c, 403, "Host not allowed: this server answers only requests to localhost");
        return false;
    }
    if (options_.localOnly && r.header("Origin")) {
        refuse(c, 403, "cross-origin requests are not allowed");
        return false;
    }
    using State = vq::net::HttpRequestAssembler::State;
    if (c.assembler.state() == State::failed) return true;  // the body is over the cap: refused next
    const long long want = c.assembler.announcedLength().value_or(0);
    if (want > 0 && options_.localOnly) {
        const std::string media = lower(trim(contentType.substr(0, contentType.find(';'))));
        if (media != "application/json") {
            refuse(c, 415, "Content-Type must be application/json");
            return false;
        }
    }
    c.headers = r.headers;
    if (!admitBody(c, static_cast<size_t>(want))) return false;
    if (expectContinue && c.assembler.state() == State::needMore) {
        static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
        ::send(c.fd, cont, sizeof cont - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return true;
}

// Refuses the request in progress. Closing at once would reset the connection while the client is
// still sending, and it would see a broken pipe instead of the answer, so the answer is sent, our
// side shut, and what the client still sends is read and dropped for a bounded time.
void HttpServer::refuse(Conn& c, int status, const std::string& message) {
    refuseWith(c, options_.errorAnswer(status, message));
}

void HttpServer::refuseWith(Conn& c, const HttpAnswer& a) {
    releaseBody(c);
    const std::string out = renderHead(a, a.body.size(), true) + a.body;
    ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd, SHUT_WR);
    c.state = ConnState::Draining;
    c.since = Clock::now();
    c.assembler.reset();
    std::string().swap(c.pending);
    std::string().swap(c.body);
}

// The server's own judgement of a head (sign-in, rate limits, a cap for its route), then the
// body's share of the memory all bodies may take together. False when the request was refused.
bool HttpServer::admitBody(Conn& c, size_t announced) {
    size_t limit = options_.maxBodyBytes;
    if (options_.checkHead) {
        const HttpRequestIn head{c.method, c.target, c.headers, {}, c.peer};
        if (auto refusal = options_.checkHead(head, limit)) {
            refuseWith(c, *refusal);
            return false;
        }
    }
    if (announced > limit) {
        refuse(c, 413, "request body is larger than allowed (limit: " + std::to_string(limit) + " bytes)");
        return false;
    }
    if (announced == 0) return true;
    // Only this thread adds to the sum, so what it reads here can only have shrunk since.
    if (announced > options_.maxBodyBytesInFlight - std::min(options_.maxBodyBytesInFlight, bodyBytesInFlight_.load())) {
        HttpAnswer busy = options_.errorAnswer(503, "the server is receiving too much at once; try again shortly");
        busy.headers.push_back({"Retry-After", "5"});
        refuseWith(c, busy);
        return false;
    }
    bodyBytesInFlight_ += announced;
    c.reservedBody = announced;
    return true;
}

void HttpServer::releaseBody(Conn& c) {
    bodyBytesInFlight_ -= c.reservedBody;
    c.reservedBody = 0;
}

void HttpServer::dispatch(Conn& c) {
    c.state = ConnState::Handling;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
    ++inFlight_;
    Conn* p = &c;
    try {
        std::thread([this, p] { answer(p); }).detach();
    } catch (const std::exception&) {
        // No thread to be had: the request is refused, not the server ended.
        --inFlight_;
        ::epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = c.fd;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c.fd, &ev);
        refuse(c, 503, "server busy");
    }
}

// On the request's own thread: the loop does not touch a connection in the Handling state.
void HttpServer::answer(Conn* c) {
    bool ok = false;
    bool keep = false;
    try {
        HttpAnswer a;
        try {
            HttpRequestIn request{c->method, c->target, std::move(c->headers), std::move(c->body), c->peer};
            a = handler_(request);
        } catch (const std::bad_alloc&) {
            a = options_.errorAnswer(503, std::string(vq::net::framingRefusal(vq::net::FramingError::outOfMemory).message));
        } catch (const std::exception& e) {
            a = options_.errorAnswer(500, std::string("internal error: ") + e.what());
        } catch (...) {
            a = options_.errorAnswer(500, "internal error");
        }
        std::string().swap(c->body);
        c->headers.clear();
        releaseBody(*c);
        keep = c->keepAlive && !stopping_;
        const size_t bodySize = a.body.size();
        if (c->method == "HEAD") a.body.clear();
        std::string head = renderHead(a, c->method == "HEAD" ? 0 : bodySize, !keep);
        const auto deadline = Clock::now() + kWriteTimeout;
        if (a.body.size() < 16 * 1024) {
            head += a.body;
            ok = sendAll(c->fd, head.data(), head.size(), deadline);
        } else {
            ok = sendAll(c->fd, head.data(), head.size(), deadline) &&
                 sendAll(c->fd, a.body.data(), a.body.size(), deadline);
        }
    } catch (const std::bad_alloc&) {
        // No memory even for the answer: a fixed one, and the connection ends.
        static constexpr char kOutOfMemory[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(c->fd, kOutOfMemory, sizeof kOutOfMemory - 1, Clock::now() + kWriteTimeout);
        ok = keep = false;
    }
    // Handing back allocates nothing, so it cannot fail for want of memory.
    c->keepAfterAnswer = ok && keep;
    {
        std::lock_guard lock(returnedMu_);
        c->nextReturned = returned_;
        returned_ = c;
    }
    wake();
    --inFlight_;
}

void HttpServer::takeBackReturned() {
    Conn* back = nullptr;
    {
        std::lock_guard lock(returnedMu_);
        back = std::exchange(returned_, nullptr);
    }
    while (back) {
        Conn* c = std::exchange(back, back->nextReturned);
        const int fd = c->fd;
        if (!c->keepAfterAnswer) {
            closeConn(fd);
            continue;
        }
        c->state = ConnState::Head;
        c->since = Clock::now();
        c->assembler.reset();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            closeConn(fd);
            continue;
        }
        // A pipelined request may already wait in the buffer.
        if (!c->pending.empty()) serve(fd, false);
    }
}

void HttpServer::checkDeadlines() {
    const auto now = Clock::now();
    std::vector<int> expired;
    std::vector<int> late;
    for (auto& [fd, c] : conns_) {
        const auto waited = now - c->since;
        switch (c->state) {
            case ConnState::Head:
                if (waited > options_.headerTimeout)
                    (c->assembler.bufferedBytes() == 0 && c->pending.empty() ? expired : late).push_back(fd);
                break;
            case ConnState::Body: {
                if (waited <= options_.headerTimeout) break;
                const auto past = std::chrono::duration_cast<std::chrono::milliseconds>(waited - options_.headerTimeout);
                const double due = static_cast<double>(options_.minBodyBytesPerSecond) * static_cast<double>(past.count()) / 1000.0;
                if (static_cast<double>(c->assembler.bodyBytesReceived()) < due) late.push_back(fd);
                break;
            }
            case ConnState::Draining:
                if (waited > kDrainTime) expired.push_back(fd);
                break;
            case ConnState::Handling:
                break;
        }
    }
    for (int fd : expired) closeConn(fd);
    for (int fd : late) {
        auto it = conns_.find(fd);
        if (it == conns_.end()) continue;
        const HttpAnswer a = options_.errorAnswer(408, "request not received in time");
        const std::string out = renderHead(a, a.body.size(), true) + a.body;
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        closeConn(fd);
    }
}

}  // namespace vqhttp
