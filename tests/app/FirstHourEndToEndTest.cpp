// A newcomer's first hour with the real application on an X server with no tray and no session
// bus, driven as a user would: an account registered at the gate, the wizard walked with a real
// folder (indexed as it is added), an agent configured with the block the connect step copies
// asking a plain question, the done step's "Open Dashboard" opening the dashboard; "Quit
// Velquarion" pressed in the panel (a normal window here, with no tray menu to quit from); then a
// second start that is still signed in, refreshes the project and watches its folder. After each
// quit nothing the application started is left running: every process it starts inherits a marker
// in its environment, and none carrying it may outlive it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "AppDriving.h"
#include "XServer.h"
#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What is still running of a run: every process carrying its marker.
std::vector<std::string> leftOver(const std::string& marker) {
    std::vector<std::string> found;
    for (const int pid : apptest::processesWithEnvironment(marker)) found.push_back(apptest::describe(pid));
    return found;
}

// One run of the application: its log read as it goes, and a way to wait while reading it.
class AppRun {
public:
    AppRun(const std::string& display, const vq::ProcessOptions& options)
        : display_(display), app_(options, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe}) {
        ::fcntl(app_.stderrFd(), F_SETFL, ::fcntl(app_.stderrFd(), F_GETFL) | O_NONBLOCK);
    }
    const std::string& log() const { return log_; }
    bool logged(std::string_view line, std::chrono::seconds limit) {
        return vqtest::readUntil(app_.stderrFd(), log_, line, limit);
    }
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            vqtest::readUntil(app_.stderrFd(), log_, "\x01", 200ms);
        }
        return true;
    }
    testing::AssertionResult keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), "key");
        return apptest::xdotool(display_, keys);
    }
    // The panel's size, "WIDTHxHEIGHT".
    std::string panelSize() {
        const auto panel = apptest::windowTitled(display_, "Velquarion");
        if (!panel) return {};
        return std::to_string(panel->second.width) + "x" + std::to_string(panel->second.height);
    }
    bool shows(const std::string& size) {
        return waitFor([&] { return panelSize() == size; }, 30s);
    }
    // Clicks at (X, Y) in the window with the X id WINDOW.
    testing::AssertionResult click(const std::string& window, int x, int y) {
        return apptest::xdotool(display_,
                                {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    // Waits for the application to end by itself; its exit status, or none.
    std::optional<vq::ExitStatus> ended(std::chrono::seconds limit) {
        std::optional<vq::ExitStatus> status;
        waitFor([&] { return (status = app_.tryWait()).has_value(); }, limit);
        return status;
    }
    vq::ChildProcess& process() { return app_; }

private:
    std::string display_;
    vq::ChildProcess app_;
    std::string log_;
};

TEST(FirstHour, RegisterOnboardOpenTheDashboardQuitFromThePanelAndStartAgainSignedIn) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    ASSERT_TRUE(vq::findExecutable("xdotool")) << "xdotool comes with the set-up's packages";
    vqtest::TempDir cloudData;
    int cloudPort = 0;
    const auto cloud = vqtest::startOnFreePort(cloudPort, [&](int port) {
        return std::vector<std::string>{vqtest::builtProgram("velquarion-cloud").string(),
                                        "--port",
                                        std::to_string(port),
                                        "--data",
                                        (cloudData.path() / "cloud").string(),
                                        "--log-disable"};
    });
    const std::string cloudUrl = "http://127.0.0.1:" + std::to_string(cloudPort) + "/api/v1";
    vqtest::TempDir data;
    int databasePort = 0;
    const auto database = vqtest::startVectorDatabase(databasePort, data.path());
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = "http://127.0.0.1:" + std::to_string(databasePort);
    });
    // A real folder where the wizard looks for recent repositories.
    const fs::path repository = vq::homeDirectory() / "code" / "atlas";
    fs::create_directories(repository / "src");
    // (Long enough to be a chunk of its own: the smallest symbols are not embedded.)
    std::ofstream(repository / "src" / "session.ts")
        << "// Renews the login session token of the signed-in user before it expires.\n"
           "export function renewLoginSession(sessionToken: string, userId: string): string {\n"
           "  const renewedAt = Date.now();\n"
           "  const renewedToken = sessionToken + '-' + userId + '-' + renewedAt;\n"
           "  return renewedToken;\n"
           "}\n";
    vqtest::git(repository, {"init"});
    vqtest::git(repository, {"add", "."});
    vqtest::git(repository, {"commit", "-m", "start"});

    // No session bus at all (as on a bare desktop or a virtual X server): nothing may launch one.
    apptest::AppLaunch launch(x.display(), cloudUrl);
    vq::ProcessOptions& o = launch.options;
    o.argv.push_back("--show-panel");
    std::erase_if(o.environment, [](const auto& kv) { return kv.first == "DBUS_SESSION_BUS_ADDRESS"; });
    o.unsetEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS");
    const std::string marker = "VQ_FIRST_HOUR_RUN=" + std::to_string(::getpid()) + "-" + std::to_string(cloudPort);
    o.environment.emplace_back(marker.substr(0, marker.find('=')), marker.substr(marker.find('=') + 1));

    {
        AppRun run(x.display(), o);
        ASSERT_TRUE(run.logged("Services initialized", 90s)) << run.log();
        EXPECT_NE(run.log().find("No stored tokens found"), std::string::npos) << "a first run starts signed out";
        ASSERT_TRUE(apptest::registerAtGate(x.display(), "ada@example.com", "correct horse battery"));
        ASSERT_TRUE(run.logged("Registered new user: ada@example.com", 60s)) << run.log();
        const fs::path secrets = vq::velquarionDirectory() / "secrets.json";
        ASSERT_TRUE(run.waitFor([&] { return fs::exists(secrets); }, 10s)) << "the session is kept\n" << run.log();
        struct stat st {};
        ASSERT_EQ(::stat(secrets.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // The wizard, from the keyboard: Return goes forward on every step; on the project step
        // Tab passes "Browse…" to the first recent repository and Space chooses it.
        ASSERT_TRUE(run.shows("580x520")) << "the welcome step; the panel is " << run.panelSize();
        ASSERT_TRUE(run.keys({"Return"}));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(run.keys({"Return"}));
        ASSERT_TRUE(run.shows("580x540")) << "the project step";
        ASSERT_TRUE(run.keys({"Tab", "Tab", "space"}));
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(run.keys({"Return"}));
        ASSERT_TRUE(run.waitFor([&] { return vq::AppSettings::load().projects.size() == 1; }, 30s))
            << "the recent repository became the first project\n"
            << run.log();
        EXPECT_EQ(vq::AppSettings::load().projects[0].path, repository.string());
        ASSERT_TRUE(run.waitFor(
            [&] {
                const auto p = vq::AppSettings::load().projects;
                return p.size() == 1 && p[0].lastIndexed && p[0].chunkCount > 0;
            },
            240s))
            << "the add indexed the project\n"
            << run.log();
        ASSERT_TRUE(run.keys({"Return"}));  // the indexing step, on to the connect step
        ASSERT_TRUE(run.shows("580x510")) << "the connect step";

        // "Copy config" (past Claude Code's "Copy command"), then "Verify": the agent starts as the
        // copied block says and asks.
        ASSERT_TRUE(run.keys({"Tab", "Tab", "space"}));
        std::this_thread::sleep_for(300ms);
        const std::string block = apptest::clipboardText(x.display());
        ASSERT_TRUE(nlohmann::json::accept(block)) << "the copied block is JSON:\n" << block;
        ASSERT_TRUE(run.keys({"Tab", "space"}));
        const std::string answer = apptest::askAgent(block, "renew the login session token before it expires");
        EXPECT_NE(answer.find("renewLoginSession"), std::string::npos) << answer << run.log();
        ASSERT_TRUE(run.logged("An agent reached Velquarion", 30s)) << run.log();
        ASSERT_TRUE(run.shows("580x440")) << "the done step, after the agent's call";

        // "Open Dashboard", the done step's one control: the first the keyboard reaches.
        ASSERT_TRUE(run.keys({"Tab", "space"}));
        ASSERT_TRUE(run.logged("Onboarding completed at step 6 of 6", 30s)) << run.log();
        ASSERT_TRUE(run.waitFor([&] { return apptest::windowOfSize(x.display(), 900, 600).has_value(); }, 30s))
            << "the dashboard opened\n"
            << run.log();
        EXPECT_TRUE(vq::AppSettings::load().hasCompletedOnboarding);

        // The panel now shows the menu: its last row is "Quit Velquarion".
        std::optional<std::pair<std::string, apptest::Geometry>> menu;
        ASSERT_TRUE(run.waitFor(
            [&] {
                menu = apptest::windowTitled(x.display(), "Velquarion");
                return menu && menu->second.width == 360;
            },
            30s))
            << "the panel shows the menu-bar window; it is " << run.panelSize();
        ASSERT_TRUE(run.click(menu->first, 180, menu->second.height - 15));
        const auto status = run.ended(60s);
        ASSERT_TRUE(status) << "the panel's Quit ended the application\n" << run.log();
        EXPECT_EQ(status->exitCode, 0) << run.log();
        const std::string& log = run.log();
        EXPECT_NE(log.find("secrets.json"), std::string::npos) << "the log says where the session is kept";
        EXPECT_EQ(log.find("correct horse battery"), std::string::npos) << "the password is never logged";
    }
    EXPECT_EQ(leftOver(marker), std::vector<std::string>{}) << "left running after the first run";

    {
        AppRun again(x.display(), o);
        ASSERT_TRUE(again.logged("Session restored for ada@example.com", 90s)) << again.log();
        // The project is refreshed and its folder watched: a file written now reaches the agent.
        ASSERT_TRUE(again.logged("The refresh has visited every project", 120s)) << again.log();
        ASSERT_TRUE(again.logged("Started watching", 60s)) << again.log();
        std::ofstream(repository / "src" / "invoice.ts")
            << "// Rounds an invoice total to the nearest cent before it is printed on the invoice.\n"
               "export function roundInvoiceTotalToNearestCent(invoiceTotal: number): number {\n"
               "  const totalInCents = invoiceTotal * 100;\n"
               "  const roundedCents = Math.round(totalInCents);\n"
               "  return roundedCents / 100;\n"
               "}\n";
        ASSERT_TRUE(again.logged("Re-indexed 1 files", 120s)) << "the watcher picked up the new file\n" << again.log();
        const vq::Project project = vq::AppSettings::load().projects.at(0);
        const nlohmann::json config = {
            {"mcpServers",
             {{project.name,
               {{"command", vqtest::builtProgram("velquarion-mcp").string()},
                {"args", nlohmann::json::array({"--port", std::to_string(project.port)})}}}}}};
        const std::string found = apptest::askAgent(config.dump(), "round an invoice total to the nearest cent");
        EXPECT_NE(found.find("roundInvoiceTotalToNearestCent"), std::string::npos) << found << again.log();
        ASSERT_TRUE(again.waitFor(
            [&] {
                const auto panel = apptest::windowTitled(x.display(), "Velquarion");
                return panel && panel->second.width == 360;
            },
            30s))
            << "the menu, not the gate or the wizard";
        ASSERT_TRUE(apptest::focusWindow(x.display(), "Velquarion"));
        ASSERT_TRUE(again.keys({"ctrl+q"}));
        const auto status = again.ended(60s);
        ASSERT_TRUE(status) << "Ctrl+Q ended the application\n" << again.log();
        EXPECT_EQ(status->exitCode, 0) << again.log();
    }
    EXPECT_EQ(leftOver(marker), std::vector<std::string>{}) << "left running after the second run";
}

}  // namespace
