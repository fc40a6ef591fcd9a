// The README's first command, ./scripts/run.sh, on an X server of the test's own with a HOME of its
// own: it brings up the vector database, the local cloud server and the application (which starts
// its embedding server), and a Ctrl-C in the terminal (SIGINT to the script's whole process group)
// leaves no process of that run and none of its listening ports behind once the script has ended.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "AppDriving.h"
#include "ServerFixture.h"
#include "XServer.h"
#include "core/settings/AppSettings.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

using apptest::describe;
using apptest::processesWithEnvironment;

bool acceptsConnections(int port) {
    const int fd = servertest::connectTo(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

TEST(RunScript, CtrlCLeavesNoProcessAndNoListeningPortOfTheRunBehind) {
    apptest::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb comes with the set-up's packages";

    // A HOME that only this run has, so its processes are told apart from everyone else's (the
    // test's own X server included).
    vqtest::TempDir home, runtime, noBus;
    const int databasePort = vqtest::freePort();
    const int cloudPort = vqtest::freePort();
    const int embeddingPort = vqtest::freePort();
    vq::AppSettings settings;
    settings.qdrantHost = "http://127.0.0.1:" + std::to_string(databasePort);
    home.write(".velquarion/config.json", settings.toJson().dump(2));

    vq::ProcessOptions o;
    o.argv = {(vqtest::sourceDir() / "scripts/run.sh").string(), "--show-panel"};
    o.environment = {{"HOME", home.path().string()},
                     {"DISPLAY", x.display()},
                     {"XDG_RUNTIME_DIR", runtime.path().string()},
                     {"VQ_RUN_BIN", vqtest::builtProgram("velquarion").parent_path().string()},
                     {"VQ_RUN_VECTORDB_PORT", std::to_string(databasePort)},
                     {"VQ_RUN_CLOUD_PORT", std::to_string(cloudPort)},
                     {"VQ_EMBEDDING_PORT", std::to_string(embeddingPort)},
                     // No Secret Service: no bus is started for a keyring.
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (noBus.path() / "bus").string()}};
    o.unsetEnvironment = {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "VELQUARION_CLOUD_URL"};
    // In a process group of its own, as a terminal's foreground job is.
    vq::ChildProcess run(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
    ::fcntl(run.stderrFd(), F_SETFL, ::fcntl(run.stderrFd(), F_GETFL) | O_NONBLOCK);

    std::string log;
    ASSERT_TRUE(vqtest::readUntil(run.stderrFd(), log, "Services initialized", std::chrono::seconds(120))) << log;
    for (const int port : {databasePort, cloudPort, embeddingPort})
        ASSERT_TRUE(vqtest::waitForPort(port, std::chrono::seconds(60))) << "port " << port << " answers\n" << log;

    const std::string homeEntry = "HOME=" + home.path().string();
    const std::set<int> started = processesWithEnvironment(homeEntry);
    std::set<int> ports;
    for (const int pid : started) ports.merge(vqtest::listeningPortsOf(pid));
    for (const int port : {databasePort, cloudPort, embeddingPort})
        EXPECT_TRUE(ports.contains(port)) << "port " << port << " is held by a process of the run";
    // The cloud server keeps its indexes' points in the run's vector database.
    int cloudServers = 0;
    for (const int pid : started) {
        const std::string command = describe(pid);
        if (command.find("velquarion-cloud ") == std::string::npos) continue;
        ++cloudServers;
        EXPECT_NE(command.find(" --qdrant http://127.0.0.1:" + std::to_string(databasePort) + " "), std::string::npos)
            << command;
    }
    EXPECT_EQ(cloudServers, 1) << log;

    run.signalGroup(SIGINT);
    // Bounded, so a script that never returns fails the test instead of hanging it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!run.tryWait() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(run.tryWait()) << "the script returns after Ctrl-C\n" << log;
    vqtest::readUntil(run.stderrFd(), log, "\x01", std::chrono::milliseconds(500));

    // Checked as soon as the script has returned, as the terminal's next prompt would be.
    for (const int port : ports) EXPECT_FALSE(acceptsConnections(port)) << "port " << port << " still listens\n" << log;
    for (const int pid : processesWithEnvironment(homeEntry)) {
        ADD_FAILURE() << "still running: " << describe(pid) << "\n" << log;
        ::kill(pid, SIGKILL);  // a failing run leaves nothing behind either
    }
}

}  // namespace
