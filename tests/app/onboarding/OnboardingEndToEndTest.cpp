// A first run of the real application on an X server, driven from the keyboard as a user would:
// sign in at the gate with an account of the local cloud server, then walk the wizard: the agent,
// a recent repository as the first project (its server starts), the connect step's copied block,
// Verify, and a real agent (the MCP SDK client) launching the bridge from that block and making
// one tool call; the wizard sees it and reaches its done step. And the first project indexed
// without anyone asking, before and after a restart, as an agent's plain question finds.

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

// Our cloud server as run.sh starts it (its indexes' points in the vector database at
// DATABASEURL), with grace's account registered through its API.
struct CloudWithAccount {
    explicit CloudWithAccount(const std::string& databaseUrl) {
        int port = 0;
        server = vqtest::startOnFreePort(port, [&](int p) {
            return std::vector<std::string>{(vqtest::sourceDir() / "scripts/start-cloud.sh").string(),
                                            vqtest::builtProgram("velquarion-cloud").parent_path().string(),
                                            std::to_string(p), databaseUrl};
        });
        url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1";
        vq::HttpRequest signUp;
        signUp.method = "POST";
        signUp.url = url + "/auth/register";
        signUp.headers = {{"Content-Type", "application/json"}};
        signUp.body = json{{"email", "grace@example.com"},
                           {"password", "correct horse battery"},
                           {"deviceName", "laptop"},
                           {"deviceId", "laptop-device"}}
                          .dump();
        registered = vq::HttpClient().send(signUp).status / 100 == 2;
    }
    std::unique_ptr<vqtest::ChildProcess> server;
    std::string url;
    bool registered = false;
};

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
    const CloudWithAccount cloud("http://127.0.0.1:6333");
    ASSERT_TRUE(cloud.registered);
    const std::string cloudUrl = cloud.url;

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

    // The connect step: Claude Code's command, the block, then Verify.
    ASSERT_TRUE(run.keys({"Return"}));
    ASSERT_TRUE(run.showsStep("580x510")) << "the connect step";
    ASSERT_TRUE(run.keys({"Tab", "space"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string command = apptest::clipboardText(x.display());
    EXPECT_EQ(command.rfind("claude mcp add-json --scope user atlas '{\"command\":", 0), 0) << command;
    ASSERT_TRUE(run.keys({"Tab", "space"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string block = apptest::clipboardText(x.display());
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
    // The settings writer puts the record on disk on its own thread, a moment after the log line.
    EXPECT_TRUE(run.waitFor([] { return vq::AppSettings::load().hasCompletedOnboarding; }, std::chrono::seconds(30)));

    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0) << run.log();
}

// An agent's plain question to PROJECT through the bridge beside the application.
std::string askAgent(const vq::Project& project, const std::string& query) {
    const json block = {{"mcpServers",
                         {{project.name,
                           {{"command", vqtest::builtProgram("velquarion-mcp").string()},
                            {"args", json::array({"--port", std::to_string(project.port)})}}}}}};
    return apptest::askAgent(block.dump(), query);
}

// The gate of a launch without a kept session: e-mail, password, Return (or the button).
testing::AssertionResult signIn(const std::string& display, FirstRun& run) {
    if (!xdo(display, {"search", "--sync", "--onlyvisible", "--name", "^Velquarion$", "windowfocus", "--sync"}))
        return testing::AssertionFailure() << "no panel to sign in on";
    if (auto r = run.type("grace@example.com"); !r) return r;
    if (auto r = run.keys({"Tab"}); !r) return r;
    if (auto r = run.type("correct horse battery"); !r) return r;
    if (auto r = run.keys({"Return"}); !r) return r;
    if (run.logged("Logged in: grace@example.com", std::chrono::seconds(5))) return testing::AssertionSuccess();
    if (auto r = run.keys({"Tab", "space"}); !r) return r;
    if (run.logged("Logged in: grace@example.com", std::chrono::seconds(60))) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not signed in:\n" << run.log();
}

std::optional<vq::Project> savedProject() {
    const auto saved = vq::AppSettings::load();
    if (saved.projects.size() != 1) return std::nullopt;
    return saved.projects[0];
}

// The application with the services a person's first run has (storage as the parameter says; the
// default is the cloud index on our cloud server, beside our vector database): the project the
// wizard adds is indexed at once, and after a restart what was added while the application was
// closed is indexed too. Nobody presses Re-index; an agent's plain question finds the function
// each time.
class IndexedWithoutAsking : public testing::TestWithParam<vq::StorageMode> {};

TEST_P(IndexedWithoutAsking, TheFirstProjectAndWhatChangedWhileClosedAreFoundByAnAgent) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    ASSERT_TRUE(vq::findExecutable("xdotool")) << "xdotool comes with the set-up's packages";
    // A cloud server of this test's own, with no account from another test of the same HOME.
    fs::remove_all(vq::homeDirectory() / ".velquarion" / "cloud");
    // One vector database, as run.sh starts it: the application's local store and the cloud
    // server's indexes both keep their points there.
    vqtest::TempDir data;
    int databasePort = 0;
    const auto database = vqtest::startVectorDatabase(databasePort, data.path());
    const std::string databaseUrl = "http://127.0.0.1:" + std::to_string(databasePort);
    const CloudWithAccount cloud(databaseUrl);
    ASSERT_TRUE(cloud.registered);
    const std::string cloudUrl = cloud.url;
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.projects.clear();
        s.portHistory.clear();
        s.hasCompletedOnboarding = false;
        s.storageMode = GetParam();
        s.qdrantHost = databaseUrl;
    });

    // A small source tree with distinctive functions, where the wizard looks for repositories.
    const fs::path repository = vq::homeDirectory() / "code" / "ledger";
    fs::remove_all(repository);
    const auto write = [&](const std::string& rel, const std::string& text) {
        fs::create_directories((repository / rel).parent_path());
        std::ofstream(repository / rel) << text;
    };
    // (Each function is long enough to be a chunk of its own: the smallest symbols are not embedded.)
    write("src/invoices/rounding.ts",
          "// Rounds an invoice total to the nearest cent before it is printed on the invoice.\n"
          "export function roundInvoiceTotalToNearestCent(invoiceTotal: number): number {\n"
          "  const totalInCents = invoiceTotal * 100;\n"
          "  const roundedCents = Math.round(totalInCents);\n"
          "  const roundedTotal = roundedCents / 100;\n"
          "  return roundedTotal;\n"
          "}\n");
    write("src/auth/session.ts",
          "// Renews the login session token of the signed-in user before it expires.\n"
          "export function renewLoginSession(sessionToken: string, userId: string): string {\n"
          "  const renewedAt = Date.now();\n"
          "  const renewedToken = sessionToken + '-' + userId + '-' + renewedAt;\n"
          "  return renewedToken;\n"
          "}\n");
    write("tools/report.py",
          "def print_usage_report(rows):\n"
          "    \"\"\"Prints the monthly usage report, one line per customer and its request count.\"\"\"\n"
          "    for customer, requests in rows:\n"
          "        line = customer.ljust(30) + str(requests).rjust(10)\n"
          "        print(line)\n");
    vqtest::git(repository, {"init"});
    vqtest::git(repository, {"add", "."});
    vqtest::git(repository, {"commit", "-m", "start"});

    std::optional<vq::Project> project;
    {
        apptest::AppLaunch launch(x.display(), cloudUrl);
        vq::ChildProcess app(launch.options, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
        FirstRun run(x.display(), app);
        ASSERT_TRUE(run.logged("Services initialized", std::chrono::seconds(90))) << run.log();
        ASSERT_TRUE(signIn(x.display(), run));
        // Welcome, the agent, then the first recent repository as the first project.
        ASSERT_TRUE(run.showsStep("580x520")) << "the welcome step; the panel is " << run.panelSize();
        ASSERT_TRUE(run.keys({"Return"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(run.keys({"Return"}));
        ASSERT_TRUE(run.showsStep("580x540")) << "the project step";
        ASSERT_TRUE(run.keys({"Tab", "Tab", "space"}));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(run.keys({"Return"}));
        ASSERT_TRUE(run.showsStep("580x440")) << "the indexing step";

        // The add indexed it: its first run ends with the counts stored, and its server answers.
        ASSERT_TRUE(run.waitFor(
            [&] {
                project = savedProject();
                return project && project->lastIndexed && project->chunkCount > 0;
            },
            std::chrono::seconds(240)))
            << "the first project was indexed without a Re-index\n"
            << run.log();
        EXPECT_EQ(project->path, repository.string());
        EXPECT_EQ(project->name, "ledger");
        EXPECT_TRUE(run.logged("Indexing completed for ledger", std::chrono::seconds(30))) << run.log();
        ASSERT_TRUE(run.waitFor([&] { return vqtest::waitForPort(project->port, std::chrono::milliseconds(200)); },
                                std::chrono::seconds(60)))
            << run.log();

        // (Cloud storage: the cloud server must score as local storage does for the default
        // threshold to let a match through.)
        const std::string found = askAgent(*project, "round the invoice total to the nearest cent");
        EXPECT_NE(found.find("roundInvoiceTotalToNearestCent"), std::string::npos) << found << run.log();

        const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
        EXPECT_EQ(status.exitCode, 0) << run.log();
    }

    // Closed: a new file, not even committed.
    write("src/invoices/discount.ts",
          "// Takes the early payment discount off an invoice that is paid within ten days.\n"
          "export function applyEarlyPaymentDiscount(invoiceTotal: number, daysToPay: number): number {\n"
          "  const paidEarly = daysToPay <= 10;\n"
          "  const discountRate = paidEarly ? 0.02 : 0;\n"
          "  const discountedTotal = invoiceTotal * (1 - discountRate);\n"
          "  return discountedTotal;\n"
          "}\n");
    const auto indexedBefore = *project->lastIndexed;

    {
        apptest::AppLaunch launch(x.display(), cloudUrl);
        vq::ChildProcess app(launch.options, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
        FirstRun run(x.display(), app);
        ASSERT_TRUE(run.logged("Services initialized", std::chrono::seconds(90))) << run.log();
        // The session is kept in the secrets file of the test's HOME (no Secret Service here):
        // the launch starts signed in, without the gate.
        ASSERT_TRUE(run.logged("Session restored for grace@example.com", std::chrono::seconds(60))) << run.log();
        ASSERT_TRUE(run.waitFor(
            [&] {
                const auto now = savedProject();
                return now && now->lastIndexed && *now->lastIndexed > indexedBefore;
            },
            std::chrono::seconds(240)))
            << "the launch refreshed the project\n"
            << run.log();
        ASSERT_TRUE(run.waitFor([&] { return vqtest::waitForPort(project->port, std::chrono::milliseconds(200)); },
                                std::chrono::seconds(60)))
            << "the server that ran at the last quit runs again\n"
            << run.log();
        EXPECT_TRUE(run.logged("The refresh has visited every project", std::chrono::seconds(30))) << run.log();
        const std::string found = askAgent(*project, "early payment discount for an invoice paid within ten days");
        EXPECT_NE(found.find("applyEarlyPaymentDiscount"), std::string::npos) << found << run.log();

        const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
        EXPECT_EQ(status.exitCode, 0) << run.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Storage, IndexedWithoutAsking, testing::Values(vq::StorageMode::cloud, vq::StorageMode::local),
                         [](const testing::TestParamInfo<vq::StorageMode>& info) {
                             return std::string(info.param == vq::StorageMode::cloud ? "cloud" : "local");
                         });

}  // namespace
