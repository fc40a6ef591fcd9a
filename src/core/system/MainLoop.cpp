/*
 * Collects tasks from other threads under a mutex and runs them one at a time on the thread that
 * runs the loop. Posted tasks wait in a queue, delayed and repeating ones in a map ordered by due
 * time; both wake the loop, whose runOne picks the next and releases the mutex while it runs. The
 * link in front of a loop forwards tasks until it is closed.
 */
#include "core/system/MainLoop.h"

namespace vq {

namespace {
// How many MainLoopWork marks the calling thread holds (a loop run inside another's task nests).
thread_local int loopWorkDepth = 0;
}  // namespace

MainLoopWork::MainLoopWork() { ++loopWorkDepth; }
MainLoopWork::~MainLoopWork() { --loopWorkDepth; }
bool MainLoopWork::here() { return loopWorkDepth > 0; }

bool MainLoopLink::post(std::function<void()> task) {
    {
        // Held across the loop's own post, so close() cannot return between the check and the
        // call.
        std::lock_guard lock(mutex_);
        if (loop_) {
            loop_->post(std::move(task));
            return true;
        }
    }
    // Destroying the task may run code that calls this link again, which would deadlock under the
    // mutex.
    task = nullptr;
    return false;
}

bool MainLoopLink::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (loop_) {
            loop_->postAfter(delay, std::move(task));
            return true;
        }
    }
    task = nullptr;
    return false;
}

void MainLoopLink::close() {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
}

bool MainLoopLink::isClosed() const {
    std::lock_guard lock(mutex_);
    return loop_ == nullptr;
}

bool MainLoopLink::isMainThread() const {
    std::lock_guard lock(mutex_);
    return loop_ && loop_->isMainThread();
}

PlainMainLoop::PlainMainLoop() : mainThread_(std::this_thread::get_id()) {}
PlainMainLoop::~PlainMainLoop() = default;

void PlainMainLoop::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void PlainMainLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        timed_.emplace(Clock::now() + delay, Timed{std::move(task), 0, {}});
    }
    wake_.notify_all();
}

TimerId PlainMainLoop::startTimer(std::chrono::milliseconds interval, std::function<void()> task) {
    // A zero interval would leave the timer due again on each pass.
    if (interval.count() <= 0) interval = std::chrono::milliseconds(1);
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextTimer_++;
        timers_[id] = true;
        timed_.emplace(Clock::now() + interval, Timed{std::move(task), id, interval});
    }
    wake_.notify_all();
    return id;
}

// Only the live mark goes; the entry in timed_ stays until it falls due and is then dropped by
// runOne. This also works from inside the timer's own task, whose next run is already queued.
void PlainMainLoop::cancelTimer(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

bool PlainMainLoop::isMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

void PlainMainLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

// Waits for and runs one task (posted first, then due timed ones). False when `until` passed or
// quit was requested without anything run.
bool PlainMainLoop::runOne(std::unique_lock<std::mutex>& lock, Clock::time_point until) {
    for (;;) {
        // Checked before the queue, so tasks still waiting at quit() stay there for a later run.
        if (quit_) return false;
        if (queueHead_ < queue_.size()) {
            // Moved out before unlocking, as a post from another thread may reallocate the vector.
            // Used slots are freed together: with three tasks the head goes 1, 2, 3, then the
            // queue is cleared.
            auto task = std::move(queue_[queueHead_++]);
            if (queueHead_ == queue_.size()) {
                queue_.clear();
                queueHead_ = 0;
            }
            lock.unlock();
            {
                const MainLoopWork work;
                task();
            }
            lock.lock();
            return true;
        }
        const auto now = Clock::now();
        if (!timed_.empty() && timed_.begin()->first <= now) {
            // Extracting the node keeps the task alive and out of other threads' reach once the
            // lock is released.
            auto node = timed_.extract(timed_.begin());
            Timed& t = node.mapped();
            if (t.timer && !timers_.count(t.timer)) continue;  // cancelled
            if (t.timer) {
                // Re-arm from the planned time so a repeating timer does not drift.
                auto next = node.key() + t.interval;
                // Missed runs are skipped: planned for 100 ms with an interval of 10, a run at 103
                // is followed by 110, but one at 125 by 135.
                if (next <= now) next = now + t.interval;
                auto copy = t.task;
                timed_.emplace(next, Timed{std::move(copy), t.timer, t.interval});
            }
            lock.unlock();
            {
                const MainLoopWork work;
                t.task();
            }
            lock.lock();
            return true;
        }
        // Tested after looking for work, so a task that is already due still runs when the limit
        // has passed.
        if (now >= until) return false;
        auto wakeAt = until;
        if (!timed_.empty()) wakeAt = std::min(wakeAt, timed_.begin()->first);
        wake_.wait_until(lock, wakeAt);
    }
}

void PlainMainLoop::run() {
    std::unique_lock lock(mutex_);
    mainThread_ = std::this_thread::get_id();
    while (runOne(lock, Clock::time_point::max())) {
    }
    // Cleared so that the loop can be run again.
    quit_ = false;
}

bool PlainMainLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    std::unique_lock lock(mutex_);
    mainThread_ = std::this_thread::get_id();
    for (;;) {
        // `done` is called without the lock because it may itself use the loop.
        lock.unlock();
        if (done()) return true;
        lock.lock();
        if (!runOne(lock, until)) break;
    }
    quit_ = false;
    lock.unlock();
    return done();
}

}  // namespace vq
