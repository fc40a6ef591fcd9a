/*
 * Drives HttpClient against servers on loopback ports that run inside the test process. EchoServer
 * answers properly through cpp-httplib, ScriptedServer lets a test write raw bytes, stall or hang
 * up, and SingleWorkerServer counts connections and requests to make reuse visible. Each server
 * accepts on its own thread, and its destructor wakes and joins that thread. Kept connections are
 * shared by all clients in the process, so the tests that count connections close the idle ones
 * first.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/http/HttpClient.h"
#include "core/system/AtomicFile.h"
#include "core/system/MainLoop.h"
#include "support/TestSupport.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A cpp-httplib server on a loopback port, run on its own thread.
class EchoServer {
public:
    // The port is bound here, before the thread starts, so url() is valid at once. The constructor
    // then waits until the server runs, so that neither a request nor stop() can come too early.
    EchoServer() {
        // What the server received goes back as response headers and body, so a test can check the
        // sent request from the client's side.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.status = req.method == "POST" ? 201 : 200;
            res.set_header("X-Method", req.method);
            res.set_header("X-Got-Token", req.get_header_value("X-Token"));
            res.set_header("X-Got-Type", req.get_header_value("Content-Type"));
            res.set_content(req.body, "application/octet-stream");
        };
        server_.Get("/echo", echo);
        server_.Post("/echo", echo);
        server_.Put("/echo", echo);
        server_.Delete("/echo", echo);
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"error\":\"Not found\"}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // stop() makes listen_after_bind return; without it join would wait for good, and destroying a
    // thread that was not joined ends the program.
    ~EchoServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A raw loopback server whose handler writes whatever bytes it likes, or nothing, on each
// connection: for dropped connections, silence and byte ranges.
class ScriptedServer {
public:
    using Handler = std::function<void(int fd, const std::string& request)>;
    explicit ScriptedServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one, and getsockname
        // reads it back below.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The socket is already listening, so a client may connect before the thread reaches
        // accept: the kernel queues the connection.
        thread_ = std::thread([this] { loop(); });
    }
    // The shutdown wakes a thread blocked in accept4. The descriptor is closed after the join, so
    // its number cannot be reused while the loop still has it. A handler in progress is waited
    // for, so handlers must come to an end by themselves.
    ~ScriptedServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Serves one connection at a time and one request on each. It reads up to the blank line that
    // ends the headers and does not wait for a body. A client that hangs up early still has its
    // partial request recorded and handled.
    void loop() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            {
                // The lock covers just the append, so requests() need not wait for a handler that
                // stays silent for seconds. Recording comes before the handler, so a client that
                // has its reply also finds its request in the list.
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
            }
            handler_(c, req);
            ::close(c);
        }
    }
    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

void sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take just part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
        // matters because clients here hang up on purpose: without it, writing to a closed
        // connection would raise SIGPIPE and kill the test process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Waits until the client hangs up (or a limit passes), without answering.
void staySilent(int fd) {
    char b;
    // The limit keeps a client that never hangs up from blocking the server's destructor. After 5
    // s without a byte recv fails, which ends the loop just as a hang-up does.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (::recv(fd, &b, 1, 0) > 0) {
    }
}

std::string randomBytes(std::size_t n) {
    // The fixed seed gives the same bytes in each run. Unlike a repeated letter, they make a piece
    // resumed at the wrong offset show up.
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(HttpClient, MethodsHeadersAndBodies) {
    EchoServer server;
    vq::HttpClient http;
    struct Case {
        const char* method;
        std::string body;
        int status;
    };
    // The PUT body holds a zero byte and is built with its length, so a body cut at the first zero
    // would fail the comparison.
    for (const Case& c : std::vector<Case>{
             {"GET", "", 200}, {"POST", "{\"a\":1}", 201}, {"PUT", std::string("x\0y", 3), 200}, {"DELETE", "", 200}}) {
        vq::HttpRequest r = vq::HttpRequest::json(c.method, server.url("/echo"), c.body);
        r.headers.emplace_back("X-Token", "t0ken");
        const auto res = http.send(r);
        EXPECT_EQ(res.status, c.status) << c.method;
        EXPECT_EQ(res.body, c.body) << c.method;
        // Header names are looked up without regard to case: the server set "X-Method".
        EXPECT_EQ(res.header("x-method"), c.method);
        EXPECT_EQ(res.header("X-GOT-TOKEN"), "t0ken");
    }
    const auto posted = http.postJson(server.url("/echo"), "[1,2]");
    EXPECT_EQ(posted.header("X-Got-Type"), "application/json");
    EXPECT_EQ(posted.body, "[1,2]");
}

// Every blocking call stops the program when a main loop's task makes it, naming the call, before
// anything is sent; a worker of that task may make it.
TEST(HttpClientDeathTest, ABlockingCallInAMainLoopsTaskStopsTheProgramNamingIt) {
    // In this style the child process starts the test program afresh instead of going on from a
    // plain fork, which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const vq::HttpClient http;
    const std::string url = "http://127.0.0.1:1/";
    const fs::path file = fs::temp_directory_path() / "never-written";
    struct Case {
        const char* entry;
        std::function<void()> call;
    };
    const std::vector<Case> cases{
        {"HttpClient::send",
         [&] {
             vq::HttpRequest request;
             request.url = url;
             http.send(request);
         }},
        {"HttpClient::get", [&] { http.get(url); }},
        {"HttpClient::postJson", [&] { http.postJson(url, "{}"); }},
        {"HttpClient::download", [&] { http.download(url, file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        vq::PlainMainLoop loop;
        // The statement runs in a child process, so the parent's loop never sees the posted task.
        // The pattern starts with the entry's own name, so get, for example, must be named as get
        // even if it works through another call.
        EXPECT_DEATH(
            {
                loop.post([&] { c.call(); });
                loop.runUntil([] { return false; }, 5s);
            },
            std::string(c.entry) + ".*blocks, so must never be called on the main thread");
    }
    vq::PlainMainLoop loop;
    bool refused = false;
    // The same call made on a worker thread has to get as far as the network, where port 1 refuses
    // it. The join comes before the task ends, so refused is set by the time the loop returns and
    // is not written while it is read.
    loop.post([&] {
        std::thread([&] {
            try {
                http.get(url);
            } catch (const vq::HttpError& e) {
                refused = e.kind() == vq::HttpError::Kind::CouldNotConnect;
            }
        }).join();
    });
    // The condition is never true, so the loop runs for its full time, which gives the posted task
    // its turn.
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(refused);
}

TEST(HttpClient, HeaderLineBreaksAreRefused) {
    ScriptedServer server([](int fd, const std::string&) { sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n"); });
    // Put into the header block as it stands, the first value would begin a second header line. A
    // lone line feed and a zero byte are refused as well.
    for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        vq::HttpRequest r;
        r.url = server.url("/");
        r.headers.emplace_back("Authorization", value);
        EXPECT_THROW(vq::HttpClient().send(r), vq::HttpError);
    }
    EXPECT_TRUE(server.requests().empty()) << "nothing may be sent";
}

TEST(HttpClient, ErrorStatusIsAResponse) {
    EchoServer server;
    const auto res = vq::HttpClient().get(server.url("/missing"));
    EXPECT_EQ(res.status, 404);
    EXPECT_FALSE(res.ok());
    EXPECT_EQ(res.body, "{\"error\":\"Not found\"}");
}

TEST(HttpClient, ConnectionRefused) {
    const int port = vqtest::freePort();
    try {
        vq::HttpClient().get("http://127.0.0.1:" + std::to_string(port) + "/health");
        FAIL() << "expected an error";
    } catch (const vq::HttpError& e) {
        EXPECT_EQ(e.kind(), vq::HttpError::Kind::CouldNotConnect) << e.what();
    }
}

// A reply larger than the caller's cap ends the exchange having kept no more than the cap, whether
// its length is announced, unannounced or endless; at the cap exactly it is whole.
TEST(HttpClient, BodiesAndDownloadsStopAtTheCallersCap) {
    constexpr std::size_t cap = 100000;
    // Written by the server's thread and read by the test at the end, hence atomic.
    std::atomic<std::uint64_t> endlessSent{0};
    ScriptedServer server([&](int fd, const std::string& request) {
        // "GET " takes four characters, so the path starts at index 4 and runs to the next space:
        // for "GET /exact HTTP/1.1" that is index 10, giving six characters.
        const std::string path = request.substr(4, request.find(' ', 4) - 4);
        if (path == "/exact") {
            sendAll(fd,
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap) + "\r\n\r\n" + std::string(cap, 'a'));
        } else if (path == "/announced") {
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n" +
                            std::string(cap + 1, 'a'));
        } else if (path == "/unannounced") {
            // With no length given, the end of the body is the end of the connection, so the
            // client can notice the excess only by counting what arrives.
            sendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(cap + 1, 'a'));
        } else {
            // Chunks until the client hangs up (or far past any cap).
            sendAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Chunk sizes are written in hexadecimal: 10000 means 65536 bytes, so the second chunk
            // already passes the cap of 100000.
            const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
            while (endlessSent < 64u * 1024 * 1024) {
                // A failed or partial send means that the client has gone.
                if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size())) break;
                endlessSent += chunk.size();
            }
        }
    });
    vqtest::TempDir dir;
    for (const std::string path : {"/exact", "/announced", "/unannounced", "/endless"}) {
        SCOPED_TRACE(path);
        const bool fits = path == "/exact";
        vq::HttpRequest r;
        r.url = server.url(path);
        r.maxBodyBytes = cap;
        try {
            EXPECT_EQ(vq::HttpClient().send(r).body.size(), cap);
            // Reached only if send returned. For the three replies that are too large this line
            // fails the test, as the handler below does if the fitting one throws.
            EXPECT_TRUE(fits);
        } catch (const vq::HttpError& e) {
            EXPECT_FALSE(fits) << e.what();
            EXPECT_EQ(e.kind(), vq::HttpError::Kind::TooLarge) << e.what();
        }
        vq::DownloadOptions options;
        options.maxBytes = cap;
        const auto file = dir / ("file" + path.substr(1));
        try {
            vq::HttpClient().download(server.url(path), file, options);
            EXPECT_TRUE(fits);
            EXPECT_EQ(fs::file_size(file), cap);
        } catch (const vq::HttpError& e) {
            EXPECT_FALSE(fits) << e.what();
            EXPECT_EQ(e.kind(), vq::HttpError::Kind::TooLarge) << e.what();
            EXPECT_FALSE(fs::exists(file));
            // The partial file is still there after the failure, since file_size would throw
            // without it, but it must not hold more than the cap.
            EXPECT_LE(fs::file_size(vq::HttpClient::partialPath(file)), cap) << "nothing past the cap is written";
        }
    }
    // The counter adds up the request and the download. It may run well past the cap because
    // socket buffers take in data that the client never reads, hence a limit of 16 MiB, far below
    // the 64 MiB at which the server stops by itself.
    EXPECT_LT(endlessSent, 16u * 1024 * 1024) << "the endless replies were cut off near the cap";
}

TEST(HttpClient, HttpsOnlyRefusesPlainHttpBeforeSendingAnything) {
    ScriptedServer server([](int fd, const std::string&) { sendAll(fd, "HTTP/1.1 204 No Content\r\n\r\n"); });
    vq::HttpRequest r;
    r.url = server.url("/feed.xml");
    r.httpsOnly = true;
    EXPECT_THROW(vq::HttpClient().send(r), vq::HttpError);
    vq::DownloadOptions options;
    options.httpsOnly = true;
    vqtest::TempDir dir;
    EXPECT_THROW(vq::HttpClient().download(server.url("/a.tar.gz"), dir / "a", options), vq::HttpError);
    EXPECT_TRUE(server.requests().empty());
    // The same request to the same server now succeeds, so it was the flag that caused the
    // refusals above and not the server.
    r.httpsOnly = false;
    EXPECT_EQ(vq::HttpClient().send(r).status, 204);
}

TEST(HttpClient, TimeoutAndCancel) {
    ScriptedServer server([](int fd, const std::string&) { staySilent(fd); });
    vq::HttpRequest r;
    r.url = server.url("/slow");
    r.timeout = 300ms;
    auto start = Clock::now();
    try {
        vq::HttpClient().send(r);
        FAIL() << "expected a time-out";
    } catch (const vq::HttpError& e) {
        EXPECT_EQ(e.kind(), vq::HttpError::Kind::TimedOut) << e.what();
    }
    // The bound lies below the 5 s after which the silent server hangs up, so the client's own
    // time-out must have ended the call.
    EXPECT_LT(Clock::now() - start, 3s);

    std::stop_source stop;
    // Raised far beyond the cancel at 150 ms, so that the time-out cannot be what ends this call.
    r.timeout = 30s;
    std::thread t([&] {
        std::this_thread::sleep_for(150ms);
        stop.request_stop();
    });
    start = Clock::now();
    try {
        vq::HttpClient().send(r, stop.get_token());
        FAIL() << "expected a cancel";
    } catch (const vq::HttpError& e) {
        EXPECT_EQ(e.kind(), vq::HttpError::Kind::Cancelled) << e.what();
    }
    // Joined before stop goes out of scope, because the thread holds a reference to it.
    t.join();
    EXPECT_LT(Clock::now() - start, 3s);
}

TEST(HttpClient, DownloadResumesWithRangeAfterADroppedConnection) {
    const std::string content = randomBytes(300000);
    std::atomic<int> calls{0};
    ScriptedServer server([&](int fd, const std::string& req) {
        // The first connection breaks off after 100000 of the 300000 bytes promised; later ones
        // must ask for a range or they get a 500.
        if (calls++ == 0) {
            // Promise everything, send a third, hang up.
            sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
            sendAll(fd, std::string_view(content).substr(0, 100000));
            return;
        }
        const auto pos = req.find("Range: bytes=");
        if (pos == std::string::npos) {
            sendAll(fd, "HTTP/1.1 500 No range\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // "Range: bytes=" has 13 characters, and stoul stops at the "-" after the number.
        const std::size_t from = std::stoul(req.substr(pos + 13));
        // The last position in Content-Range is inclusive. Resuming at 100000 gives "bytes
        // 100000-299999/300000" and a Content-Length of 200000.
        sendAll(fd, "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                        std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) +
                        "\r\nContent-Length: " + std::to_string(content.size() - from) + "\r\n\r\n");
        sendAll(fd, std::string_view(content).substr(from));
    });
    vqtest::TempDir dir;
    const fs::path dest = dir / "model.gguf";
    vq::HttpClient http;
    EXPECT_THROW(http.download(server.url("/model.gguf"), dest), vq::HttpError);
    EXPECT_FALSE(fs::exists(dest)) << "a partial download must not sit under the final name";
    // How much of the first third reached the file depends on timing, so the size is read here and
    // not assumed.
    const auto partSize = fs::file_size(vq::HttpClient::partialPath(dest));
    EXPECT_GT(partSize, 0u);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    vq::DownloadOptions opts;
    opts.progress = [&](std::uint64_t got, std::uint64_t total) { progress.emplace_back(got, total); };
    http.download(server.url("/model.gguf"), dest, opts);
    EXPECT_EQ(vq::readWholeFile(dest), content);
    EXPECT_FALSE(fs::exists(vq::HttpClient::partialPath(dest)));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_NE(reqs[1].find("Range: bytes=" + std::to_string(partSize) + "-"), std::string::npos) << reqs[1];
    ASSERT_FALSE(progress.empty());
    // Progress counts the bytes kept from the first attempt, so even the first report lies above
    // partSize. The total is likewise the whole 300000 and not just the part still to come.
    EXPECT_GT(progress.front().first, partSize);
    EXPECT_EQ(progress.back(), std::make_pair(std::uint64_t{content.size()}, std::uint64_t{content.size()}));
}

TEST(HttpClient, DownloadStartsOverWhenRangeIsIgnored) {
    const std::string content = randomBytes(50000);
    // Answers any request with 200 and the whole content, which HTTP allows a server to do when it
    // is asked for a range.
    ScriptedServer server([&](int fd, const std::string&) {
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content);
    });
    vqtest::TempDir dir;
    const fs::path dest = dir / "f.bin";
    // These are 32 bytes, so the client asks for "bytes=32-". On a 200 it has to drop them:
    // appending would leave a file of 50032 bytes.
    vq::writeFileAtomically(vq::HttpClient::partialPath(dest), "stale bytes from another version");
    vq::HttpClient().download(server.url("/f.bin"), dest);
    EXPECT_EQ(vq::readWholeFile(dest), content);
    EXPECT_NE(server.requests().at(0).find("Range: bytes=32-"), std::string::npos);
}

TEST(HttpClient, DownloadErrorsAndCancel) {
    EchoServer echo;
    vqtest::TempDir dir;
    try {
        vq::HttpClient().download(echo.url("/missing"), dir / "x");
        FAIL() << "expected an error";
    } catch (const vq::HttpError& e) {
        // For a download an error status is an exception, while get returns it as a response;
        // otherwise the error page could end up as the file.
        EXPECT_EQ(e.kind(), vq::HttpError::Kind::BadStatus);
        EXPECT_EQ(e.status(), 404);
    }
    EXPECT_FALSE(fs::exists(dir / "x"));

    const std::string content = randomBytes(400000);
    ScriptedServer server([&](int fd, const std::string&) {
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n");
        // Enough to bring about a progress report, then silence, so the download cannot finish
        // before the cancel takes effect.
        sendAll(fd, std::string_view(content).substr(0, 65536));
        staySilent(fd);
    });
    std::stop_source stop;
    vq::DownloadOptions opts;
    opts.stop = stop.get_token();
    // The stop is requested from inside the callback, on the thread that reports, so a cancel has
    // to work from there too.
    opts.progress = [&](std::uint64_t, std::uint64_t) { stop.request_stop(); };
    try {
        vq::HttpClient().download(server.url("/big"), dir / "big", opts);
        FAIL() << "expected a cancel";
    } catch (const vq::HttpError& e) {
        EXPECT_EQ(e.kind(), vq::HttpError::Kind::Cancelled) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "big"));
    // What has arrived stays in the partial file, from which a later download can resume.
    EXPECT_TRUE(fs::exists(vq::HttpClient::partialPath(dir / "big")));
}

TEST(HttpClient, ManyThreadsAtOnce) {
    EchoServer server;
    vq::HttpClient http;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int j = 0; j < 10; ++j) {
                // The bodies differ across all threads, from 0 to 709, so a reply handed to the
                // wrong caller is not counted. Eight threads of ten requests make 80.
                const std::string body = std::to_string(i * 100 + j);
                if (http.send(vq::HttpRequest::json("POST", server.url("/echo"), body)).body == body) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 80);
}

// A loopback HTTP/1.1 server with a single worker: it serves one connection at a time, every
// request on it, until the client hangs up, and only then accepts the next. A kept-alive
// connection the client never closes would block every other client for good.
class SingleWorkerServer {
public:
    // With closeAfterEachReply the server drops the connection after a reply that gives no hint of
    // it, as happens when a server gives up a kept connection.
    explicit SingleWorkerServer(bool closeAfterEachReply = false) : closeAfterEach_(closeAfterEachReply) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~SingleWorkerServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        // The worker may be waiting in recv on a connection that the client keeps open. Shutting
        // down the listening socket does not wake it there, so the current connection is shut down
        // too, or the join would hang.
        if (const int c = current_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connections() const { return connections_; }
    int requests() const { return requests_; }
    int hungUpByClient() const { return hungUp_; }

private:
    void loop() {
        while (!stop_) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            // Published for the destructor, and set back to -1 before the close so that it does
            // not keep the number of a closed descriptor.
            current_ = c;
            ++connections_;
            serve(c);
            current_ = -1;
            ::close(c);
        }
    }
    // Answers requests on one connection until the client goes. Bytes that arrive beyond the end
    // of a request stay in pending and begin the next one.
    void serve(int c) {
        std::string pending;
        char buf[4096];
        while (true) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    // Counts just an orderly close between requests. A connection error, or a
                    // close in the middle of a request, returns without counting.
                    if (n == 0 && pending.empty()) ++hungUp_;
                    return;
                }
                pending.append(buf, static_cast<std::size_t>(n));
            }
            std::size_t length = 0;
            // The name with its colon and space has 16 characters, and the number follows. The
            // header must lie before the blank line, so the same words in a body do not count;
            // without it the length is 0.
            if (const auto at = pending.find("Content-Length: "); at != std::string::npos && at < end)
                length = std::stoul(pending.substr(at + 16));
            // The request ends after the headers, the four characters of the blank line and the
            // body: for {"n":1}, with 7 bytes, that is end + 11.
            while (pending.size() < end + 4 + length) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) return;
                pending.append(buf, static_cast<std::size_t>(n));
            }
            pending.erase(0, end + 4 + length);
            ++requests_;
            // The stated length tells the client where the reply ends, so the connection can stay
            // open for another request.
            sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok");
            if (closeAfterEach_) return;  // without saying so: the client finds a dead connection
        }
    }
    bool closeAfterEach_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> current_{-1};
    // Atomic because the test reads them while the worker runs. A request is counted before its
    // reply is sent, so a client that has the reply sees the new count.
    std::atomic<int> connections_{0}, requests_{0}, hungUp_{0};
    std::thread thread_;
};

TEST(HttpClient, KeepsConnectionsAliveAcrossRequestsAndClients) {
    vq::HttpClient::closeIdleConnections();
    SingleWorkerServer server;
    // Two separate clients, to show that a connection kept by one is taken up by the other.
    vq::HttpClient first, second;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first.get(server.url("/a")).body, "ok");
        EXPECT_EQ(second.postJson(server.url("/b"), R"({"n":1})").body, "ok");
    }
    EXPECT_EQ(server.requests(), 6);
    // One connection for all six, unless the machine stalled past the idle lifetime between two.
    EXPECT_LT(server.connections(), 3);
    vq::HttpClient::closeIdleConnections();
}

TEST(HttpClient, AnIdleKeptConnectionIsClosedSoASingleWorkerServerServesOthers) {
    vq::HttpClient::closeIdleConnections();
    SingleWorkerServer server;
    vq::HttpClient http;
    ASSERT_EQ(http.get(server.url("/first")).status, 200);
    ASSERT_EQ(server.connections(), 1);

    // Another client, not ours: the server's only worker is busy with our kept connection until
    // that connection has been idle for the bounded time and is closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    // Connecting succeeds while the worker is busy, because the kernel queues the connection; the
    // request sent next waits there unread.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sendAll(fd, "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    timeval tv{60, 0};  // only so that a fault fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    char buf[256];
    // Waits for the body and not for a hang-up, since the server keeps this connection open as
    // well.
    while (reply.find("\r\n\r\nok") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    // Our idle connection was closed by us, cleanly (counted before the other client hangs up).
    EXPECT_EQ(server.hungUpByClient(), 1);
    EXPECT_EQ(server.connections(), 2);
    ::close(fd);

    // And the next request of ours simply opens a new connection.
    EXPECT_EQ(http.get(server.url("/again")).body, "ok");
    // The other client had to be closed first: it held the only worker, and this request would
    // have waited for it.
    EXPECT_EQ(server.connections(), 3);
    vq::HttpClient::closeIdleConnections();
}

TEST(HttpClient, AKeptConnectionTheServerDroppedIsNotAnError) {
    vq::HttpClient::closeIdleConnections();
    SingleWorkerServer server(/*closeAfterEachReply=*/true);
    vq::HttpClient http;
    // Each request after the first can find a kept connection that is already dead, and the client
    // must then open a new one without the caller noticing. The 10000-byte body is more than the
    // server's buffer takes in one read, so it arrives in pieces.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(http.get(server.url("/get")).body, "ok") << i;
        EXPECT_EQ(http.postJson(server.url("/post"), std::string(10000, 'x')).body, "ok") << i;
    }
    // Exactly eight, so no request was served twice on the way to a new connection.
    EXPECT_EQ(server.requests(), 8);
    EXPECT_EQ(server.connections(), 8);
}

TEST(HttpClient, ConcurrentRequestsBeyondTheKeptOnesStillSucceed) {
    vq::HttpClient::closeIdleConnections();
    EchoServer server;
    vq::HttpClient http;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    // Three times as many threads as connections are kept for one origin, so most of them cannot
    // reuse one at the same moment and have to open their own.
    for (std::size_t t = 0; t < vq::HttpClient::kKeptPerOrigin * 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                if (http.postJson(server.url("/echo"), "{\"i\":" + std::to_string(i) + "}").status == 201) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, static_cast<int>(vq::HttpClient::kKeptPerOrigin) * 3 * 20);
    // Closes what this test left open, so that no kept connection to a server about to stop is
    // left for later tests.
    vq::HttpClient::closeIdleConnections();
}

}  // namespace
