// The real application on an X server of the test's own, with our vector database, cloud server
// and embedding server, driven from the keyboard as a user would: the performance level and a host
// changed on the dashboard's settings page survive a quit and a new start in the settings file, and "Reset
// All Settings" removes every project's collection from the vector database.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "AppDriving.h"
#include "SearchFixture.h"
#include "ServerFixture.h"
#include "XServer.h"
#include "core/http/HttpClient.h"
#include "core/settings/AppSettings.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// The names of the vector database's collections.
std::vector<std::string> collections(int port) {
    vq::HttpRequest get;
    get.url = "http://127.0.0.1:" + std::to_string(port) + "/collections";
    const vq::HttpResponse r = vq::HttpClient().send(get);
    std::vector<std::string> names;
    if (r.status != 200) return names;
    const json reply = json::parse(r.body);  // kept: the loop reads into it
    for (const auto& c : reply["result"]["collections"]) names.push_back(c.value("name", ""));
    return names;
}

// Points stored in a collection; -1 when it cannot be read.
long long pointCount(int port, const std::string& collection) {
    vq::HttpRequest get;
    get.url = "http://127.0.0.1:" + std::to_string(port) + "/collections/" + collection;
    const vq::HttpResponse r = vq::HttpClient().send(get);
    if (r.status != 200) return -1;
    return json::parse(r.body)["result"].value("points_count", -1LL);
}

bool listening(int port) {
    const int fd = servertest::connectTo(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// One run of the application: signs in at the gate (the session lives in memory only, so every
// run signs in); the dashboard is open on its settings page from the launch, as the tray menu's
// "Settings" opens it.
class RunningApp {
public:
    RunningApp(const std::string& display, const std::string& cloudUrl, int embeddingPort) : display_(display) {
        options_.argv = {vqtest::builtProgram("velquarion").string(), "--show-panel"};
        options_.environment = {{"DISPLAY", display},
                                {"XDG_RUNTIME_DIR", runtime_.path().string()},
                                {"VQ_EMBEDDING_PORT", std::to_string(embeddingPort)},
                                {"VELQUARION_CLOUD_URL", cloudUrl},
                                {"VQ_OPEN_WINDOW", "settings"},
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (noBus_.path() / "bus").string()}};
        options_.unsetEnvironment = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
        app_.emplace(options_, vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
        ::fcntl(app_->stderrFd(), F_SETFL, ::fcntl(app_->stderrFd(), F_GETFL) | O_NONBLOCK);
    }
    ~RunningApp() {
        if (app_) app_->terminate(std::chrono::seconds(20));
    }
    bool logged(const std::string& line, std::chrono::seconds limit) {
        return vqtest::readUntil(app_->stderrFd(), log_, line, limit);
    }
    // Reads what the application logged meanwhile without blocking on a full pipe.
    void drain() { vqtest::readUntil(app_->stderrFd(), log_, "\x01", std::chrono::milliseconds(50)); }
    const std::string& log() const { return log_; }
    vq::ExitStatus quit() {
        const vq::ExitStatus status = app_->terminate(std::chrono::seconds(20));
        app_.reset();
        return status;
    }

    // The first run creates the account at the gate; later runs start signed in with it (the
    // session is kept in the secrets file of the test's HOME, there being no Secret Service).
    void signIn(bool create) {
        const std::string email = "grace@example.com", password = "compiler pioneer 1906";
        if (create) {
            ASSERT_TRUE(apptest::registerAtGate(display_, email, password));
            ASSERT_TRUE(logged("Registered new user", std::chrono::seconds(60))) << log_;
        } else {
            ASSERT_TRUE(logged("Session restored for " + email, std::chrono::seconds(60))) << log_;
        }
    }
    // The dashboard (900 x 600), which the application opened at launch on its settings page
    // (VQ_OPEN_WINDOW), takes the keyboard. Its Tab stops run through the sidebar first: the two
    // project rows, the "Settings" and "Add" entries; then the pane's tabs, "Account" first.
    void openSettings() {
        std::optional<std::pair<std::string, apptest::Geometry>> dashboard;
        ASSERT_TRUE(waitUntil([&] { return (dashboard = apptest::windowOfSize(display_, 900, 600)).has_value(); },
                              std::chrono::seconds(30)));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(apptest::xdotool(display_, {"windowfocus", "--sync", dashboard->first}));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    static constexpr int kSidebarStops = 4;
    // Tab N times.
    void tab(int n, const std::string& key = "Tab") { press(std::vector<std::string>(std::size_t(n), key)); }
    void press(std::vector<std::string> names) {
        std::vector<std::string> args = {"key", "--delay", "120"};
        args.insert(args.end(), names.begin(), names.end());
        ASSERT_TRUE(apptest::xdotool(display_, args));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    void type(const std::string& text) { ASSERT_TRUE(apptest::xdotool(display_, {"type", "--delay", "20", text})); }

private:
    std::string display_;
    vqtest::TempDir runtime_, noBus_;
    vq::ProcessOptions options_;
    std::optional<vq::ChildProcess> app_;
    std::string log_;
};

TEST(SettingsEndToEnd, LevelAndHostSurviveARestartAndResetAllEmptiesTheVectorDatabase) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    ASSERT_TRUE(vq::findExecutable("xdotool")) << "xdotool comes with the set-up's packages";
    int cloudPort = 0;
    const auto cloud = vqtest::startOnFreePort(cloudPort, [](int port) {
        return std::vector<std::string>{(vqtest::sourceDir() / "scripts/start-cloud.sh").string(),
                                        vqtest::builtProgram("velquarion-cloud").parent_path().string(),
                                        std::to_string(port)};
    });
    const std::string cloudUrl = "http://127.0.0.1:" + std::to_string(cloudPort) + "/api/v1";
    vqtest::TempDir data;
    int databasePort = 0;
    const auto database = vqtest::startVectorDatabase(databasePort, data.path());

    // Two registered projects whose servers the application restores.
    vqtest::TempDir shop, feeds;
    searchtest::writeAppRepository(shop);
    searchtest::writeFeedRepository(feeds);
    std::vector<vq::Project> projects = {
        vq::Project::create("shop", fs::canonical(shop.path()).string(), vqtest::freePort()),
        vq::Project::create("feeds", fs::canonical(feeds.path()).string(), vqtest::freePort())};
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        for (auto p : projects) {
            p.wasRunning = true;
            s.addProject(p);
        }
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = "http://127.0.0.1:" + std::to_string(databasePort);
        s.hasCompletedOnboarding = true;
        s.performanceLevel = vq::PerformanceLevel::high;
        s.benchmarkedLevel = vq::PerformanceLevel::high;
    });
    const int embeddingPort = vqtest::freePort();
    const std::string newHost = "http://127.0.0.1:11500";

    {
        RunningApp app(x.display(), cloudUrl, embeddingPort);
        ASSERT_TRUE(app.logged("Services initialized", std::chrono::seconds(90))) << app.log();
        app.signIn(true);
        app.openSettings();
        // Past the sidebar, the tabs: Account, Workspace, Services, Advanced; Space opens Advanced,
        // whose first control is the performance level's first segment, "Low".
        app.tab(RunningApp::kSidebarStops + 4);
        app.press({"space", "Tab", "space"});
        // Back to the Services tab; two Tabs on, its first host field ("ollama").
        app.press({"shift+Tab", "shift+Tab", "space", "Tab", "Tab", "ctrl+a"});
        app.type(newHost);
        app.press({"Return"});
        EXPECT_TRUE(waitUntil(
            [&] {
                app.drain();
                const vq::AppSettings s = vq::AppSettings::load();
                return s.performanceLevel == vq::PerformanceLevel::low && s.ollamaHost == newHost;
            },
            std::chrono::seconds(30)))
            << app.log();
        const vq::ExitStatus status = app.quit();
        EXPECT_EQ(status.exitCode, 0) << app.log();
    }
    {
        const vq::AppSettings s = vq::AppSettings::load();
        EXPECT_EQ(s.performanceLevel, vq::PerformanceLevel::low);
        EXPECT_EQ(s.ollamaHost, newHost);
    }

    RunningApp app(x.display(), cloudUrl, embeddingPort);
    ASSERT_TRUE(app.logged("Services initialized", std::chrono::seconds(90))) << app.log();
    for (const auto& p : projects) {
        ASSERT_TRUE(waitUntil([&] { return listening(p.port); }, std::chrono::seconds(120))) << p.name << app.log();
        const servertest::Reply started = servertest::curl(p.port, "POST", "/tools/trigger_reindex", "{}");
        ASSERT_EQ(started.status, 200) << started.raw;
    }
    for (const auto& p : projects)
        ASSERT_TRUE(waitUntil(
            [&] {
                app.drain();
                const servertest::Reply r = servertest::curl(p.port, "GET", "/tools/index_status");
                return r.status == 200 && json::parse(r.body).value("status", "") == "ready";
            },
            std::chrono::seconds(180)))
            << p.name << " is indexed into the vector database";
    // The launch's own refresh of both projects has ended too: no run is left to end after the
    // reset below.
    ASSERT_TRUE(app.logged("The refresh has visited every project", std::chrono::seconds(180))) << app.log();
    // A re-index replaces the collection: wait until both hold the projects' points.
    ASSERT_TRUE(waitUntil(
        [&] {
            app.drain();
            const auto names = collections(databasePort);
            if (names.size() < 2) return false;
            for (const auto& name : names)
                if (pointCount(databasePort, name) <= 0) return false;
            return true;
        },
        std::chrono::seconds(120)))
        << json(collections(databasePort)).dump();
    {
        const vq::AppSettings s = vq::AppSettings::load();
        EXPECT_EQ(s.performanceLevel, vq::PerformanceLevel::low) << "a new start keeps the level";
        EXPECT_EQ(s.ollamaHost, newHost) << "and the host";
    }

    app.signIn(false);
    app.openSettings();
    // Advanced, then back past the first tab and the sidebar to the last control of the window:
    // "Reset All Settings", whose confirmation Return accepts.
    app.tab(RunningApp::kSidebarStops + 4);
    app.press({"space"});
    app.tab(RunningApp::kSidebarStops + 4, "shift+Tab");
    app.press({"space"});
    app.press({"Return"});
    EXPECT_TRUE(waitUntil(
        [&] {
            app.drain();
            // The projects leave the file one by one before the reset itself is saved: wait for that.
            const vq::AppSettings s = vq::AppSettings::load();
            return collections(databasePort).empty() && s.projects.empty() && s.qdrantHost == vq::kDefaultQdrantHost;
        },
        std::chrono::seconds(60)))
        << "left: " << json(collections(databasePort)).dump() << "\n"
        << app.log();
    for (const auto& p : projects) EXPECT_FALSE(listening(p.port)) << p.name << "'s server was stopped";
    const vq::AppSettings reset = vq::AppSettings::load();
    EXPECT_EQ(reset.performanceLevel, vq::PerformanceLevel::high);
    EXPECT_EQ(reset.qdrantHost, vq::kDefaultQdrantHost);
    EXPECT_EQ(app.quit().exitCode, 0) << app.log();
}

}  // namespace
