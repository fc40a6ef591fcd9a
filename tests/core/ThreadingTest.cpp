#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/ThreadPool.h"
#include "core/system/MainLoop.h"
#include "core/system/SerialExecutor.h"
#include "core/system/ThreadChecks.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(MainLoop, PostedTasksRunInOrderOnTheLoopThread) {
    vq::PlainMainLoop loop;
    std::vector<int> seen;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                loop.post([&, t, i] {
                    EXPECT_TRUE(loop.isMainThread());
                    seen.push_back(t * 1000 + i);
                });
        });
    for (auto& p : posters) p.join();
    std::thread([&] { EXPECT_FALSE(loop.isMainThread()); }).join();
    loop.post([&] { loop.quit(); });
    loop.run();
    ASSERT_EQ(seen.size(), 400u);
    // Each poster's tasks keep their order.
    std::vector<int> last(4, -1);
    for (int v : seen) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(MainLoop, DelayedTasksAndTimers) {
    vq::PlainMainLoop loop;
    std::vector<std::string> order;
    const auto start = Clock::now();
    loop.postAfter(60ms, [&] { order.push_back("60"); });
    loop.postAfter(20ms, [&] { order.push_back("20"); });
    loop.post([&] { order.push_back("now"); });
    int ticks = 0;
    vq::TimerId timer = loop.startTimer(10ms, [&] {
        if (++ticks == 3) loop.cancelTimer(timer);
    });
    loop.postAfter(120ms, [&] { loop.quit(); });
    loop.run();
    EXPECT_GE(Clock::now() - start, 120ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "20", "60"}));
    EXPECT_EQ(ticks, 3) << "a cancelled timer must not fire again";
}

TEST(MainLoop, QuitFromAnotherThreadAndInvokeOnMain) {
    vq::PlainMainLoop loop;
    std::thread worker([&] {
        auto value = vq::invokeOnMain(loop, [&] { return loop.isMainThread() ? 42 : 0; });
        EXPECT_EQ(value.get(), 42);
        auto failing = vq::invokeOnMain(loop, []() -> int { throw std::runtime_error("boom"); });
        EXPECT_THROW(failing.get(), std::runtime_error);
        loop.quit();
    });
    loop.run();
    worker.join();

    std::atomic<bool> flag{false};
    std::thread later([&] {
        std::this_thread::sleep_for(30ms);
        loop.post([&] { flag = true; });
    });
    EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }, 5s));
    later.join();
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
}

TEST(MainLoopLink, AfterCloseNothingReachesTheLoopAndDroppedTasksLetGo) {
    vq::PlainMainLoop loop;
    auto link = std::make_shared<vq::MainLoopLink>(loop);
    int ran = 0;
    EXPECT_TRUE(link->post([&] { ++ran; }));
    EXPECT_FALSE(link->isClosed());
    link->close();
    EXPECT_TRUE(link->isClosed());
    auto held = std::make_shared<int>(0);
    EXPECT_FALSE(link->post([&, held] { ++ran; }));
    EXPECT_EQ(held.use_count(), 1) << "a dropped task keeps what it holds";
    loop.runUntil([] { return false; }, 20ms);
    EXPECT_EQ(ran, 1);

    // A dropped task may hold the owner, whose release closes the link again: no deadlock.
    struct Owner {
        std::shared_ptr<vq::MainLoopLink> link;
        ~Owner() { link->close(); }
    };
    auto owner = std::make_shared<Owner>(Owner{link});
    EXPECT_FALSE(link->post([owner = std::move(owner)] {}));
}

// An owner as the models are: it closes its link as it goes, and what it hands out refers to it.
// A worker posts its answer through the link (or another object keeps a callback); the answer
// reaches an owner still there and never one that has gone, whether its task was already queued
// or the callback is called later.
TEST(MainLoopLink, GuardedWorkRunsOnlyWhileItsOwnerIsThere) {
    struct Owner {
        Owner(vq::MainLoop& loop, std::vector<std::string>& answers)
            : answers(answers), link(std::make_shared<vq::MainLoopLink>(loop)) {}
        ~Owner() { link->close(); }
        std::vector<std::string>& answers;  // outside the owner, so the test reads it afterwards
        std::shared_ptr<vq::MainLoopLink> link;
    };
    struct Case {
        const char* name;
        bool ownerGoesFirst;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{"owner alive", false, {"posted", "called"}}, Case{"owner destroyed first", true, {}}}) {
        SCOPED_TRACE(c.name);
        vq::PlainMainLoop loop;
        std::vector<std::string> answers;
        auto owner = std::make_unique<Owner>(loop, answers);
        Owner* self = owner.get();
        std::function<void(std::string)> callback =
            owner->link->guard([self](std::string text) { self->answers.push_back(std::move(text)); });
        // Queued by a worker while the owner is there; the owner may go before the loop runs it.
        std::thread([link = owner->link, self] {
            link->post(link->guard([self] { self->answers.push_back("posted"); }));
        }).join();
        if (c.ownerGoesFirst) owner.reset();
        loop.runUntil([] { return false; }, 20ms);
        callback("called");
        EXPECT_EQ(answers, c.expected);
    }
}

// The stated thread of an entry is checked: on the wrong thread the program stops with a line
// naming the entry; on the right one the check lets the call go on.
TEST(ThreadChecksDeathTest, AnEntryOnTheWrongThreadStopsTheProgramNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vq::PlainMainLoop loop;
    const auto onWorker = [](const std::function<void()>& f) { std::thread(f).join(); };
    EXPECT_DEATH(onWorker([&] { vq::assertMainThread(loop); }),
                 "error: \\[Threads\\] .*ThreadingTest.*must be called on the main thread");
    EXPECT_DEATH(vq::assertNotMainThread(loop), "ThreadingTest.*must never be called on the main thread");
    auto link = std::make_shared<vq::MainLoopLink>(loop);
    EXPECT_DEATH(vq::assertNotMainThread(*link), "must never be called on the main thread");
    vq::assertMainThread(loop);
    onWorker([&] {
        vq::assertNotMainThread(loop);
        vq::assertNotMainThread(*link);
    });
    link->close();
    vq::assertNotMainThread(*link);  // closed: nothing waits for its loop any more
}

// A blocking entry with no loop of its own to ask stops the program when a main loop's task or
// timer calls it, and nowhere else: a worker that task started, or the thread that made the loop
// while the loop is not running, may block.
TEST(ThreadChecksDeathTest, ABlockingEntryInAMainLoopsWorkStopsTheProgramNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vq::PlainMainLoop loop;
    const auto asTask = [&](const std::function<void()>& f) {
        loop.post([&] {
            f();
            loop.quit();
        });
        loop.run();
    };
    const auto asTimedTask = [&](const std::function<void()>& f) {
        loop.postAfter(1ms, [&] {
            f();
            loop.quit();
        });
        loop.run();
    };
    EXPECT_DEATH(asTask([] { vq::assertNotOnMainLoop(); }),
                 "error: \\[Threads\\] .*ThreadingTest.*blocks, so must never be called on the main thread");
    EXPECT_DEATH(asTimedTask([] { vq::assertNotOnMainLoop(); }),
                 "ThreadingTest.*must never be called on the main thread");
    vq::assertNotOnMainLoop();
    bool ran = false;
    asTask([&] {
        std::thread([] { vq::assertNotOnMainLoop(); }).join();
        ran = true;
    });
    EXPECT_TRUE(ran);
    vq::assertNotOnMainLoop();  // the task's mark ended with it
}

// A loop whose post() blocks until the test lets it go: a post caught half-way. It notes whether
// the link had been closed by the time the post went on.
class BlockingLoop : public vq::PlainMainLoop {
public:
    void post(std::function<void()> task) override {
        entered.count_down();
        gate.wait();
        closedDuringPost = closed.load();
        vq::PlainMainLoop::post(std::move(task));
    }
    std::latch entered{1};
    std::latch gate{1};
    std::atomic<bool> closed{false};
    bool closedDuringPost = false;
};

TEST(MainLoopLink, CloseWaitsForAPostUnderWay) {
    BlockingLoop loop;
    vq::MainLoopLink link(loop);
    std::atomic<bool> closing{false};
    std::thread poster([&] { EXPECT_TRUE(link.post([] {})); });
    loop.entered.wait();
    std::thread closer([&] {
        closing = true;
        link.close();
        loop.closed = true;
    });
    while (!closing) std::this_thread::yield();
    // Gives a close that would not wait the time to return; a sound one waits whatever the time.
    std::this_thread::sleep_for(20ms);
    loop.gate.count_down();
    poster.join();
    closer.join();
    EXPECT_FALSE(loop.closedDuringPost) << "close returned while a post was under way";
    EXPECT_FALSE(link.post([] {}));
}

TEST(SerialExecutor, OneAtATimeInOrderOffTheCallersThread) {
    vq::SerialExecutor exec;
    std::atomic<int> active{0}, maxActive{0};
    std::vector<int> order;
    std::vector<std::future<int>> results;
    std::vector<std::thread> callers;
    std::mutex resultsMutex;
    for (int i = 0; i < 50; ++i) {
        results.push_back(exec.submit([&, i] {
            const int now = ++active;
            maxActive = std::max(maxActive.load(), now);
            EXPECT_TRUE(exec.isCurrent());
            std::this_thread::sleep_for(100us);
            order.push_back(i);
            --active;
            return i * 2;
        }));
    }
    EXPECT_FALSE(exec.isCurrent());
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i].get(), i * 2);
    EXPECT_EQ(maxActive, 1);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);

    auto failing = exec.submit([]() -> int { throw std::invalid_argument("bad"); });
    EXPECT_THROW(failing.get(), std::invalid_argument);
    exec.post([] { throw std::runtime_error("logged and dropped"); });
    EXPECT_EQ(exec.submit([] { return 7; }).get(), 7) << "the executor survives a failing task";
}

TEST(SerialExecutor, DestructionRunsWhatWasQueued) {
    std::atomic<int> ran{0};
    {
        vq::SerialExecutor exec;
        for (int i = 0; i < 20; ++i)
            exec.post([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
    }
    EXPECT_EQ(ran, 20);

    // Destroyed from inside one of its own tasks.
    auto* exec = new vq::SerialExecutor;
    std::promise<void> done;
    exec->post([&] {
        delete exec;
        done.set_value();
    });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

// Destroyed by one of its own tasks, an executor still runs the rest of its queue, and its thread is
// joined (by the process's joiner) once it has ended, never left detached.
TEST(SerialExecutor, DestroyedFromItsOwnTaskFinishesItsQueueAndIsJoined) {
    auto* exec = new vq::SerialExecutor;
    std::promise<void> gate, deleted;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> laterRan{false};
    exec->post([&, open = gate.get_future().share()] {
        open.wait();  // the next task is queued before destruction begins
        tid = ::gettid();
        delete exec;
        deleted.set_value();
    });
    exec->post([&] { laterRan = true; });
    gate.set_value();
    ASSERT_EQ(deleted.get_future().wait_for(5s), std::future_status::ready);
    vq::SerialExecutor::joinHandedOverThreads();
    EXPECT_TRUE(laterRan) << "the queue is run out before the thread is joined";
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid.load())))
        << "the executor's thread has ended";
}

TEST(ThreadPool, RunsTasksInParallel) {
    vq::ThreadPool pool(4);
    std::latch all(4);
    std::vector<std::future<void>> fs;
    // Completes only when four tasks run at the same time.
    for (int i = 0; i < 4; ++i) fs.push_back(pool.submit([&] { all.arrive_and_wait(); }));
    for (auto& f : fs) EXPECT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_GE(vq::ThreadPool::shared().size(), 4u);
    EXPECT_EQ(vq::ThreadPool::shared().submit([] { return 5; }).get(), 5);
}

TEST(ThreadPool, StopTokens) {
    std::stop_source mine;
    std::future<bool> own;
    std::future<bool> poolToken;
    std::future<int> queued;
    {
        vq::ThreadPool pool(2);
        own = pool.submit(
            [](std::stop_token st) {
                while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
                return true;
            },
            mine.get_token());
        std::latch started(1);
        poolToken = pool.submit([&](std::stop_token st) {
            started.count_down();
            while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
            return true;
        });
        started.wait();
        queued = pool.submit([] { return 1; });  // both workers busy: stays queued
        mine.request_stop();
        EXPECT_TRUE(own.get());
        std::this_thread::sleep_for(20ms);
        // `queued` may have run on the freed worker by now; either way destruction must not hang.
    }
    EXPECT_TRUE(poolToken.get()) << "pool shutdown requests stop of running tasks";
    try {
        EXPECT_EQ(queued.get(), 1);
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

TEST(ThreadPool, QueuedTasksAreDroppedAtShutdown) {
    std::future<int> dropped;
    {
        vq::ThreadPool pool(1);
        std::latch started(1);
        pool.submit([&](std::stop_token st) {
            started.count_down();
            while (!st.stop_requested()) std::this_thread::sleep_for(1ms);
        });
        started.wait();
        dropped = pool.submit([] { return 1; });
    }
    try {
        dropped.get();
        FAIL() << "a queued task must not run after shutdown";
    } catch (const std::future_error& e) {
        EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
}

}  // namespace

// The pool's loop from inside a task of a pool whose other threads are all busy runs on the
// caller alone instead of waiting for them.
TEST(ThreadPool, ParallelForInsideABusyPool) {
    vq::ThreadPool pool(1);
    std::atomic<int> sum{0};
    auto outer = pool.submit([&] { pool.parallelFor(100, 8, [&](std::size_t i) { sum += static_cast<int>(i); }); });
    ASSERT_EQ(outer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    outer.get();
    EXPECT_EQ(sum.load(), 4950);
    EXPECT_THROW(pool.parallelFor(3, 2,
                                  [](std::size_t i) {
                                      if (i == 1) throw std::runtime_error("one failed");
                                  }),
                 std::runtime_error);
}
