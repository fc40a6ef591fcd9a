// The real application on an X server with one indexed project: the "Connect to AI Tools" window
// installs the bridge and copies Claude Code's configuration; that text, pasted into a file, is
// the configuration a real MCP client (the TypeScript SDK) launches the bridge from and searches
// the project with.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "AppDriving.h"
#include "SearchFixture.h"
#include "ServerFixture.h"
#include "XServer.h"
#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Asks once before the first sleep, so a condition that already holds returns at once. The limit
// is looked at only after a failed try, so a slow condition can run past it, and one that comes
// true on the last try still counts.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// Runs a program to its end and turns its result into an assertion. The output goes to out on
// failure too, and the failure text carries the exit code with both streams, so a plain
// ASSERT_TRUE on the call shows what the program said.
testing::AssertionResult run(const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& env, std::string* out = nullptr) {
    vq::RunOptions o;
    o.process.argv = argv;
    o.process.environment = env;
    o.timeout = std::chrono::seconds(150);
    const vq::RunResult r = vq::runProcess(o);
    if (out) *out = r.out;
    if (r.success()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << argv.front() << " failed (" << r.status.exitCode << "):\n" << r.out << r.err;
}

TEST(ConnectToAITools, TheCopiedConfigurationLaunchesTheInstalledBridgeForAnMcpClient) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    const std::vector<std::pair<std::string, std::string>> display = {{"DISPLAY", x.display()}};
    // Both directories are declared before the database and the application, so they are destroyed
    // after them and neither loses its files while it runs.
    vqtest::TempDir data, repo;
    int databasePort = vqtest::freePort();
    const auto database = vqtest::startVectorDatabase(databasePort, data.path());
    searchtest::writeAppRepository(repo);
    const int projectPort = vqtest::freePort();
    vq::Project project = vq::Project::create("app", fs::canonical(repo.path()).string(), projectPort);
    // Nothing below starts the project's server; the test relies on the application bringing it up
    // from this flag, and then waits for the port.
    project.wasRunning = true;
    // The settings must be stored before the application is launched, since it is the launched
    // process that has to find the project, the database address and the finished onboarding in
    // them.
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.addProject(project);
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = "http://127.0.0.1:" + std::to_string(databasePort);
        s.hasCompletedOnboarding = true;
    });

    apptest::AppLaunch launch(x.display(), "http://127.0.0.1:9/api/v1");
    // A reference, so the argument and the variable added below go into the launch itself.
    vq::ProcessOptions& o = launch.options;
    o.argv.push_back("--show-panel");
    o.environment.push_back({"VQ_OPEN_WINDOW", "integration"});
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});

    // Only tells whether something accepts connections on the port: the connection is closed at
    // once, and the descriptor's number is compared afterwards, not used.
    const auto listening = [](int port) {
        const int fd = servertest::connectTo(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    ASSERT_TRUE(waitUntil([&] { return listening(projectPort); }, std::chrono::seconds(120)));
    ASSERT_EQ(servertest::curl(projectPort, "POST", "/tools/trigger_reindex", "{}").status, 200);
    // A reply other than 200 means "not yet": the && keeps its body from being parsed, and a reply
    // without a status reads as an empty string.
    ASSERT_TRUE(waitUntil(
        [&] {
            const servertest::Reply r = servertest::curl(projectPort, "GET", "/tools/index_status");
            return r.status == 200 && json::parse(r.body).value("status", "") == "ready";
        },
        std::chrono::seconds(180)));

    // The guide opens on Claude Code with only the bridge beside the application, which it offers
    // to install as a stable copy: Tab reaches that "Install MCP Bridge" first.
    const fs::path bridge = vq::homeDirectory() / ".local/bin/velquarion-mcp";
    // Must hold before the keys are sent: with a bridge already there, the wait for the file would
    // pass without any install.
    ASSERT_FALSE(fs::exists(bridge));
    // The keys below go to whichever window has the focus, so this waits for the guide's window to
    // be visible and then for the focus to reach it. The anchors keep longer titles from matching.
    ASSERT_TRUE(run(
        {"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Connect to AI Tools$", "windowfocus", "--sync"},
        display));
    ASSERT_TRUE(run({"xdotool", "key", "--delay", "100", "Tab", "space"}, display));
    // Asks for an executable file, not just an existing one, because the client launches it later.
    ASSERT_TRUE(waitUntil([&] { return ::access(bridge.c_str(), X_OK) == 0; }, std::chrono::seconds(30)))
        << "the bridge was installed from the guide";
    // The install button has gone; the next Tab reaches "Copy".
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(run({"xdotool", "key", "--delay", "100", "Tab", "space"}, display));

    std::string copied;
    // Each try overwrites the text, so what remains is the output of the try that succeeded.
    ASSERT_TRUE(waitUntil([&] { return run({vqtest::builtProgram("clipboard_text").string()}, display, &copied); },
                          std::chrono::seconds(30)))
        << "the configuration is on the clipboard";
    const json config = json::parse(copied);
    EXPECT_EQ(config["mcpServers"]["app"]["command"], bridge.string()) << copied;
    const fs::path file = vq::homeDirectory() / "claude-settings.json";
    // The stream is a temporary, closed at the end of this statement, so the whole text is in the
    // file before the client reads it.
    std::ofstream(file) << copied;

    const auto node = vq::findExecutable("node");
    ASSERT_TRUE(node) << "node is needed for the MCP SDK client";
    // An EXPECT, so that after a failed search the application is still ended below and its exit
    // code checked.
    EXPECT_TRUE(run({node->string(), (vqtest::sourceDir() / "tests/app/services/mcp_config_client.mjs").string(),
                     file.string(), "app", "calculate the invoice total with tax", "src/payments/invoice.ts"},
                    {{"VQ_NODE_MODULES", (vqtest::sourceDir() / "node_modules").string()}}));

    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0);
}

}  // namespace
