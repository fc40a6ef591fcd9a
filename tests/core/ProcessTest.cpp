/*
 * Runs real programs such as sh, cat, sleep and seq through vq::runProcess,
 * vq::runProcessStreaming and vq::ChildProcess and checks what comes back: exit status, captured
 * output, time-outs, cancelling and what stays alive afterwards. Most tests start from the options
 * cmd() builds and change a field or two before the run. Where a script leaves a background
 * process behind, it prints that process's id, and the test reads the id from the captured output
 * to check on it or kill it. Elapsed times are compared with limits far below the 30 seconds the
 * sleeping children would take, so a run that merely waits for them fails.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The 20 second limit turns a child that hangs into a failed expectation instead of a stuck test
// run; tests about time-outs replace or reset it.
vq::RunOptions cmd(std::vector<std::string> argv) {
    vq::RunOptions o;
    o.process.argv = std::move(argv);
    o.timeout = 20s;
    return o;
}

// True once `pid` no longer names a live process (gone, or a zombie awaiting its new parent).
bool goneSoon(int pid) {
    // Polls for up to 3 seconds, because a signalled process dies and is reaped some time after
    // the signal was sent. A false result means it was still alive at the end of that time, and a
    // caller may simply ask again.
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
        // Signal 0 delivers nothing and only asks whether the process can be signalled. A zombie
        // still answers with success, which is why its state is read from /proc below.
        if (::kill(pid, 0) != 0) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The program's name stands in parentheses and may itself contain spaces or ")", so the
        // last ")" is the one to count from. In "123 (sleep) Z 1" it is at index 10 and the state
        // letter at 12. If the process vanished after the kill, the line is empty and the next
        // round notices.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Process, ExitCodesAndSignals) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        int signal;
    };
    const std::vector<Case> table = {
        {{"true"}, 0, 0},
        {{"false"}, 1, 0},
        {{"sh", "-c", "exit 3"}, 3, 0},
        {{"sh", "-c", "exit 255"}, 255, 0},
        {{"sh", "-c", "kill -TERM $$"}, -1, SIGTERM},
        {{"sh", "-c", "kill -KILL $$"}, -1, SIGKILL},
    };
    for (const auto& c : table) {
        const auto r = vq::runProcess(cmd(c.argv));
        EXPECT_EQ(r.status.signal, c.signal) << c.argv.back();
        // A signalled child has no exit code of its own to check, so the -1 in the signal rows is
        // never compared with the result.
        if (c.signal == 0) {
            EXPECT_EQ(r.status.exitCode, c.exitCode) << c.argv.back();
        }
        EXPECT_EQ(r.success(), c.exitCode == 0 && c.signal == 0);
        EXPECT_FALSE(r.timedOut);
    }
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    for (const std::string arg : {"$(id)", "`id`", "a; echo injected", "*", "$HOME", "a\nb", "' \" \\"}) {
        // printf writes the argument back without a newline, so the output equals it exactly
        // unless something on the way expanded, split or ran it.
        const auto r = vq::runProcess(cmd({"printf", "%s", arg}));
        EXPECT_EQ(r.out, arg);
    }
}

TEST(Process, CapturesBothStreamsAndCapsThem) {
    // Three million bytes are far more than a pipe buffers, so the child finishes only if the run
    // keeps reading and discarding after the cap is reached.
    auto o = cmd({"sh", "-c", "head -c 3000000 /dev/zero; echo oops >&2; head -c 5000 /dev/zero >&2"});
    o.maxOutputBytes = 1000;
    const auto r = vq::runProcess(o);
    EXPECT_TRUE(r.success()) << "the child must not block on a full pipe";
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.outTruncated);
    // The cap holds for each stream separately and keeps the beginning: standard error gets 5 +
    // 5000 bytes, of which the first 1000 stay, "oops" included.
    EXPECT_EQ(r.err.substr(0, 5), "oops\n");
    EXPECT_EQ(r.err.size(), 1000u);
    EXPECT_TRUE(r.errTruncated);

    const auto small = vq::runProcess(cmd({"sh", "-c", "echo out; echo err >&2"}));
    EXPECT_EQ(small.out, "out\n");
    EXPECT_EQ(small.err, "err\n");
    EXPECT_FALSE(small.outTruncated);
}

// A build's log: both streams in one, in the order the child wrote them.
TEST(Process, StandardErrorCanJoinStandardOutput) {
    auto o = cmd({"sh", "-c", "echo one; echo two >&2; echo three; echo four >&2"});
    o.stderrToStdout = true;
    const auto r = vq::runProcess(o);
    EXPECT_TRUE(r.success());
    // The order survives only because both streams share one pipe; two pipes would not tell which
    // line came first.
    EXPECT_EQ(r.out, "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(r.err, "");
}

TEST(Process, TimeoutEndsTheWholeProcessGroup) {
    // The second script ignores SIGTERM (and so does its background child), so only the SIGKILL
    // after the grace ends them.
    for (const char* script : {"sleep 30 & echo $!; wait", "trap '' TERM; sleep 30 & echo $!; wait"}) {
        auto o = cmd({"sh", "-c", script});
        // 300 ms until the time-out plus 200 ms of grace ends even the stubborn script after about
        // half a second, well inside the 5 seconds allowed.
        o.timeout = 300ms;
        o.killGrace = 200ms;
        const auto start = Clock::now();
        const auto r = vq::runProcess(o);
        EXPECT_LT(Clock::now() - start, 5s) << script;
        EXPECT_TRUE(r.timedOut);
        EXPECT_FALSE(r.success());
        // Which signal it is depends on the script, SIGTERM or SIGKILL, so only its presence is
        // checked.
        EXPECT_NE(r.status.signal, 0);
        const int grandchild = std::atoi(r.out.c_str());
        // atoi gives 0 when no id was printed, and kill with 0 would address the test's own
        // process group, so the test must stop here.
        ASSERT_GT(grandchild, 0) << r.out;
        EXPECT_TRUE(goneSoon(grandchild)) << script;
    }
}

// A shell that saw its children end before it was itself ended would run its next command (or exit
// with success). Many children, the last started awaited: ended children first, the shell would
// have all the others' endings' time to run on. Ended once it waits, whatever its pace.
TEST(Process, EndingATreeEndsAParentBeforeItsChildren) {
    vqtest::TempDir dir;
    auto o = cmd({"bash", "-c", "for i in $(seq 1 200); do sleep 120 & done; : > waiting; wait $!; echo next step"});
    o.process.workingDirectory = dir.path();
    // Without a time limit only the stop token can end this run; endTreeAtTimeout is thus
    // exercised through a stop.
    o.timeout.reset();
    o.killGrace = 2s;
    o.endTreeAtTimeout = true;
    std::stop_source stop;
    o.stop = stop.get_token();
    // Lets the helper thread leave its loop when the run ends before the file "waiting" appears;
    // otherwise the join would never return.
    std::atomic<bool> returned{false};
    std::thread ender([&] {
        while (!returned && !std::filesystem::exists(dir / "waiting")) std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    const auto r = vq::runProcess(o);
    returned = true;
    ender.join();
    EXPECT_TRUE(r.cancelled);
    // "next step" would show up here if the shell had seen its awaited child die and gone on to
    // the next command.
    EXPECT_EQ(r.out, "");
    // SIGTERM shows that the shell went at the first signal and not at the end of the grace.
    EXPECT_EQ(r.status.signal, SIGTERM);
}

TEST(Process, StopTokenCancels) {
    std::stop_source stop;
    auto o = cmd({"sleep", "30"});
    o.stop = stop.get_token();
    // runProcess blocks the calling thread, so the stop has to come from another one.
    std::thread t([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = Clock::now();
    const auto r = vq::runProcess(o);
    t.join();
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status.signal, SIGTERM);
}

TEST(Process, StdinIsNullOrTheGivenBytes) {
    // With no input cat must meet the end of file at once; if it waited for more, the time-out
    // would make success() false.
    const auto none = vq::runProcess(cmd({"cat"}));
    EXPECT_TRUE(none.success());
    EXPECT_EQ(none.out, "");

    // 2 MiB exceeds what the pipes hold in both directions. cat stops reading while its output is
    // full, so the run has to write and read in turns or both sides block.
    std::string big(2 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 997) big[i] = '\n';
    auto o = cmd({"cat"});
    o.input = big;
    const auto r = vq::runProcess(o);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, big);

    // A child that reads nothing and exits must not take us down with SIGPIPE.
    auto early = cmd({"true"});
    early.input = big;
    EXPECT_TRUE(vq::runProcess(early).success());
}

TEST(Process, WorkingDirectoryAndEnvironment) {
    vqtest::TempDir dir;
    ::setenv("VQ_PROCESS_TEST_GONE", "still here", 1);
    // Covers all three cases: VQ_A is added, HOME replaces the inherited value, and the variable
    // set in this process above is removed, which leaves nothing between the two bars.
    auto o = cmd({"sh", "-c", "pwd; echo \"$VQ_A|$VQ_PROCESS_TEST_GONE|$HOME\""});
    o.process.workingDirectory = dir.path();
    o.process.environment = {{"VQ_A", "a b"}, {"HOME", "/elsewhere"}};
    o.process.unsetEnvironment = {"VQ_PROCESS_TEST_GONE"};
    const auto r = vq::runProcess(o);
    EXPECT_EQ(r.out, dir.path().string() + "\na b||/elsewhere\n");
    ::unsetenv("VQ_PROCESS_TEST_GONE");
}

TEST(Process, StartFailuresAreErrors) {
    // A program that cannot be started throws, unlike one that ran and failed, which is reported
    // in the result's status.
    EXPECT_THROW(vq::runProcess(cmd({"/nonexistent/program"})), vq::ProcessError);
    EXPECT_THROW(vq::runProcess(cmd({"velquarion-no-such-program-on-path"})), vq::ProcessError);
    EXPECT_THROW(vq::runProcess(cmd({})), vq::ProcessError);
    auto o = cmd({"true"});
    o.process.workingDirectory = "/nonexistent/folder";
    EXPECT_THROW(vq::runProcess(o), vq::ProcessError);
}

TEST(Process, OurDescriptorsDoNotLeak) {
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    // Descriptors 0 to 2 are the standard streams, which the child has in any case, so only a
    // higher number can show a leak.
    ASSERT_GE(fd, 3);
    const auto r = vq::runProcess(
        cmd({"sh", "-c", "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked || echo closed"}));
    ::close(fd);
    EXPECT_EQ(r.out, "closed\n");
}

TEST(Process, StreamingDeliversAllOfStdout) {
    std::string seen;
    int chunks = 0;
    const auto r = vq::runProcessStreaming(cmd({"seq", "1", "200000"}), [&](std::string_view c) {
        seen += c;
        ++chunks;
    });
    EXPECT_TRUE(r.success());
    // The callback is the only receiver of the output; nothing is collected in the result as well.
    EXPECT_TRUE(r.out.empty());
    std::string expected;
    for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(seen, expected);
    // The output is about 1.3 MB, so a single chunk would mean it was held back until the end.
    EXPECT_GT(chunks, 1);
}

TEST(Process, BackgroundGrandchildHoldingThePipeDoesNotHangTheRun) {
    const auto start = Clock::now();
    const auto r = vq::runProcess(cmd({"sh", "-c", "sleep 30 & echo $!"}));
    // The sleep inherits the pipe's writing end, so end of file would come only after 30 seconds.
    // The run has to return on the shell's exit instead, still with the id it printed.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(r.success());
    const int grandchild = std::atoi(r.out.c_str());
    ASSERT_GT(grandchild, 0);
    ::kill(grandchild, SIGKILL);
}

TEST(Process, OwnedChildIsEndedWithItsOwner) {
    int pid = 0;
    {
        vq::ChildProcess child({{"sh", "-c", "sleep 30"}, {}, {}, {}},
                               {vq::Stdio::Pipe, vq::Stdio::Pipe, vq::Stdio::Null});
        pid = child.pid();
        EXPECT_FALSE(child.tryWait());
    }
    // A dead child that nobody waited for would remain as a zombie and still answer, so this also
    // shows that the destructor reaped it.
    EXPECT_NE(::kill(pid, 0), 0);

    vq::ChildProcess echo({{"cat"}, {}, {}, {}}, {vq::Stdio::Pipe, vq::Stdio::Pipe, vq::Stdio::Null});
    ASSERT_TRUE(echo.writeStdin("hello"));
    // cat ends only at the end of its input, so without this the read loop below would never see
    // end of file.
    echo.closeStdin();
    char buf[16];
    std::string got;
    for (ssize_t n; (n = ::read(echo.stdoutFd(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "hello");
    EXPECT_TRUE(echo.wait().success());
}

// A parent killed with SIGKILL takes its children along: the kernel signals them, also when the
// thread that started them ended long before. Only a child started to outlive its parent stays.
TEST(Process, ChildrenDieWithAKilledParentUnlessStartedToOutliveIt) {
    const auto probe = vqtest::builtProgram("child_parent_probe").string();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool survives;
    } cases[] = {
        {"started by the main thread", {}, false},
        {"started by a thread that ended", {"--from-ended-thread"}, false},
        {"started to outlive the parent", {"--outlive"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The application's embedding server, on a port of its own.
        const int port = vqtest::freePort();
        // The probe's own options come before "--" and the command line of the child it starts
        // after it; it prints that child's id as its first line.
        std::vector<std::string> argv = {probe};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const std::vector<std::string> server = {
            "--",          vqtest::builtProgram("velquarion-embedding-server").string(),
            "-m",          vqtest::builtProgram("velquarion-embedding-model.tsv").string(),
            "--port",      std::to_string(port),
            "--embeddings"};
        argv.insert(argv.end(), server.begin(), server.end());
        vq::ChildProcess parent({argv, {}, {}, {}}, {vq::Stdio::Null, vq::Stdio::Pipe, vq::Stdio::Inherit});
        std::string out;
        ASSERT_TRUE(vqtest::readUntil(parent.stdoutFd(), out, "\n", 20s)) << out;
        const int pid = std::atoi(out.c_str());
        ASSERT_GT(pid, 0) << out;
        // Serving: so still alive after its starting thread ended.
        EXPECT_TRUE(vqtest::waitForPort(port)) << "the server never listened";

        parent.signalGroup(SIGKILL);  // the parent's group only: the server has one of its own
        // Reaps the probe, so that it is certainly dead before its child is looked at.
        parent.wait();
        // In the row that survives, this call uses up its full 3 seconds before it answers false.
        bool gone = goneSoon(pid);
        // A generous wait for the death; a wrongly killed survivor goes at once.
        for (const auto deadline = Clock::now() + 20s; !gone && !c.survives && Clock::now() < deadline;)
            gone = goneSoon(pid);
        EXPECT_EQ(gone, !c.survives);
        // Cleans up the server that was meant to survive, or one that wrongly did, so that it does
        // not outlive the test.
        if (!gone) ::kill(pid, SIGKILL);
    }
}

}  // namespace

namespace {

TEST(Process, LoginShellIsAnAbsoluteExecutable) {
    const std::string shell = vq::loginShell();
    ASSERT_FALSE(shell.empty());
    EXPECT_EQ(shell[0], '/');
    EXPECT_TRUE(vq::findExecutable(shell));
    // The shell itself has to do the arithmetic, so "42" shows that the path names a working shell
    // and not just some executable.
    const auto r = vq::runProcess(cmd({shell, "-c", "echo $((6 * 7))"}));
    EXPECT_EQ(r.out, "42\n");
}

}  // namespace
