// A first run of the real application on an X server, driven from the keyboard as a user would:
// sign in at the gate with an account of the local cloud server, then walk the wizard: the agent,
// a recent repository as the first project (its server starts), the connect step's copied block,
// Verify, and a real agent (the MCP SDK client) launching the bridge from that block and making
// one tool call; the wizard sees it and reaches its done step.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AppDriving.h"
#include "XServer.h"
#include "core/http/HttpClient.h"
#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// xdotool against the X server; answers its standard output, or nothing when it failed.
std::optional<std::string> xdo(const std::string& display, std::vector<std::string> args) {
    vq::RunOptions o;
    o.process.argv = {"xdotool"};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.process.environment = {{"DISPLAY", display}};
    o.timeout = std::chrono::seconds(60);
    const vq::RunResult r = vq::runProcess(o);
    if (!r.success()) return std::nullopt;
    return r.out;
}

// What the X clipboard holds, as any other program on the display would paste it.
std::string clipboardText(const std::string& display) {
    vq::RunOptions o;
    o.process.argv = {vqtest::builtProgram("clipboard_text").string()};
    o.process.environment = {{"DISPLAY", display}};
    o.timeout = std::chrono::seconds(30);
    const vq::RunResult r = vq::runProcess(o);
    EXPECT_TRUE(r.success()) << "reading the clipboard failed: " << r.err;
    return r.out;
}

class FirstRun {
public:
    FirstRun(const std::string& display, vq::ChildProcess& app) : display_(display), app_(app) {
        ::fcntl(app_.stderrFd(), F_SETFL, ::fcntl(app_.stderrFd(), F_GETFL) | O_NONBLOCK);
    }
    std::string& log() { return log_; }
    bool logged(std::string_view line, std::chrono::seconds limit) {
        return vqtest::readUntil(app_.stderrFd(), log_, line, limit);
    }
    // Waits for `done` while reading what the application logs, so it never blocks on a full pipe.
    bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            vqtest::readUntil(app_.stderrFd(), log_, "\x01", std::chrono::milliseconds(200));
        }
        return true;
    }
    testing::AssertionResult keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), "key");
        if (xdo(display_, keys)) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "xdotool key failed";
    }
    testing::AssertionResult type(const std::string& text) {
        if (xdo(display_, {"type", "--delay", "20", text})) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "xdotool type failed";
    }
    // The panel's size, "WIDTHxHEIGHT": each step of the wizard has its own height.
    std::string panelSize() {
        const auto out = xdo(display_, {"search", "--onlyvisible", "--name", "^Velquarion$", "getwindowgeometry"});
        if (!out) return {};
        const auto at = out->find("Geometry: ");
        return at == std::string::npos ? std::string() : out->substr(at + 10, out->find('\n', at) - at - 10);
    }
    bool showsStep(const std::string& size) {
        return waitFor([&] { return panelSize() == size; }, std::chrono::seconds(30));
    }

private:
    std::string display_;
    vq::ChildProcess& app_;
    std::string log_;
};

TEST(FirstRunWizard, WalksFromSignInToAVerifiedConnectionOfARealAgent) {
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
    vq::HttpRequest signUp;
    signUp.method = "POST";
    signUp.url = cloudUrl + "/auth/register";
    signUp.headers = {{"Content-Type", "application/json"}};
    signUp.body = json{{"email", "grace@example.com"},
                       {"password", "correct horse battery"},
                       {"deviceName", "laptop"},
                       {"deviceId", "laptop-device"}}
                      .dump();
    ASSERT_EQ(vq::HttpClient().send(signUp).status / 100, 2);

    // The vector database the settings name, and a repository where the wizard looks for them.
    vqtest::TempDir data;
    int databasePort = 0;
    const auto database = vqtest::startVectorDatabase(databasePort, data.path());
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = "http://127.0.0.1:" + std::to_string(databasePort);
    });
    const fs::path repository = vq::homeDirectory() / "code" / "atlas";
    fs::create_directories(repository / "src");
    std::ofstream(repository / "src" / "session.ts") << "export function refresh(token: string) { return token; }\n";
    vqtest::git(repository, {"init"});
    vqtest::git(repository, {"add", "."});
    vqtest::git(repository, {"commit", "-m", "start"});

    apptest::AppLaunch launch(x.display(), cloudUrl);
    vq::ProcessOptions& o = launch.options;
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
    FirstRun run(x.display(), app);
    ASSERT_TRUE(run.logged("Services initialized", std::chrono::seconds(90))) << run.log();

    // Sign in at the gate: e-mail, password, then Return (or the Sign In button after the password).
    ASSERT_TRUE(
        xdo(x.display(), {"search", "--sync", "--onlyvisible", "--name", "^Velquarion$", "windowfocus", "--sync"}));
    ASSERT_TRUE(run.type("grace@example.com"));
    ASSERT_TRUE(run.keys({"Tab"}));
    ASSERT_TRUE(run.type("correct horse battery"));
    ASSERT_TRUE(run.keys({"Return"}));
    if (!run.logged("Logged in: grace@example.com", std::chrono::seconds(5))) {
        ASSERT_TRUE(run.keys({"Tab", "space"}));
        ASSERT_TRUE(run.logged("Logged in: grace@example.com", std::chrono::seconds(60))) << run.log();
    }

    // The wizard: 580 wide, each step as tall as it is (both models come with our embedding server).
    ASSERT_TRUE(run.showsStep("580x520")) << "the welcome step; the panel is " << run.panelSize();
    ASSERT_TRUE(run.keys({"Return"}));  // to the agent step
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(run.keys({"Return"}));  // Claude Code, saved as the preferred agent
    ASSERT_TRUE(run.showsStep("580x540")) << "the project step";
    ASSERT_TRUE(run.waitFor([] { return vq::AppSettings::load().preferredIDE == vq::IntegrationTool::claudeCode; },
                            std::chrono::seconds(10)));
    // Tab: "Browse…", then the first recent repository; Space chooses it; Return registers it.
    ASSERT_TRUE(run.keys({"Tab", "Tab", "space"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(run.keys({"Return"}));
    ASSERT_TRUE(run.showsStep("580x440")) << "the indexing step";
    std::optional<vq::Project> project;
    ASSERT_TRUE(run.waitFor(
        [&] {
            const auto saved = vq::AppSettings::load();
            if (saved.projects.size() == 1) project = saved.projects[0];
            return project.has_value();
        },
        std::chrono::seconds(30)))
        << "the recent repository became the first project";
    EXPECT_EQ(project->path, repository.string());
    EXPECT_EQ(project->name, "atlas");
    ASSERT_TRUE(run.waitFor([&] { return vqtest::waitForPort(project->port, std::chrono::milliseconds(200)); },
                            std::chrono::seconds(60)))
        << "the project manager started its server\n"
        << run.log();

    // The connect step: copy the block, then Verify.
    ASSERT_TRUE(run.keys({"Return"}));
    ASSERT_TRUE(run.showsStep("580x510")) << "the connect step";
    ASSERT_TRUE(run.keys({"Tab", "space"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string block = clipboardText(x.display());
    const json config = json::parse(block, nullptr, false);
    ASSERT_FALSE(config.is_discarded()) << "the copied block is JSON:\n" << block;
    const json& server = config["mcpServers"]["atlas"];
    EXPECT_EQ(server["args"], json::array({"--port", std::to_string(project->port)}));
    EXPECT_EQ(fs::path(server["command"].get<std::string>()), vqtest::builtProgram("velquarion-mcp"))
        << "the bridge beside the application";
    ASSERT_TRUE(run.keys({"Tab", "space"}));  // "I've pasted it — Verify →"
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The agent starts as its configuration says and makes one call; the wizard notices.
    vq::RunOptions agent;
    agent.process.argv = {vq::findExecutable("node").value_or("node").string(),
                          (vqtest::sourceDir() / "tests/app/onboarding/mcp_one_tool_call.mjs").string()};
    agent.process.environment = {{"VQ_NODE_MODULES", (vqtest::sourceDir() / "node_modules").string()},
                                 {"VQ_MCP_CONFIG", block}};
    agent.timeout = std::chrono::seconds(120);
    const vq::RunResult called = vq::runProcess(agent);
    ASSERT_TRUE(called.success() && called.out.find("one tool call answered") != std::string::npos)
        << called.out << called.err;
    ASSERT_TRUE(run.logged("An agent reached Velquarion", std::chrono::seconds(30))) << run.log();
    ASSERT_TRUE(run.showsStep("580x440")) << "the done step, 2 seconds after the success";

    // "Get Started →" completes the onboarding from the last step.
    ASSERT_TRUE(run.keys({"Return"}));
    ASSERT_TRUE(run.logged("Onboarding completed at step 6 of 6", std::chrono::seconds(30))) << run.log();
    EXPECT_TRUE(vq::AppSettings::load().hasCompletedOnboarding);

    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0) << run.log();
}

}  // namespace
