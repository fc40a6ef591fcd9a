#include "core/system/SerialExecutor.h"

#include <exception>

#include "core/system/Log.h"

namespace vq {

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()), thread_([s = state_] { work(s); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_all();
    if (isCurrent()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void SerialExecutor::post(std::function<void()> fn) {
    enqueue([fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            logError("Executor", std::string("Task failed: ") + e.what());
        } catch (...) {
            logError("Executor", "Task failed with an unknown error");
        }
    });
}

void SerialExecutor::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->jobs.push_back(std::move(job));
    }
    state_->ready.notify_one();
}

void SerialExecutor::work(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->ready.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty()) return;  // stopping, and everything queued has run
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
}

}  // namespace vq
