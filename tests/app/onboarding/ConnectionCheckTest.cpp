// The connection check on a clock the test moves: a change of the request log's last activity is
// found at the next poll and moves the wizard on 2 seconds later; an old activity does not count;
// a long wait gives up; leaving the step ends the check and drops a pending move.

#include <gtest/gtest.h>

#include "ManualLoop.h"
#include "app/onboarding/ConnectionCheck.h"

namespace {

using namespace std::chrono_literals;
using vq::app::onboarding::ConnectionCheck;
using State = ConnectionCheck::State;

// Runs a connection check against a hand-driven loop and an activity time that the test sets
// itself. The check reads the activity through its first callback and reports the move to the next
// step through the second, which only counts. The callbacks capture the rig's address, so a rig
// must stay where it was made. The loop is declared before the check because the check is built
// over it.
struct CheckRig {
    apptest::ManualLoop loop;
    std::optional<vq::Date> activity;
    int advances = 0;
    ConnectionCheck check{loop, {[this] { return activity; }, [this] { ++advances; }, {}}};

    // The real clock is read here, and advancing the loop does not move it. The growing offset, 1
    // second for the first touch and 2 for the second, keeps quick touches distinct and rising.
    void touch() { activity = std::chrono::system_clock::now() + std::chrono::seconds(++touches); }
    int touches = 0;
};

TEST(ConnectionCheck, FindsTheFirstActivityAtTheNextPollAndMovesOnTwoSecondsLater) {
    CheckRig r;
    r.check.start();
    EXPECT_EQ(r.check.state(), State::checking);
    r.loop.advance(60s);
    EXPECT_EQ(r.check.state(), State::checking) << "nothing reached the servers: still waiting";
    r.touch();
    r.loop.advance(500ms);
    EXPECT_EQ(r.check.state(), State::success);
    // The 2 seconds run from the poll that found the activity: 1900 ms is just short of them, and
    // the next 100 ms completes them.
    r.loop.advance(1900ms);
    EXPECT_EQ(r.advances, 0) << "the success row stays for 2 seconds";
    r.loop.advance(100ms);
    EXPECT_EQ(r.advances, 1);
    r.loop.advance(10s);
    EXPECT_EQ(r.advances, 1);
    EXPECT_EQ(r.check.state(), State::success) << "a success stays";
}

TEST(ConnectionCheck, CountsOnlyActivityNewerThanItsStart) {
    CheckRig r;
    // This touch is dated a second ahead of the clock and still must not count, because it was
    // already there when the check started.
    r.touch();
    r.check.start();
    r.loop.advance(5s);
    EXPECT_EQ(r.check.state(), State::checking);
    r.touch();
    r.loop.advance(500ms);
    EXPECT_EQ(r.check.state(), State::success);
}

TEST(ConnectionCheck, GivesUpAfterTwoMinutesAndStartsOverOnTryAgain) {
    CheckRig r;
    r.check.start();
    // 119.5 seconds is the last poll before the limit; another 500 ms reaches 120.
    r.loop.advance(119500ms);
    EXPECT_EQ(r.check.state(), State::checking);
    r.loop.advance(500ms);
    EXPECT_EQ(r.check.state(), State::failed);
    r.touch();
    r.loop.advance(5s);
    EXPECT_EQ(r.check.state(), State::failed) << "a check that gave up polls no more";
    EXPECT_EQ(r.advances, 0);
    r.check.reset();
    EXPECT_EQ(r.check.state(), State::idle);
    r.check.start();
    // The touch made after the failure was already there at this start, so a newer one is needed
    // for success.
    r.touch();
    r.loop.advance(500ms);
    EXPECT_EQ(r.check.state(), State::success);
}

TEST(ConnectionCheck, IsCancelledWhenItsStepIsLeftAndThenMovesNothing) {
    CheckRig waiting;
    waiting.check.start();
    waiting.loop.advance(1s);
    waiting.check.cancel();
    EXPECT_EQ(waiting.check.state(), State::idle);
    waiting.touch();
    waiting.loop.advance(10s);
    EXPECT_EQ(waiting.check.state(), State::idle);
    EXPECT_EQ(waiting.advances, 0);

    CheckRig found;
    found.check.start();
    found.touch();
    found.loop.advance(500ms);
    ASSERT_EQ(found.check.state(), State::success);
    // Cancelling after a success keeps the state and drops only the pending move, whereas
    // cancelling a waiting check returns it to idle.
    found.check.cancel();
    found.loop.advance(5s);
    EXPECT_EQ(found.advances, 0) << "the move pending after the success is dropped";
    EXPECT_EQ(found.check.state(), State::success);
}

}  // namespace
