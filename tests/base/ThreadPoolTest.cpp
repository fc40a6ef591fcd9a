#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/ThreadPool.h"

namespace {

// The names of this process's threads, as ps and top show them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST(ThreadPoolNames, WorkersCarryThePoolsNameCutToWhatTheKernelKeeps) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const std::vector<Case> table = {
        {"vqbase-scan", "vqbase-scan"},
        {"vqbase-a-very-long-name", "vqbase-a-very-l"},
    };
    for (const Case& c : table) {
        vq::ThreadPool pool(3, c.name);
        // Every worker has started (and named itself) once three tasks run at the same time.
        std::latch all(3);
        std::vector<std::future<void>> running;
        for (int i = 0; i < 3; ++i) running.push_back(pool.submit([&] { all.arrive_and_wait(); }));
        for (auto& f : running) f.get();
        const auto names = threadNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), c.shown), 3) << c.name;
    }
}

// Every index runs once, the caller and every worker taking part; an exception thrown by one index
// reaches the caller once all have run.
TEST(ThreadPoolNames, ParallelForOverTheWholePool) {
    vq::ThreadPool pool(3, "vqbase-loop");
    std::vector<std::atomic<int>> runs(500);
    pool.parallelFor(runs.size(), [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;

    std::atomic<int> ran{0};
    EXPECT_THROW(pool.parallelFor(100,
                                  [&](std::size_t i) {
                                      ++ran;
                                      if (i == 7) throw std::runtime_error("index 7");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(ran, 100);
}

// Work that comes one piece at a time goes to the worker that went idle last: it ran a moment ago,
// where waking the longest idle one made a server's small requests take up to half again as long.
TEST(ThreadPoolNames, OnePieceAtATimeRunsOnTheWorkerThatWentIdleLast) {
    constexpr int kWorkers = 8;
    vq::ThreadPool pool(kWorkers, "vqbase-lifo");
    // Every worker has started and taken a task, so each goes idle the same way.
    std::latch all(kWorkers);
    std::vector<std::future<void>> started;
    for (int i = 0; i < kWorkers; ++i) started.push_back(pool.submit([&] { all.arrive_and_wait(); }));
    for (auto& f : started) f.get();
    std::vector<std::thread::id> ran;
    for (int i = 0; i < 10; ++i) {
        // The worker that ran the last piece is idle again well before the next comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ran.push_back(pool.submit([] { return std::this_thread::get_id(); }).get());
    }
    EXPECT_EQ(std::count(ran.begin(), ran.end(), ran.front()), 10);
}

}  // namespace
