#pragma once
// One clock tick for every "… ago" text ("Last indexed: 5 minutes ago", "Last used: 2 hours ago"). A
// model that shows an age subscribes and works its texts out again at each tick, so they stay true
// while they are on screen. One timer on the main loop serves every subscriber, and it runs only
// while someone subscribes: in the application the account pane's model subscribes for as long as
// it lives, which is the application's whole run, and the sessions sheet while it is shown. Main
// thread only (construct, call and destroy it there).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/system/MainLoop.h"

namespace vq::app {

class MinuteTick {
public:
    using Token = std::uint64_t;  // 0 is no subscription

    explicit MinuteTick(MainLoop& loop, std::chrono::milliseconds period = std::chrono::minutes(1));
    ~MinuteTick();
    MinuteTick(const MinuteTick&) = delete;
    MinuteTick& operator=(const MinuteTick&) = delete;

    // `onTick` runs at every tick until unsubscribed; the first subscriber starts the timer.
    Token subscribe(std::function<void()> onTick);
    // The last subscriber gone stops the timer; 0 and unknown tokens are ignored.
    void unsubscribe(Token token);
    bool running() const { return timer_.has_value(); }

private:
    void tick();

    MainLoop& loop_;
    const std::chrono::milliseconds period_;
    std::vector<std::pair<Token, std::function<void()>>> subscribers_;
    Token last_ = 0;
    std::optional<TimerId> timer_;
};

}  // namespace vq::app
