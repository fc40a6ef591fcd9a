// The desktop around the application: the velquarion:// handler registration the set-up installs,
// and a launch on a real X server (Xvfb) that has no tray, where the panel becomes a window.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Desktop, TheSetUpRegistersTheUrlSchemeHandler) {
    vqtest::TempDir home;
    const fs::path program = vqtest::builtProgram("velquarion");
    vq::RunOptions o;
    o.process.argv = {(vqtest::sourceDir() / "scripts/install-url-handler.sh").string(), program.string()};
    o.process.environment = {{"HOME", home.path().string()}};
    o.process.unsetEnvironment = {"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    o.timeout = std::chrono::seconds(60);
    const vq::RunResult r = vq::runProcess(o);
    ASSERT_TRUE(r.success()) << r.err;

    const std::string entry = readFile(home.path() / ".local/share/applications/velquarion.desktop");
    EXPECT_NE(entry.find("Exec=" + fs::canonical(program).string() + " %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/velquarion;\n"), std::string::npos) << entry;

    vq::RunOptions query;
    query.process.argv = {"xdg-mime", "query", "default", "x-scheme-handler/velquarion"};
    query.process.environment = {{"HOME", home.path().string()}};
    query.process.unsetEnvironment = {"XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    query.timeout = std::chrono::seconds(60);
    const vq::RunResult q = vq::runProcess(query);
    ASSERT_TRUE(q.success()) << q.err;
    EXPECT_EQ(q.out, "velquarion.desktop\n");
}

TEST(Desktop, AProgramPathThatWouldBreakTheEntryIsRefused) {
    vqtest::TempDir home;
    const fs::path odd = home.path() / "my apps";
    fs::create_directories(odd);
    fs::copy_file("/bin/true", odd / "velquarion");
    vq::RunOptions o;
    o.process.argv = {(vqtest::sourceDir() / "scripts/install-url-handler.sh").string(), (odd / "velquarion").string()};
    o.process.environment = {{"HOME", home.path().string()}};
    o.timeout = std::chrono::seconds(60);
    const vq::RunResult r = vq::runProcess(o);
    EXPECT_EQ(r.status.exitCode, 2) << r.err;
    EXPECT_FALSE(fs::exists(home.path() / ".local/share/applications/velquarion.desktop"));
}

TEST(Desktop, OnAnXServerWithoutATrayThePanelIsAWindow) {
    const auto xvfb = vq::findExecutable("xvfb-run");
    ASSERT_TRUE(xvfb) << "xvfb-run comes with the set-up's packages";
    vqtest::TempDir home, runtime;
    vq::ProcessOptions o;
    o.argv = {xvfb->string(), "-a", vqtest::builtProgram("velquarion").string()};
    o.environment = {{"HOME", home.path().string()},
                     {"XDG_RUNTIME_DIR", runtime.path().string()},
                     {"VQ_EMBEDDING_PORT", std::to_string(vqtest::freePort())},
                     {"VELQUARION_CLOUD_URL", "http://127.0.0.1:9/api/v1"}};
    o.unsetEnvironment = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
    vq::ChildProcess app(o, {vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
    ::fcntl(app.stderrFd(), F_SETFL, ::fcntl(app.stderrFd(), F_GETFL) | O_NONBLOCK);
    std::string log;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (log.find("Services initialized") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{app.stderrFd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(app.stderrFd(), buf, sizeof buf);
        if (n == 0) break;
        if (n > 0) log.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(log.find("Services initialized"), std::string::npos) << log;
    EXPECT_NE(log.find("No system tray here; showing the panel as a window"), std::string::npos) << log;
    app.terminate(std::chrono::seconds(10));
}

}  // namespace
