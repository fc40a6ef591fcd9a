/*
 * Worker threads take tasks from one locked queue, and a loop is split by queueing helpers that
 * compete with the caller for indexes. The caller works too, so the loop finishes even if no
 * worker is free. Destruction lets the queued tasks run out before joining.
 */
#include "ThreadPool.h"

#include <atomic>
#include <memory>

#include <pthread.h>

namespace vqdb {

ThreadPool::ThreadPool(size_t threads, const char* name) {
    for (size_t i = 0; i < threads; ++i) {
        workers_.emplace_back([this, name] {
            pthread_setname_np(pthread_self(), name);
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(mu_);
                    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                    // Stopping alone does not end a worker: it leaves once the queue is empty.
                    if (queue_.empty()) return;
                    task = std::move(queue_.front());
                    queue_.pop_front();
                }
                task();
            }
        });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
}

void ThreadPool::parallelFor(size_t n, const std::function<void(size_t)>& fn) {
    if (n == 0) return;
    if (n == 1 || workers_.empty()) {
        for (size_t i = 0; i < n; ++i) fn(i);
        return;
    }
    struct Shared {
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
        std::mutex mu;
        std::condition_variable cv;
    };
    // Shared ownership, because a helper may start after the call has returned; it then finds no
    // index left and never touches fn, which may be gone.
    auto shared = std::make_shared<Shared>();
    // Every participant pulls indexes until none are left, so a busy pool only slows us down.
    auto drain = [shared, &fn, n] {
        for (;;) {
            size_t i = shared->next.fetch_add(1);
            if (i >= n) return;
            fn(i);
            if (shared->done.fetch_add(1) + 1 == n) {
                // Taking the lock keeps this signal from falling between the caller's check and
                // its sleep.
                std::lock_guard lock(shared->mu);
                shared->cv.notify_all();
            }
        }
    };
    const size_t helpers = std::min(n - 1, workers_.size());
    {
        std::lock_guard lock(mu_);
        for (size_t i = 0; i < helpers; ++i) queue_.emplace_back(drain);
    }
    cv_.notify_all();
    drain();
    // Running out of indexes does not mean they are finished: helpers may still be inside fn.
    std::unique_lock lock(shared->mu);
    shared->cv.wait(lock, [&] { return shared->done.load() == n; });
}

}  // namespace vqdb
