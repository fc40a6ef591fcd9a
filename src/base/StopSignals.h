#pragma once
// How our servers end on SIGINT and SIGTERM: the signals are blocked in every thread and taken by
// one thread this object owns, which runs the program's stop action. At exit the thread is woken
// (when no signal came) and joined, so no thread outlives the object that started it.
//
// Thread rules: construct on the main thread before any other thread starts, so every thread
// inherits the blocked mask and only the owned thread takes the signals. `start` and `stop` from
// the main thread; the stop action runs on the owned thread, at most once.

#include <signal.h>

#include <functional>
#include <thread>

namespace vq {

class StopSignals {
public:
    // Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it starts).
    StopSignals();
    // stop(), then the calling thread's mask is as it was.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Starts the thread that waits for a signal and then calls `onSignal`.
    void start(std::function<void()> onSignal);
    // Wakes the thread if it still waits and joins it. Call before leaving with std::_Exit, which
    // runs no destructor.
    void stop();

private:
    sigset_t previousMask_;
    int signalFd_ = -1;  // the blocked signals, readable once one is pending
    int wakeFd_ = -1;    // an eventfd that stop() writes
    std::thread waiter_;
};

}  // namespace vq
