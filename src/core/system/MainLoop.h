#pragma once
// The main thread as an injectable object. State the views observe, the project manager and the
// HTTP servers' routing live on it; other threads hand work to it with post(). The application
// runs it on Qt's event loop, tests and command-line tools on PlainMainLoop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vq {

using TimerId = std::uint64_t;

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Runs `task` on the main thread after everything posted before it. Callable from any thread.
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on the main thread once `delay` has passed.
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    // Runs `task` on the main thread every `interval` until cancelled.
    virtual TimerId startTimer(std::chrono::milliseconds interval, std::function<void()> task) = 0;
    // After this returns on the main thread the task never runs again; from another thread, a run
    // already under way may finish.
    virtual void cancelTimer(TimerId id) = 0;
    virtual bool isMainThread() const = 0;
};

// Marks the calling thread as doing a main loop's work for as long as it lives; destroy it on the
// thread that made it. PlainMainLoop holds one around each task it runs, the application's loop
// one on Qt's thread for its whole life (all work there is the loop's). Blocking entries that have
// no loop of their own to ask (HTTP, embeddings, the update feed) check it through
// assertNotOnMainLoop (ThreadChecks.h): a task of a loop that blocks stalls the loop. The test
// thread that made a PlainMainLoop is not marked between runs, when blocking there stalls nothing.
class MainLoopWork {
public:
    MainLoopWork();
    ~MainLoopWork();
    MainLoopWork(const MainLoopWork&) = delete;
    MainLoopWork& operator=(const MainLoopWork&) = delete;
    // Whether the calling thread is doing a main loop's work now. Any thread.
    static bool here();
};

// Runs `fn` on the main loop and hands its result (or exception) to the caller's thread.
// Never wait on the future from the main thread itself: that would wait forever.
template <typename F>
auto invokeOnMain(MainLoop& loop, F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto future = task->get_future();
    loop.post([task] { (*task)(); });
    return future;
}

// A way to the main loop that its owner can close, for work that may end after the owner and the
// loop have gone (pool tasks, worker callbacks). Every such task shares the link instead of the
// loop; the owner closes it before the loop is destroyed. Once close() has returned, no post is
// under way and none reaches the loop again.
//
// The link is also the one answer to "is the owner still there": guard() wraps a task or callback
// that refers to the owner so that it does nothing once the link is closed. A task queued before
// the close, or a callback another object calls after it (a worker's answer, an observer), then
// finds the owner gone. Make links with std::make_shared (guard() shares the link).
class MainLoopLink : public std::enable_shared_from_this<MainLoopLink> {
public:
    explicit MainLoopLink(MainLoop& loop) : loop_(&loop) {}
    MainLoopLink(const MainLoopLink&) = delete;
    MainLoopLink& operator=(const MainLoopLink&) = delete;

    // Any thread. Hands `task` to the loop; once closed, drops it (outside the link's lock, so
    // whatever it holds may go) and returns false.
    bool post(std::function<void()> task);
    // Any thread. The same, run once `delay` has passed.
    bool postAfter(std::chrono::milliseconds delay, std::function<void()> task);
    // Any thread, never from inside a task being dropped by post(). Waits for a post under way.
    void close();
    bool isClosed() const;
    // Any thread. False once closed (the loop may be gone).
    bool isMainThread() const;

    // Any thread. `task`, called with any arguments, runs only while the link is open. The owner
    // closes the link on the main thread, so a guarded task called there never runs after the
    // owner has gone.
    template <typename F>
    auto guard(F task) const {
        return [link = shared_from_this(), task = std::move(task)](auto&&... args) mutable {
            if (!link->isClosed()) task(std::forward<decltype(args)>(args)...);
        };
    }

private:
    mutable std::mutex mutex_;
    MainLoop* loop_;
};

// A main loop of our own: run() processes posted tasks and timers on the calling thread until
// quit(). Tasks run in posting order; delayed tasks and timers run when due, in due order.
class PlainMainLoop : public MainLoop {
public:
    PlainMainLoop();
    ~PlainMainLoop() override;

    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    TimerId startTimer(std::chrono::milliseconds interval, std::function<void()> task) override;
    void cancelTimer(TimerId id) override;
    bool isMainThread() const override;

    // Runs until quit() is called (from a task or another thread). The calling thread becomes
    // the main thread for isMainThread().
    void run();
    void quit();
    // Runs until `done()` is true (checked after each task) or `limit` passes; returns done().
    // For tests and tools that wait for something the loop must deliver.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

private:
    using Clock = std::chrono::steady_clock;
    struct Timed {
        std::function<void()> task;
        TimerId timer = 0;  // 0 for a one-shot delayed task
        std::chrono::milliseconds interval{0};
    };
    bool runOne(std::unique_lock<std::mutex>& lock, Clock::time_point until);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> queue_;
    std::size_t queueHead_ = 0;
    std::multimap<Clock::time_point, Timed> timed_;
    std::map<TimerId, bool> timers_;  // live timers
    TimerId nextTimer_ = 1;
    bool quit_ = false;
    std::thread::id mainThread_;
};

}  // namespace vq
