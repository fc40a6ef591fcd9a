// The shell command tool: its screens, working folders, exit codes, truncation, the environment
// it passes, what a command leaves running in the background, and the end of everything it
// started at the time-out.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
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
        {"cat vimrc.txt", ""},      // names containing a program's name pass
        {"echo more is less", ""},  // only the first word of each command counts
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
    EXPECT_EQ(r.stdout_text, "\xEF\xBF\xBD\xEF\xBF\xBD");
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
    r.max_answer_chars = -5;  // the default
    EXPECT_EQ(shell.execute(r).stdout_text, "h\xC3\xA9llo");
    // A limit of 0 leaves the marker alone, and empty output empty.
    r.max_answer_chars = 0;
    const auto none = shell.execute(r);
    EXPECT_EQ(none.stdout_text, "\n... (output truncated)");
    EXPECT_EQ(none.stderr_text, "");
    // Output far beyond the limit is drained, not held until the time-out.
    r.command = "head -c 50000000 /dev/zero; echo done";
    r.max_answer_chars = 10;
    const auto big = shell.execute(r);
    EXPECT_TRUE(big.success);
    EXPECT_EQ(big.stdout_text.size(), 10 + std::string("\n... (output truncated)").size());
}

// Programs behind a wrapper, a reserved word or a substitution run as surely as plain ones.
TEST_F(Shell, InteractiveProgramsBehindWrappersAndSubstitutions) {
    const std::string interactive = "Interactive command not supported: Interactive commands are not supported";
    const std::vector<std::string> refused{
        "env less --version",
        "env -i PATH=/usr/bin less x",
        "env - less x",
        "env -u HOME -- less x",
        "env --chdir=/tmp less x",
        "env -S 'less x'",
        "time less x",
        "time -p less x",
        "/usr/bin/time -f %e -o t.txt less x",
        "command less x",
        "command -p less x",
        "builtin command less",
        "nice less x",
        "nice -n 5 less x",
        "nice -n5 less",
        "nice --adjustment=5 less",
        "nice -10 less",
        "sudo less /etc/shadow",
        "sudo -u root -E less x",
        "sudo VISUAL=x less",
        "nohup less x",
        "exec less x",
        "exec -a name less x",
        "xargs less",
        "echo f | xargs -I{} less {}",
        "xargs -n 1 -P 2 less",
        "timeout 5 less x",
        "timeout -s KILL -k 1 5s less x",
        "timeout --signal=KILL 5 less",
        "stdbuf -oL less x",
        "stdbuf -o L less x",
        "FOO=1 BAR=2 less x",
        "ionice -c 3 less",
        "setsid less",
        "busybox less x",
        "env nice nohup timeout 3 less x",
        "sudo env FOO=1 stdbuf -oL top",
        // Substitutions, also inside double quotes and unquoted here-documents.
        "echo $(less --version)",
        "echo `less --version`",
        "echo \"$(less x)\"",
        "echo \"`top -b`\"",
        "x=$(vim f)",
        "cat <(less x)",
        "echo $(echo $(echo $(man ls)))",
        "arr=($(less x))",
        "echo ${x:-$(less x)}",
        "cat <<EOF\n$(less x)\nEOF",
        // Lists, pipelines, groups and reserved words.
        "true && less x",
        "false || less x",
        "cat f | less",
        "cat f |& less",
        "(less x)",
        "{ less x; }",
        "if true; then less x; fi",
        "while true; do top; done",
        "! less x",
        "f() { less x; }; f",
        "echo a\nless x",
        "echo hi # note\nless x",
        "2>/dev/null less x",
        "> out less",
        // Command strings and quoting.
        "bash -c 'less x'",
        "sh -c \"top\"",
        "bash -lc 'cd src && vim f'",
        "eval less x",
        "eval 'less x'",
        "'less' x",
        "\"/usr/bin/less\" x",
        "l\\ess x",
        "$'less' x",
    };
    for (const auto& command : refused) EXPECT_EQ(refusal(command), interactive) << command;

    const std::vector<std::string> allowed{
        "echo less",
        "grep -r top src",
        "command -v less",
        "command -V vim",
        "env",
        "env | grep PATH",
        "time make",
        "timeout 5 make test",
        "xargs grep top",
        "nice -n 5 make",
        "sudo apt-get install less",
        "stdbuf -oL grep more f",
        "env LESS=-R git log",
        "echo '$(less x)'",
        "echo hi # less",
        "cat <<'EOF'\n$(less x)\nless is more\nEOF",
        "cat <<EOF\nmore lines here\nEOF\necho done",
        "for less in a; do echo $less; done",
        "arr=(less more)",
        "echo $((1 + 2))",
        "echo $(echo $(echo $(echo $(echo hi))))",
        "git commit -m \"less noise; more tests\"",
        "cat > f.py <<'EOF'\nimport os\nmore = 1\nEOF\npython3 f.py",
    };
    for (const auto& command : allowed) EXPECT_EQ(refusal(command), "") << command;

    // A line nested too deeply to read is not run.
    std::string deep = "echo hi";
    for (int i = 0; i < 40; ++i) deep = "echo $(" + deep + ")";
    EXPECT_EQ(refusal(deep), "Dangerous command blocked: Command matches blocked pattern");
}

TEST_F(Shell, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const auto r = run("printf 'ok \\377 done\\n'; printf 'err \\300\\257\\n' >&2");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.stdout_text, "ok \xEF\xBF\xBD done\n");
    EXPECT_EQ(r.stderr_text, "err \xEF\xBF\xBD\xEF\xBF\xBD\n");  // an overlong form: two ill-formed bytes
}

// Our own keys and tokens stay with us; the user's environment reaches the command.
TEST_F(Shell, SecretsOfOursStayOutOfTheCommandsEnvironment) {
    const std::vector<std::pair<std::string, std::string>> set{
        {"VELQUARION_CLOUD_TOKEN", "token-5f1e"}, {"VQ_UPDATE_PRIVATE_KEY", "key-77ab"},
        {"VELQUARION_ANALYTICS_KEY", "key-90cd"}, {"VQ_DEV_PASSWORD", "pw-31aa"},
        {"VELQUARION_HOST", "127.0.0.1"},         {"MY_TOOL_SETTING", "kept"}};
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
    const auto r = run("env");
    for (const auto& [name, value] : set) ::unsetenv(name.c_str());

    std::map<std::string, std::string> env;
    std::istringstream lines(r.stdout_text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char* secret :
         {"VELQUARION_CLOUD_TOKEN", "VQ_UPDATE_PRIVATE_KEY", "VELQUARION_ANALYTICS_KEY", "VQ_DEV_PASSWORD"})
        EXPECT_EQ(env.count(secret), 0u) << secret;
    for (const char* value : {"token-5f1e", "key-77ab", "key-90cd", "pw-31aa"})
        EXPECT_EQ(r.stdout_text.find(value), std::string::npos) << value;
    EXPECT_EQ(env["HOME"], std::getenv("HOME"));
    EXPECT_EQ(env["PATH"], std::getenv("PATH"));
    EXPECT_EQ(env["VELQUARION_HOST"], "127.0.0.1");
    EXPECT_EQ(env["MY_TOOL_SETTING"], "kept");
}

// What a command sends to the background keeps running once the call has returned, also while it
// holds the command's output pipes and keeps writing to them: the call does not wait for it, its
// writes neither fail (a closed pipe's SIGPIPE) nor block (a full pipe nobody reads).
TEST_F(Shell, WhatTheCommandSendsToTheBackgroundKeepsRunning) {
    struct Case {
        std::string command;
        std::string finished;  // a file the background process writes once its output is written
    };
    const std::vector<Case> cases{
        {"sleep 30 & echo $! > bg.pid; echo hi", ""},
        {"setsid sleep 30 > /dev/null 2>&1 & echo $! > bg.pid; echo hi", ""},
        {"(for i in $(seq 1 20); do echo tick; echo tick >&2; sleep 0.05; done; touch ticked; exec sleep 30) & "
         "echo $! > bg.pid; echo hi",
         "ticked"},
        {"(sleep 0.5; head -c 3000000 /dev/zero; touch written; exec sleep 30) & echo $! > bg.pid; echo hi", "written"},
    };
    for (const auto& [command, finished] : cases) {
        const auto r = run(command);
        EXPECT_TRUE(r.success) << command;
        EXPECT_NE((r.stdout_text + r.stderr_text.value_or("")).find("hi\n"), std::string::npos) << command;
        const int pid = std::stoi(vqtest::readFile(dir / "bg.pid"));
        // Bounded by the test's own time-out: a blocked writer shows as a hang.
        if (!finished.empty())
            while (alive(pid) && !fs::exists(dir / finished))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(alive(pid)) << command;
        ::kill(pid, SIGKILL);
        fs::remove(dir / "bg.pid");
    }
}

// At the time-out, children that left the command's process group go too.
TEST_F(Shell, TimeOutEndsTheWholeTree) {
    shell.setKillGrace(std::chrono::milliseconds(300));
    ShellCommandRequest r =
        req("setsid sleep 120 & echo $! > own-session.pid; "
            "(setsid sleep 120 > /dev/null 2>&1 & echo $! > orphan.pid); echo started; wait");
    r.timeout_seconds = 1;
    const auto result = shell.execute(r);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.stdout_text, "started\n");
    for (const char* file : {"own-session.pid", "orphan.pid"}) {
        const int pid = std::stoi(vqtest::readFile(dir / file));
        EXPECT_FALSE(alive(pid)) << file;
        if (alive(pid)) ::kill(pid, SIGKILL);
    }
}

// A shell may exit by itself as the time-out ends it, with a status that says nothing of the
// time-out: the command still ran into it and failed.
TEST_F(Shell, ACommandEndedAtTheTimeOutFailedHoweverItsShellExits) {
    shell.setKillGrace(std::chrono::milliseconds(300));
    const std::vector<std::string> commands{
        // Answers the time-out's SIGTERM with success.
        "trap 'exit 0' TERM; sleep 120 & wait",
        // Outlives SIGTERM, sees its child end and runs on to an exit status of 0.
        "trap : TERM; sleep 120 & wait; wait",
    };
    for (const auto& command : commands) {
        ShellCommandRequest r = req(command);
        r.timeout_seconds = 1;
        const auto result = shell.execute(r);
        EXPECT_FALSE(result.success) << command;
        EXPECT_EQ(result.exit_code, SIGTERM) << command;
    }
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
