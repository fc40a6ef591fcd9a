// The real application, offscreen, with a HOME of its own holding one registered project: it starts
// its embedding server, restores the project's server, indexes on request and serves the project's
// tools to a real MCP client (the TypeScript SDK through velquarion-mcp).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SearchFixture.h"
#include "ServerFixture.h"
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

    EXPECT_TRUE(vqtest::runMcpSdkClient(projectPort, "calculate the invoice total with tax", "src/payments/invoice.ts"));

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

}  // namespace
