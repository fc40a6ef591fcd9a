#pragma once
// Child processes. Every child gets an argument vector (never a shell string, so arguments are
// never interpreted), its own process group (so a time-out or cancel can end everything it
// started, grandchildren included), stdin from /dev/null unless bytes are fed to it, and no file
// descriptors of ours beyond 0-2. Unless asked to outlive us, a child is sent SIGTERM by the
// kernel when this process dies, however it dies (SIGKILL, a lost display), so no server or
// command we started is left behind.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq {

class PipeDrain;

// Thrown when a program cannot be started at all (not found, not executable, bad folder).
class ProcessError : public std::runtime_error {
public:
    ProcessError(const std::string& message, int error) : std::runtime_error(message), error_(error) {}
    int error() const { return error_; }  // errno value

private:
    int error_;
};

struct ProcessOptions {
    // argv[0] is the program: a path, or a bare name looked up on PATH.
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> workingDirectory;
    // Added to (or replacing entries of) this process's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Names removed from the inherited environment (before `environment` is applied).
    std::vector<std::string> unsetEnvironment;
    // true: the child gets SIGTERM when this process ends, also when it is killed. false, for a
    // server deliberately left running for later programs (the developer verbs' shared servers):
    // the child gets a session of its own, so neither our death nor the terminal's signals reach
    // it; give it Stdio::Null and let go of it with ChildProcess::leaveRunning.
    bool dieWithParent = true;
};

enum class Stdio {
    Null,      // /dev/null
    Pipe,      // a pipe to us
    Inherit,   // our own descriptor
    ToStdout,  // standard error only: wherever standard output goes, in the order both are written
};

struct ExitStatus {
    int exitCode = -1;  // valid when signal == 0
    int signal = 0;     // the terminating signal, 0 for a normal exit
    bool exited() const { return signal == 0; }
    bool success() const { return signal == 0 && exitCode == 0; }
};

// A running child owned by this object: the destructor ends its whole process group (SIGTERM,
// then SIGKILL after the grace) and reaps it, so no child outlives its owner unnoticed.
// Used directly for long-lived children with pipes (language servers, our servers); one-shot
// commands go through runProcess below.
class ChildProcess {
public:
    struct Stdios {
        Stdio in = Stdio::Null;
        Stdio out = Stdio::Pipe;
        Stdio err = Stdio::Pipe;
    };
    // Throws ProcessError when the program cannot be started.
    ChildProcess(const ProcessOptions& options, Stdios stdios);
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess();

    int pid() const { return pid_; }
    // Our ends of the pipes (-1 when that stream is not a pipe or was closed). Blocking, close-on-exec.
    int stdinFd() const { return in_; }
    int stdoutFd() const { return out_; }
    int stderrFd() const { return err_; }
    void closeStdin();
    // Writes all bytes to the child's stdin (blocking); false when the child closed it. Never
    // raises SIGPIPE in our process.
    bool writeStdin(std::string_view bytes);

    // Exit status once the child has exited; absent while it runs. Reaps it.
    std::optional<ExitStatus> tryWait();
    // Blocks until the child exits.
    ExitStatus wait();
    // Ends the child's whole process group: SIGTERM, then SIGKILL once `grace` has passed without
    // the child exiting (and to the group in any case, for grandchildren that ignore SIGTERM).
    ExitStatus terminate(std::chrono::milliseconds grace = std::chrono::seconds(2));
    // Sends a signal to the whole process group while the child is unreaped.
    void signalGroup(int sig);
    // Lets go of the child without ending it (our pipe ends are closed): it keeps running after
    // this object. Until this process exits an ended child stays a zombie, as nobody reaps it.
    void leaveRunning();
    // Hands our end of the stdout or stderr pipe to the caller, who closes it (-1 when there is none).
    int releaseStdout() { return std::exchange(out_, -1); }
    int releaseStderr() { return std::exchange(err_, -1); }

private:
    // True once the child is a zombie (exited, not yet reaped): its pid and group id stay ours.
    bool hasExited();
    void reap();
    void release();

    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::optional<ExitStatus> status_;
};

struct RunOptions {
    ProcessOptions process;
    // Bytes written to the child's stdin, which is then closed; absent means /dev/null.
    std::optional<std::string> input;
    // Standard error into standard output's pipe, so `out` holds both as the child wrote them and
    // `err` stays empty (a build's log, whose errors and progress belong together).
    bool stderrToStdout = false;
    // Output kept per stream; the rest is read and dropped so the child never blocks on a pipe.
    std::size_t maxOutputBytes = 8 * 1024 * 1024;
    // Whole run limit; on expiry the process group is ended and `timedOut` is set.
    std::optional<std::chrono::milliseconds> timeout;
    std::chrono::milliseconds killGrace = std::chrono::seconds(2);
    // Requesting a stop ends the process group the same way as a time-out, with `cancelled` set.
    std::stop_token stop;
    // When set, a time-out or stop ends the child's whole process tree (ProcessTree.h), not only
    // its group. After a normal exit what it left running in the background is left alone, as
    // without it.
    bool endTreeAtTimeout = false;
    // After a normal exit, a process the child left in the background may still hold the output
    // pipes: its output is read for a moment, then the run returns. Where set, such a pipe passes
    // to this drain, which reads it until that process closes it; otherwise it is closed, and
    // that process's next write to it fails (SIGPIPE).
    PipeDrain* leftoverPipes = nullptr;
};

struct RunResult {
    ExitStatus status;
    std::string out;  // stdout (empty in streaming mode)
    std::string err;  // stderr
    bool outTruncated = false;
    bool errTruncated = false;
    bool timedOut = false;
    bool cancelled = false;
    bool success() const { return status.success() && !timedOut && !cancelled; }
};

// Runs a program to completion on the calling thread (so: never on the main thread).
// Throws ProcessError only when it cannot be started; everything after that is in the result.
RunResult runProcess(const RunOptions& options);

// Same, but every chunk of stdout goes to `onStdout` as it arrives (on the calling thread) instead
// of being collected; for long outputs such as `git log` that are parsed incrementally.
RunResult runProcessStreaming(const RunOptions& options, const std::function<void(std::string_view)>& onStdout);

// The user's login shell (from the password database), else /bin/bash; for the few jobs whose
// point is running a shell command line the user typed.
std::string loginShell();

// Finds a program on PATH (or checks a path containing '/'); absent when not executable.
std::optional<std::filesystem::path> findExecutable(std::string_view name);

// The folder of this process's own executable (where our other programs are installed beside it);
// the current folder when it cannot be read.
std::filesystem::path ownExecutableDirectory();

}  // namespace vq
