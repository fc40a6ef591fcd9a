/*
 * Decides whether an agent has connected by watching one activity date for a change, as a small
 * state machine on a repeating timer. start() stores the baseline and arms the timer; poll()
 * compares against it and ends in success, with a delayed call to the advance hook, or in failure
 * once the waiting time is used up. Ending a run goes through endRun(), which cancels the timer
 * and closes the link that guards the callbacks.
 */
#include "app/onboarding/ConnectionCheck.h"

#include "base/Log.h"

namespace vq::app::onboarding {

namespace {
constexpr std::string_view kCheckLog = "Onboarding";
}

ConnectionCheck::ConnectionCheck(MainLoop& loop, Hooks hooks, Options options)
    : loop_(loop), hooks_(std::move(hooks)), options_(options) {}

ConnectionCheck::~ConnectionCheck() { endRun(); }

void ConnectionCheck::endRun() {
    if (timerLive_) loop_.cancelTimer(timer_);
    timerLive_ = false;
    if (run_) run_->close();
    run_.reset();
}

void ConnectionCheck::set(State s) {
    if (state_ == s) return;
    state_ = s;
    if (hooks_.changed) hooks_.changed(s);
}

void ConnectionCheck::start() {
    if (state_ == State::checking || state_ == State::success) return;
    endRun();
    run_ = std::make_shared<MainLoopLink>(loop_);
    baseline_ = hooks_.lastActivity ? hooks_.lastActivity() : std::nullopt;
    waited_ = std::chrono::milliseconds(0);
    set(State::checking);
    timer_ = loop_.startTimer(options_.pollInterval, run_->guard([this] { poll(); }));
    timerLive_ = true;
}

void ConnectionCheck::poll() {
    if (state_ != State::checking) return;
    const std::optional<Date> now = hooks_.lastActivity ? hooks_.lastActivity() : std::nullopt;
    // Any difference counts, so a first activity after an empty baseline is a success too.
    if (now != baseline_) {
        if (timerLive_) loop_.cancelTimer(timer_);
        timerLive_ = false;
        logInfo(kCheckLog, "An agent reached Velquarion: the connection is verified");
        set(State::success);
        // The run stays open through the pause because its link guards this move: closing it in
        // cancel() or reset() drops the move.
        run_->postAfter(options_.successPause, run_->guard([this] {
            endRun();
            if (hooks_.advance) hooks_.advance();
        }));
        return;
    }
    waited_ += options_.pollInterval;
    // With the defaults, 120000 / 500 makes the 240th poll without a change the last one.
    if (waited_ >= options_.giveUpAfter) {
        endRun();
        logInfo(kCheckLog, "No agent reached Velquarion while the connection check waited");
        set(State::failed);
    }
}

void ConnectionCheck::cancel() {
    endRun();
    if (state_ == State::checking) set(State::idle);
}

void ConnectionCheck::reset() {
    endRun();
    set(State::idle);
}

}  // namespace vq::app::onboarding
