#pragma once
// A fixed set of worker threads for splitting one scan over the stored vectors.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vqdb {

class ThreadPool {
public:
    // name (at most 15 bytes) labels the workers for ps, top and /proc/<pid>/task/*/comm.
    ThreadPool(size_t threads, const char* name);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    size_t size() const { return workers_.size(); }
    // Runs fn(0) … fn(n-1), the calling thread taking a share, and returns when all are done.
    void parallelFor(size_t n, const std::function<void(size_t)>& fn);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace vqdb
