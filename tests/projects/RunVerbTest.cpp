// The headless application core as a program: `velquarion-dev run` restores a registered project
// (indexed earlier by the project manager) and serves it; an MCP client talks to it through the
// bridge; SIGTERM ends it cleanly.

#include <signal.h>

#include <thread>

#include "ManagerFixture.h"
#include "core/settings/AppSettings.h"
#include "core/system/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace managertest;

// Curl throws the body away and prints only the status code, so the whole output can be compared
// with "200". When nothing listens on the port curl prints 000, which gives false. Its own limit
// of 5 seconds ends it before the 10 seconds allowed for the process.
bool answersHealth(int port) {
    vq::RunOptions o;
    o.process.argv = {"/usr/bin/curl", "-s", "-o",
                      "/dev/null",     "-w", "%{http_code}",
                      "--max-time",    "5",  "http://127.0.0.1:" + std::to_string(port) + "/health"};
    o.timeout = std::chrono::seconds(10);
    return vq::runProcess(o).out == "200";
}

TEST_F(ManagerTest, RunVerbRestoresAProjectThatAnswersAnMcpClientThroughTheBridge) {
    vqtest::TempDir repo;
    writeProject(repo.path(), "e2e", true);
    vq::Project p = project(repo.path(), "billing");
    p.wasRunning = true;
    registerProjects({p});

    // Indexed once by the manager, which then goes, as when the application quits.
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    const auto indexed = index(p.id, true);
    ASSERT_TRUE(indexed.ok()) << indexed.error->what();
    // The shutdown is awaited before the manager is released, so the project's port is free for
    // the child process.
    await([&](auto done) { manager_->shutdown(done); });
    manager_.reset();
    // Without this check, a later 200 could come from this process and not from the program under
    // test.
    ASSERT_FALSE(answersHealth(p.port));
    // The child process and AppSettings::load both read the saved settings, so pending changes
    // must be written first.
    state_->flushSettings();
    ASSERT_TRUE(vq::AppSettings::load().findProject(p.id)->wasRunning) << "a quit is no user stop";

    vq::ProcessOptions o;
    o.argv = {vqtest::builtProgram("velquarion-dev").string(), "run", "--status-interval", "500"};
    // Points the child at the embedding server the fixture already runs.
    o.environment = {{"VQ_EMBEDDING_PORT", std::to_string(servers_->manager->port())}};
    // Standard error is inherited so that the child's messages appear in the test's output.
    vq::ChildProcess run(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool serving = false;
    // Ends on the first of three events: the server answers, 120 seconds pass, or the child exits
    // early, which makes further waiting pointless.
    while (!serving && std::chrono::steady_clock::now() < deadline && !run.tryWait()) {
        serving = answersHealth(p.port);
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(serving) << "the restored project's server never answered";

    EXPECT_TRUE(vqtest::runMcpSdkClient(p.port, "calculate the invoice total with tax", "src/payments/invoice.ts"));

    ::kill(run.pid(), SIGTERM);
    std::optional<vq::ExitStatus> status;
    const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The assignment keeps the exit status for the checks below; it is still empty if the 60
    // seconds run out.
    while (!(status = run.tryWait()) && std::chrono::steady_clock::now() < stopBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(status) << "run did not end after SIGTERM";
    EXPECT_TRUE(status->success()) << "exit " << status->exitCode << " signal " << status->signal;
    EXPECT_FALSE(answersHealth(p.port));
    EXPECT_TRUE(vq::AppSettings::load().findProject(p.id)->wasRunning) << "served again at the next launch";
}

}  // namespace
