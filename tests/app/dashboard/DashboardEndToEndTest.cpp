// The real application on an X server of the test's own, with our real servers: signed in at the
// panel's gate, the dashboard opened as a second launch asks for it, a folder (a copy of a real
// source tree) added through its inline form, which starts its first run; the indexing card is
// watched on the screen while the run goes, then the project's figures, the settings file and the
// project's port (GET /tools) show the result, and the detail pane's "Re-index" runs it again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "AppDriving.h"
#include "CloudFixture.h"
#include "ServerFixture.h"
#include "XServer.h"
#include "core/settings/AppSettings.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    return true;
}

// The test's own view of the X server: Qt on that display, to look at what the application drew.
QGuiApplication& screenReader(const std::string& display) {
    static QGuiApplication* app = [&] {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", QByteArray::fromStdString(display));
        static int argc = 1;
        static char* argv[] = {program_invocation_short_name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

using apptest::Geometry;
using apptest::windowOfSize;

TEST(DashboardEndToEnd, AFolderAddedAndReindexedFromTheDashboardShowsItsRunThenItsFigures) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    ASSERT_TRUE(vq::findExecutable("xdotool")) << "xdotool comes with the set-up's packages";
    vqtest::CloudServer cloud;
    vqtest::TempDir database;
    int databasePort = 0;
    const auto vectors = vqtest::startVectorDatabase(databasePort, database.path());

    // A copy of a real source tree: the MCP SDK's JavaScript modules the bridge's tests use.
    vqtest::TempDir tree;
    const fs::path folder = tree.path() / "mcp-sdk";
    fs::copy(vqtest::sourceDir() / "node_modules/@modelcontextprotocol/sdk/dist/esm", folder,
             fs::copy_options::recursive);
    const std::string path = fs::canonical(folder).string();
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = "http://127.0.0.1:" + std::to_string(databasePort);
        s.hasCompletedOnboarding = true;
    });

    apptest::AppLaunch launch(x.display(), cloud.base());
    vq::ProcessOptions& o = launch.options;
    o.argv.push_back("--show-panel");
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
    ::fcntl(app.stderrFd(), F_SETFL, ::fcntl(app.stderrFd(), F_GETFL) | O_NONBLOCK);
    std::string log;
    const auto readLog = [&] { vqtest::readUntil(app.stderrFd(), log, "\x01", std::chrono::milliseconds(50)); };
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Services initialized", std::chrono::seconds(90))) << log;

    // Signed in at the panel's gate with a new account, as a user types it.
    ASSERT_TRUE(apptest::registerAtGate(x.display(), "dora@example.com", "correct horse battery"));
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Registered new user", std::chrono::seconds(60))) << log;

    // A second launch asks the running one for the dashboard.
    vq::ProcessOptions second = o;
    second.argv = {vqtest::builtProgram("velquarion").string(), "velquarion://open"};
    vq::ChildProcess opener(second, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Null});
    opener.wait();
    std::optional<std::pair<std::string, Geometry>> dashboard;
    ASSERT_TRUE(eventually([&] { return (dashboard = windowOfSize(x.display(), 900, 600)).has_value(); },
                           std::chrono::seconds(30)))
        << "the dashboard window opened";
    const auto [window, at] = *dashboard;
    QScreen* screen = screenReader(x.display()).primaryScreen();
    ASSERT_TRUE(screen);
    const auto grab = [&, at = at](int x0, int y0, int w, int h) {
        return screen->grabWindow(0, at.x + x0, at.y + y0, w, h).toImage();
    };
    const auto click = [&, window = window](int x0, int y0) {
        return apptest::xdotool(
            x.display(), {"mousemove", "--window", window, std::to_string(x0), std::to_string(y0), "click", "1"});
    };

    // "+ Add first project" on the empty dashboard, the form's folder field, Tab past
    // "Browse..." to the name, Return for "Add": the dashboard then shows the new project, indexing.
    ASSERT_TRUE(click(612, 391));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(click(400, 140));
    ASSERT_TRUE(apptest::xdotool(x.display(), {"type", "--delay", "10", path}));
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Tab", "Tab", "ctrl+a"}));
    ASSERT_TRUE(apptest::xdotool(x.display(), {"type", "--delay", "10", "mcp-sdk"}));
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Return"}));
    std::optional<vq::Project> added;
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& p : vq::AppSettings::load().projects)
                if (p.path == path) added = p;
            return added.has_value();
        },
        std::chrono::seconds(30)))
        << "the form registered the folder\n"
        << log;
    const vq::Project project = *added;
    const int projectPort = project.port;
    const auto listening = [&] {
        const int fd = servertest::connectTo(projectPort);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    // The add started the project's first run, with nobody pressing "Re-index": while it goes the
    // indexing card takes the detail area and moves with its progress.
    std::vector<QImage> cards;
    const auto end = Clock::now() + std::chrono::seconds(300);
    bool finished = false;
    while (Clock::now() < end) {
        readLog();
        const QImage card = grab(300, 150, 560, 300);
        if (cards.empty() || card != cards.back()) cards.push_back(card);
        const auto saved = vq::AppSettings::load().findProject(project.id);
        if (saved && saved->chunkCount > 0) {
            finished = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(finished) << "the add's first run stored its counts\n" << log;
    ASSERT_TRUE(eventually(listening, std::chrono::seconds(120))) << "the new project's server listens";
    EXPECT_GE(cards.size(), 3u) << "the card was seen changing while the run went";
    // A frame of the run, kept beside the screens' pictures for a person to look at.
    if (cards.size() >= 2) {
        fs::create_directories(vqtest::builtProgram("velquarion").parent_path().parent_path() / "test-artifacts");
        cards[cards.size() / 2].save(QString::fromStdString(
            (vqtest::builtProgram("velquarion").parent_path().parent_path() / "test-artifacts/dashboard-e2e-run.png")
                .string()));
    }

    // The detail pane is back with the run's figures; the settings file holds them.
    const auto saved = vq::AppSettings::load().findProject(project.id);
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->fileCount, 50);
    // (A frame from the middle of the run: the last ones may already show the pane again.)
    ASSERT_FALSE(cards.empty());
    const QImage duringRun = cards[cards.size() / 2];
    EXPECT_TRUE(eventually([&] { return grab(300, 150, 560, 300) != duringRun; }, std::chrono::seconds(20)))
        << "the detail pane is back in the card's place";

    // The detail pane's "Re-index" (the server runs: no "Start" beside it) runs it again, fully.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(click(831, 52));
    EXPECT_TRUE(eventually(
        [&] {
            readLog();
            const auto now = vq::AppSettings::load().findProject(project.id);
            return log.find("Force full indexing for project: mcp-sdk") != std::string::npos && now &&
                   now->lastIndexed && *now->lastIndexed > *saved->lastIndexed;
        },
        std::chrono::seconds(300)))
        << "the re-index ran\n"
        << log;

    // The project's port serves its tools.
    const servertest::Reply tools = servertest::curl(projectPort, "GET", "/tools");
    EXPECT_EQ(tools.status, 200) << tools.raw;
    EXPECT_FALSE(nlohmann::json::parse(tools.body, nullptr, false).is_discarded());

    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0) << log;
}

}  // namespace
