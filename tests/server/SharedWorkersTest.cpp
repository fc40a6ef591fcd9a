// Every project server hands its tool calls to the same route workers. One project busy with more
// slow shell commands than there are workers must not hold up another project's calls, and its own
// commands still run one at a time. Also the scheduler's own rules, on a pool of the test's own.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServerFixture.h"
#include "base/ThreadPool.h"
#include "server/RouteScheduler.h"
#include "support/TestSupport.h"

namespace {

using namespace servertest;
namespace fs = std::filesystem;

// Waits (bounded only by the test's own time-out) until the file exists.
void waitForFile(const fs::path& path) {
    while (!fs::exists(path)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(SharedWorkers, ABusyProjectLeavesTheOthersAnswering) {
    vqtest::TempDir busyDir, otherDir;
    LiveServer::Setup busySetup, otherSetup;
    busySetup.projectPath = busyDir.path().string();
    otherSetup.projectPath = otherDir.path().string();
    LiveServer busy(busySetup), other(otherSetup);

    // More commands than there are route workers. Each waits for the release file; one finding
    // another still running (its folder taken) notes the overlap.
    constexpr int kCommands = 24;
    const std::string body = nlohmann::json{
        {"command",
         "mkdir running || echo overlap >> overlaps; touch started; "
         "for i in $(seq 500); do [ -e release ] && break; sleep 0.05; done; "
         "rmdir running"}}.dump();
    std::atomic<int> sent{0}, finished{0};
    std::vector<Reply> replies(kCommands);
    std::vector<std::thread> clients;
    for (int i = 0; i < kCommands; ++i) {
        clients.emplace_back([&, i] {
            const int fd = connectTo(busy.port());
            const std::string bytes = request("POST", "/tools/execute_shell_command", body);
            const bool delivered =
                fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
            ++sent;
            if (!delivered) {
                ADD_FAILURE() << "could not send command " << i;
                if (fd >= 0) ::close(fd);
                return;
            }
            auto [raw, closed] = readUntilClosed(fd, std::chrono::seconds(120));
            ::close(fd);
            replies[static_cast<std::size_t>(i)] = parseReply(raw);
            ++finished;
        });
    }
    while (sent < kCommands) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    waitForFile(busyDir / "started");
    // The busy server has framed what came before this (its network thread reads in turn).
    EXPECT_EQ(call(busy.port(), "GET", "/health").status, 200);

    // The other project answers while the first command of the busy one is still waiting for
    // its release: a generous bound, far beyond the moment such calls take.
    auto answers = std::async(std::launch::async, [&] {
        return std::pair{call(other.port(), "POST", "/tools/list_memories", "{}"),
                         call(other.port(), "POST", "/tools/execute_shell_command", R"({"command": "echo other"})")};
    });
    const bool answeredWhileBusy = answers.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    const int busyFinishedMeanwhile = finished;
    busyDir.write("release", "");
    EXPECT_TRUE(answeredWhileBusy) << "the other project waited for the busy one's commands";
    EXPECT_EQ(busyFinishedMeanwhile, 0);
    const auto [memories, shell] = answers.get();
    EXPECT_EQ(memories.status, 200) << memories.raw;
    EXPECT_EQ(nlohmann::json::parse(memories.body).value("count", -1), 0);
    EXPECT_EQ(shell.status, 200) << shell.raw;
    EXPECT_EQ(nlohmann::json::parse(shell.body).value("stdout", ""), "other\n");

    for (auto& t : clients) t.join();
    for (const Reply& r : replies) {
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_TRUE(nlohmann::json::parse(r.body).value("success", false)) << r.body;
    }
    EXPECT_FALSE(fs::exists(busyDir / "overlaps")) << "two commands of one project ran at once";
}

// A gate the test opens: handlers block on it, and the test watches how many got through.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0, most = 0;
    std::vector<int> order;

    void pass(int id) {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        order.push_back(id);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
    }
    void waitForRunning(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(RouteScheduler, LanesRunOneAtATimeInOrderAndAServerKeepsToItsShare) {
    vq::ThreadPool pool(6);
    vq::RouteScheduler scheduler(pool, 3);
    Gate gate;
    std::atomic<int> done{0};
    // Lane "shell": 0, 1, 2; lane-free: 10, 11, 12, 13.
    for (int id : {0, 1, 2})
        scheduler.submit("shell", [&, id] {
            gate.pass(id);
            ++done;
        });
    for (int id : {10, 11, 12, 13})
        scheduler.submit("", [&, id] {
            gate.pass(id);
            ++done;
        });
    gate.waitForRunning(3);
    {
        std::lock_guard lock(gate.mutex);
        // One of the lane and two lane-free handlers hold the server's three places; the rest wait
        // without a worker, though the pool has three more.
        EXPECT_EQ(gate.running, 3);
        EXPECT_EQ(std::count(gate.order.begin(), gate.order.end(), 0), 1);
        EXPECT_EQ(std::count(gate.order.begin(), gate.order.end(), 1), 0);
    }
    gate.release();
    while (done < 7) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(gate.mutex);
    EXPECT_EQ(gate.most, 3);
    std::vector<int> lane;
    for (int id : gate.order)
        if (id < 10) lane.push_back(id);
    EXPECT_EQ(lane, (std::vector<int>{0, 1, 2}));
}

// A server that stops does not wait on its calls: one stuck in a long loop is asked to stop through
// its token and ends, the calls still waiting never run, and the pool (which the program joins at
// exit) is free again. Without the token the first handler would hold its worker for good.
TEST(RouteScheduler, StopEndsARunningHandlerThroughItsTokenAndDropsTheWaiting) {
    std::atomic<int> waitingRan{0};
    std::promise<void> started;
    std::future<bool> stoppedCleanly;
    {
        vq::ThreadPool pool(2);
        vq::RouteScheduler scheduler(pool, 1);
        std::promise<bool> ended;
        stoppedCleanly = ended.get_future();
        scheduler.submit("files", [&](std::stop_token stop) {
            started.set_value();
            while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended.set_value(true);
        });
        scheduler.submit("files", [&] { ++waitingRan; });
        scheduler.submit("", [&] { ++waitingRan; });
        started.get_future().wait();
        scheduler.stop();
        scheduler.submit("", [&] { ++waitingRan; });  // after the stop: dropped at once
        EXPECT_TRUE(stoppedCleanly.get());
    }  // the pool joins its workers here
    EXPECT_EQ(waitingRan, 0);
}

}  // namespace
