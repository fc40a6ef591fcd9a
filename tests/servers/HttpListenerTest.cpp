// The listener of our stand-in servers answers on a bounded pool of workers: never more handlers
// at once than it has workers, every request of a burst answered, and a full queue refused with 503
// at once instead of growing.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "HttpServer.h"
#include "support/RawHttp.h"

namespace {

// A server whose handler for /hold waits until released, counting how many wait at once.
class HeldServer {
public:
    explicit HeldServer(vqhttp::ServerOptions options)
        : server_(
              [this](const std::string&, const std::string& target, const std::string&) {
                  if (target == "/hold") hold();
                  return vqhttp::HttpAnswer{200, R"({"ok":true})"};
              },
              std::move(options)) {
        std::string error;
        if (!server_.bind("127.0.0.1", 0, error)) throw std::runtime_error(error);
        thread_ = std::thread([this] { server_.run(); });
    }
    ~HeldServer() {
        release();
        server_.stop();
        thread_.join();
        server_.waitIdle(std::chrono::seconds(30));
    }

    int port() const { return server_.port(); }
    // Waits until `count` handlers are holding; false if they never are.
    bool waitHolding(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return holding_ >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int mostAtOnce() {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }

private:
    void hold() {
        std::unique_lock lock(mutex_);
        ++holding_;
        mostAtOnce_ = std::max(mostAtOnce_, holding_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        --holding_;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int holding_ = 0;
    int mostAtOnce_ = 0;
    bool released_ = false;
    vqhttp::HttpServer server_;
    std::thread thread_;
};

std::string get(const std::string& target) { return vqtest::rawRequest("GET", target, "Host: 127.0.0.1\r\n"); }

TEST(HttpListener, ABurstIsAnsweredByNoMoreHandlersAtOnceThanWorkers) {
    vqhttp::ServerOptions options;
    options.workers = 4;
    options.maxQueuedRequests = 64;
    HeldServer server(options);
    constexpr int kRequests = 40;
    std::vector<int> fds;
    for (int i = 0; i < kRequests; ++i) {
        const int fd = vqtest::connectLoopback(server.port(), std::chrono::seconds(60));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vqtest::sendText(fd, get("/hold")));
        fds.push_back(fd);
    }
    ASSERT_TRUE(server.waitHolding(4));
    // The other 36 wait for a worker.
    server.release();
    for (int fd : fds) {
        const auto r = vqtest::readReply(fd);
        ::close(fd);
        EXPECT_EQ(r.status, 200) << r.headers;
    }
    EXPECT_EQ(server.mostAtOnce(), 4);
}

TEST(HttpListener, AFullQueueIsRefusedAtOnceAndServesAgainOnceItEmpties) {
    vqhttp::ServerOptions options;
    options.workers = 2;
    options.maxQueuedRequests = 2;
    HeldServer server(options);
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        const int fd = vqtest::connectLoopback(server.port(), std::chrono::seconds(60));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vqtest::sendText(fd, get("/hold")));
        held.push_back(fd);
    }
    ASSERT_TRUE(server.waitHolding(2));
    const auto refused = vqtest::rawExchange(server.port(), get("/other"));
    EXPECT_EQ(refused.status, 503) << refused.headers;
    EXPECT_NE(refused.headers.find("Retry-After"), std::string::npos) << refused.headers;

    server.release();
    for (int fd : held) {
        const auto r = vqtest::readReply(fd);
        ::close(fd);
        EXPECT_EQ(r.status, 200) << r.headers;
    }
    EXPECT_EQ(vqtest::rawExchange(server.port(), get("/other")).status, 200);
}

TEST(HttpListener, AnswersTakenForLaterHoldNoWorkerAndStillCount) {
    std::mutex mutex;
    std::vector<vqhttp::LaterAnswer> taken;
    vqhttp::ServerOptions options;
    options.workers = 1;
    options.maxQueuedRequests = 4;
    vqhttp::HttpServer server(
        [&](vqhttp::HttpRequestIn& request) {
            if (request.target == "/later") {
                std::lock_guard lock(mutex);
                taken.push_back(request.answerLater());
                return vqhttp::HttpAnswer{500, R"({"dropped":"this answer"})"};
            }
            return vqhttp::HttpAnswer{200, R"({"now":true})"};
        },
        options);
    std::string error;
    ASSERT_TRUE(server.bind("127.0.0.1", 0, error)) << error;
    std::thread loop([&] { server.run(); });
    const auto takenCount = [&] {
        std::lock_guard lock(mutex);
        return taken.size();
    };

    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        const int fd = vqtest::connectLoopback(server.port(), std::chrono::seconds(60));
        ASSERT_TRUE(vqtest::sendText(fd, get("/later")));
        waiting.push_back(fd);
    }
    for (int i = 0; i < 1000 && takenCount() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(takenCount(), 3u);
    // The one worker is free for others while three answers are outstanding ...
    EXPECT_EQ(vqtest::rawExchange(server.port(), get("/now")).status, 200);
    // ... but those three still count among the requests being answered: one more fills the queue.
    const int fourth = vqtest::connectLoopback(server.port(), std::chrono::seconds(60));
    ASSERT_TRUE(vqtest::sendText(fourth, get("/later")));
    for (int i = 0; i < 1000 && takenCount() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(vqtest::rawExchange(server.port(), get("/now")).status, 503);

    // Sent from another thread, the answers reach their clients; one dropped unsent answers 503.
    std::thread([&] {
        std::lock_guard lock(mutex);
        for (int i = 0; i < 3; ++i) taken[i].send(vqhttp::HttpAnswer{202, R"({"later":true})"});
        taken.clear();
    }).join();
    for (int fd : waiting) {
        const auto r = vqtest::readReply(fd);
        ::close(fd);
        EXPECT_EQ(r.status, 202) << r.headers;
        EXPECT_EQ(r.body, R"({"later":true})");
    }
    const auto dropped = vqtest::readReply(fourth);
    ::close(fourth);
    EXPECT_EQ(dropped.status, 503) << dropped.headers;
    EXPECT_TRUE(server.waitIdle(std::chrono::seconds(10)));
    server.stop();
    loop.join();
}

// An answer larger than the socket takes at once: the replying thread writes what fits, the loop the
// rest, byte for byte in order, and the kept connection then serves its next request.
TEST(HttpListener, AnAnswerLargerThanTheSocketTakesArrivesWholeAndTheConnectionServesOn) {
    std::string big(24u * 1024 * 1024, ' ');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    vqhttp::HttpServer server(
        [&](const std::string&, const std::string& target, const std::string&) {
            return target == "/big" ? vqhttp::HttpAnswer{200, big, "text/plain"} : vqhttp::HttpAnswer{200, "{}"};
        },
        vqhttp::ServerOptions{});
    std::string error;
    ASSERT_TRUE(server.bind("127.0.0.1", 0, error)) << error;
    std::thread loop([&] { server.run(); });

    const int fd = vqtest::connectLoopback(server.port(), std::chrono::seconds(60));
    ASSERT_GE(fd, 0);
    const std::string keepAlive = "Host: 127.0.0.1\r\n";
    ASSERT_TRUE(vqtest::sendText(fd, "GET /big HTTP/1.1\r\n" + keepAlive + "\r\n"));
    const auto first = vqtest::readReply(fd);
    EXPECT_EQ(first.status, 200) << first.headers;
    EXPECT_FALSE(first.closed);
    EXPECT_TRUE(first.body == big) << "body of " << first.body.size() << " bytes differs";
    ASSERT_TRUE(vqtest::sendText(fd, "GET /small HTTP/1.1\r\n" + keepAlive + "Connection: close\r\n\r\n"));
    const auto second = vqtest::readReply(fd);
    ::close(fd);
    EXPECT_EQ(second.status, 200) << second.headers;
    EXPECT_EQ(second.body, "{}");
    server.stop();
    loop.join();
}

// A watcher the head's judgement sets is shown the body as it arrives, each time the same bytes
// again and more, and the handler finds it there after its last call; one that throws is dropped
// and its request answered as any other.
TEST(HttpListener, AWatchedBodyIsShownAsItArrivesAndTheHandlerFindsItsWatcher) {
    struct Recorder : vqhttp::BodyWatcher {
        bool throws = false;
        std::vector<std::string> seen;
        void arrived(std::string_view soFar) override {
            seen.emplace_back(soFar);
            if (throws) throw std::runtime_error("the watcher failed");
        }
    };
    std::shared_ptr<Recorder> made;  // by the loop thread, read by the handler after
    std::mutex mutex;
    std::string verdict;
    vqhttp::ServerOptions options;
    options.checkHead = [&](const vqhttp::HttpRequestIn& head, vqhttp::HeadAllowance& allowance) {
        made = std::make_shared<Recorder>();
        made->throws = head.target == "/throws";
        allowance.watcher = made;
        return std::optional<vqhttp::HttpAnswer>();
    };
    vqhttp::HttpServer server(
        [&](vqhttp::HttpRequestIn& request) {
            std::string v;
            if (request.target == "/throws") {
                v = request.watcher ? "a failed watcher reached the handler" : "";
                if (made->seen.size() != 1) v += " shown " + std::to_string(made->seen.size()) + " times";
            } else if (request.watcher != made) {
                v = "the handler has another watcher";
            } else if (made->seen.size() < 2) {
                v = "shown " + std::to_string(made->seen.size()) + " times";
            } else {
                for (std::size_t i = 0; i < made->seen.size(); ++i) {
                    const std::string& so = made->seen[i];
                    if (request.body.compare(0, so.size(), so) != 0) v = "not the body's first bytes";
                    if (so.size() >= request.body.size() || (i && so.size() <= made->seen[i - 1].size()))
                        v = "not growing up to the body";
                }
            }
            std::lock_guard lock(mutex);
            verdict = v.empty() ? "ok" : v;
            return vqhttp::HttpAnswer{200, "{}"};
        },
        options);
    std::string error;
    ASSERT_TRUE(server.bind("127.0.0.1", 0, error)) << error;
    std::thread loop([&] { server.run(); });
    std::string body = "{\"a\":\"";
    for (int i = 0; body.size() < 300000; ++i) body += static_cast<char>('a' + i % 26);
    body += "\"}";
    for (const std::string target : {"/watched", "/throws"}) {
        SCOPED_TRACE(target);
        const int fd = vqtest::connectLoopback(server.port(), std::chrono::seconds(30));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(vqtest::sendText(fd, "POST " + target +
                                             " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                             "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n"));
        // In three pieces, apart: the body is still coming at least twice.
        for (std::size_t from = 0; from < body.size(); from += 100000) {
            ASSERT_TRUE(vqtest::sendText(fd, body.substr(from, 100000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto reply = vqtest::readReply(fd);
        ::close(fd);
        EXPECT_EQ(reply.status, 200) << reply.headers;
        std::lock_guard lock(mutex);
        EXPECT_EQ(verdict, "ok");
        verdict.clear();
    }
    server.stop();
    loop.join();
}

}  // namespace
