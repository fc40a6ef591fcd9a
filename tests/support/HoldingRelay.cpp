/*
 * Relays one HTTP request per client connection to a loopback server and can stop a chosen request
 * on its way. An accepting thread gives each client a thread of its own, which reads the whole
 * request, waits in passHold() if the armed match accepts it, then connects to the server and
 * copies the answer back. The hold, the connection list and the upstream descriptors are shared
 * under mutex_, and changed_ wakes held requests and waiting tests alike. Shutting sockets down
 * wakes blocked threads; joining them comes before closing.
 */
#include "support/HoldingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include <atomic>
#include <stdexcept>
#include <string_view>

#include "net/HttpRequestAssembler.h"

namespace vqtest {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send() may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // makes a peer that has gone a false result here instead of a SIGPIPE, which would by
        // default end the test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Bytes from one socket to the other until the first ends; then the other hears the end too.
void pump(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !sendAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    }
    ::shutdown(to, SHUT_WR);
}

}  // namespace

struct HoldingRelay::Connection {
    int client = -1;
    int upstream = -1;  // opened once the request has passed the hold
    std::atomic<bool> done{false};
    std::thread thread;
    // The join comes first because the thread uses both descriptors, and a number closed early
    // could meanwhile be given to another socket.
    ~Connection() {
        if (thread.joinable()) thread.join();
        if (client >= 0) ::close(client);
        if (upstream >= 0) ::close(upstream);
    }
};

HoldingRelay::HoldingRelay(int upstreamPort) : upstreamPort_(upstreamPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port; getsockname() below writes the chosen one back into
    // this address.
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("the relay cannot listen on a loopback port");
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HoldingRelay::~HoldingRelay() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    // A listening socket shut down makes a waiting accept return.
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            ::shutdown(c->client, SHUT_RDWR);
            if (c->upstream >= 0) ::shutdown(c->upstream, SHUT_RDWR);
        }
    }
    // Done without the lock, because clearing joins threads that may still need mutex_ to see
    // ending_. The acceptor has been joined by now, so no connection can be added.
    connections_.clear();
}

void HoldingRelay::hold(Match match) {
    {
        std::lock_guard lock(mutex_);
        match_ = std::move(match);
        // A new number frees the requests waiting at the earlier hold, although another match is
        // armed in the same step.
        ++holdNumber_;
        arrived_ = 0;
    }
    changed_.notify_all();
}

bool HoldingRelay::waitUntilHeld(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ > 0; });
}

void HoldingRelay::release() {
    {
        std::lock_guard lock(mutex_);
        match_ = nullptr;
        ++holdNumber_;
    }
    changed_.notify_all();
}

bool HoldingRelay::passHold(const std::string& method, const std::string& target) {
    std::unique_lock lock(mutex_);
    // The match runs with mutex_ locked, so it must not call hold(), release() or waitUntilHeld()
    // on this relay.
    if (!match_ || !match_(method, target)) return !ending_;
    // A request stopped under number 1 goes on once release() makes it 2. If another hold() makes
    // it 3 before this thread wakes, 3 still differs from 1 and the request is not caught again.
    const std::uint64_t mine = holdNumber_;
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return ending_ || holdNumber_ != mine; });
    return !ending_;
}

void HoldingRelay::acceptLoop() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        // Erasing a finished connection joins its thread under this lock. That cannot deadlock,
        // since done is set after relayOne() has returned and the thread takes no lock afterwards.
        std::lock_guard lock(mutex_);
        if (ending_) {
            ::close(client);
            return;
        }
        // The connections that are over go first (their threads have ended or are ending).
        std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->done.load(); });
        auto c = std::make_unique<Connection>();
        c->client = client;
        Connection& made = *c;
        made.thread = std::thread([this, &made] {
            relayOne(made);
            made.done = true;
        });
        connections_.push_back(std::move(c));
    }
}

void HoldingRelay::relayOne(Connection& c) {
    vq::net::HttpLimits limits;
    limits.maxBodyBytes = std::size_t(1) << 30;
    limits.requireUtf8 = false;
    limits.emptyBodyWithoutLength = true;
    vq::net::HttpRequestAssembler assembler(limits);
    std::string request;  // its bytes as they came
    char buffer[64 * 1024];
    while (assembler.state() == vq::net::HttpRequestAssembler::State::needMore) {
        const ssize_t n = ::recv(c.client, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
        assembler.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    if (assembler.state() != vq::net::HttpRequestAssembler::State::complete) return;
    if (!passHold(assembler.request().method, assembler.request().target)) return;
    // The server closes after this answer, and so the client learns from it; the connection to the
    // server is made only now, so a request held long never meets its idle end.
    const std::size_t lineEnd = request.find("\r\n");
    // The line goes in right after the request line: for "GET / HTTP/1.1" the line end is found at
    // 14, so the insertion is at 16.
    request.insert(lineEnd + 2, "Connection: close\r\n");
    const sockaddr_in to = loopback(upstreamPort_);
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        // Storing the descriptor and reading ending_ under one lock means that either the
        // destructor finds the descriptor or this thread sees the end and stops.
        std::lock_guard lock(mutex_);
        c.upstream = upstream;
        if (ending_) return;
    }
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
    if (sendAll(upstream, request)) pump(upstream, c.client);
}

}  // namespace vqtest
