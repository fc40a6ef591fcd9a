#pragma once
// Long work (parsing, hashing, embedding batches) runs on one shared pool of worker threads.
// Cancellation is cooperative: a task that takes a std::stop_token gets one and should check it.
//
// No task may wait for another task of the same pool: with every worker waiting, nothing runs.
// parallelFor is the way to spread a loop over the pool from anywhere, a task of it included.
// One implementation for every program of ours: the application's pools and the vector database's.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace vq {

class ThreadPool {
public:
    // At least one thread. A name (at most 15 bytes; longer is cut) labels the workers for ps, top
    // and /proc/<pid>/task/*/comm, so their CPU can be told from other threads'.
    explicit ThreadPool(unsigned threads, std::string name = {});
    // Stops taking work, requests stop on the pool's token, finishes the tasks already running
    // and drops the queued ones (their futures report std::future_error broken_promise).
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The process-wide pool: as many threads as cores, at least 4.
    static ThreadPool& shared();

    // Queues `fn`; it runs on a worker. If `fn` takes a std::stop_token it receives `stop`
    // (by default the pool's own, triggered at pool shutdown). The future carries the result or
    // the exception the task threw.
    template <typename F>
    auto submit(F&& fn, std::stop_token stop = {}) {
        if constexpr (std::is_invocable_v<F, std::stop_token>) {
            using R = std::invoke_result_t<F, std::stop_token>;
            auto task = std::make_shared<std::packaged_task<R(std::stop_token)>>(std::forward<F>(fn));
            auto future = task->get_future();
            const bool own = !stop.stop_possible();
            enqueue([task, stop = std::move(stop), own, this]() mutable { (*task)(own ? stop_.get_token() : stop); });
            return future;
        } else {
            using R = std::invoke_result_t<F>;
            auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
            auto future = task->get_future();
            enqueue([task] { (*task)(); });
            return future;
        }
    }

    unsigned size() const { return static_cast<unsigned>(workers_.size()); }

    // Runs fn(i) for every i below count, at most `workers` at once, and returns once all have
    // run. The calling thread takes part and never waits for a task that has not started, so a
    // task of this pool may call it even when every other worker is busy (the loop then runs on
    // the caller alone). The first exception fn throws is rethrown once all have run. Any thread.
    void parallelFor(std::size_t count, int workers, const std::function<void(std::size_t)>& fn);
    // The same with every worker and the caller taking part.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& fn) {
        parallelFor(count, static_cast<int>(size()) + 1, fn);
    }

private:
    // A worker's own wake-up, so the one woken for a job is the one that went idle last.
    struct Worker {
        std::condition_variable wake;
        bool woken = false;
    };

    void enqueue(std::function<void()> job, std::size_t copies = 1);
    void work(Worker& self);

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    // Idle workers, the one that went idle last on top. Woken last in, first out: it ran a moment
    // ago, on a core still awake and with its caches warm, where waking the longest idle one (as a
    // shared condition variable does) made a server's small requests take up to half again as long.
    std::vector<Worker*> idle_;
    bool stopping_ = false;
    std::stop_source stop_;
    std::vector<std::unique_ptr<Worker>> states_;
    std::vector<std::thread> workers_;
};

}  // namespace vq
