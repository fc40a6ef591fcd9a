#pragma once
// One stage of a full indexing run: `work` runs over the items 0..count-1 (they begin in number
// order), at most `limit` of them in flight, and one thread takes their results, in item order or
// as they finish.
//
// Where the items run:
// - With a pool: on up to limit-1 tasks of the pool and on the taking thread itself, which runs the
//   next item whenever it has no result to take and an item may begin. It never waits for a task
//   that has not started, so a task of that same pool may drive a stage even when every other
//   worker is busy (the items then run on the taking thread alone). For work that computes.
// - Without one: on `limit` threads of the stage's own, never a pool's, for work that blocks on
//   another process (embedding requests) while the taking thread may itself be a pool task.
//
// In flight: in item order, an item holds its place from the moment it begins until its result is
// taken, so a fast item never runs far ahead of a slow one; as they finish, an item holds it only
// while it runs.
//
// Failures and cancellation: what an item throws is its result, rethrown by take() when that item
// is taken. Once an item has failed, `stop` is requested or the stage is destroyed, no further item
// begins; a take() that could only be answered by an item that will never begin throws
// IndexingError::cancelled(). The destructor lets no further item begin and returns once every
// item that began has ended; pool tasks that start later find the stage closed and touch nothing
// else.
//
// Threads: construct, take() and destroy on the one taking thread. `work` runs on the threads
// above, several at once, and must be safe for that.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/ThreadPool.h"
#include "core/model/IndexingErrors.h"

namespace vq {

enum class StageOrder { inOrder, asFinished };

struct StageOptions {
    std::size_t count = 0;
    int limit = 1;  // at least 1
    StageOrder order = StageOrder::inOrder;
    ThreadPool* pool = nullptr;  // the pool and the taking thread; threads of the stage's own when none
    std::stop_token stop;
};

template <typename R>
class BoundedStage {
public:
    using Work = std::function<R(std::size_t)>;

    BoundedStage(StageOptions options, Work work) : state_(std::make_shared<State>()) {
        if (options.limit < 1) options.limit = 1;
        state_->options = std::move(options);
        state_->work = std::move(work);
        std::shared_ptr<State> s = state_;
        wake_.emplace(s->options.stop, [s] {
            std::lock_guard lock(s->m);
            s->changed.notify_all();
        });
        if (!s->options.pool) {
            const std::size_t threads =
                std::min<std::size_t>(static_cast<std::size_t>(s->options.limit), s->options.count);
            for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([s] { serve(*s, false); });
        }
    }

    ~BoundedStage() {
        State& s = *state_;
        {
            std::lock_guard lock(s.m);
            s.closed = true;
            s.changed.notify_all();
        }
        for (auto& t : threads_) t.join();
        std::unique_lock lock(s.m);
        s.changed.wait(lock, [&] { return s.running == 0; });
    }

    BoundedStage(const BoundedStage&) = delete;
    BoundedStage& operator=(const BoundedStage&) = delete;

    // The next result; none once every item's result has been taken. Rethrows what the item threw.
    std::optional<R> take() {
        State& s = *state_;
        std::unique_lock lock(s.m);
        for (;;) {
            if (s.taken == s.options.count) return std::nullopt;
            if (auto result = takeReady(s)) {
                lock.unlock();
                if (result->error) std::rethrow_exception(result->error);
                return std::move(result->value);
            }
            const bool halted = s.closed || s.failed || s.options.stop.stop_requested();
            if (halted && (s.options.order == StageOrder::inOrder ? s.next == s.taken : s.running == 0))
                throw IndexingError::cancelled();
            if (s.options.pool) {
                addHelpers(s);
                if (canBegin(s)) {
                    runItem(s, begin(s), lock);
                    continue;
                }
            }
            // Every item this thread waits for has begun.
            s.changed.wait(lock);
        }
    }

private:
    struct Result {
        std::optional<R> value;
        std::exception_ptr error;
    };
    struct State {
        StageOptions options;
        Work work;
        std::mutex m;
        std::condition_variable changed;
        std::size_t next = 0;   // the next item to begin
        std::size_t taken = 0;  // results taken
        int inFlight = 0;
        int running = 0;
        int helpers = 0;  // pool tasks queued or serving
        bool closed = false;
        bool failed = false;
        std::map<std::size_t, Result> ready;  // in item order: ended, by item number
        std::deque<Result> finished;          // as they finish
    };

    static bool canBegin(const State& s) {
        return !s.closed && !s.failed && !s.options.stop.stop_requested() && s.next < s.options.count &&
               s.inFlight < s.options.limit;
    }
    static std::size_t begin(State& s) {
        ++s.inFlight;
        ++s.running;
        return s.next++;
    }
    // Runs item i with the lock released and files its result.
    static void runItem(State& s, std::size_t i, std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        Result result;
        try {
            result.value.emplace(s.work(i));
        } catch (...) {
            result.error = std::current_exception();
        }
        lock.lock();
        --s.running;
        if (result.error) s.failed = true;
        if (s.options.order == StageOrder::asFinished) {
            --s.inFlight;
            s.finished.push_back(std::move(result));
        } else {
            s.ready.emplace(i, std::move(result));
        }
        s.changed.notify_all();
    }
    static std::optional<Result> takeReady(State& s) {
        std::optional<Result> out;
        if (s.options.order == StageOrder::asFinished) {
            if (s.finished.empty()) return out;
            out.emplace(std::move(s.finished.front()));
            s.finished.pop_front();
        } else {
            auto it = s.ready.find(s.taken);
            if (it == s.ready.end()) return out;
            out.emplace(std::move(it->second));
            s.ready.erase(it);
            --s.inFlight;
            s.changed.notify_all();  // a place is free for a thread of the stage's own
        }
        ++s.taken;
        return out;
    }
    // Queues pool tasks until limit-1 serve beside the taking thread (no more than items are left).
    void addHelpers(State& s) {
        const std::size_t left = s.options.count - s.next;
        while (canBegin(s) && s.helpers < s.options.limit - 1 && static_cast<std::size_t>(s.helpers) < left) {
            ++s.helpers;
            s.options.pool->submit([state = state_] { serve(*state, true); });
        }
    }
    // The loop of a pool task or a thread of the stage's own. A pool task never waits: it ends when
    // no item may begin. A thread of the stage's own waits for a place while items are left.
    static void serve(State& s, bool poolTask) {
        std::unique_lock lock(s.m);
        for (;;) {
            if (canBegin(s)) {
                runItem(s, begin(s), lock);
                continue;
            }
            if (poolTask || s.closed || s.failed || s.options.stop.stop_requested() || s.next >= s.options.count) break;
            s.changed.wait(lock);
        }
        if (poolTask) --s.helpers;
    }

    std::shared_ptr<State> state_;
    std::optional<std::stop_callback<std::function<void()>>> wake_;
    std::vector<std::thread> threads_;
};

}  // namespace vq
