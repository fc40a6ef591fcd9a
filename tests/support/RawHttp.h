#pragma once
// Raw HTTP over loopback sockets, for talking to our servers the way a hostile or broken client
// would: any header, partial requests, slow senders, many idle connections.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vqtest {

// A connected blocking socket to 127.0.0.1:port whose reads give up after `readTimeout`; -1 if
// the connection failed.
inline int connectLoopback(int port, std::chrono::seconds readTimeout = std::chrono::seconds(20)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{static_cast<time_t>(readTimeout.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

inline bool sendText(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

struct RawReply {
    int status = 0;       // 0: no reply
    std::string headers;  // the head, lower-cased names kept as sent
    std::string body;
    bool closed = false;    // the server closed the connection after (or instead of) the reply
    bool timedOut = false;  // the read timed out before a whole reply or a close
};

// Reads one reply (or up to the close) from the socket.
inline RawReply readReply(int fd) {
    RawReply r;
    std::string buf;
    char tmp[65536];
    size_t want = std::string::npos;
    for (;;) {
        const size_t end = buf.find("\r\n\r\n");
        if (end != std::string::npos && want == std::string::npos) {
            r.headers = buf.substr(0, end);
            if (r.headers.size() > 12) r.status = std::atoi(r.headers.c_str() + 9);
            want = 0;
            std::string lower = r.headers;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (auto at = lower.find("content-length:"); at != std::string::npos)
                want = std::strtoull(lower.c_str() + at + 15, nullptr, 10);
            buf.erase(0, end + 4);
        }
        if (want != std::string::npos && buf.size() >= want) {
            r.body = buf.substr(0, want);
            return r;
        }
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n > 0) {
            buf.append(tmp, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            r.closed = true;
        } else {
            r.timedOut = true;
        }
        if (want != std::string::npos) r.body = buf;
        return r;
    }
}

// One request on a fresh connection, its reply, and the connection closed.
inline RawReply rawExchange(int port, const std::string& request) {
    const int fd = connectLoopback(port);
    if (fd < 0) return {};
    sendText(fd, request);
    RawReply r = readReply(fd);
    ::close(fd);
    return r;
}

// One request on a fresh connection, sent in pieces for as long as the server has not answered
// (a server may refuse a large body from its head and close without reading the rest), then its
// reply.
inline RawReply rawExchangeUntilAnswered(int port, const std::string& request) {
    const int fd = connectLoopback(port, std::chrono::seconds(60));
    if (fd < 0) return {};
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < request.size(); at += kPiece) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 || !sendText(fd, request.substr(at, kPiece))) break;
    }
    RawReply r = readReply(fd);
    ::close(fd);
    return r;
}

// A request with the given extra header lines (each ending in \r\n) and body.
inline std::string rawRequest(const std::string& method, const std::string& target, const std::string& headerLines,
                              const std::string& body = "") {
    std::string out = method + " " + target + " HTTP/1.1\r\n" + headerLines;
    if (!body.empty() || method == "POST" || method == "PUT")
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + body;
    return out;
}

// A memory figure of a process in MiB from /proc/PID/status ("VmRSS", "VmHWM"), -1 if unknown.
inline long statusMiB(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1) / 1024;
    }
    return -1;
}

// Resident memory of a process in MiB, -1 if unknown.
inline long residentMiB(int pid) { return statusMiB(pid, "VmRSS"); }
// The most resident memory the process has had so far, in MiB; -1 if unknown.
inline long peakResidentMiB(int pid) { return statusMiB(pid, "VmHWM"); }

// Opens `count` connections that each send the start of a request and then one more header line
// now and then, never finishing it; closed on destruction.
class TricklingClients {
public:
    TricklingClients(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = connectLoopback(port, std::chrono::seconds(1));
            if (fd < 0) continue;
            sendText(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
            fds_.push_back(fd);
        }
    }
    ~TricklingClients() {
        for (int fd : fds_) ::close(fd);
    }
    TricklingClients(const TricklingClients&) = delete;
    TricklingClients& operator=(const TricklingClients&) = delete;
    size_t opened() const { return fds_.size(); }
    // One more header line on every connection still open on our side.
    void trickle() {
        for (int fd : fds_) sendText(fd, "X-Slow: 1\r\n");
    }
    // Connections the server has neither closed nor answered: nothing to read yet, no end of stream.
    size_t stillWaiting() const {
        size_t n = 0;
        for (int fd : fds_) {
            char c;
            const ssize_t r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++n;
        }
        return n;
    }

private:
    std::vector<int> fds_;
};

}  // namespace vqtest
