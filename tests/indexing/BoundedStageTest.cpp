// The bounded stage of a full indexing run: its bound, its two orders, a pool whose workers are
// all busy, the first failure and cancellation.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "indexing/BoundedStage.h"

namespace {

// Counts the items running at once and the most seen.
struct Running {
    std::mutex m;
    int now = 0, most = 0;
    void enter() {
        std::lock_guard lock(m);
        most = std::max(most, ++now);
    }
    void leave() {
        std::lock_guard lock(m);
        --now;
    }
};

}  // namespace

TEST(BoundedStage, TakesEveryResultWithinTheBoundInEitherOrderOnThePoolOrItsOwnThreads) {
    struct Case {
        const char* name;
        vq::StageOrder order;
        bool onPool;
    };
    const Case cases[] = {
        {"in order, own threads", vq::StageOrder::inOrder, false},
        {"in order, pool", vq::StageOrder::inOrder, true},
        {"as finished, own threads", vq::StageOrder::asFinished, false},
        {"as finished, pool", vq::StageOrder::asFinished, true},
    };
    vq::ThreadPool pool(6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kLimit = 3;
        constexpr std::size_t kCount = 40;
        Running running;
        std::atomic<std::size_t> taken{0};
        std::atomic<bool> pastBound{false};
        // Item 0 ends only once two later items have: in item order it is still taken first.
        std::mutex m;
        std::condition_variable cv;
        int laterDone = 0;
        vq::StageOptions o;
        o.count = kCount;
        o.limit = kLimit;
        o.order = c.order;
        o.pool = c.onPool ? &pool : nullptr;
        vq::BoundedStage<std::size_t> stage(o, [&](std::size_t i) {
            running.enter();
            // The taker counts a result just after the stage frees its place: one item of slack.
            if (c.order == vq::StageOrder::inOrder && i > taken + kLimit) pastBound = true;
            if (i == 0) {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return laterDone >= 2; });
            } else if (i <= 2) {
                std::lock_guard lock(m);
                ++laterDone;
                cv.notify_all();
            }
            running.leave();
            return i * 10;
        });
        std::vector<std::size_t> order;
        while (auto r = stage.take()) {
            order.push_back(*r);
            ++taken;
        }
        ASSERT_EQ(order.size(), kCount);
        EXPECT_LE(running.most, kLimit);
        EXPECT_FALSE(pastBound.load());
        if (c.order == vq::StageOrder::inOrder) {
            for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(order[i], i * 10);
        } else {
            EXPECT_NE(order[0], 0u) << "item 0 ends after two later ones";
            EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), kCount);
        }
    }
}

TEST(BoundedStage, ATaskOfABusyPoolDrivesItsStageAlone) {
    // The pool's only worker runs the stage's taker; the helpers it queues cannot start until it
    // is over, so every item runs on the taking thread and the stage still ends.
    vq::ThreadPool pool(1);
    auto run = pool.submit([&pool] {
        vq::StageOptions o;
        o.count = 25;
        o.limit = 4;
        o.order = vq::StageOrder::asFinished;
        o.pool = &pool;
        std::set<std::thread::id> threads;
        std::mutex m;
        vq::BoundedStage<int> stage(o, [&](std::size_t i) {
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
            return static_cast<int>(i);
        });
        int sum = 0, n = 0;
        while (auto r = stage.take()) {
            sum += *r;
            ++n;
        }
        EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        return std::make_pair(n, sum);
    });
    EXPECT_EQ(run.get(), std::make_pair(25, 300));
}

TEST(BoundedStage, TheFirstFailureComesInItsTurnAndNoItemBeginsAfterIt) {
    for (const bool onPool : {false, true}) {
        SCOPED_TRACE(onPool ? "pool" : "own threads");
        vq::ThreadPool pool(4);
        std::atomic<int> begun{0};
        vq::StageOptions o;
        o.count = 100;
        o.limit = 2;
        o.order = vq::StageOrder::inOrder;
        o.pool = onPool ? &pool : nullptr;
        std::vector<int> results;
        int begunAtFailure = 0;
        {
            vq::BoundedStage<int> stage(o, [&](std::size_t i) {
                ++begun;
                if (i == 5) throw std::runtime_error("item 5 refused");
                return static_cast<int>(i);
            });
            try {
                while (auto r = stage.take()) results.push_back(*r);
                ADD_FAILURE() << "no failure came";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "item 5 refused");
            }
            begunAtFailure = begun.load();
        }
        EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4}));
        // Item 6 may have begun beside item 5; nothing after that.
        EXPECT_GE(begunAtFailure, 6);
        EXPECT_LE(begunAtFailure, 7);
        EXPECT_EQ(begun.load(), begunAtFailure);
    }
}

TEST(BoundedStage, AStopLetsNoFurtherItemBeginAndTheTakerLearnsTheRunWasCancelled) {
    std::stop_source stop;
    std::atomic<int> begun{0};
    vq::StageOptions o;
    o.count = 50;
    o.limit = 2;
    o.order = vq::StageOrder::inOrder;
    o.stop = stop.get_token();
    vq::BoundedStage<int> stage(o, [&](std::size_t i) {
        ++begun;
        if (i == 1) stop.request_stop();
        return static_cast<int>(i);
    });
    std::vector<int> results;
    try {
        while (auto r = stage.take()) results.push_back(*r);
        ADD_FAILURE() << "the stage ran to the end";
    } catch (const vq::IndexingError& e) {
        EXPECT_EQ(e.kind(), vq::IndexingError::Kind::cancelled);
    }
    // Items begun before the stop are still taken; at most the two in flight then.
    EXPECT_LE(begun.load(), 3);
    EXPECT_EQ(static_cast<int>(results.size()), begun.load());
}
