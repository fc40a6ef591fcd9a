#include "net/ConnectionLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace vq::net {
namespace {

// Per wake-up and connection, so one fast sender cannot starve the rest.
constexpr std::size_t kReadBudget = 4u * 1024 * 1024;
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
constexpr std::uint64_t kListenTag = std::uint64_t{1} << 63;  // | index of the listening socket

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

// A connection's socket as a replying thread may write to it: the loop closes the socket only
// after marking the slot closed under its mutex, so a write never reaches a descriptor reused since.
struct ConnectionLoop::ReplySlot {
    std::mutex mutex;
    int fd = -1;
    bool open = true;
};

struct ConnectionLoop::PendingReply {
    ConnectionId id;
    std::string bytes;
    std::size_t sent;  // written already by the replying thread
    bool keepOpen;
    bool rewatched = false;  // written whole, and the socket watched again, by the replying thread
};

struct ConnectionLoop::Connection {
    enum class Stage { head, body, dispatched, writing, draining };
    ConnectionId id = 0;
    int fd = -1;
    Stage stage = Stage::head;
    // Start of the current wait: of this request (head and body), of the write, of the drain.
    Clock::time_point since;
    Clock::time_point bodySince;  // when the head was in
    HttpRequestAssembler assembler;
    std::string pending;  // received and not yet fed (the start of a pipelined next request)
    std::string peer;
    std::string out;
    std::size_t written = 0;
    bool keepAfterWrite = false;
    bool closeNow = false;
    std::shared_ptr<ReplySlot> slot = std::make_shared<ReplySlot>();

    explicit Connection(const HttpLimits& limits) : assembler(limits) {}
};

ConnectionLoop::ConnectionLoop(ConnectionLoopOptions options, Handlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {
    // Bytes from a socket are framed by the strict rules, whatever the owner asked for.
    options_.limits.strictFraming = true;
}

ConnectionLoop::~ConnectionLoop() {
    for (auto& [id, c] : connections_) ::close(c->fd);
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool ConnectionLoop::open(std::string& error) {
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ < 0 || wakeFd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void ConnectionLoop::wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void ConnectionLoop::stop() {
    stopping_ = true;
    wake();
}

void ConnectionLoop::reply(ConnectionId id, std::string bytes, bool keepOpen) {
    std::shared_ptr<ReplySlot> slot;
    {
        std::lock_guard lock(pendingMutex_);
        if (!accepting_) return;  // the loop has ended: the connection is gone
        if (auto it = dispatched_.find(id); it != dispatched_.end()) {
            slot = std::move(it->second);
            dispatched_.erase(it);
        }
    }
    // Handing the bytes to the loop first would cost the client a wake-up of the loop thread on
    // every request; what the socket takes now goes at once, the loop sees to the rest.
    std::size_t sent = 0;
    if (slot) {
        std::lock_guard lock(slot->mutex);
        while (slot->open && sent < bytes.size()) {
            const ssize_t n = ::send(slot->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // full, or failed: the loop's own write finds out which
        }
        if (slot->open && sent == bytes.size() && !stopping_.load()) {
            // All out. Nor need the loop wake to go on with the connection: its socket is watched
            // again here, and the loop takes the reply before the next event of it (or on its tick).
            // Queued before the watch, so no event of it comes first; under the slot's mutex, which
            // the loop takes before going on, so this watch cannot land after the loop's own.
            {
                std::lock_guard lock(pendingMutex_);
                if (!accepting_) return;
                pending_.push_back({id, {}, 0, keepOpen, true});
            }
            if (!keepOpen) ::shutdown(slot->fd, SHUT_WR);
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.u64 = id;
            ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, slot->fd, &ev);
            return;
        }
    }
    if (sent == bytes.size()) {
        std::string().swap(bytes);  // all out: nothing to keep while the loop catches up
        sent = 0;
    }
    {
        std::lock_guard lock(pendingMutex_);
        if (!accepting_) return;
        pending_.push_back({id, std::move(bytes), sent, keepOpen});
    }
    wake();
}

void ConnectionLoop::run(const std::vector<int>& listenFds) {
    running_ = true;
    listenFds_ = listenFds;
    for (std::size_t i = 0; i < listenFds_.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kListenTag | i;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFds_[i], &ev);
    }
    // Deadlines are checked on a tick fine enough for the shortest of them.
    auto shortest = std::min(options_.headDeadline, options_.drainTime);
    if (options_.requestDeadline.count() > 0) shortest = std::min(shortest, options_.requestDeadline);
    const auto tick = std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));

    epoll_event events[256];
    auto lastTick = Clock::now();
    bool stopSeen = false;
    for (;;) {
        if (stopping_.load() && !stopSeen) {
            stopSeen = true;
            beginStopping();
        }
        if (stopSeen && (!busy() || Clock::now() >= stopBy_)) break;
        const int n = ::epoll_wait(epollFd_, events, 256, static_cast<int>(tick.count()));
        if (n < 0 && errno != EINTR) break;
        // Replies written whole by their threads come without a wake-up; taken before the events.
        if (n > 0) takePendingReplies();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kWakeTag) {
                std::uint64_t count;
                [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &count, sizeof count);
                takePendingReplies();
            } else if (tag & kListenTag) {
                if (!stopSeen) acceptAll(listenFds_[tag & ~kListenTag]);
            } else if (auto it = connections_.find(tag); it != connections_.end()) {
                serve(*it->second, events[i].events);
            }
        }
        if (Clock::now() - lastTick >= tick) {
            lastTick = Clock::now();
            checkDeadlines();
        }
    }
    while (!connections_.empty()) closeConnection(connections_.begin()->first);
    if (!stopSeen)
        for (int fd : listenFds_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    {
        std::lock_guard lock(pendingMutex_);
        accepting_ = false;
        pending_.clear();
        dispatched_.clear();
    }
    running_ = false;
}

// No more connections; those without a request handed out end now, the others get `stopGrace`.
void ConnectionLoop::beginStopping() {
    for (int fd : listenFds_) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    std::vector<ConnectionId> idle;
    for (auto& [id, c] : connections_)
        if (c->stage != Connection::Stage::dispatched && c->stage != Connection::Stage::writing) idle.push_back(id);
    for (ConnectionId id : idle) closeConnection(id);
    stopBy_ = Clock::now() + options_.stopGrace;
}

bool ConnectionLoop::busy() const {
    return std::any_of(connections_.begin(), connections_.end(), [](const auto& entry) {
        return entry.second->stage == Connection::Stage::dispatched ||
               entry.second->stage == Connection::Stage::writing;
    });
}

void ConnectionLoop::acceptAll(int listenFd) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: an idle connection makes room, or the newcomer waits in the backlog.
            if ((errno == EMFILE || errno == ENFILE) && evictOldest()) continue;
            return;
        }
        if (connections_.size() >= options_.maxConnections && !evictOldest()) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ConnectionId id = 0;
        try {
            auto c = std::make_unique<Connection>(options_.limits);
            c->id = id = nextId_++;
            c->fd = c->slot->fd = fd;
            c->peer = peerText(peer);
            c->since = Clock::now();
            connections_.emplace(id, std::move(c));
        } catch (const std::bad_alloc&) {
            ::close(fd);  // no memory for one more connection: the newcomer is turned away, not the loop ended
            continue;
        }
        open_ = connections_.size();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = id;
        if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) closeConnection(id);
    }
}

// Drops the connection that has waited longest without a request being answered; false if none.
bool ConnectionLoop::evictOldest() {
    ConnectionId victim = 0;
    Clock::time_point oldest = Clock::time_point::max();
    for (auto& [id, c] : connections_) {
        using Stage = Connection::Stage;
        const bool evictable = c->stage == Stage::head || c->stage == Stage::draining ||
                               (c->stage == Stage::body && options_.evictWhileReadingBody);
        if (evictable && c->since < oldest) {
            oldest = c->since;
            victim = id;
        }
    }
    if (victim == 0) return false;
    closeConnection(victim);
    return true;
}

void ConnectionLoop::watch(const Connection& c, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = c.id;
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
}

void ConnectionLoop::closeConnection(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    const std::unique_ptr<Connection> c = std::move(it->second);
    connections_.erase(it);
    open_ = connections_.size();
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c->fd, nullptr);
    if (c->stage == Connection::Stage::dispatched) {
        {
            std::lock_guard lock(pendingMutex_);
            dispatched_.erase(id);
        }
        std::lock_guard lock(c->slot->mutex);  // waits for a reply being written to it
        c->slot->open = false;
    }
    ::close(c->fd);
    if (handlers_.onClosed) handlers_.onClosed(id);
}

void ConnectionLoop::serve(Connection& c, std::uint32_t events) {
    const ConnectionId id = c.id;
    try {
        switch (c.stage) {
            case Connection::Stage::head:
            case Connection::Stage::body:
                readFrom(c);
                break;
            case Connection::Stage::writing:
                writeTo(c);
                break;
            case Connection::Stage::draining:
                drain(c);
                break;
            case Connection::Stage::dispatched:
                // Gone while its request is being answered: the reply has nowhere to go.
                if (events & (EPOLLHUP | EPOLLERR)) c.closeNow = true;
                break;
        }
    } catch (const std::bad_alloc&) {
        refuseForWantOfMemory(id);
    }
    if (auto it = connections_.find(id); it != connections_.end() && it->second->closeNow) closeConnection(id);
}

// Out of memory while reading, framing or answering this connection: it alone is refused.
void ConnectionLoop::refuseForWantOfMemory(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    // What the connection holds goes first, so the small refusal can be built.
    c.assembler = HttpRequestAssembler(options_.limits);
    std::string().swap(c.pending);
    std::string().swap(c.out);
    try {
        std::string bytes = handlers_.onFailure ? handlers_.onFailure(FramingError::outOfMemory) : std::string();
        if (!bytes.empty()) {
            beginWrite(c, std::move(bytes), false);
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    c.closeNow = true;
}

void ConnectionLoop::readFrom(Connection& c) {
    char scratch[65536];
    std::size_t got = 0;
    while (got < kReadBudget) {
        const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            c.pending.append(scratch, static_cast<std::size_t>(n));
            // Fed at once, so a head is judged as soon as it is in, before more of its body is kept.
            process(c);
            if (c.stage != Connection::Stage::head && c.stage != Connection::Stage::body) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The client finished sending (or failed) without a whole request: nothing can complete it.
        c.closeNow = true;
        return;
    }
}

void ConnectionLoop::process(Connection& c) {
    if (c.stage != Connection::Stage::head && c.stage != Connection::Stage::body) return;
    std::string in;
    in.swap(c.pending);
    const auto state = c.assembler.feed(in);
    using State = HttpRequestAssembler::State;
    // A request whose framing is broken is refused before anything it says is judged; one that only
    // announces too much is judged first (a foreign Host is told so, not that its body is large).
    if (state == State::failed && c.assembler.error() != FramingError::bodyTooLarge) {
        refuseFraming(c, c.assembler.error());
        return;
    }
    if (c.stage == Connection::Stage::head && c.assembler.headComplete()) {
        if (!judgeHead(c)) return;
        c.stage = Connection::Stage::body;
        c.bodySince = Clock::now();
    }
    if (state == State::failed) {
        refuseFraming(c, c.assembler.error());
        return;
    }
    if (state == State::complete) {
        dispatch(c);
    } else if (c.stage == Connection::Stage::body && handlers_.onBody && c.assembler.bodyBytesReceived() > 0) {
        handlers_.onBody(c.id, c.assembler.bodySoFar());
    }
}

bool ConnectionLoop::judgeHead(Connection& c) {
    if (!handlers_.onHead) return true;
    HeadVerdict verdict = handlers_.onHead(c.id, c.assembler.request(), c.assembler.announcedLength(), c.peer);
    if (!verdict.refusal.empty()) {
        beginWrite(c, std::move(verdict.refusal), false);
        return false;
    }
    if (!verdict.interim.empty() && c.assembler.state() == HttpRequestAssembler::State::needMore)
        ::send(c.fd, verdict.interim.data(), verdict.interim.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
}

void ConnectionLoop::refuseFraming(Connection& c, FramingError error) {
    std::string bytes = handlers_.onFailure ? handlers_.onFailure(error) : std::string();
    if (bytes.empty()) {
        c.closeNow = true;
        return;
    }
    beginWrite(c, std::move(bytes), false);
}

void ConnectionLoop::dispatch(Connection& c) {
    c.pending = c.assembler.takeLeftover();
    HttpRequest request = std::move(c.assembler.request());
    c.assembler.reset();
    c.stage = Connection::Stage::dispatched;
    // Nothing more is read until the reply is out; a peer that hangs up is still noticed.
    watch(c, 0);
    {
        std::lock_guard lock(pendingMutex_);
        dispatched_[c.id] = c.slot;
    }
    handlers_.onRequest(c.id, std::move(request), c.peer);
}

void ConnectionLoop::beginWrite(Connection& c, std::string bytes, bool keepOpen, std::size_t sent) {
    if (!keepOpen) {
        c.assembler.reset();
        std::string().swap(c.pending);
    }
    c.stage = Connection::Stage::writing;
    c.out = std::move(bytes);
    c.written = sent;
    c.since = Clock::now();
    c.keepAfterWrite = keepOpen && !stopping_.load();
    writeTo(c);
    // Waits for room only when the socket would not take it all now.
    if (c.stage == Connection::Stage::writing && !c.closeNow) watch(c, EPOLLOUT);
}

void ConnectionLoop::writeTo(Connection& c) {
    while (c.written < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.closeNow = true;
            return;
        }
        c.written += static_cast<std::size_t>(n);
    }
    finishWrite(c);
}

void ConnectionLoop::finishWrite(Connection& c, bool rewatched) {
    std::string().swap(c.out);
    c.written = 0;
    c.since = Clock::now();
    if (!rewatched) watch(c, EPOLLIN | EPOLLRDHUP);
    if (c.keepAfterWrite) {
        c.stage = Connection::Stage::head;
        // A pipelined request may already wait in the buffer.
        if (!c.pending.empty()) process(c);
        return;
    }
    // Closing with unread bytes in our receive buffer would reset the connection and could destroy
    // the reply in flight; shut our side, then read and drop what the client still sends.
    ::shutdown(c.fd, SHUT_WR);
    c.stage = Connection::Stage::draining;
    drain(c);
}

void ConnectionLoop::drain(Connection& c) {
    char scratch[16384];
    for (;;) {
        const ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        c.closeNow = true;  // end of stream or an error: the client is done
        return;
    }
}

void ConnectionLoop::takePendingReplies() {
    std::vector<PendingReply> replies;
    {
        std::lock_guard lock(pendingMutex_);
        replies.swap(pending_);
    }
    for (auto& [id, bytes, sent, keepOpen, rewatched] : replies) {
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second->stage != Connection::Stage::dispatched) continue;
        // A replying thread still watching the socket again finishes before the loop goes on.
        { std::lock_guard settled(it->second->slot->mutex); }
        try {
            if (rewatched) {
                // Nothing left to write, nor to watch: this runs before the next request is read,
                // so one system call less stands between that request and its answer.
                Connection& c = *it->second;
                if (!keepOpen) {
                    c.assembler.reset();
                    std::string().swap(c.pending);
                }
                c.keepAfterWrite = keepOpen && !stopping_.load();
                finishWrite(c, true);
            } else {
                beginWrite(*it->second, std::move(bytes), keepOpen, sent);
            }
        } catch (const std::bad_alloc&) {
            refuseForWantOfMemory(id);
        }
        if (auto again = connections_.find(id); again != connections_.end() && again->second->closeNow)
            closeConnection(id);
    }
}

void ConnectionLoop::checkDeadlines() {
    takePendingReplies();  // a kept connection whose reply went whole waits for its next request
    const auto now = Clock::now();
    std::vector<ConnectionId> expired;
    std::vector<ConnectionId> late;
    for (auto& [id, c] : connections_) {
        const auto waited = now - c->since;
        switch (c->stage) {
            case Connection::Stage::head:
                if (waited > options_.headDeadline)
                    (c->assembler.bufferedBytes() == 0 && c->pending.empty() ? expired : late).push_back(id);
                break;
            case Connection::Stage::body: {
                if (options_.requestDeadline.count() > 0 && waited > options_.requestDeadline) {
                    late.push_back(id);
                    break;
                }
                const auto sinceHead = now - c->bodySince;
                if (options_.minBodyBytesPerSecond == 0 || sinceHead <= options_.headDeadline) break;
                const auto past =
                    std::chrono::duration_cast<std::chrono::milliseconds>(sinceHead - options_.headDeadline);
                const double due =
                    static_cast<double>(options_.minBodyBytesPerSecond) * static_cast<double>(past.count()) / 1000.0;
                if (static_cast<double>(c->assembler.bodyBytesReceived()) < due) late.push_back(id);
                break;
            }
            case Connection::Stage::writing:
                if (waited > options_.writeDeadline) expired.push_back(id);
                break;
            case Connection::Stage::draining:
                if (waited > options_.drainTime) expired.push_back(id);
                break;
            case Connection::Stage::dispatched:
                break;
        }
    }
    for (ConnectionId id : expired) closeConnection(id);
    for (ConnectionId id : late) {
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        try {
            const std::string bytes = handlers_.onLate ? handlers_.onLate() : std::string();
            if (!bytes.empty()) ::send(it->second->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } catch (const std::bad_alloc&) {
        }
        closeConnection(id);
    }
}

}  // namespace vq::net
