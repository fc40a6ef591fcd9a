#pragma once
// A pause that a stop request ends at once: the waits between retries and between upload requests,
// so a cancelled run never sits out a back-off it no longer needs.
//
// Any thread; blocks the caller for at most `length`.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vq {

// Waits `length`, or less when `stop` is requested first (also before the call). True when the
// whole pause passed; false when the stop ended it.
template <class Rep, class Period>
bool pauseUnlessStopped(std::chrono::duration<Rep, Period> length, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, length, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace vq
