/*
 * Drives UpdateService and its user driver with no network and no real updater: ScriptedUpdater
 * records what the service asks, and the tests send the reports an updater would send. Reports to
 * the service's own driver change its state only once the main loop runs, so a test calls make(),
 * reports, calls drain() and then looks. Calls on the service itself change the state at once.
 * Where the order of events or the download speed must be exact, a separate VelquarionUserDriver
 * with its own callback is used. The fixture's observer collects property names in `changes`,
 * which shows the writes that were notified.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/system/MainLoop.h"
#include "update/UpdateService.h"

namespace {
using namespace std::chrono_literals;
using namespace vq::update;
using Kind = UpdateState::Kind;

// An updater the test drives by hand: it records what the service asks and lets the test send
// the driver's reports as the real updater would.
class ScriptedUpdater : public Updater {
public:
    // Only a reference is kept, so the driver must outlive this updater.
    explicit ScriptedUpdater(UserDriverInterface& d) : driver(d) {}
    std::optional<std::string> start() override {
        started = true;
        return startError;
    }
    std::optional<std::string> feedURL() const override { return "http://127.0.0.1:1/feed.xml"; }
    bool canCheckForUpdates() const override { return canCheck; }
    // Counts the call and reports nothing back, so the state stays where the service put it until
    // the test sends a report.
    void checkForUpdates() override { ++checks; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic = on; }
    std::chrono::seconds updateCheckInterval() const override { return interval; }
    void setUpdateCheckInterval(std::chrono::seconds i) override { interval = i; }
    std::string description() const override { return "ScriptedUpdater"; }

    UserDriverInterface& driver;
    std::optional<std::string> startError;
    bool started = false;
    bool canCheck = true;
    // This and the zero interval differ from what the service is expected to set, so the creation
    // test can tell that it did.
    bool automatic = false;
    std::chrono::seconds interval{0};
    int checks = 0;
};

// Takes the display version first, while UpdateItem holds the version first; item("1.4", "140")
// shows as 1.4.
UpdateItem item(std::string display, std::string version) {
    return {std::move(version), std::move(display), "http://127.0.0.1:1/u.tar.gz", 10, "c2ln"};
}

class UpdateServiceTest : public ::testing::Test {
protected:
    // Called by each test rather than by the fixture's constructor, so a test can choose a start
    // error. A second call replaces the service and its updater.
    void make(std::optional<std::string> startError = std::nullopt) {
        UpdateServiceOptions options;
        options.loop = &loop;
        options.applicationVersion = "0.1.0";
        // Reads the fixture's clock on every call, so lastChecked can be compared exactly.
        options.now = [this] { return wallClock; };
        options.makeUpdater = [this, startError](UserDriverInterface& driver, UpdaterDelegateInterface&) {
            auto u = std::make_unique<ScriptedUpdater>(driver);
            // Must be set before the updater is handed over, because creating the service already
            // calls start().
            u->startError = startError;
            // A borrowed pointer: ownership passes to the service with the return, so this must
            // not be used once that service is gone.
            scripted = u.get();
            return u;
        };
        service = std::make_unique<UpdateService>(options);
        // Registered after construction, so state set while the service is being created, such as
        // a failed start, does not show up in `changes`. The name is copied into a string, as a
        // view may not outlast the call.
        service->observe([this](std::string_view property) { changes.emplace_back(property); });
    }
    // Runs every task posted so far (the driver's reports reach `state` as posted tasks).
    void drain() {
        // The marker task is posted last, so once it has run, the tasks queued before it have run
        // too. The 10 s limit turns a stuck loop into a failure. A failing ASSERT here leaves
        // drain() only, not the calling test.
        bool done = false;
        loop.post([&] { done = true; });
        ASSERT_TRUE(loop.runUntil([&] { return done; }, 10s));
    }
    UserDriverInterface& driver() { return scripted->driver; }

    // Declared before `service` and therefore destroyed after it, since the service is given a
    // pointer to this loop.
    vq::PlainMainLoop loop;
    std::chrono::system_clock::time_point wallClock = std::chrono::system_clock::time_point(1700000000s);
    std::unique_ptr<UpdateService> service;
    ScriptedUpdater* scripted = nullptr;
    std::vector<std::string> changes;
};

TEST_F(UpdateServiceTest, CreationStartsTheUpdaterWithHourlyAutomaticChecks) {
    make();
    EXPECT_TRUE(scripted->started);
    EXPECT_TRUE(scripted->automatic);
    EXPECT_EQ(scripted->interval, 3600s);
    EXPECT_EQ(service->state(), UpdateState::idle());
    EXPECT_FALSE(service->lastChecked());
    EXPECT_EQ(service->updater(), scripted);
    EXPECT_NE(service->userDriver(), nullptr);
    EXPECT_NE(service->delegate(), nullptr);
    EXPECT_TRUE(service->delegate()->allowedChannels().empty());
    EXPECT_FALSE(service->delegate()->feedURLString());
}

TEST_F(UpdateServiceTest, AFailedStartIsAnErrorStateAndTheUpdaterStays) {
    make("the feed is unreachable");
    // The error is visible without drain(), because it is set during construction and not posted
    // as a report.
    EXPECT_EQ(service->state(), UpdateState::error("Failed to initialize updater: the feed is unreachable"));
    EXPECT_EQ(service->updater(), scripted);
}

TEST_F(UpdateServiceTest, ACheckWhenTheUpdaterCanCheckSetsCheckingAndLastChecked) {
    make();
    service->checkForUpdates();
    EXPECT_EQ(service->state(), UpdateState::checking());
    EXPECT_EQ(service->lastChecked(), wallClock);
    EXPECT_EQ(scripted->checks, 1);
    // The order is part of the check: the state is notified before lastChecked.
    EXPECT_EQ(changes, (std::vector<std::string>{"state", "lastChecked"}));

    // The driver's own "checking" report right after is an equal write: no notification.
    changes.clear();
    driver().showUserInitiatedUpdateCheck([] {});
    drain();
    EXPECT_TRUE(changes.empty());
}

TEST_F(UpdateServiceTest, ACheckWhileTheUpdaterIsBusyChangesNothing) {
    make();
    // A busy updater is not asked to check, and lastChecked stays unset, so it does not count
    // checks that were turned away.
    scripted->canCheck = false;
    service->checkForUpdates();
    EXPECT_EQ(service->state(), UpdateState::idle());
    EXPECT_FALSE(service->lastChecked());
    EXPECT_EQ(scripted->checks, 0);
    EXPECT_TRUE(changes.empty());
}

// Each report of the updater, in the order of a whole update, and the state it leads to.
TEST_F(UpdateServiceTest, DriverReportsMoveTheStateThroughAWholeUpdate) {
    auto clock = std::chrono::steady_clock::time_point(100s);
    make();
    // The service's driver uses the real clock; this one lets the test fix the download speed.
    std::vector<UpdateState> reported;
    // This driver's callback stores each state directly, so no loop has to run between a report
    // and its check.
    VelquarionUserDriver d([&](const UpdateState& s) { reported.push_back(s); }, [&] { return clock; });
    bool installed = false;
    UpdateChoice installChoice = UpdateChoice::dismiss;

    struct Step {
        std::string what;
        std::function<void()> report;
        UpdateState expected;
    };
    // The steps share one driver and one clock, so each expected state builds on the steps before
    // it and they cannot be reordered.
    const std::vector<Step> steps = {
        {"check starts", [&] { d.showUserInitiatedUpdateCheck([] {}); }, UpdateState::checking()},
        {"update found",
         [&] { d.showUpdateFound(item("1.4", "140"), UpdateOfferKind::notDownloaded, [](UpdateChoice) {}); },
         UpdateState::available("1.4")},
        {"download starts", [&] { d.showDownloadInitiated([] {}); }, UpdateState::downloading({})},
        {"length known then data",
         [&] {
             // Of 4 MiB, 1 MiB arrives after 2 s: fraction 0.25, speed 0.5 MiB/s. The clock then
             // stands still, so 3 MiB more gives 4 / 2 = 2.0, which shows that the speed is the
             // average over the whole download and not that of the last chunk. One more MiB makes
             // 5 received and a speed of 2.5, while the fraction stays capped at 1.0.
             d.showDownloadDidReceiveExpectedContentLength(4 * 1024 * 1024);
             clock += 2s;
             d.showDownloadDidReceiveData(1024 * 1024);
         },
         UpdateState::downloading({0.25, 1.0, 4.0, 0.5})},
        {"more data", [&] { d.showDownloadDidReceiveData(3 * 1024 * 1024); },
         UpdateState::downloading({1.0, 4.0, 4.0, 2.0})},
        {"bytes beyond the length", [&] { d.showDownloadDidReceiveData(1024 * 1024); },
         UpdateState::downloading({1.0, 5.0, 4.0, 2.5})},
        {"unpacking", [&] { d.showDownloadDidStartExtractingUpdate(); }, UpdateState::extracting()},
        // The ready report names no version: the state carries the empty text.
        {"ready to install", [&] { d.showReadyToInstallAndRelaunch([&](UpdateChoice c) { installChoice = c; }); },
         UpdateState::readyToInstall("")},
        {"installed", [&] { d.showUpdateInstalledAndRelaunched(true, [&] { installed = true; }); },
         UpdateState::idle()},
    };
    for (const auto& step : steps) {
        step.report();
        // Stops the test here if nothing was reported, since back() on an empty vector is
        // undefined.
        ASSERT_FALSE(reported.empty()) << step.what;
        EXPECT_EQ(reported.back(), step.expected) << step.what << ": got " << reported.back().name();
    }
    EXPECT_TRUE(installed);
}

TEST_F(UpdateServiceTest, ReportsReachTheServiceStateThroughTheMainLoop) {
    make();
    driver().showUpdateFound(item("2.0", "200"), UpdateOfferKind::notDownloaded, [](UpdateChoice) {});
    EXPECT_EQ(service->state(), UpdateState::idle()) << "applied as a posted task, not at once";
    drain();
    EXPECT_EQ(service->state(), UpdateState::available("2.0"));
    EXPECT_TRUE(isUpdateAvailable(service->state()));

    // Three reports are queued before one drain(); they are applied in order, so the last one
    // decides the state.
    driver().showDownloadInitiated([] {});
    driver().showDownloadDidStartExtractingUpdate();
    driver().showReadyToInstallAndRelaunch([](UpdateChoice) {});
    drain();
    EXPECT_EQ(service->state(), UpdateState::readyToInstall("")) << "the ready report carries no version";

    driver().showUpdaterError("disk full", [] {});
    drain();
    EXPECT_EQ(service->state(), UpdateState::error("disk full"));
}

TEST_F(UpdateServiceTest, NotFoundReportsIdleBeforeAcknowledgingAndErrorsAreNotAcknowledged) {
    std::vector<std::string> events;
    // States and acknowledgements go into the same list, which makes their order relative to each
    // other visible.
    VelquarionUserDriver d([&](const UpdateState& s) { events.emplace_back(s.name()); });
    d.showUpdateNotFound("up to date", [&] { events.emplace_back("ack"); });
    d.showUpdaterError("broken", [&] { events.emplace_back("error ack"); });
    // Exactly three entries: the error's acknowledgement callback was never called.
    EXPECT_EQ(events, (std::vector<std::string>{"idle", "ack", "error"}));
}

TEST_F(UpdateServiceTest, RepliesGoToThePendingInstallReplyFirst) {
    make();
    std::vector<std::string> answers;
    auto& d = *service->userDriver();
    d.showUpdateFound(item("2.0", "200"), UpdateOfferKind::notDownloaded,
                      [&](UpdateChoice c) { answers.push_back("found " + std::to_string(static_cast<int>(c))); });
    d.showReadyToInstallAndRelaunch(
        [&](UpdateChoice c) { answers.push_back("install " + std::to_string(static_cast<int>(c))); });
    // Two replies are pending now, one from the found report and one from the ready report. Each
    // reply() answers a single one and uses it up, so the install choice goes to the ready report
    // and the skip that follows goes to the found report.
    d.reply(UpdateChoice::install);
    EXPECT_EQ(answers, (std::vector<std::string>{"install 1"}));
    // Answering the install reply leaves the older update reply waiting.
    EXPECT_TRUE(d.hasPendingUpdateReply());
    d.reply(UpdateChoice::skip);
    EXPECT_EQ(answers, (std::vector<std::string>{"install 1", "found 0"}));
    d.reply(UpdateChoice::dismiss);  // nothing pending: nothing happens
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(UpdateServiceTest, ADismissReportClearsPendingReplies) {
    make();
    int answered = 0;
    auto& d = *service->userDriver();
    d.showUpdateFound(item("2.0", "200"), UpdateOfferKind::notDownloaded, [&](UpdateChoice) { ++answered; });
    // The pending callback is dropped without being called, so the later install choice has nobody
    // to reach.
    d.dismissUpdateInstallation();
    d.reply(UpdateChoice::install);
    EXPECT_EQ(answered, 0);
    drain();
    EXPECT_EQ(service->state(), UpdateState::idle());
}

TEST_F(UpdateServiceTest, SkipAndDismissReturnToIdleAtOnce) {
    for (const bool skip : {true, false}) {
        // Each round gets a fresh service, so the second starts from idle with no reply pending.
        make();
        std::optional<UpdateChoice> answer;
        driver().showUpdateFound(item("2.0", "200"), UpdateOfferKind::notDownloaded,
                                 [&](UpdateChoice c) { answer = c; });
        drain();
        ASSERT_EQ(service->state().kind(), Kind::available);
        if (skip)
            service->skipUpdate();
        else
            service->dismissUpdate();
        // There is no drain() in between: unlike a driver report, skipping or dismissing writes
        // the state directly. The pending reply has been answered by then as well.
        EXPECT_EQ(service->state(), UpdateState::idle());
        EXPECT_EQ(answer, skip ? UpdateChoice::skip : UpdateChoice::dismiss);
    }
}

TEST_F(UpdateServiceTest, StateWritesNotifyOnlyOnChange) {
    make();
    service->setState(UpdateState::downloading({0.5, 1, 2, 1}));
    service->setState(UpdateState::downloading({0.5, 1, 2, 1}));
    // The second write equals the first in every field and is not notified.
    EXPECT_EQ(changes.size(), 1u);
    service->setState(UpdateState::downloading({0.5, 1, 2, 1.5}));  // only the speed differs
    EXPECT_EQ(changes.size(), 2u);
    service->setState(UpdateState::available("1.0"));
    service->setState(UpdateState::readyToInstall("1.0"));  // same text, other case
    // Two more notifications: the states differ in kind although both carry the text 1.0.
    EXPECT_EQ(changes.size(), 4u);
}

TEST_F(UpdateServiceTest, ReportsAfterTheServiceIsGoneAreDropped) {
    make();
    auto* d = service->userDriver();
    // A report reaches the state only when the main loop runs...
    d->showUpdaterError("early", [] {});
    EXPECT_EQ(service->state(), UpdateState::idle()) << "not applied before the loop runs";
    drain();
    EXPECT_EQ(service->state(), UpdateState::error("early"));
    // ...so one sent just before the service goes is still queued when it is gone: it is dropped,
    // reaching neither the state nor its observers (the sanitizer pass sees any touch of the
    // destroyed service).
    changes.clear();
    // Both reports must be sent before the reset, so that their tasks are waiting in the loop when
    // the service goes.
    d->showUpdaterError("late", [] {});
    d->showDownloadDidStartExtractingUpdate();
    service.reset();
    drain();
    // `changes` belongs to the fixture and outlives the service. The message is evaluated only on
    // failure, when the list has at least one entry, so front() is valid there.
    EXPECT_TRUE(changes.empty()) << changes.front();
}

// The service is the main thread's: a worker's call stops the program, naming the entry.
using UpdateServiceDeathTest = UpdateServiceTest;
TEST_F(UpdateServiceDeathTest, ACallFromAWorkerStopsTheProgramNamingIt) {
    // In this style GoogleTest starts the test program again for each death check instead of only
    // forking, which suits code that creates threads. The child runs this test from the top,
    // make() included.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    make();
    // Joins at once, so the call has either stopped the program or returned before the death
    // check's statement ends.
    const auto onWorker = [](const std::function<void()>& f) { std::thread(f).join(); };
    EXPECT_DEATH(onWorker([&] { service->checkForUpdates(); }),
                 "UpdateService::checkForUpdates.*must be called on the main thread");
    EXPECT_DEATH(onWorker([&] { service->setState(UpdateState::idle()); }),
                 "UpdateService::setState.*must be called on the main thread");
    // The deaths happened in child processes, so this service is untouched, and the same call
    // works from the main thread.
    service->checkForUpdates();
    EXPECT_EQ(service->state(), UpdateState::checking());
}

TEST(UpdateStateTest, UpdateAvailableFlagFollowsTheState) {
    // The flag stays on from the offer until the update is ready to install; checking and errors
    // do not count as an available update.
    const std::vector<std::pair<UpdateState, bool>> cases = {
        {UpdateState::available("1"), true},
        {UpdateState::downloading({}), true},
        {UpdateState::readyToInstall("1"), true},
        {UpdateState::extracting(), true},
        {UpdateState::idle(), false},
        {UpdateState::checking(), false},
        {UpdateState::error("x"), false},
    };
    for (const auto& [state, expected] : cases) EXPECT_EQ(isUpdateAvailable(state), expected) << state.name();
}

TEST(UpdateStateTest, DownloadProgressIsCappedAndHasNoSpeedWithoutElapsedTime) {
    // Arguments are bytes received, bytes expected and seconds. 3 of 2 MiB would be 1.5 and is
    // capped at 1.0, and zero seconds gives speed 0 instead of a division by zero.
    EXPECT_EQ(downloadProgress(3 << 20, 2 << 20, 0), (DownloadProgress{1.0, 3.0, 2.0, 0.0}));
    // 1 of 4 MiB in 4 s: the fraction and the speed both come to 0.25.
    EXPECT_EQ(downloadProgress(1 << 20, 4 << 20, 4), (DownloadProgress{0.25, 1.0, 4.0, 0.25}));
}

TEST(UpdateStateTest, VersionsShownToTheUser) {
    // Keeps the first two parts; a version with fewer is returned as it is.
    EXPECT_EQ(majorMinorVersion("15.4.1"), "15.4");
    EXPECT_EQ(majorMinorVersion("12"), "12");
    EXPECT_EQ(majorMinorVersion("6.1"), "6.1");
    vq::PlainMainLoop loop;
    // The options are given by position, with null in place of the updater factory. The service
    // can still be created and queried, but it is in the error state from the start.
    UpdateService service({&loop, nullptr, "", 3600s, std::chrono::system_clock::now});
    EXPECT_EQ(service.currentVersion(), "1.0.0");
    EXPECT_FALSE(service.osVersion().empty());
    EXPECT_EQ(service.state().kind(), Kind::error);
    service.checkForUpdates();  // no updater: only a log line
    EXPECT_EQ(service.state().kind(), Kind::error);
}

}  // namespace
