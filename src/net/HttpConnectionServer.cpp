#include "net/HttpConnectionServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace vq::net {

struct HttpConnectionServer::Connection {
    enum class Stage { reading, dispatched, writing, draining };
    ConnectionId id = 0;
    int fd = -1;
    Stage stage = Stage::reading;
    HttpRequestAssembler assembler;
    Clock::time_point deadline;  // of the current stage; none while dispatched
    std::string out;
    std::size_t written = 0;
    bool closeNow = false;
};

HttpConnectionServer::HttpConnectionServer(ConnectionServerOptions options, RequestHandler onRequest,
                                           FailureReply onFailure, ClosedHandler onClosed)
    : options_(options),
      onRequest_(std::move(onRequest)),
      onFailure_(std::move(onFailure)),
      onClosed_(std::move(onClosed)) {
    // Bytes from a socket are framed by the strict rules, whatever the owner asked for.
    options_.limits.strictFraming = true;
}

HttpConnectionServer::~HttpConnectionServer() { stop(); }

bool HttpConnectionServer::start(int port, std::string& error) {
    if (running_.load()) return true;
    if (!listener_.open(port, error)) return false;
    {
        std::lock_guard lock(pendingMutex_);
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    if (wakeFd_ < 0) {
        error = std::strerror(errno);
        listener_.close();
        return false;
    }
    port_ = listener_.port();
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void HttpConnectionServer::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake();
    thread_.join();
    {
        std::lock_guard lock(pendingMutex_);
        ::close(wakeFd_);
        wakeFd_ = -1;
        pending_.clear();
    }
    running_ = false;
}

void HttpConnectionServer::reply(ConnectionId id, std::string bytes) {
    std::lock_guard lock(pendingMutex_);
    if (wakeFd_ < 0) return;  // stopped: the connection is gone
    pending_.emplace_back(id, std::move(bytes));
    wakeLocked();
}

void HttpConnectionServer::wake() {
    std::lock_guard lock(pendingMutex_);
    wakeLocked();
}

void HttpConnectionServer::wakeLocked() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void HttpConnectionServer::run() {
    std::vector<pollfd> fds;
    while (!stopping_.load()) {
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        for (int fd : listener_.fds()) fds.push_back({fd, POLLIN, 0});
        const std::size_t firstConnection = fds.size();
        Clock::time_point next = Clock::time_point::max();
        for (const auto& c : connections_) {
            short events = 0;
            if (c->stage == Connection::Stage::reading || c->stage == Connection::Stage::draining) events = POLLIN;
            if (c->stage == Connection::Stage::writing) events = POLLOUT;
            fds.push_back({c->fd, events, 0});
            if (c->stage != Connection::Stage::dispatched) next = std::min(next, c->deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60000));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (stopping_.load()) break;

        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            while (::read(wakeFd_, &count, sizeof count) > 0) {
            }
        }
        takePendingReplies();
        // Connections first: accepting may drop old connections and shift the list.
        const std::size_t polled = fds.size() - firstConnection;
        for (std::size_t i = 0; i < polled && i < connections_.size(); ++i) {
            Connection& c = *connections_[i];
            if (c.fd != fds[firstConnection + i].fd) continue;
            const short revents = fds[firstConnection + i].revents;
            if (revents) serve(c, revents);
        }
        const auto now = Clock::now();
        for (std::size_t i = connections_.size(); i-- > 0;) {
            Connection& c = *connections_[i];
            if (c.closeNow || (c.stage != Connection::Stage::dispatched && now >= c.deadline)) closeConnection(i);
        }
        for (std::size_t i = 1; i < firstConnection; ++i)
            if (fds[i].revents & POLLIN) acceptAll(fds[i].fd);
    }
    while (!connections_.empty()) closeConnection(connections_.size() - 1);
    listener_.close();
}

void HttpConnectionServer::serve(Connection& c, short revents) {
    try {
        switch (c.stage) {
            case Connection::Stage::reading: readFrom(c); break;
            case Connection::Stage::writing: writeTo(c); break;
            case Connection::Stage::draining: drain(c); break;
            case Connection::Stage::dispatched:
                // Gone while its request is being handled: the reply has nowhere to go.
                if (revents & (POLLHUP | POLLERR)) c.closeNow = true;
                break;
        }
    } catch (const std::bad_alloc&) {
        refuseForWantOfMemory(c);
    }
}

void HttpConnectionServer::refuseForWantOfMemory(Connection& c) {
    // What the connection holds goes first, so the small refusal can be built.
    c.assembler = HttpRequestAssembler(options_.limits);
    std::string().swap(c.out);
    try {
        std::string bytes = onFailure_ ? onFailure_(FramingError::outOfMemory) : std::string();
        if (!bytes.empty()) {
            beginWrite(c, std::move(bytes));
            return;
        }
    } catch (const std::bad_alloc&) {
    }
    c.closeNow = true;
}

void HttpConnectionServer::acceptAll(int listenFd) {
    for (;;) {
        const int fd = LoopbackListener::acceptFrom(listenFd);
        if (fd < 0) return;
        if (connections_.size() >= options_.maxConnections) {
            // Make room by dropping the connection that has waited longest for its request.
            std::size_t oldest = connections_.size();
            for (std::size_t i = 0; i < connections_.size(); ++i) {
                if (connections_[i]->stage != Connection::Stage::reading) continue;
                if (oldest == connections_.size() || connections_[i]->id < connections_[oldest]->id) oldest = i;
            }
            if (oldest == connections_.size()) {
                ::close(fd);
                continue;
            }
            closeConnection(oldest);
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
            auto c = std::make_unique<Connection>();
            c->id = nextId_++;
            c->fd = fd;
            c->assembler = HttpRequestAssembler(options_.limits);
            c->deadline = Clock::now() + options_.requestDeadline;
            connections_.push_back(std::move(c));
        } catch (const std::bad_alloc&) {
            ::close(fd);  // no memory for one more connection: the newcomer is turned away
            continue;
        }
        open_ = connections_.size();
    }
}

void HttpConnectionServer::readFrom(Connection& c) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.closeNow = true;
            return;
        }
        if (n == 0) {
            // The client finished sending without a whole request: nothing can complete it.
            c.closeNow = true;
            return;
        }
        switch (c.assembler.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
            case HttpRequestAssembler::State::needMore:
                continue;
            case HttpRequestAssembler::State::complete: {
                c.stage = Connection::Stage::dispatched;
                HttpRequest request = std::move(c.assembler.request());
                c.assembler = HttpRequestAssembler(options_.limits);
                onRequest_(c.id, std::move(request));
                return;
            }
            case HttpRequestAssembler::State::failed: {
                std::string bytes = onFailure_ ? onFailure_(c.assembler.error()) : std::string();
                if (bytes.empty()) {
                    c.closeNow = true;
                } else {
                    beginWrite(c, std::move(bytes));
                }
                return;
            }
        }
    }
}

void HttpConnectionServer::beginWrite(Connection& c, std::string bytes) {
    c.stage = Connection::Stage::writing;
    c.out = std::move(bytes);
    c.written = 0;
    c.deadline = Clock::now() + options_.writeDeadline;
    writeTo(c);
}

void HttpConnectionServer::writeTo(Connection& c) {
    while (c.written < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) c.closeNow = true;
            return;
        }
        c.written += static_cast<std::size_t>(n);
    }
    c.out.clear();
    c.out.shrink_to_fit();
    // Closing with unread bytes in our receive buffer would reset the connection and could destroy
    // the reply in flight; shut our side, then read and drop what the client still sends.
    ::shutdown(c.fd, SHUT_WR);
    c.stage = Connection::Stage::draining;
    c.deadline = Clock::now() + options_.drainTime;
    drain(c);
}

void HttpConnectionServer::drain(Connection& c) {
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

void HttpConnectionServer::takePendingReplies() {
    std::vector<std::pair<ConnectionId, std::string>> replies;
    {
        std::lock_guard lock(pendingMutex_);
        replies.swap(pending_);
    }
    for (auto& [id, bytes] : replies) {
        for (auto& c : connections_) {
            if (c->id == id && c->stage == Connection::Stage::dispatched) {
                beginWrite(*c, std::move(bytes));
                break;
            }
        }
    }
}

void HttpConnectionServer::closeConnection(std::size_t index) {
    std::unique_ptr<Connection> c = std::move(connections_[index]);
    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
    open_ = connections_.size();
    ::close(c->fd);
    if (onClosed_) onClosed_(c->id);
}

}  // namespace vq::net
