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
    states_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) states_.push_back(std::make_unique<Worker>());
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this, name, &self = *states_[i]] {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
            work(self);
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
    for (auto& state : states_) state->wake.notify_one();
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
        // Counted without the lock: a search spreads a scan of a few milliseconds over every core,
        // and a lock per index (or per helper queued) showed in its latency.
        std::atomic<std::size_t> finished{0};
        std::mutex m;
        std::condition_variable cv;
        std::exception_ptr error;
    };
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->fn = &fn;
    auto run = [loop] {
        for (std::size_t i; (i = loop->next.fetch_add(1)) < loop->count;) {
            try {
                (*loop->fn)(i);
            } catch (...) {
                std::lock_guard lock(loop->m);
                if (!loop->error) loop->error = std::current_exception();
            }
            // The last one notifies under the lock, so a caller between checking and waiting
            // cannot miss it.
            if (loop->finished.fetch_add(1) + 1 == loop->count) {
                std::lock_guard lock(loop->m);
                loop->cv.notify_all();
            }
        }
    };
    const std::size_t helpers = std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), count) - 1;
    if (helpers > 0) enqueue(run, helpers);
    run();
    // Every index is taken now; those taken by helpers are running, not queued.
    std::unique_lock lock(loop->m);
    loop->cv.wait(lock, [&] { return loop->finished.load() == loop->count; });
    if (loop->error) std::rethrow_exception(loop->error);
}

void ThreadPool::enqueue(std::function<void()> job, std::size_t copies) {
    // Room for those to wake is made before the lock, so nothing under it can fail half-way.
    Worker* one = nullptr;
    std::vector<Worker*> several;
    if (copies > 1) several.reserve(copies);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;  // the job is dropped; its future reports a broken promise
        for (std::size_t i = 1; i < copies; ++i) jobs_.push_back(job);
        jobs_.push_back(std::move(job));
        // One idle worker per job, the last to go idle first; a job no idle worker takes waits for
        // a busy one, which looks for work before it goes idle.
        for (std::size_t i = 0; i < copies && !idle_.empty(); ++i) {
            Worker* w = idle_.back();
            idle_.pop_back();
            w->woken = true;
            if (copies == 1)
                one = w;
            else
                several.push_back(w);
        }
    }
    // Notified outside the lock, so the woken worker does not wait for it; a worker outlives the
    // pool's every call (the destructor joins them).
    if (one) one->wake.notify_one();
    for (Worker* w : several) w->wake.notify_one();
}

void ThreadPool::work(Worker& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (jobs_.empty()) {
            self.woken = false;
            idle_.push_back(&self);
            self.wake.wait(lock, [&] { return self.woken || stopping_; });
            continue;
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job holds goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace vq
