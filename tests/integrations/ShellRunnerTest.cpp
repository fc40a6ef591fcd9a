// The login-shell runner with real children: output and exit codes, quoting, the injected search
// path, a background grandchild that keeps the pipes open, and a command past its time-out.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "integrations/ShellRunner.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::integrations::shellLine;
using vq::integrations::shellQuote;
using vq::integrations::ShellRunner;

// The shell is fixed to bash and the search path to the caller's, so a result does not depend on
// the account's own login shell. The default of 60 s leaves ample time for commands that are meant
// to finish.
ShellRunner::Options pathOnly(const std::string& path, std::chrono::milliseconds timeout = 60s) {
    ShellRunner::Options o;
    o.shell = "/bin/bash";
    o.path = path;
    o.timeout = timeout;
    return o;
}

// Running, as opposed to gone or a zombie no one has reaped yet.
bool processRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The line reads like "42 (a) b) S 1 ...": the name in parentheses may itself hold spaces and
    // parentheses, so only the last ')' marks its end. The state letter stands two characters
    // further on, here S.
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

bool waitUntilGone(int pid) {
    // Polls for up to 200 x 50 ms = 10 s and stops early once the process is gone.
    for (int i = 0; i < 200 && processRuns(pid); ++i) std::this_thread::sleep_for(50ms);
    return !processRuns(pid);
}

TEST(ShellRunner, ReturnsTrimmedOutputsAndTheExitCode) {
    ShellRunner shell(pathOnly("/usr/bin:/bin"));
    // The blanks and line ends around both words are there to be trimmed, on standard error as
    // well as on standard output.
    const auto r = shell.run("printf '  out\\n\\n'; echo ' err ' >&2; exit 3");
    EXPECT_EQ(r.output, "out");
    EXPECT_EQ(r.errorOutput, "err");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_FALSE(r.succeeded());
    const auto blank = shell.run("printf '  \\n\\t '");
    EXPECT_EQ(blank.output, "");
    EXPECT_TRUE(blank.succeeded());
    EXPECT_EQ(shell.run("printf '\\377\\376'").output, "") << "bytes that are not UTF-8";
}

TEST(ShellRunner, AQuotedWordReachesTheCommandExactly) {
    ShellRunner shell(pathOnly("/usr/bin:/bin"));
    for (const std::string word : {"it's", "a b", "$HOME `id` $(id)", "line\nbreak", "\\'\"", ""}) {
        // The empty word needs its pair of quotes too; without them it would vanish from the
        // command line and not be an argument at all.
        EXPECT_EQ(shellQuote(word).front(), '\'');
        const auto r = shell.run("printf %s " + shellQuote(word) + " | od -An -c");
        // The same word goes through shellLine, which must quote to the same effect. od prints
        // each byte as visible text, so a line break or blank at the edge of a word is not lost
        // when the runner trims the output.
        const auto direct = shell.run(shellLine({"printf", "%s", word}) + " | od -An -c");
        EXPECT_EQ(r.output, direct.output);
        EXPECT_TRUE(r.succeeded()) << word;
    }
    EXPECT_EQ(shell.run(shellLine({"printf", "%s", "a 'b' $HOME"})).output, "a 'b' $HOME");
}

TEST(ShellRunner, FindsToolsOnTheInjectedPathOnly) {
    vqtest::TempDir bin;
    bin.write("fake-tool", "#!/bin/sh\necho fake \"$@\"\n");
    fs::permissions(bin / "fake-tool", fs::perms::owner_all);
    ShellRunner shell(pathOnly(bin.path().string() + ":/usr/bin:/bin"));
    EXPECT_EQ(shell.run("fake-tool one").output, "fake one");
    EXPECT_TRUE(shell.commandExists("fake-tool"));
    EXPECT_EQ(shell.onPath("fake-tool"), bin / "fake-tool");
    EXPECT_FALSE(shell.commandExists("no-such-tool-anywhere"));
    EXPECT_FALSE(shell.onPath("no-such-tool-anywhere"));
    ShellRunner without(pathOnly("/usr/bin:/bin"));
    EXPECT_FALSE(without.commandExists("fake-tool"));
    EXPECT_NE(ShellRunner::defaultPath().find("/.local/bin:"), std::string::npos);
}

TEST(ShellRunner, ABackgroundGrandchildHoldingThePipesDoesNotHoldTheRun) {
    vqtest::TempDir dir;
    const fs::path pidFile = dir / "pid";
    ShellRunner shell(pathOnly("/usr/bin:/bin", 60s));
    // The grandchild inherits both pipes and keeps them open far longer than the run's time-out.
    const auto r = shell.run("sleep 600 & echo $! > " + shellQuote(pidFile.string()) + "; echo started");
    // The shell itself exits at once, but the pipes would reach their end only after 600 s. A run
    // that read until end of file would hit the 60 s limit, so the shell's exit must be what ends
    // it.
    EXPECT_FALSE(r.timedOut) << "the run waited for the grandchild";
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "started");
    // The shell writes the file before it prints "started", so the id is complete by the time the
    // run returns.
    const int pid = std::stoi(vqtest::readFile(pidFile));
    EXPECT_TRUE(processRuns(pid)) << "a server started in the background keeps running";
    ::kill(pid, SIGKILL);
}

TEST(ShellRunner, ACommandPastItsTimeOutEndsWithItsWholeGroup) {
    vqtest::TempDir dir;
    const fs::path pidFile = dir / "pid";
    ShellRunner shell(pathOnly("/usr/bin:/bin", 300ms));
    // The foreground sleep keeps the shell alive past 300 ms, while the background one would
    // outlive it if the signal went to the shell alone.
    const auto r = shell.run("sleep 600 & echo $! > " + shellQuote(pidFile.string()) + "; echo before; sleep 600");
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.output, "before");
    const int pid = std::stoi(vqtest::readFile(pidFile));
    // The dead shell can no longer reap the grandchild, so its end may show a moment later; a
    // zombie counts as gone.
    EXPECT_TRUE(waitUntilGone(pid)) << "the grandchild ended with the shell";
}

TEST(ShellRunner, AStopEndsTheRunningCommandAndRefusesTheNext) {
    std::stop_source stop;
    // The time-out is far off, so an early end has to come from the stop token.
    ShellRunner::Options o = pathOnly("/usr/bin:/bin", 600s);
    o.stop = stop.get_token();
    ShellRunner shell(o);
    vqtest::TempDir dir;
    const fs::path marker = dir / "begun";
    // The marker file appears after "begun" is printed, so the stop arrives while the command is
    // under way and its output is already written.
    std::thread stopper([&] {
        while (!fs::exists(marker)) std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    const auto r = shell.run("echo begun; : > " + shellQuote(marker.string()) + "; sleep 600");
    stopper.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.output, "begun");
    // A stop source cannot be reset, so a later run on this runner is refused as well.
    const auto next = shell.run("echo never");
    EXPECT_TRUE(next.cancelled);
    EXPECT_EQ(next.output, "");
}

TEST(ShellRunner, AShellThatCannotStartGivesMinusOneAndTheReason) {
    ShellRunner::Options o = pathOnly("/usr/bin:/bin");
    o.shell = "/no/such/shell";
    ShellRunner shell(o);
    const auto r = shell.run("true");
    // No command ran, so there is no real exit code; -1 cannot be mistaken for one, as those range
    // from 0 to 255.
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.output, "");
    EXPECT_FALSE(r.errorOutput.empty());
}

// Each run's lines on standard error: the command, then the outcome with the first 200 characters
// of the output or the whole error output; the result keeps everything.
TEST(ShellRunner, LogsTheCommandAndItsOutcome) {
    // Matches printf '%0250d' 0, which pads the number to 250 digits: 50 more than the log line
    // shows.
    const std::string zeros(250, '0');
    const std::string longError = "e" + std::string(300, 'x');
    const struct {
        const char* name;
        std::string shell;
        std::string command;
        std::string lines;  // after the command's line
    } cases[] = {
        {"output cut at 200 characters", "/bin/bash", "printf '%0250d' 0",
         "\xE2\x9C\x85 [Shell] Success (exit: 0)\n   Output: " + zeros.substr(0, 200) + "\n"},
        {"no output", "/bin/bash", "true", "\xE2\x9C\x85 [Shell] Success (exit: 0)\n"},
        {"the whole error output", "/bin/bash", "echo " + longError + " >&2; exit 3",
         "\xE2\x9D\x8C [Shell] Failed (exit: 3)\n   Error: " + longError + "\n"},
        {"no error output", "/bin/bash", "exit 1", "\xE2\x9D\x8C [Shell] Failed (exit: 1)\n"},
        {"a shell that cannot start", "/no/such/shell", "true",
         "\xE2\x9D\x8C [Shell] Failed (exit: -1)\n   Error: Could not start /no/such/shell: No such file or "
         "directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRunner::Options o = pathOnly("/usr/bin:/bin");
        o.shell = c.shell;
        ShellRunner shell(o);
        testing::internal::CaptureStderr();
        const auto r = shell.run(c.command);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "\xF0\x9F\x94\xA7 [Shell] Running: " + c.command + "\n" + c.lines);
        if (c.command.rfind("printf", 0) == 0) {
            EXPECT_EQ(r.output, zeros) << "the result keeps the whole output";
        }
    }
}

TEST(ShellRunner, CallsOnOneRunnerRunOneAtATime) {
    vqtest::TempDir dir;
    const fs::path log = dir / "log";
    ShellRunner shell(pathOnly("/usr/bin:/bin"));
    // Overlapping runs would leave in, in, out, out, as the 0.2 s pause gives the second time to
    // begin. Which thread goes first does not matter because both write the same lines.
    const std::string line =
        "echo in >> " + shellQuote(log.string()) + "; sleep 0.2; echo out >> " + shellQuote(log.string());
    std::thread other([&] { shell.run(line); });
    shell.run(line);
    other.join();
    EXPECT_EQ(vqtest::readFile(log), "in\nout\nin\nout\n");
}

}  // namespace
