/*
 * Starts a server inside the test process, sends it HTTP requests and turns the answers into Reply
 * values. LiveServer's constructor returns only after the start callback has reported, so a test
 * can connect at once; its destructor takes everything down in reverse. Requests leave either
 * through a raw socket, where the server closing the connection marks the end of the answer, or
 * through a curl child process, and both paths end in parseReply. Transport trouble is recorded as
 * a test failure, and the caller still gets a Reply, possibly an empty one.
 */
#include "ServerFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/system/Process.h"

namespace servertest {

// dump() without an indent adds no whitespace and escapes quotes, so message "x" gives
// {"error":"x"}, fit for comparing byte for byte.
std::string errorBody(const std::string& message) { return nlohmann::json{{"error", message}}.dump(); }

Reply parseReply(const std::string& raw) {
    Reply r;
    r.raw = raw;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    // Without the blank line the headers are unfinished: status stays 0 and only raw is filled.
    if (headEnd == std::string::npos) return r;
    const std::string head = raw.substr(0, headEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK"
    const std::size_t a = statusLine.find(' ');
    const std::size_t b = statusLine.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) return r;
    // For "HTTP/1.1 200 OK" a is 8 and b is 12, so three characters from index 9 give 200. stoi
    // throws if that field does not start with a number.
    r.status = std::stoi(statusLine.substr(a + 1, b - a - 1));
    r.reason = statusLine.substr(b + 1);
    // A head with only a status line has no CRLF, so pos starts at the end and the header loop is
    // skipped.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    std::size_t length = 0;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        const std::string line = head.substr(pos, next - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            r.headers.emplace_back(line.substr(0, colon), value);
            if (line.substr(0, colon) == "Content-Length") length = std::stoul(value);
        }
        pos = next + 2;
    }
    r.body = raw.substr(headEnd + 4);
    // Equality rejects both a cut-off body and surplus bytes: with Content-Length 5, bodies of 3
    // or 7 bytes are incomplete. Without that header, length is 0 and only an empty body counts as
    // complete.
    r.complete = r.body.size() == length;
    return r;
}

LiveServer::LiveServer(Setup setup) {
    // The loop must be running before the first onMain, which blocks until the loop has executed
    // its function.
    thread_ = std::thread([this] { loop_.run(); });
    onMain([&] {
        metrics_ = std::make_unique<vq::MetricsStore>();
        metrics_->reset();  // every server starts from zero, whatever an earlier one saved
        log_ = std::make_unique<vq::MCPRequestLogger>();
        server_ = vq::MCPServerManager::create(loop_, setup.projectPath, 0, setup.search, setup.indexer, setup.lsp,
                                               setup.options);
        server_->setMetricsStore(metrics_.get());
        server_->setRequestLogger(log_.get());
        if (setup.withProjectId) server_->setProjectId(projectId_);
        if (setup.configure) setup.configure(*server_);
    });
    std::promise<std::optional<std::string>> started;
    auto done = started.get_future();
    // Only the call to start runs on the loop thread. The wait for its callback happens on this
    // thread, leaving the loop free to do work the start may need.
    onMain([&] { server_->start([&](const std::optional<std::string>& e) { started.set_value(e); }); });
    const auto error = done.get();
    if (error) ADD_FAILURE() << "server did not start: " << *error;
    port_ = onMain([&] { return server_->port(); });
}

LiveServer::~LiveServer() {
    onMain([&] {
        // The server goes first because it was given plain pointers to the log and the metrics.
        // All this precedes quit(), since onMain needs a live loop.
        server_.reset();
        log_.reset();
        metrics_.reset();
    });
    loop_.quit();
    thread_.join();
}

int connectTo(int port, bool ipv6) {
    // SOCK_CLOEXEC keeps child processes such as curl from inheriting the descriptor, which would
    // hold the connection open after our close.
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::pair<std::string, bool> readUntilClosed(int fd, std::chrono::milliseconds limit) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The limit covers the whole read, not each wait, so a slow trickle of bytes cannot extend
        // it. Whatever arrived so far is returned with false.
        if (left.count() <= 0) return {out, false};
        pollfd p{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the deadline check, which decides whether
        // to go on.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero is an orderly close; other errors, such as a connection reset, also count as
        // closed.
        if (n <= 0) return {out, true};
        out.append(buf, static_cast<std::size_t>(n));
    }
}

Reply sendRaw(int port, const std::string& bytes, std::size_t piece, bool ipv6) {
    const int fd = connectTo(port, ipv6);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return {};
    }
    if (piece == 0) piece = bytes.size();
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test process. Sending then stops, but the reply is still read, as a
        // server may answer before taking all the bytes.
        if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        if (n < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    auto [raw, closed] = readUntilClosed(fd, std::chrono::seconds(60));
    ::close(fd);
    EXPECT_TRUE(closed) << "the server did not close the connection";
    return parseReply(raw);
}

std::string request(const std::string& method, const std::string& path, const std::optional<std::string>& body) {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // An empty body still sends Content-Length: 0, while no body at all sends neither header.
    if (body) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
    r += "\r\n";
    if (body) r += *body;
    return r;
}

Reply call(int port, const std::string& method, const std::string& path, const std::optional<std::string>& body) {
    return sendRaw(port, request(method, path, body));
}

Reply curl(int port, const std::string& method, const std::string& path, const std::optional<std::string>& body,
           const std::vector<std::string>& extraHeaders) {
    vq::RunOptions o;
    o.process.argv = {"curl", "-s", "-i", "--max-time", "120", "-X", method};
    for (const auto& h : extraHeaders) {
        o.process.argv.push_back("-H");
        o.process.argv.push_back(h);
    }
    if (body) {
        // The body goes through standard input ("@-"), so its size is not bound by argument
        // limits, and --data-binary keeps its newlines.
        o.process.argv.insert(o.process.argv.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-"});
        o.input = *body;
    }
    o.process.argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    // Longer than curl's own 120 seconds, so curl normally gives up first and reports through its
    // exit status.
    o.timeout = std::chrono::seconds(150);
    const vq::RunResult r = vq::runProcess(o);
    EXPECT_TRUE(r.success()) << "curl failed: " << r.err;
    return parseReply(r.out);
}

}  // namespace servertest
