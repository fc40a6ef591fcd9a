#include "core/system/ThreadPool.h"

#include <algorithm>

namespace vq {

ThreadPool::ThreadPool(unsigned threads) {
    threads = std::max(1u, threads);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    stop_.request_stop();
    ready_.notify_all();
    for (auto& w : workers_) w.join();
    // `dropped` is destroyed here, outside the lock: its packaged tasks break their promises.
}

ThreadPool& ThreadPool::shared() {
    static ThreadPool pool(std::max(4u, std::thread::hardware_concurrency()));
    return pool;
}

void ThreadPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // the job is dropped; its future reports a broken promise
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace vq
