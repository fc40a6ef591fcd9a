#pragma once
// The connect step's check that an agent reached Velquarion: it takes the request log's last
// activity as its baseline, polls it every 500 ms, and on a change shows success and asks the
// wizard to move on 2 seconds later. A check that sees nothing for two minutes gives up (the
// troubleshooting tips show, "Try again" starts over). Leaving the step cancels the check,
// including a move still pending after a success, so nothing moves the wizard from another step.
// Main thread only; every delay is the main loop's, so tests move the clock.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/system/MainLoop.h"
#include "core/text/Date.h"

namespace vq::app::onboarding {

class ConnectionCheck {
public:
    enum class State { idle, checking, success, failed };

    struct Options {
        std::chrono::milliseconds pollInterval{500};
        std::chrono::milliseconds successPause{2000};
        std::chrono::milliseconds giveUpAfter{120000};
    };
    struct Hooks {
        std::function<std::optional<Date>()> lastActivity;  // the request log's last activity
        std::function<void()> advance;                      // after a success and its pause
        std::function<void(State)> changed;
    };

    ConnectionCheck(MainLoop& loop, Hooks hooks, Options options);
    ConnectionCheck(MainLoop& loop, Hooks hooks) : ConnectionCheck(loop, std::move(hooks), Options{}) {}
    ~ConnectionCheck();
    ConnectionCheck(const ConnectionCheck&) = delete;
    ConnectionCheck& operator=(const ConnectionCheck&) = delete;

    State state() const { return state_; }
    // "I've pasted it — Verify →": from idle (or after giving up), a new check with a new baseline.
    void start();
    // The step is left: a running check ends (back to idle) and a pending move is dropped; a
    // success stays shown.
    void cancel();
    // "Try again" after giving up, or forgetting everything when a new wizard starts.
    void reset();

private:
    void poll();
    void set(State s);
    void endRun();

    MainLoop& loop_;
    Hooks hooks_;
    Options options_;
    State state_ = State::idle;
    std::optional<Date> baseline_;
    std::chrono::milliseconds waited_{0};
    TimerId timer_ = 0;
    bool timerLive_ = false;
    // The running check's link: its timer and its pending move are guarded by it, so closing it
    // (a new check, a cancel, the check's end) leaves them nothing to do.
    std::shared_ptr<MainLoopLink> run_;
};

}  // namespace vq::app::onboarding
