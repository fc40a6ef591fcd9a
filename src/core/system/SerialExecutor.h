#pragma once
// The executor of an actor: tasks run one at a time, in submission order, on the executor's own
// thread (never the caller's), so the actor's state needs no further locking. A dedicated thread
// per executor means an actor blocked in a long call (HTTP, a child process) never starves the
// shared pool or another actor.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vq {

class SerialExecutor {
public:
    SerialExecutor();
    // Runs the tasks already submitted, then stops the thread. Submissions after destruction has
    // begun are dropped (their futures report a broken promise). May be destroyed from one of its
    // own tasks, when the last reference to its owner goes inside one (the ProjectManager's
    // operations hold the manager weakly and may be the last to let go of it): the thread then
    // finishes the queue on its own and, as it cannot join itself, is handed to a process-wide
    // joiner that joins it once it has ended. No executor thread is ever detached.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues `fn`; the future carries its result or exception. A task must not wait on a future
    // of a later task of the same executor (that would wait forever).
    template <typename F>
    auto submit(F&& fn) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto future = task->get_future();
        enqueue([task] { (*task)(); });
        return future;
    }

    // Fire and forget; an exception thrown by `fn` is logged and dropped.
    void post(std::function<void()> fn);

    // Returns once every thread handed to the joiner so far has ended and been joined (tests, and
    // anyone who must know that no executor thread outlives a shutdown).
    static void joinHandedOverThreads();

    // True on the executor's own thread (for checks, and to call straight through from inside).
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    // Shared with the thread, so the thread can outlive the object when it is destroyed from inside.
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    void enqueue(std::function<void()> job);
    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vq
