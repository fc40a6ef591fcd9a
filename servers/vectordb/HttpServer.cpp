/*
 * Serves HTTP/1.1 over blocking sockets, with one detached thread per connection. bind() must
 * succeed before run(), which accepts connections until stop() is called and hands each to
 * serve(). That reads requests one after another, passes them to handler_ and writes the answers.
 * The threads share the stop flag and the two counters: connections_ limits how many are open,
 * inFlight_ lets waitIdle() see running handlers. The threads use this object, so it must outlive
 * them.
 */
#include "HttpServer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace vqdb {
namespace {

constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr int kMaxConnections = 512;
constexpr size_t kChunk = 256 * 1024;

const char* reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return status < 500 ? "Client Error" : "Server Error";
    }
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection closed by
// the client into a plain error; otherwise SIGPIPE would by default end the process. A false
// answer means part of the data may already be out, so the connection cannot be used again.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// `close` only announces the end of the connection; closing the socket is left to the thread
// started in run().
bool sendAnswer(int fd, const HttpAnswer& a, bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    // A small body is joined to the headers so both leave in one send, as TCP_NODELAY would let
    // the headers go out alone. A larger one is sent from where it lies, to save the copy.
    if (a.body.size() < 16 * 1024) {
        head += a.body;
        return sendAll(fd, head.data(), head.size());
    }
    return sendAll(fd, head.data(), head.size()) && sendAll(fd, a.body.data(), a.body.size());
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


// Refuses a request whose body will not be read. Closing at once would reset the connection while
// the client is still sending, and the client would see a broken pipe instead of our answer, so
// the answer is sent, our side shut, and what the client still sends is read and dropped for a
// bounded time before the socket is closed.
void refuseAndLinger(int fd, const HttpAnswer& a) {
    if (!sendAnswer(fd, a, true)) return;
    ::shutdown(fd, SHUT_WR);
    // Replaces the 60 seconds set in run(). A client silent for one second ends the loop through
    // the failed recv; one that keeps sending is cut off by the deadline.
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char scratch[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
}

}  // namespace

HttpServer::HttpServer(Handler handler, size_t maxBodyBytes, std::function<HttpAnswer()> tooLarge)
    : handler_(std::move(handler)), maxBody_(maxBodyBytes), tooLarge_(std::move(tooLarge)) {}

HttpServer::~HttpServer() {
    if (listenFd_ >= 0) ::close(listenFd_);
}

// Tries each address the host resolves to and keeps the first that both binds and listens. `error`
// holds the latest failure and may be set even though a later address worked, so go by the return
// value.
bool HttpServer::bind(const std::string& host, int port, std::string& error) {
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
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        // Lets a restarted server take the port while connections of the previous run are still in
        // TIME_WAIT.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
            listenFd_ = fd;
            break;
        }
        // Read before close(), which may change errno.
        error = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return listenFd_ >= 0;
}

// The flag is set before the shutdown, so when the shutdown wakes accept4 in run() with an error,
// the loop finds the flag and ends. The socket itself stays open until the destructor. A
// connection waiting for a request is not woken; it ends when its client closes, its timeout
// passes or its next request has been read.
void HttpServer::stop() {
    stopping_ = true;
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
}

// Waits for handlers only: an idle connection does not hold it up, and an answer may still be on
// its way out when it returns true.
bool HttpServer::waitIdle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (inFlight_.load() > 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void HttpServer::run() {
    while (!stopping_) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (stopping_) break;
            // Errors such as running out of descriptors would repeat at once; the pause keeps the
            // loop from spinning until one is free.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Over the limit the client gets no answer, just a closed connection. Only this loop
        // raises the counter, so the limit cannot be overrun between the check and the increment.
        if (connections_.load() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The limit is per recv or send, not per request. When it passes, the call fails and
        // serve() returns, which also ends keep-alive connections left idle for a minute.
        timeval tv{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Counted before the thread starts, so the next check above already includes it.
        ++connections_;
        std::thread([this, fd] {
            serve(fd);
            ::close(fd);
            --connections_;
        }).detach();
    }
}

// `buf` lives across requests: it holds what was received beyond the current one, so a client may
// send several without waiting. Each return means the connection is over, and the caller closes
// fd.
void HttpServer::serve(int fd) {
    std::string buf;
    for (;;) {
        // Headers.
        size_t headerEnd;
        for (;;) {
            headerEnd = buf.find("\r\n\r\n");
            if (headerEnd != std::string::npos) break;
            // Tested only while the blank line is still missing, before each further read.
            if (buf.size() > kMaxHeaderBytes) {
                sendAnswer(fd, {431, "", "text/plain"}, true);
                return;
            }
            char tmp[16384];
            const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n < 0 && errno == EINTR) continue;
            // The client closing, a timeout and an error all end the connection without an answer.
            if (n <= 0) return;
            buf.append(tmp, static_cast<size_t>(n));
        }
        const std::string head = buf.substr(0, headerEnd);
        buf.erase(0, headerEnd + 4);

        const size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t sp1 = requestLine.find(' ');
        const size_t sp2 = sp1 == std::string::npos ? std::string::npos : requestLine.find(' ', sp1 + 1);
        // Two spaces are required. In "GET /a HTTP/1.1" they are at 3 and 6, so the target is the
        // 6 - 3 - 1 = 2 characters from 4, "/a".
        if (sp2 == std::string::npos) {
            sendAnswer(fd, {400, "", "text/plain"}, true);
            return;
        }
        const std::string method = requestLine.substr(0, sp1);
        const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string version = requestLine.substr(sp2 + 1);
        // HTTP/1.1 keeps the connection unless told otherwise, other versions close it; a
        // Connection header below overrides either.
        bool keepAlive = version == "HTTP/1.1";
        long long contentLength = 0;
        bool chunked = false, expectContinue = false;
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t next = head.find("\r\n", pos);
            // The last header line has no line end, since `head` was cut before it.
            if (next == std::string::npos) next = head.size();
            const std::string line = head.substr(pos, next - pos);
            pos = next + 2;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string name = lower(trim(line.substr(0, colon)));
            const std::string value = trim(line.substr(colon + 1));
            if (name == "content-length") {
                char* end = nullptr;
                contentLength = std::strtoll(value.c_str(), &end, 10);
                // Text after the digits, as in "12abc", is refused. Negative lengths must not pass
                // either, because the casts to unsigned below would make them huge.
                if (!end || *end || contentLength < 0) {
                    sendAnswer(fd, {400, "", "text/plain"}, true);
                    return;
                }
            } else if (name == "transfer-encoding") {
                chunked = lower(value) != "identity";
            } else if (name == "connection") {
                const std::string v = lower(value);
                if (v == "close") keepAlive = false;
                if (v == "keep-alive") keepAlive = true;
            } else if (name == "expect") {
                expectContinue = lower(value) == "100-continue";
            }
        }
        // Without a length there is no telling where this body ends and the next request begins,
        // so it is refused.
        if (chunked) {
            refuseAndLinger(fd, {411, "", "text/plain"});
            return;
        }
        if (static_cast<unsigned long long>(contentLength) > maxBody_) {
            // Not read: the connection is closed instead, so nothing of it is taken as a request.
            refuseAndLinger(fd, tooLarge_());
            return;
        }
        // Such a client holds its body back until told to go on. This comes after the size check,
        // so a body too large is refused before it is sent.
        if (expectContinue && static_cast<size_t>(contentLength) > buf.size()) {
            const char* cont = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!sendAll(fd, cont, std::strlen(cont))) return;
        }
        std::string body;
        const size_t want = static_cast<size_t>(contentLength);
        // With 10 bytes wanted and 50 in the buffer, 10 become the body and 40 stay as the start
        // of the next request.
        if (buf.size() >= want) {
            body = buf.substr(0, want);
            buf.erase(0, want);
        } else {
            body = std::move(buf);
            buf.clear();
            size_t have = body.size();
            body.resize(want);
            while (have < want) {
                // Never asks for more than the body still lacks, so bytes of the next request stay
                // in the socket.
                const ssize_t n = ::recv(fd, body.data() + have, std::min(kChunk, want - have), 0);
                if (n < 0 && errno == EINTR) continue;
                // A body cut short never reaches the handler.
                if (n <= 0) return;
                have += static_cast<size_t>(n);
            }
        }
        if (stopping_) return;
        ++inFlight_;
        HttpAnswer a = handler_(method, target, body);
        --inFlight_;
        // Looked at again because stop() may have come while the handler ran; the answer then
        // announces the close.
        keepAlive = keepAlive && !stopping_;
        if (method == "HEAD") a.body.clear();
        if (!sendAnswer(fd, a, !keepAlive) || !keepAlive) return;
    }
}

}  // namespace vqdb
