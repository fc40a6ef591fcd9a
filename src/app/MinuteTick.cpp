#include "app/MinuteTick.h"

#include <algorithm>

namespace vq::app {

MinuteTick::MinuteTick(MainLoop& loop, std::chrono::milliseconds period) : loop_(loop), period_(period) {}

MinuteTick::~MinuteTick() {
    if (timer_) loop_.cancelTimer(*timer_);
}

MinuteTick::Token MinuteTick::subscribe(std::function<void()> onTick) {
    subscribers_.emplace_back(++last_, std::move(onTick));
    // Cancelled by the last unsubscribe or the destructor, on the main thread: it never fires after.
    if (!timer_) timer_ = loop_.startTimer(period_, [this] { tick(); });
    return last_;
}

void MinuteTick::unsubscribe(Token token) {
    if (token == 0) return;
    std::erase_if(subscribers_, [&](const auto& s) { return s.first == token; });
    if (subscribers_.empty() && timer_) {
        loop_.cancelTimer(*timer_);
        timer_.reset();
    }
}

void MinuteTick::tick() {
    // A subscriber may unsubscribe (or subscribe another) from its own tick.
    const auto snapshot = subscribers_;
    for (const auto& [token, onTick] : snapshot)
        if (std::any_of(subscribers_.begin(), subscribers_.end(), [&](const auto& s) { return s.first == token; }))
            onTick();
}

}  // namespace vq::app
