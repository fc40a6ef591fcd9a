#include "base/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include <pthread.h>

namespace vq {

ThreadPool::ThreadPool(unsigned threads, std::string name) {
    threads = std::max(1u, threads);
    // The kernel keeps at most 15 bytes of a thread's name and refuses a longer one.
    if (name.size() > 15) name.resize(15);
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this, name] {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
            work();
        });
    }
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

void ThreadPool::parallelFor(std::size_t count, int workers, const std::function<void(std::size_t)>& fn) {
    if (count == 0) return;
    // Lives as long as the last helper: a helper that starts after the loop is over finds no
    // index left and never touches fn.
    struct Loop {
        std::size_t count = 0;
        const std::function<void(std::size_t)>* fn = nullptr;
        std::atomic<std::size_t> next{0};
        std::mutex m;
        std::condition_variable cv;
        std::size_t finished = 0;
        std::exception_ptr error;
    };
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->fn = &fn;
    auto run = [loop] {
        for (std::size_t i; (i = loop->next.fetch_add(1)) < loop->count;) {
            std::exception_ptr error;
            try {
                (*loop->fn)(i);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(loop->m);
            if (error && !loop->error) loop->error = error;
            if (++loop->finished == loop->count) loop->cv.notify_all();
        }
    };
    const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), count) - 1;
    for (std::size_t h = 0; h < helpers; ++h) enqueue(run);
    run();
    // Every index is taken now; those taken by helpers are running, not queued.
    std::unique_lock lock(loop->m);
    loop->cv.wait(lock, [&] { return loop->finished == loop->count; });
    if (loop->error) std::rethrow_exception(loop->error);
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
