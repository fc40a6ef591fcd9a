// Small rules of the shell: the tray picture's state, where the panel goes, the update banner's
// text and the windows the launch hook may open.

#include <gtest/gtest.h>

#include "app/AppActions.h"
#include "app/DefaultStartupBackend.h"
#include "app/TrayIcon.h"
#include "app/settings/UpdateViews.h"
#include "support/OffscreenQt.h"
#include "support/TestSupport.h"

namespace {

using vq::OverallStatus;
using vq::app::TrayIconState;

TEST(TrayIcon, AnUpdateWinsThenIndexingThenReady) {
    struct Row {
        bool update;
        OverallStatus projects;
        TrayIconState icon;
    };
    const Row table[] = {{false, OverallStatus::idle, TrayIconState::idle},
                         {false, OverallStatus::ready, TrayIconState::ready},
                         {false, OverallStatus::indexing, TrayIconState::indexing},
                         {true, OverallStatus::idle, TrayIconState::updateAvailable},
                         {true, OverallStatus::indexing, TrayIconState::updateAvailable}};
    for (const auto& r : table) EXPECT_EQ(vq::app::trayIconState(r.update, r.projects), r.icon);

    vqtest::offscreenQtApp();
    std::vector<QImage> pictures;
    for (auto s :
         {TrayIconState::updateAvailable, TrayIconState::indexing, TrayIconState::ready, TrayIconState::idle}) {
        const QIcon icon = vq::app::drawTrayIcon(s);
        ASSERT_FALSE(icon.isNull());
        pictures.push_back(icon.pixmap(22, 22).toImage());
    }
    for (std::size_t i = 0; i < pictures.size(); ++i)
        for (std::size_t j = i + 1; j < pictures.size(); ++j) EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
}

TEST(PanelPosition, UnderOrOverTheItemAndInsideTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize panel(360, 400);
    struct Row {
        QRect item;
        QPoint at;
    };
    const Row table[] = {
        {QRect(1000, 0, 24, 24), QPoint(831, 28)},      // top bar: below the item, centred
        {QRect(1000, 1056, 24, 24), QPoint(831, 652)},  // bottom panel: above it
        {QRect(1900, 0, 20, 24), QPoint(1560, 28)},     // near the right edge: kept on screen
        {QRect(0, 0, 20, 24), QPoint(0, 28)},           // near the left edge
    };
    for (const auto& r : table)
        EXPECT_EQ(vq::app::panelPosition(r.item, screen, panel), r.at) << r.item.x() << "," << r.item.y();
}

TEST(UpdateBanner, EachStateHasItsText) {
    using vq::update::UpdateState;
    const auto title = [](const UpdateState& s) { return vq::app::settings::updateBannerView(s).title; };
    EXPECT_EQ(title(UpdateState::idle()), "");
    EXPECT_EQ(title(UpdateState::checking()), "");
    EXPECT_EQ(title(UpdateState::available("1.4.0")), "Update available \u2014 v1.4.0");
    EXPECT_EQ(title(UpdateState::downloading({0.42, 4.2, 10, 1})), "Downloading update...");
    EXPECT_EQ(vq::app::settings::updateBannerView(UpdateState::downloading({0.42, 4.2, 10, 1})).percentText, "42%");
    EXPECT_EQ(title(UpdateState::extracting()), "Preparing update...");
    EXPECT_EQ(title(UpdateState::readyToInstall("1.4.0")), "Ready to install v1.4.0");
    EXPECT_EQ(title(UpdateState::error("Signature check failed")), "Update failed");
    EXPECT_EQ(vq::app::settings::updateBannerView(UpdateState::error("Signature check failed")).subtitle,
              "Signature check failed");
}

}  // namespace

#include <QTest>
#include <thread>

#include "app/QtMainLoop.h"

namespace {

TEST(QtMainLoop, RunsPostedTasksTimersAndWorkersPostsOnQtsThread) {
    vqtest::offscreenQtApp();
    vq::app::QtMainLoop loop;
    EXPECT_TRUE(loop.isMainThread());
    std::vector<std::string> order;
    bool fromWorkerOnMain = false;
    std::thread worker([&] {
        EXPECT_FALSE(loop.isMainThread());
        loop.post([&] {
            fromWorkerOnMain = loop.isMainThread();
            order.push_back("worker");
        });
    });
    worker.join();
    loop.postAfter(std::chrono::milliseconds(30), [&] { order.push_back("later"); });
    loop.post([&] { order.push_back("posted"); });
    int ticks = 0;
    const vq::TimerId timer = loop.startTimer(std::chrono::milliseconds(5), [&] { ++ticks; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3 && ticks >= 3; }));
    EXPECT_TRUE(fromWorkerOnMain);
    EXPECT_EQ(order, (std::vector<std::string>{"worker", "posted", "later"}));
    loop.cancelTimer(timer);
    const int stopped = ticks;
    QTest::qWait(30);
    EXPECT_EQ(ticks, stopped) << "a cancelled timer never runs again";
}

}  // namespace

#include <cstdlib>

#include "app/Telemetry.h"

namespace {

TEST(Telemetry, EventsStayOnThisMachineAndTheNewestAreKept) {
    setenv("VELQUARION_ANALYTICS_KEY", "key-from-env", 1);
    unsetenv("VELQUARION_ANALYTICS_HOST");
    const auto config = vq::app::AnalyticsConfig::fromEnvironment();
    EXPECT_EQ(config.projectKey, "key-from-env");
    EXPECT_TRUE(config.captureLifecycleEvents);
    vq::app::LocalAnalytics analytics(config);
    for (int i = 0; i < 1005; ++i) analytics.capture("event " + std::to_string(i), {{"storage_mode", "local"}});
    const auto events = analytics.events();
    ASSERT_EQ(events.size(), 1000u);
    EXPECT_EQ(events.front().name, "event 5");
    EXPECT_EQ(events.back().properties.at("storage_mode"), "local");
    analytics.reset();
    EXPECT_TRUE(analytics.events().empty());

    vq::app::CrashReportConfig crash;
    EXPECT_FALSE(crash.sendPersonalData);
    EXPECT_DOUBLE_EQ(crash.tracesSampleRate, 0.2);
    EXPECT_FALSE(crash.captureFailedRequests);
}

}  // namespace

#include "app/CloudModeText.h"

namespace {

// The cloud server is named by the host (and port) the application talks to.
TEST(CloudModeText, NamesTheCloudServersHostAndSaysEmbeddingsAreMadeHere) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8385/api/v1", "127.0.0.1:8385"},
        {"https://api.velquarion.dev/api/v1", "api.velquarion.dev"},
        {"https://ann:secret@cloud.example.com/api/v1", "cloud.example.com"},
        {"not a url", "not a url"},
    };
    for (const auto& [url, host] : cases) EXPECT_EQ(vq::app::cloudServerHost(url), host) << url;
    EXPECT_EQ(vq::app::cloudModeMessage("http://127.0.0.1:8385/api/v1"),
              "Embeddings are made on this machine; the vectors are stored on the cloud server at 127.0.0.1:8385.");
}

// VQ_OPEN_WINDOW opens the three windows the end-to-end tests need and nothing else: no other
// action of the table, quitting least of all.
TEST(LaunchWindow, OnlyTheThreeWindowsCanBeOpenedAtLaunch) {
    using vq::app::AppAction;
    const std::pair<const char*, std::optional<AppAction>> cases[] = {
        {"settings", AppAction::settings},
        {"setup", AppAction::serviceSetup},
        {"integration", AppAction::integrationGuide},
        {"quit", std::nullopt},
        {"panel", std::nullopt},
        {"about", std::nullopt},
        {"account", std::nullopt},
        {"Settings", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(vq::app::launchWindowNamed(name), expected) << name;
}

}  // namespace
