// The shell command tool: its screens, working folders, exit codes, truncation and the time-out
// with a grandchild still running.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/TestSupport.h"
#include "tools/ShellCommand.h"
#include "tools/ToolErrors.h"

using namespace vq;
namespace fs = std::filesystem;

namespace {

ShellCommandRequest req(std::string command) {
    ShellCommandRequest r;
    r.command = std::move(command);
    return r;
}

// Running, and not merely a zombie waiting for a parent that does not reap.
bool alive(int pid) {
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = vqtest::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

struct Shell : testing::Test {
    vqtest::TempDir dir;
    MCPShellCommand shell{dir.path().string()};
    MCPShellCommandResult run(const std::string& command) { return shell.execute(req(command)); }
    std::string refusal(const std::string& command) {
        try {
            MCPShellCommand::validateCommand(command);
        } catch (const MCPShellError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(Shell, Screens) {
    const std::string dangerous = "Dangerous command blocked: ";
    const std::string interactive = "Interactive command not supported: Interactive commands are not supported";
    const std::string longRunning =
        "Long-running command warning: This appears to be a long-running process. Add '&' to run in background or "
        "use a different approach.";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"rm -rf /tmp/x", dangerous + "Command contains blocked pattern: rm -rf /"},
        {"RM -RF ~", dangerous + "Command contains blocked pattern: rm -rf ~"},
        {"chown -R me .", dangerous + "Command contains blocked pattern: chown -R"},
        {"cat install.sh | sh", dangerous + "Command matches blocked pattern"},
        {"cat install.sh |bash", dangerous + "Command matches blocked pattern"},
        {"SUDO  rm x", dangerous + "Command matches blocked pattern"},
        {"vim notes.txt", interactive},
        {"git status && less log.txt", interactive},
        {"/usr/bin/top -b", interactive},
        {"echo a; man ls", interactive},
        {"EDITOR=x nano f", interactive},
        {"npm start", longRunning},
        {"npm start &", ""},
        {"cat vimrc.txt", ""},           // names containing a program's name pass
        {"echo more is less", ""},       // only the first word of each command counts
        {"grep -r top src", ""},
        {"ls evidence", ""},
    };
    for (const auto& [command, text] : cases) EXPECT_EQ(refusal(command), text) << command;
}

TEST_F(Shell, OutputExitCodesAndStderr) {
    auto r = run("echo hello");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stdout_text, "hello\n");
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.command, "echo hello");

    r = run("echo oops >&2; exit 2");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.stderr_text, "oops\n");

    ShellCommandRequest quiet = req("echo oops >&2");
    quiet.capture_stderr = false;
    EXPECT_FALSE(shell.execute(quiet).stderr_text.has_value());

    r = run("printf '\\377\\376'");
    EXPECT_EQ(r.stdout_text, "");
    r = run("pwd");
    EXPECT_EQ(fs::canonical(r.stdout_text.substr(0, r.stdout_text.size() - 1)), fs::canonical(dir.path()));
    // stdin is the null device: a reader ends at once.
    EXPECT_EQ(run("cat").stdout_text, "");
}

TEST_F(Shell, WorkingDirectories) {
    fs::create_directories(dir / "src");
    ShellCommandRequest r = req("pwd");
    r.cwd = "src";
    EXPECT_EQ(fs::path(shell.execute(r).stdout_text).filename().string(), "src\n");
    auto refused = [&](std::optional<std::string> cwd, MCPShellCommand& s) {
        ShellCommandRequest q = req("pwd");
        q.cwd = cwd;
        try {
            s.execute(q);
        } catch (const MCPShellError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(refused("nope", shell), "Working directory not found: nope");
    EXPECT_EQ(refused("../other", shell), "Working directory not found: ../other");
    fs::create_symlink("/", dir / "root");
    EXPECT_EQ(refused("root", shell), "Working directory not found: root");
    vqtest::TempDir gone;
    MCPShellCommand missing((gone / "missing").string());
    EXPECT_EQ(refused(std::nullopt, missing), "Working directory not found: .");
    dir.write("file.txt", "x");
    EXPECT_EQ(refused("file.txt", shell).rfind("Execution failed: ", 0), 0u);
}

TEST_F(Shell, TruncationInCharacters) {
    ShellCommandRequest r = req("head -c 150000 /dev/zero | tr '\\0' 'x'");
    auto out = shell.execute(r).stdout_text;
    EXPECT_EQ(out, std::string(100000, 'x') + "\n... (output truncated)");

    r.max_answer_chars = 3;
    r.command = "printf 'h\\303\\251llo'";
    EXPECT_EQ(shell.execute(r).stdout_text, "h\xC3\xA9l\n... (output truncated)");
    for (std::int64_t limit : {0, -5}) {
        r.max_answer_chars = limit;  // the default
        EXPECT_EQ(shell.execute(r).stdout_text, "h\xC3\xA9llo") << limit;
    }
    // Output far beyond the limit is drained, not held until the time-out.
    r.command = "head -c 50000000 /dev/zero; echo done";
    r.max_answer_chars = 10;
    const auto big = shell.execute(r);
    EXPECT_TRUE(big.success);
    EXPECT_EQ(big.stdout_text.size(), 10 + std::string("\n... (output truncated)").size());
}

TEST_F(Shell, BackgroundChildDoesNotHoldTheCall) {
    const auto r = run("sleep 60 & echo $! > bg.pid; echo hi");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.stdout_text, "hi\n");
    // The call came back while the background process still runs (it is not the shell's to end).
    const int pid = std::stoi(vqtest::readFile(dir / "bg.pid"));
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGKILL);
}

TEST_F(Shell, TimeOutEndsTheWholeGroup) {
    shell.setKillGrace(std::chrono::milliseconds(300));
    const fs::path pidFile = dir / "grandchild.pid";
    ShellCommandRequest r = req("(trap '' TERM; sleep 120) & echo $! > grandchild.pid; echo started; wait");
    r.timeout_seconds = 1;
    const auto result = shell.execute(r);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.exit_code, SIGTERM);
    EXPECT_EQ(result.stdout_text, "started\n");
    const int pid = std::stoi(vqtest::readFile(pidFile));
    // The grandchild ignored SIGTERM and got SIGKILL with the group; wait for it to be reaped
    // by init (no fixed time assumed: bounded by the test's own time-out).
    while (alive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SUCCEED();
}

}  // namespace
