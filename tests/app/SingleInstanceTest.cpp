// Two real launches of velquarion: the second hands its URL (or a reopen) to the first and exits;
// the first logs the URL without its query. Offscreen, with a HOME of the test's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class RunningApp {
public:
    explicit RunningApp(const fs::path& home, const fs::path& runtime,
                        std::vector<std::string> args = {"--show-panel"}) {
        vq::ProcessOptions o;
        o.argv = {vqtest::builtProgram("velquarion").string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.environment = environment(home, runtime);
        child_.emplace(o, vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Pipe});
        ::fcntl(child_->stderrFd(), F_SETFL, ::fcntl(child_->stderrFd(), F_GETFL) | O_NONBLOCK);
    }
    ~RunningApp() {
        if (child_) child_->terminate(std::chrono::seconds(10));
    }
    static std::vector<std::pair<std::string, std::string>> environment(const fs::path& home, const fs::path& runtime) {
        return {{"HOME", home.string()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"QT_QUICK_BACKEND", "software"},
                {"VQ_EMBEDDING_PORT", std::to_string(vqtest::freePort())},
                {"VELQUARION_CLOUD_URL", "http://127.0.0.1:9/api/v1"}};
    }
    // Reads the log until it holds `text`; false if the process ends or the guard passes first.
    bool waitForLog(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) {
        return vqtest::readUntil(child_->stderrFd(), log_, text, limit);
    }
    const std::string& log() const { return log_; }
    vq::ChildProcess& process() { return *child_; }

private:
    std::optional<vq::ChildProcess> child_;
    std::string log_;
};

vq::RunResult launchAgain(const fs::path& home, const fs::path& runtime, std::vector<std::string> args) {
    vq::RunOptions o;
    o.process.argv = {vqtest::builtProgram("velquarion").string()};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.process.environment = RunningApp::environment(home, runtime);
    o.timeout = std::chrono::seconds(60);
    return vq::runProcess(o);
}

// A Unix socket bound where the application keeps its instance socket under the runtime folder;
// -1 when it cannot be bound.
int bindInstanceSocket(const fs::path& runtime) {
    fs::create_directories(runtime / "velquarion");
    const std::string path = (runtime / "velquarion" / "instance.sock").string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstance, ASecondLaunchHandsOverItsUrlAndExits) {
    vqtest::TempDir home, runtime;
    RunningApp first(home.path(), runtime.path());
    ASSERT_TRUE(first.waitForLog("Services initialized")) << first.log();

    const fs::path socketFolder = runtime.path() / "velquarion";
    struct stat st {};
    ASSERT_EQ(::stat(socketFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "only this user may reach the socket";

    const vq::RunResult open = launchAgain(home.path(), runtime.path(), {"velquarion://open"});
    EXPECT_TRUE(open.success()) << open.err;
    EXPECT_EQ(open.err.find("Services initialized"), std::string::npos)
        << "the second launch started nothing: " << open.err;
    EXPECT_TRUE(first.waitForLog("[AppDelegate] Custom URL scheme: velquarion://open\n")) << first.log();

    const vq::RunResult callback =
        launchAgain(home.path(), runtime.path(), {"velquarion://auth/callback?code=SECRETCODE&state=S"});
    EXPECT_TRUE(callback.success()) << callback.err;
    EXPECT_TRUE(first.waitForLog("[AppDelegate] Custom URL scheme: velquarion://auth/callback\n")) << first.log();

    const vq::RunResult reopen = launchAgain(home.path(), runtime.path(), {});
    EXPECT_TRUE(reopen.success()) << reopen.err;
    EXPECT_TRUE(first.process().tryWait() == std::nullopt) << "the first keeps running";
    EXPECT_EQ(first.log().find("SECRETCODE"), std::string::npos) << first.log();

    // SIGTERM ends the loop and the application stops what it started.
    first.process().signalGroup(SIGTERM);
    const vq::ExitStatus exit = first.process().wait();
    EXPECT_TRUE(exit.success()) << "exit " << exit.exitCode << " signal " << exit.signal << "\n" << first.log();
}

TEST(SingleInstance, ALeftoverSocketDoesNotStopALaunch) {
    vqtest::TempDir home, runtime;
    // A socket file nobody listens on, as a killed run leaves it.
    const int leftover = bindInstanceSocket(runtime.path());
    ASSERT_GE(leftover, 0);
    ::close(leftover);
    ASSERT_TRUE(fs::exists(runtime.path() / "velquarion" / "instance.sock"));
    RunningApp next(home.path(), runtime.path());
    ASSERT_TRUE(next.waitForLog("Services initialized")) << next.log();
    const vq::RunResult open = launchAgain(home.path(), runtime.path(), {"velquarion://open"});
    EXPECT_TRUE(open.success()) << open.err;
    EXPECT_TRUE(next.waitForLog("Custom URL scheme: velquarion://open")) << next.log();
}

TEST(SingleInstance, AnInstanceThatDoesNotAnswerKeepsItsSocket) {
    vqtest::TempDir home, runtime;
    // Listens but never takes a request, as a running instance stuck in long work would.
    const int fd = bindInstanceSocket(runtime.path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    const vq::RunResult r = launchAgain(home.path(), runtime.path(), {"velquarion://open"});
    EXPECT_EQ(r.status.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Velquarion is running but did not answer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Services initialized"), std::string::npos) << "no second instance started";
    EXPECT_TRUE(fs::exists(runtime.path() / "velquarion" / "instance.sock"))
        << "the running instance's socket is left alone";
    ::close(fd);
}

TEST(SingleInstance, AnUnknownArgumentIsRefused) {
    vqtest::TempDir home, runtime;
    const vq::RunResult r = launchAgain(home.path(), runtime.path(), {"--frobnicate"});
    EXPECT_EQ(r.status.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("usage: velquarion"), std::string::npos) << r.err;
}

// The refusal quotes the argument as the log would: a newline cannot forge a second line, nor a
// terminal's codes clear the screen or retitle the window, nor a direction override turn the text.
TEST(SingleInstance, AUsageErrorShowsTheArgumentEscaped) {
    vqtest::TempDir home, runtime;
    const std::string usage = "\nusage: velquarion [--show-panel] [velquarion://URL]\n";
    const struct {
        std::string argument;
        std::string err;
    } table[] = {
        {"x\nerror: [AppDelegate] forged", "unknown argument: x\\x0Aerror: [AppDelegate] forged" + usage},
        {"\x1B[2J\x1B]0;owned\x07", "unknown argument: \\x1B[2J\\x1B]0;owned\\x07" + usage},
        {"--\x1B[31mred", "Unknown option '\\x1B[31mred'." + usage},
        {"a\u202Etxt.exe", "unknown argument: a\\u{202E}txt.exe" + usage},
    };
    for (const auto& c : table) {
        const vq::RunResult r = launchAgain(home.path(), runtime.path(), {c.argument});
        EXPECT_EQ(r.status.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
