// The real application, offscreen, with a HOME of its own holding one registered project: it starts
// its embedding server, restores the project's server, indexes on request and serves the project's
// tools to a real MCP client (the TypeScript SDK through velquarion-mcp). And a first run on an X
// server, driven from the keyboard as a user would: an account created at the sign-in gate on the
// local cloud server, then the onboarding.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "AppDriving.h"
#include "SearchFixture.h"
#include "ServerFixture.h"
#include "XServer.h"
#include "core/http/HttpClient.h"
#include "core/settings/AppSettings.h"
#include "core/system/Process.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The vector database the application's settings name, as a user runs it beside the application.
struct VectorDatabase {
    vqtest::TempDir data;
    int port = vqtest::freePort();
    std::unique_ptr<vqtest::ChildProcess> process = vqtest::startVectorDatabase(port, data.path());
};

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

TEST(Application, ServesARegisteredProjectsToolsToAnMcpClient) {
    VectorDatabase database;
    vqtest::TempDir repo;
    searchtest::writeAppRepository(repo);
    const int projectPort = vqtest::freePort();
    // Registered as the application keeps it: in the settings file of the HOME it runs with.
    vq::Project project = vq::Project::create("app", fs::canonical(repo.path()).string(), projectPort);
    project.wasRunning = true;
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.addProject(project);
        s.storageMode = vq::StorageMode::local;
        s.qdrantHost = "http://127.0.0.1:" + std::to_string(database.port);
        s.hasCompletedOnboarding = true;
    });

    vqtest::TempDir runtime;
    vq::ProcessOptions o;
    o.argv = {vqtest::builtProgram("velquarion").string(), "--show-panel"};
    o.environment = {{"XDG_RUNTIME_DIR", runtime.path().string()},
                     {"QT_QPA_PLATFORM", "offscreen"},
                     {"QT_QUICK_BACKEND", "software"},
                     {"VQ_EMBEDDING_PORT", std::to_string(vqtest::freePort())},
                     {"VELQUARION_CLOUD_URL", "http://127.0.0.1:9/api/v1"}};
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});

    const auto listening = [](int port) {
        const int fd = servertest::connectTo(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
    };
    ASSERT_TRUE(waitFor([&] { return listening(projectPort); }, std::chrono::seconds(120)))
        << "the restored project's server listens";
    EXPECT_EQ(servertest::curl(projectPort, "GET", "/health").status, 200);
    const servertest::Reply started = servertest::curl(projectPort, "POST", "/tools/trigger_reindex", "{}");
    ASSERT_EQ(started.status, 200) << started.raw;
    ASSERT_TRUE(waitFor(
        [&] {
            const servertest::Reply r = servertest::curl(projectPort, "GET", "/tools/index_status");
            return r.status == 200 && json::parse(r.body).value("status", "") == "ready";
        },
        std::chrono::seconds(180)))
        << "the index is built through the application's project manager";

    EXPECT_TRUE(
        vqtest::runMcpSdkClient(projectPort, "calculate the invoice total with tax", "src/payments/invoice.ts"));

    // SIGTERM quits as the tray's Quit does: the project manager stops the servers on the way out.
    app.signalGroup(SIGTERM);
    const vq::ExitStatus exit = app.wait();
    EXPECT_TRUE(exit.success()) << "exit " << exit.exitCode << " signal " << exit.signal;
    EXPECT_FALSE(listening(projectPort)) << "the project's server ended with the application";
    const auto saved = vq::AppSettings::load().findProject(project.id);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->wasRunning) << "a server stopped by quitting starts again at the next launch";
    EXPECT_GT(saved->chunkCount, 0) << "the index's counts are kept";
}

TEST(Application, AFirstRunCreatesAnAccountAtTheGateAndShowsTheOnboarding) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";
    ASSERT_TRUE(vq::findExecutable("xdotool")) << "xdotool comes with the set-up's packages";
    // The cloud server as ./scripts/run.sh starts it (data under ~/.velquarion), on a free port in
    // place of the build's default one; the application is pointed at it as a team would be.
    int cloudPort = 0;
    const auto cloud = vqtest::startOnFreePort(cloudPort, [](int port) {
        return std::vector<std::string>{(vqtest::sourceDir() / "scripts/start-cloud.sh").string(),
                                        vqtest::builtProgram("velquarion-cloud").parent_path().string(),
                                        std::to_string(port)};
    });
    const std::string cloudUrl = "http://127.0.0.1:" + std::to_string(cloudPort) + "/api/v1";

    vqtest::TempDir runtime, noBus;
    vq::ProcessOptions o;
    o.argv = {vqtest::builtProgram("velquarion").string()};
    o.environment = {{"DISPLAY", x.display()},
                     {"XDG_RUNTIME_DIR", runtime.path().string()},
                     {"VQ_EMBEDDING_PORT", std::to_string(vqtest::freePort())},
                     {"VELQUARION_CLOUD_URL", cloudUrl},
                     // No Secret Service: the session goes to the secrets file, and no bus is started for it.
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (noBus.path() / "bus").string()}};
    o.unsetEnvironment = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
    ::fcntl(app.stderrFd(), F_SETFL, ::fcntl(app.stderrFd(), F_GETFL) | O_NONBLOCK);
    std::string log;
    ASSERT_TRUE(vqtest::readUntil(app.stderrFd(), log, "Services initialized", std::chrono::seconds(90))) << log;
    EXPECT_NE(log.find("No stored tokens found"), std::string::npos) << "a first run starts signed out";

    // The gate's e-mail field has the keyboard; Tab goes to the password and past the disabled
    // "Sign In" to "Create Account", whose page takes the address and the password twice.
    ASSERT_TRUE(apptest::registerAtGate(x.display(), "ada@example.com", "correct horse battery"));
    ASSERT_TRUE(
        vqtest::readUntil(app.stderrFd(), log, "Registered new user: ada@example.com", std::chrono::seconds(60)))
        << log;
    // The account is the cloud server's: its password signs in there.
    vq::HttpRequest login;
    login.method = "POST";
    login.url = cloudUrl + "/auth/login";
    login.headers = {{"Content-Type", "application/json"}};
    login.body = json{{"email", "ada@example.com"},
                      {"password", "correct horse battery"},
                      {"deviceName", "test"},
                      {"deviceId", "test-device"}}
                     .dump();
    EXPECT_EQ(vq::HttpClient().send(login).status, 200);

    // The onboarding replaced the gate: its "Get Started" is the first control, and it finishes the
    // onboarding in the settings file.
    ASSERT_TRUE(apptest::xdotool(x.display(), {"key", "Tab", "space"}));
    EXPECT_TRUE(waitFor(
        [&] {
            // Reads what the application logged meanwhile (up to a byte no log line holds), so it
            // never blocks on a full pipe.
            vqtest::readUntil(app.stderrFd(), log, "\x01", std::chrono::milliseconds(100));
            return vq::AppSettings::load().hasCompletedOnboarding;
        },
        std::chrono::seconds(30)))
        << "the onboarding's Get Started was not there to press";

    const vq::ExitStatus status = app.terminate(std::chrono::seconds(20));
    EXPECT_EQ(status.exitCode, 0) << log;
}

}  // namespace
