/*
 * Serves HTTP on one background thread, one connection at a time and one request per connection.
 * The constructor listens before starting the thread, so clients may connect as soon as the object
 * exists. Each request is recorded under the mutex, then answered by a preset stream or by the
 * handler, which runs on the server thread without the lock. The destructor wakes the thread
 * through a pipe and joins it before closing any descriptor.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace bridgetest {

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Reads one request; false when the peer goes away or stays silent for seconds.
bool readRequest(int fd, ReceivedRequest& out) {
    std::string raw;
    char buf[4096];
    std::size_t headEnd = std::string::npos;
    std::size_t need = 0;
    for (;;) {
        if (headEnd == std::string::npos) {
            // The whole buffer is searched again after each read, since the blank line may be
            // split between two reads.
            headEnd = raw.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                std::string head = raw.substr(0, headEnd);
                std::size_t eol = head.find("\r\n");
                std::string line = head.substr(0, eol);
                auto sp1 = line.find(' ');
                auto sp2 = line.find(' ', sp1 + 1);
                out.method = line.substr(0, sp1);
                // For "GET /tools HTTP/1.1" the spaces are at 3 and 10, so the path is the 6
                // characters from 4.
                out.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
                std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
                while (pos < head.size()) {
                    std::size_t e = head.find("\r\n", pos);
                    if (e == std::string::npos) e = head.size();
                    std::string h = head.substr(pos, e - pos);
                    // Only the first colon splits, which keeps the port in a Host value.
                    auto colon = h.find(':');
                    if (colon != std::string::npos)
                        out.headers[lower(trim(h.substr(0, colon)))] = trim(h.substr(colon + 1));
                    pos = e + 2;
                }
                if (out.headers.count("content-length")) need = std::stoul(out.headers["content-length"]);
            }
        }
        // The subtraction cannot wrap, because the 4-byte terminator was found at headEnd.
        if (headEnd != std::string::npos && raw.size() - headEnd - 4 >= need) {
            // A length of 0 gives an empty body, distinct from no body.
            if (out.headers.count("content-length")) out.body = raw.substr(headEnd + 4, need);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        // The 5 seconds apply to each wait, so a silent client cannot block the thread, and with
        // it the destructor's join, forever.
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        raw.append(buf, static_cast<std::size_t>(n));
    }
}

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer's hang-up into an error return; a SIGPIPE would end the test
        // process. One send may take only part of the data, hence the loop.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void LoopbackServer::stream(std::string path, std::string head, std::uint64_t bodyBytes, bool chunked) {
    std::lock_guard lock(mutex_);
    stream_ = Stream{std::move(path), std::move(head), bodyBytes, chunked};
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left 0, so the system picks a free one, which getsockname then reads back.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe(stopPipe_) != 0) throw std::runtime_error("pipe failed");
    // Started last, as serve() uses the sockets and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    char c = 'x';
    // The byte makes the pipe readable and ends the thread's unlimited poll.
    [[maybe_unused]] auto n = ::write(stopPipe_[1], &c, 1);
    thread_.join();
    // Silent connections stay open until here. held_ needs no lock, since its other user has been
    // joined.
    for (int fd : held_) ::close(fd);
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string LoopbackServer::reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void LoopbackServer::serve() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // Stopping comes before accepting, so waiting connections do not delay it.
        if (p[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ReceivedRequest req;
        if (!readRequest(fd, req)) {
            ::close(fd);
            continue;
        }
        std::optional<Stream> stream;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(req);
            // The stream is copied so that sending it does not hold the mutex and block
            // requests().
            if (stream_ && stream_->path == req.path) stream = stream_;
        }
        if (stream) {
            const std::string block(64 * 1024, 'x');
            // The chunk size is hexadecimal: 10000 is 65536, the block's length.
            const std::string chunk = "10000\r\n" + block + "\r\n";
            const std::string& unit = stream->chunked ? chunk : block;
            bool open = sendAll(fd, stream->head);
            // The body grows by whole blocks; 300 MiB is exactly 4800 of them.
            for (std::uint64_t body = 0; open && body < stream->bodyBytes; body += block.size()) {
                open = sendAll(fd, unit);
                // Counts units sent whole, including the 9 framing bytes of a chunk.
                if (open) streamed_ += unit.size();
            }
            if (open && stream->chunked) sendAll(fd, "0\r\n\r\n");
            ::close(fd);
            continue;
        }
        std::optional<std::string> answer = handler_(req);
        if (!answer) {
            held_.push_back(fd);
            continue;
        }
        // An empty answer sends nothing, so the client just sees the connection close.
        sendAll(fd, *answer);
        ::close(fd);
    }
}

}  // namespace bridgetest
