// Starting, retrying, stopping and destroying a project server, on real ports.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "core/system/MainLoop.h"
#include "server/MCPServerManager.h"
#include "support/TestSupport.h"

namespace {

using namespace servertest;

// Holds 127.0.0.1:port like another program would: bound and listening, no port sharing.
int holdPort(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Lifecycle : public testing::Test {
protected:
    void SetUp() override {
        thread_ = std::thread([this] { loop_.run(); });
    }
    void TearDown() override {
        vq::invokeOnMain(loop_, [&] { server_.reset(); }).get();
        loop_.quit();
        thread_.join();
    }
    void create(int port) {
        vq::invokeOnMain(loop_, [&] {
            vq::MCPServerManager::Options o;
            o.stopPause = std::chrono::milliseconds(50);
            server_ = vq::MCPServerManager::create(loop_, dir_.path().string(), port, nullptr, nullptr, nullptr, o);
        }).get();
    }
    std::optional<std::string> start(std::function<void()> afterFirstAttempt = {}) {
        std::promise<std::optional<std::string>> done;
        vq::invokeOnMain(loop_, [&] {
            server_->start([&](const std::optional<std::string>& e) { done.set_value(e); });
            if (afterFirstAttempt) afterFirstAttempt();
        }).get();
        return done.get_future().get();
    }
    void stop() {
        std::promise<void> done;
        vq::invokeOnMain(loop_, [&] { server_->stop([&] { done.set_value(); }); }).get();
        done.get_future().get();
    }
    bool running() {
        return vq::invokeOnMain(loop_, [&] { return server_->isRunning(); }).get();
    }

    vqtest::TempDir dir_;
    vq::PlainMainLoop loop_;
    std::thread thread_;
    std::shared_ptr<vq::MCPServerManager> server_;
};

TEST_F(Lifecycle, StartStopAndStartAgainOnTheSamePort) {
    const int port = vqtest::freePort();
    create(port);
    EXPECT_FALSE(running()) << "creation listens on nothing";
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_TRUE(running());
    EXPECT_EQ(call(port, "GET", "/health").status, 200);
    ASSERT_EQ(start(), std::nullopt) << "a running server stays running";
    stop();
    EXPECT_FALSE(running());
    EXPECT_LT(connectTo(port), 0) << "nothing listens after stop";
    // Our own connections from before are in TIME_WAIT; SO_REUSEADDR lets the port be taken back.
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_EQ(call(port, "GET", "/health").status, 200);
}

TEST_F(Lifecycle, StopWithoutListenerReturnsAtOnce) {
    create(vqtest::freePort());
    // With nothing to close there is no pause for the port either: `done` runs within stop()
    // itself, in the same main-loop task, not after the stop pause (50 ms here) or any later task.
    const auto doneWithinStop = [&] {
        return vq::invokeOnMain(loop_,
                                [&] {
                                    auto done = std::make_shared<bool>(false);
                                    server_->stop([done] { *done = true; });
                                    return *done;
                                })
            .get();
    };
    EXPECT_TRUE(doneWithinStop());
    EXPECT_FALSE(running());
    EXPECT_TRUE(doneWithinStop()) << "a second stop is as quick";
}

TEST_F(Lifecycle, BusyPortIsRetriedUntilItFrees) {
    const int port = vqtest::freePort();
    const int blocker = holdPort(port);
    ASSERT_GE(blocker, 0);
    create(port);
    // The first attempt fails while the port is held; it is released before the retry 200 ms on.
    const auto error = start([&] { ::close(blocker); });
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(running());
    EXPECT_EQ(call(port, "GET", "/health").status, 200);
}

TEST_F(Lifecycle, DestroyingARunningServerClosesItsConnections) {
    const int port = vqtest::freePort();
    create(port);
    ASSERT_EQ(start(), std::nullopt);
    const int idle = connectTo(port);
    ASSERT_GE(idle, 0);
    ::send(idle, "POST /x", 7, MSG_NOSIGNAL);
    vq::invokeOnMain(loop_, [&] { server_.reset(); }).get();
    auto [bytes, closed] = readUntilClosed(idle, std::chrono::seconds(30));
    EXPECT_TRUE(closed);
    ::close(idle);
}

// The application quits while an agent's shell command still runs: the loop goes first, and the
// reply the worker finishes afterwards must go nowhere, letting go of the server it holds.
TEST(ServerAfterTheLoop, AToolThatFinishesAfterTheLoopWentPostsNothing) {
    vqtest::TempDir dir;
    auto loop = std::make_unique<vq::PlainMainLoop>();
    std::thread loopThread([&] { loop->run(); });
    auto link = std::make_shared<vq::MainLoopLink>(*loop);
    const int port = vqtest::freePort();
    std::shared_ptr<vq::MCPServerManager> server;
    std::promise<std::optional<std::string>> started;
    vq::invokeOnMain(*loop, [&] {
        server = vq::MCPServerManager::create(*loop, dir.path().string(), port, nullptr, nullptr, nullptr);
        server->setMainLoopLink(link);
        server->start([&](const std::optional<std::string>& e) { started.set_value(e); });
    }).get();
    ASSERT_EQ(started.get_future().get(), std::nullopt);

    const std::filesystem::path begun = dir.path() / "begun", ended = dir.path() / "ended";
    std::thread agent([&] {
        call(port, "POST", "/tools/execute_shell_command", R"({"command": "touch begun; sleep 1; touch ended"})");
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(begun) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(begun)) << "the shell command never started";

    // What the application does at quit: close the link, end the loop, destroy it.
    link->close();
    loop->quit();
    loopThread.join();
    loop.reset();

    // The worker finishes, takes the server, finds the link closed and drops its reply.
    while (server.use_count() == 1 && !std::filesystem::exists(ended) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (server.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(std::filesystem::exists(ended));
    EXPECT_EQ(server.use_count(), 1) << "the dropped reply let go of the server";
    server.reset();  // stops listening: the agent's call ends without a reply
    agent.join();
}

}  // namespace
