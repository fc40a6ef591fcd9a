#pragma once
// How workers (the project manager's, start-up's) reach the main thread and wait for it, without polling: a
// call that runs a function on the main loop and hands its result (or exception) back; a one-shot
// result the main loop delivers later (a server that has stopped, an indexing run that ended);
// and posts that expect no answer. Every wait ends at once when the calls are abandoned (the loop
// will not run again): it throws OperationAbandoned, and what was posted but has not run yet
// never runs, as it may refer to the stack of a thread that has moved on.
//
// Threads. Copies share one state; post() and abandon() from any thread. call() and wait() block
// on a condition variable, so never use them on the main thread (it would wait for itself: they
// stop the program there, see ThreadChecks.h); they are for the operations worker, pool tasks and
// route workers. Posts go through the owner's MainLoopLink: once the owner closes it, nothing
// more reaches the loop.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/system/MainLoop.h"
#include "core/system/ThreadChecks.h"

namespace vq {

// Ends a step that waited for a main loop which will not run again.
struct OperationAbandoned : std::runtime_error {
    OperationAbandoned() : std::runtime_error("The main loop stopped before the step could run") {}
};

namespace detail {
struct CallGate {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> abandoned{false};
    std::atomic<int> waits{0};
};
}  // namespace detail

// A result one thread hands to a waiting one, once; later deliveries are ignored.
template <typename T>
class Handoff {
public:
    explicit Handoff(std::shared_ptr<detail::CallGate> gate) : gate_(std::move(gate)) {}
    void deliver(T value) {
        {
            std::lock_guard lock(gate_->mutex);
            if (value_ || error_) return;
            value_ = std::move(value);
        }
        gate_->changed.notify_all();
    }
    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(gate_->mutex);
            if (value_ || error_) return;
            error_ = std::move(error);
        }
        gate_->changed.notify_all();
    }

private:
    friend class MainThreadCalls;
    std::shared_ptr<detail::CallGate> gate_;
    std::optional<T> value_;
    std::exception_ptr error_;
};

class MainThreadCalls {
public:
    explicit MainThreadCalls(std::shared_ptr<MainLoopLink> link)
        : gate_(std::make_shared<detail::CallGate>()), link_(std::move(link)) {}

    const std::shared_ptr<MainLoopLink>& link() const { return link_; }

    // Any thread. Runs `task` on the main loop unless the calls are abandoned by then; false
    // (and `task` dropped) when the link is closed.
    bool post(std::function<void()> task) const {
        return link_->post([gate = gate_, task = std::move(task)] {
            if (!gate->abandoned) task();
        });
    }

    template <typename T>
    std::shared_ptr<Handoff<T>> handoff() const {
        return std::make_shared<Handoff<T>>(gate_);
    }

    // Off the main thread: waits for the handoff's value (or rethrows its exception). Throws
    // OperationAbandoned once abandoned, unless the value came first.
    template <typename T>
    T wait(const std::shared_ptr<Handoff<T>>& handoff) const {
        assertNotMainThread(*link_);
        ++gate_->waits;
        std::unique_lock lock(gate_->mutex);
        gate_->changed.wait(lock, [&] { return handoff->value_ || handoff->error_ || gate_->abandoned; });
        if (handoff->value_) return std::move(*handoff->value_);
        if (handoff->error_) std::rethrow_exception(handoff->error_);
        throw OperationAbandoned();
    }

    // Off the main thread: runs `fn` on the main loop and waits for its result. `fn` may refer
    // to the caller's stack: once abandoned it never runs.
    template <typename F>
    auto call(F&& fn) const {
        using R = std::invoke_result_t<F>;
        using Slot = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
        assertNotMainThread(*link_);
        if (gate_->abandoned) throw OperationAbandoned();
        auto result = handoff<Slot>();
        const bool posted = post([result, fn = std::forward<F>(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    result->deliver({});
                } else {
                    result->deliver(fn());
                }
            } catch (...) {
                result->fail(std::current_exception());
            }
        });
        if (!posted) throw OperationAbandoned();
        if constexpr (std::is_void_v<R>) {
            (void)wait(result);
        } else {
            return wait(result);
        }
    }

    // Any thread: every wait ends now and every later one at once; posts not yet run are dropped.
    void abandon() const {
        {
            std::lock_guard lock(gate_->mutex);
            gate_->abandoned = true;
        }
        gate_->changed.notify_all();
    }
    bool abandoned() const { return gate_->abandoned; }
    // The owner is going: abandon(), and nothing more reaches the loop through the link. Main
    // thread (a task of the loop is then never under way).
    void close() const {
        abandon();
        link_->close();
    }

    // How many times a thread has waited for the main loop through these calls; a set-up's
    // count shows how often its worker stopped for the main thread.
    int waitCount() const { return gate_->waits; }

private:
    std::shared_ptr<detail::CallGate> gate_;
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq
