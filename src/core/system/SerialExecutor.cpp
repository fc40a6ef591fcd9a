/*
 * Runs queued jobs one after another on a dedicated thread. submit and post both go through
 * enqueue, and work takes jobs from the front until stopping is set and the queue is empty. The
 * queue, its mutex and the stop flag live in a State that the thread co-owns, so they survive an
 * executor destroyed by its own job. In that case the destructor passes the thread to the Joiner,
 * which joins it from another thread.
 */
#include "core/system/SerialExecutor.h"

#include <exception>

#include "base/Log.h"

namespace vq {

namespace {

// Joins the threads of executors destroyed from their own tasks. Its own thread starts with the
// first such thread and is joined when the process ends (static destruction), after the threads it
// holds have ended.
class Joiner {
public:
    static Joiner& instance() {
        static Joiner joiner;
        return joiner;
    }

    void adopt(std::thread thread) {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(thread));
        }
        changed_.notify_all();
    }

    void awaitAllJoined() {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: run() takes a thread off it before joining, and joining_
        // covers that gap.
        changed_.wait(lock, [&] { return pending_.empty() && !joining_; });
    }

    ~Joiner() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    Joiner() : thread_([this] { run(); }) {}

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) return;  // stopping, and every thread handed over is joined
            std::thread next = std::move(pending_.front());
            pending_.pop_front();
            joining_ = true;
            // Joining can last as long as the jobs still queued there, so the lock is released to
            // let adopt() hand over more threads meanwhile.
            lock.unlock();
            next.join();
            lock.lock();
            joining_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::thread> pending_;
    bool joining_ = false;
    bool stopping_ = false;
    // Declared last, so the mutex, queue and flags exist before run() starts using them.
    std::thread thread_;
};

}  // namespace

// The thread captures its own copy of the state pointer and not `this`, which may be gone while it
// still drains the queue.
SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()), thread_([s = state_] { work(s); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_all();
    if (isCurrent()) {
        Joiner::instance().adopt(std::move(thread_));
    } else {
        thread_.join();
    }
}

void SerialExecutor::joinHandedOverThreads() { Joiner::instance().awaitAllJoined(); }

void SerialExecutor::post(std::function<void()> fn) {
    enqueue([fn = std::move(fn)] {
        // Nothing in work() catches, so an exception leaving a posted job would end the process;
        // submitted jobs keep theirs in the future.
        try {
            fn();
        } catch (const std::exception& e) {
            logError("Executor", std::string("Task failed: ") + e.what());
        } catch (...) {
            logError("Executor", "Task failed with an unknown error");
        }
    });
}

void SerialExecutor::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        // The refused job is destroyed on return, which is what breaks the promise of a submitted
        // task.
        if (state_->stopping) return;
        state_->jobs.push_back(std::move(job));
    }
    state_->ready.notify_one();
}

void SerialExecutor::work(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty()) return;  // stopping, and everything queued has run
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

}  // namespace vq
