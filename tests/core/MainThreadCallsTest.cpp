// The workers' calls to the main thread: a call hands back the loop's value or exception, a
// handoff carries a result the loop delivers later, and abandoning ends every wait at once and
// keeps what was posted but not yet run from ever running. A wait on the main thread itself
// stops the program at once instead of waiting for ever.

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/system/MainLoop.h"
#include "core/system/MainThreadCalls.h"

namespace {

using namespace std::chrono_literals;

// Runs the loop until everything posted so far has run.
void drain(vq::PlainMainLoop& loop) {
    bool reached = false;
    loop.post([&] { reached = true; });
    ASSERT_TRUE(loop.runUntil([&] { return reached; }, std::chrono::milliseconds(60000)));
}

TEST(MainThreadCalls, ACallRunsOnTheLoopAndHandsBackItsValueOrItsException) {
    vq::PlainMainLoop loop;
    vq::MainThreadCalls calls(std::make_shared<vq::MainLoopLink>(loop));
    std::optional<std::string> value;
    std::string error;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        value = calls.call([&] { return std::string(loop.isMainThread() ? "main" : "elsewhere"); });
        try {
            calls.call([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // A result the loop delivers later, from a callback of its own.
        auto later = calls.handoff<int>();
        calls.post([&loop, later] { loop.post([later] { later->deliver(42); }); });
        const int delivered = calls.wait(later);
        // Set on the loop, which looks at `done` after each task it runs.
        loop.post([&, delivered] { done = delivered == 42; });
    });
    EXPECT_TRUE(loop.runUntil([&] { return done.load(); }, std::chrono::milliseconds(60000)));
    worker.join();
    EXPECT_EQ(value, "main");
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(calls.waitCount(), 3);
}

TEST(MainThreadCalls, AbandoningEndsAWaitAndWhatWasPostedNeverRuns) {
    vq::PlainMainLoop loop;
    vq::MainThreadCalls calls(std::make_shared<vq::MainLoopLink>(loop));
    std::atomic<bool> ran{false};
    std::atomic<bool> abandonedSeen{false};
    std::thread worker([&] {
        try {
            calls.call([&] { ran = true; });
        } catch (const vq::OperationAbandoned&) {
            abandonedSeen = true;
        }
    });
    // The loop does not run: the worker waits (or has not posted yet) when the calls are abandoned.
    calls.abandon();
    worker.join();
    EXPECT_TRUE(abandonedSeen);
    drain(loop);
    EXPECT_FALSE(ran) << "a step posted before the abandon ran after it";
    std::thread([&] { EXPECT_THROW(calls.call([] { return 1; }), vq::OperationAbandoned); }).join();

    // Closing (the owner goes) also ends posting through the link.
    vq::MainThreadCalls owned(std::make_shared<vq::MainLoopLink>(loop));
    owned.close();
    EXPECT_FALSE(owned.post([&] { ran = true; }));
    drain(loop);
    EXPECT_FALSE(ran);
}

// The loop's own thread would wait for itself: the program stops, naming the entry.
TEST(MainThreadCallsDeathTest, AWaitOnTheMainThreadStopsTheProgramInsteadOfWaitingForItself) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vq::PlainMainLoop loop;
    vq::MainThreadCalls calls(std::make_shared<vq::MainLoopLink>(loop));
    EXPECT_DEATH(calls.call([] { return 1; }), "MainThreadCalls::call.*must never be called on the main thread");
    const auto later = calls.handoff<int>();
    EXPECT_DEATH(calls.wait(later), "MainThreadCalls::wait.*must never be called on the main thread");
    // Off the main thread the same calls go on as ever.
    std::thread([&] {
        later->deliver(7);
        EXPECT_EQ(calls.wait(later), 7);
    }).join();
}

}  // namespace
