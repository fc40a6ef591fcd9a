// The real application on an X server of the test's own, with our real servers: signed in at the
// panel's gate, the dashboard opened as a second launch asks for it, a folder (a copy of a real
// source tree) added through its inline form, which starts its first run; the indexing card is
// watched on the screen while the run waits at two of its requests to the vector database (a relay
// stops them, so the card is seen whatever the machine's speed), then the project's figures, the
// settings file and the project's port (GET /tools) show the result, and the detail pane's
// "Re-index" runs it again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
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
#include "DashboardPoints.h"
#include "ServerFixture.h"
#include "XServer.h"
#include "core/settings/AppSettings.h"
#include "core/system/Process.h"
#include "support/HoldingRelay.h"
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
    // The application reaches the database through a relay that can stop its requests.
    vqtest::HoldingRelay relay(databasePort);

    // A copy of a real source tree: the MCP SDK's JavaScript modules the bridge's tests use.
    vqtest::TempDir tree;
    const fs::path folder = tree.path() / "mcp-sdk";
    fs::copy(vqtest::sourceDir() / "node_modules/@modelcontextprotocol/sdk/dist/esm", folder,
             fs::copy_options::recursive);
    const std::string path = fs::canonical(folder).string();
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = relay.url();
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
    // The detail area's middle, where the form, the indexing card and the project's figures show.
    const QRect kDetail(300, 150, 560, 300);
    const auto grab = [&, at = at](const QRect& r) {
        return screen->grabWindow(0, at.x + r.x(), at.y + r.y(), r.width(), r.height()).toImage();
    };
    const auto click = [&, window = window](dashpoints::Point p) {
        return apptest::xdotool(
            x.display(), {"mousemove", "--window", window, std::to_string(p.x), std::to_string(p.y), "click", "1"});
    };

    // "+ Add first project" on the empty dashboard, the form's folder field, Tab past
    // "Browse..." to the name, Return for "Add": the dashboard then shows the new project, indexing.
    ASSERT_TRUE(click(dashpoints::kAddFirst));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(click({400, 140}));
    ASSERT_TRUE(apptest::xdotool(x.display(), {"type", "--delay", "10", path}));
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Tab", "Tab", "ctrl+a"}));
    ASSERT_TRUE(apptest::xdotool(x.display(), {"type", "--delay", "10", "mcp-sdk"}));
    const QImage form = grab(kDetail);
    // The add starts the project's first run, with nobody pressing "Re-index". The run is stopped
    // twice on its way to the database, so that the card is seen while it goes whatever the
    // machine's speed: where it empties the collection (before any chunk is embedded), then at its
    // first write of embedded chunks.
    relay.hold([](const std::string& method, const std::string& target) {
        return method == "DELETE" && target.starts_with("/collections/");
    });
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Return"}));
    std::optional<vq::Project> added;
    ASSERT_TRUE(eventually(
        [&] {
            readLog();
            for (const auto& p : vq::AppSettings::load().projects)
                if (p.path == path) added = p;
            return added.has_value();
        },
        std::chrono::seconds(30)))
        << "the form registered the folder\n"
        << log;
    const vq::Project project = *added;
    const auto stored = [&] {
        readLog();
        const auto p = vq::AppSettings::load().findProject(project.id);
        return p && p->chunkCount > 0 ? p : std::nullopt;
    };
    // The detail area as it is now; the application's log is read meanwhile, so that it never
    // waits for room in its pipe.
    const auto look = [&] {
        readLog();
        return grab(kDetail);
    };
    ASSERT_TRUE(relay.waitUntilHeld(std::chrono::seconds(120))) << "the add's run empties the collection\n" << log;
    // While the run waits, the indexing card has the detail area in the form's place.
    QImage emptying;
    EXPECT_TRUE(eventually([&] { return (emptying = look()) != form; }, std::chrono::seconds(30)))
        << "the card took the form's place";
    relay.hold([](const std::string& method, const std::string& target) {
        return method == "PUT" && target.starts_with("/collections/") && target.ends_with("/points");
    });
    ASSERT_TRUE(relay.waitUntilHeld(std::chrono::seconds(120))) << "the run writes its chunks\n" << log;
    QImage writing;
    EXPECT_TRUE(eventually([&] { return (writing = look()) != emptying; }, std::chrono::seconds(30)))
        << "the card moved with the run's progress";
    EXPECT_FALSE(stored()) << "nothing is stored while the run waits";
    // A frame of the run, kept beside the screens' pictures for a person to look at.
    const fs::path artifacts = vqtest::builtProgram("velquarion").parent_path().parent_path() / "test-artifacts";
    fs::create_directories(artifacts);
    writing.save(QString::fromStdString((artifacts / "dashboard-e2e-run.png").string()));
    relay.release();

    std::optional<vq::Project> saved;
    ASSERT_TRUE(eventually([&] { return (saved = stored()).has_value(); }, std::chrono::seconds(120)))
        << "the add's first run stored its counts\n"
        << log;
    EXPECT_GT(saved->fileCount, 50);
    const auto listening = [&] {
        const int fd = servertest::connectTo(project.port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    ASSERT_TRUE(eventually(listening, std::chrono::seconds(120))) << "the new project's server listens";
    // The detail pane is back with the run's figures in the card's place: a still picture, neither
    // of the run's.
    QImage pane = look();
    EXPECT_TRUE(eventually(
        [&] {
            const QImage now = look();
            const bool still = now == pane;
            pane = now;
            return still && now != writing && now != emptying;
        },
        std::chrono::seconds(30)))
        << "the detail pane is back in the card's place";
    pane.save(QString::fromStdString((artifacts / "dashboard-e2e-figures.png").string()));

    // The detail pane's "Re-index" (the server runs: no "Start" beside it) runs it again, fully.
    // The counts were stored in the same step that ended the run, so the pane has the button by now.
    readLog();
    const std::size_t beforeClick = log.size();
    ASSERT_TRUE(click(dashpoints::kReindex));
    // The settings file keeps whole seconds: a re-index ending in the second the first run ended
    // leaves the same time there. The application's log tells that the run came, and ended.
    EXPECT_TRUE(eventually(
        [&] {
            readLog();
            const auto forced = log.find("Force full indexing for project: mcp-sdk", beforeClick);
            return forced != std::string::npos &&
                   log.find("Indexing completed for mcp-sdk", forced) != std::string::npos;
        },
        std::chrono::seconds(120)))
        << "the re-index ran\n"
        << log;
    const auto again = vq::AppSettings::load().findProject(project.id);
    ASSERT_TRUE(again && again->lastIndexed && saved->lastIndexed);
    EXPECT_GE(*again->lastIndexed, *saved->lastIndexed);
    EXPECT_EQ(again->chunkCount, saved->chunkCount) << "the same tree again";
    EXPECT_EQ(again->fileCount, saved->fileCount);

    // The project's port serves its tools.
    const servertest::Reply tools = servertest::curl(project.port, "GET", "/tools");
    EXPECT_EQ(tools.status, 200) << tools.raw;
    EXPECT_FALSE(nlohmann::json::parse(tools.body, nullptr, false).is_discarded());

    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0) << log;
}

}  // namespace
