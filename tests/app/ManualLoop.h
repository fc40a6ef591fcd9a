#pragma once
// A main loop whose clock the test moves: posted tasks run when the test lets the loop run, timed
// ones only when advance() passes their time. Workers post from their own threads. Its tasks are a
// main loop's work (MainLoopWork), as the application's are: a blocking entry they call stops.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/system/MainLoop.h"

namespace apptest {

class ManualLoop final : public vq::MainLoop {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        wake_.notify_all();
    }
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        timed_.emplace(now_ + delay, Timed{std::move(task), 0, {}});
    }
    vq::TimerId startTimer(std::chrono::milliseconds interval, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        const vq::TimerId id = next_++;
        live_[id] = true;
        timed_.emplace(now_ + interval, Timed{std::move(task), id, interval});
        return id;
    }
    void cancelTimer(vq::TimerId id) override {
        std::lock_guard lock(mutex_);
        live_.erase(id);
    }
    bool isMainThread() const override { return std::this_thread::get_id() == owner_; }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    // Runs posted tasks until none is left.
    void runPending() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.erase(queue_.begin());
            }
            const vq::MainLoopWork work;
            task();
        }
    }
    // Runs posted tasks (waiting for workers to post) until `done` holds; false if it never does
    // (a guard against a hang, not a timing check).
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            runPending();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (std::chrono::steady_clock::now() > end) return false;
            wake_.wait_for(lock, std::chrono::milliseconds(20), [&] { return !queue_.empty(); });
        }
    }
    // Moves the clock on by `by`, running what falls due in order (and what those tasks post).
    void advance(std::chrono::milliseconds by) {
        const auto target = now_ + by;
        for (;;) {
            runPending();
            Timed t;
            {
                std::lock_guard lock(mutex_);
                auto it = timed_.begin();
                if (it == timed_.end() || it->first > target) break;
                now_ = it->first;
                t = std::move(it->second);
                timed_.erase(it);
                if (t.timer != 0) {
                    if (!live_.count(t.timer)) continue;
                    timed_.emplace(now_ + t.interval, Timed{t.task, t.timer, t.interval});
                }
            }
            const vq::MainLoopWork work;
            t.task();
        }
        now_ = target;
        runPending();
    }
    std::chrono::milliseconds now() const { return now_; }

private:
    struct Timed {
        std::function<void()> task;
        vq::TimerId timer = 0;
        std::chrono::milliseconds interval{0};
    };
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> queue_;
    std::multimap<std::chrono::milliseconds, Timed> timed_;
    std::map<vq::TimerId, bool> live_;
    vq::TimerId next_ = 1;
    std::chrono::milliseconds now_{0};
    std::thread::id owner_ = std::this_thread::get_id();
};

// Runs each background job on a thread of its own, joined when the test ends.
class Workers {
public:
    ~Workers() {
        for (auto& t : threads_) t.join();
    }
    std::function<void(std::function<void()>)> runner() {
        return [this](std::function<void()> job) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(job));
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace apptest
