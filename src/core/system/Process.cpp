#include "core/system/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/system/PipeDrain.h"
#include "core/system/ProcessTree.h"

extern char** environ;

namespace vq {
namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writes to a pipe whose reader may be gone. SIGPIPE is blocked for this thread during the write
// and a pending one is consumed, so a child that exits early cannot kill us.
ssize_t writeNoSigpipe(int fd, const char* data, std::size_t len) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n;
    do {
        n = ::write(fd, data, len);
    } while (n < 0 && errno == EINTR);
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !alreadyPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = savedErrno;
    return n;
}

ExitStatus decodeStatus(int st) {
    ExitStatus s;
    if (WIFEXITED(st)) {
        s.exitCode = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        s.signal = WTERMSIG(st);
    }
    return s;
}

std::vector<std::string> buildEnvironment(const ProcessOptions& o) {
    auto replaced = [&](std::string_view entry) {
        const auto eq = entry.find('=');
        const std::string_view name = entry.substr(0, eq);
        for (const auto& n : o.unsetEnvironment)
            if (n == name) return true;
        for (const auto& [n, v] : o.environment)
            if (n == name) return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (!replaced(*e)) env.emplace_back(*e);
    for (const auto& [n, v] : o.environment) env.push_back(n + "=" + v);
    return env;
}

// A descriptor the child is handed must not be one of 0-2, or wiring one stream would overwrite
// another (possible only when this process runs with a standard stream closed).
int aboveStdio(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Everything the child needs, made before the fork: between fork and exec the child of a
// threaded process may only make async-signal-safe calls (no allocation, no locks).
struct ChildPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    Stdio stdio[3] = {Stdio::Null, Stdio::Null, Stdio::Null};
    int pipeEnd[3] = {-1, -1, -1};  // the child's end for Stdio::Pipe
    const char* workingDirectory = nullptr;
    bool dieWithParent = true;
    pid_t parent = 0;
    int reportFd = -1;  // close-on-exec; the child writes its errno here when it cannot exec
};

struct SpawnResult {
    pid_t pid = -1;
    int error = 0;
};

[[noreturn]] void childFailed(const ChildPlan& plan, int error) {
    [[maybe_unused]] auto n = ::write(plan.reportFd, &error, sizeof error);
    ::_exit(127);
}

// Runs in the forked child.
[[noreturn]] void runChild(const ChildPlan& plan) {
    // Default handling of every signal, ignored ones included, as a fresh program expects. The mask
    // is still the spawning thread's (all blocked), so none of our handlers can run in between.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);

    if (plan.dieWithParent) {
        // Own process group, so ending the group reaches everything the child starts.
        if (::setpgid(0, 0) != 0) childFailed(plan, errno);
        // Sent when the thread that forked us ends; that thread lives as long as the process.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) childFailed(plan, errno);
        // Our parent may have died before the request was in place: then nobody would signal us.
        if (::getppid() != plan.parent) ::_exit(127);
    } else if (::setsid() < 0) {
        childFailed(plan, errno);
    }

    for (int target = 0; target < 3; ++target) {
        if (plan.stdio[target] == Stdio::Null) {
            const int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
            if (fd < 0) childFailed(plan, errno);
            if (fd != target) {
                if (::dup2(fd, target) < 0) childFailed(plan, errno);
                ::close(fd);
            }
        } else if (plan.stdio[target] == Stdio::Pipe && ::dup2(plan.pipeEnd[target], target) < 0) {
            childFailed(plan, errno);
        } else if (plan.stdio[target] == Stdio::ToStdout && target == 2 && ::dup2(1, 2) < 0) {
            childFailed(plan, errno);
        }
    }
    // Descriptors other threads opened without close-on-exec must not leak into the child; the
    // report pipe closes itself at exec.
    if (plan.reportFd > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(plan.reportFd - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(plan.reportFd + 1), ~0u, 0u);
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0) childFailed(plan, errno);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    childFailed(plan, errno);
}

SpawnResult forkChild(ChildPlan plan) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return {-1, errno};
    report[0] = aboveStdio(report[0]);
    report[1] = aboveStdio(report[1]);
    if (report[0] < 0 || report[1] < 0) {
        const int e = errno;
        closeFd(report[0]);
        closeFd(report[1]);
        return {-1, e};
    }
    plan.reportFd = report[1];
    plan.parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) runChild(plan);
    const int forkError = errno;
    closeFd(report[1]);
    if (pid < 0) {
        closeFd(report[0]);
        return {-1, forkError};
    }
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    closeFd(report[0]);
    if (n <= 0) return {pid, 0};  // closed by the exec
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return {-1, childError != 0 ? childError : ECHILD};
}

// Every child is forked by this one thread. The kernel's parent-death signal follows the thread
// that forked, not the process: a child forked by a worker thread that later ends (a pool shrinking,
// a thread started for one job) would be killed with it. This thread is never ended, so the signal
// comes only when the process dies. The object is never destroyed either, so threads still starting
// children while static objects are destroyed at exit find it intact.
//
// fork and exec rather than posix_spawn: posix_spawn has no way to ask for the parent-death signal
// in the child, and an exec wrapper program would have to be found beside every program that starts
// children (tests included). The child runs only async-signal-safe calls on what the plan prepared.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* const spawner = new Spawner;
        return *spawner;
    }

    SpawnResult spawn(const ChildPlan& plan) {
        Request request{&plan};
        std::unique_lock lock(mu_);
        queue_.push_back(&request);
        wake_.notify_all();
        done_.wait(lock, [&] { return request.done; });
        return request.result;
    }

private:
    struct Request {
        const ChildPlan* plan;
        SpawnResult result{};
        bool done = false;
    };

    Spawner() : thread_([this] { serve(); }) {}

    void serve() {
        // No signal of the process is ever handled here, and each child starts with all of them
        // blocked until it has reset their handling.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, nullptr);
        std::unique_lock lock(mu_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
            Request* request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const SpawnResult result = forkChild(*request->plan);
            lock.lock();
            request->result = result;
            request->done = true;
            done_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable wake_, done_;
    std::deque<Request*> queue_;
    std::thread thread_;
};

}  // namespace

ChildProcess::ChildProcess(const ProcessOptions& o, Stdios stdios) {
    if (o.argv.empty() || o.argv[0].empty()) throw ProcessError("No program to start", EINVAL);
    auto startError = [&](int e) {
        std::string what = "Could not start " + o.argv[0];
        if (o.workingDirectory) what += " in " + o.workingDirectory->string();
        return ProcessError(what + ": " + std::strerror(e), e);
    };
    // The path search happens here: the child may only make async-signal-safe calls, and execvp
    // is not one. A path is left to exec, after the change of folder, as a shell would.
    std::string program = o.argv[0];
    if (program.find('/') == std::string::npos) {
        const std::optional<std::filesystem::path> found = findExecutable(program);
        if (!found) throw startError(ENOENT);
        program = found->string();
    }

    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto closePipes = [&] {
        for (int* p : {inPipe, outPipe, errPipe}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    auto openPipe = [](Stdio mode, int(&fds)[2]) {
        if (mode != Stdio::Pipe) return true;
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        fds[0] = aboveStdio(fds[0]);
        fds[1] = aboveStdio(fds[1]);
        return fds[0] >= 0 && fds[1] >= 0;
    };
    if (!openPipe(stdios.in, inPipe) || !openPipe(stdios.out, outPipe) || !openPipe(stdios.err, errPipe)) {
        const int e = errno;
        closePipes();
        throw ProcessError(std::string("Could not create pipes: ") + std::strerror(e), e);
    }

    ChildPlan plan;
    plan.program = program.c_str();
    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto envStrings = buildEnvironment(o);
    std::vector<char*> envp;
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    plan.argv = argv.data();
    plan.envp = envp.data();
    const std::pair<Stdio, int> wiring[3] = {
        {stdios.in, inPipe[0]}, {stdios.out, outPipe[1]}, {stdios.err, errPipe[1]}};
    for (int target = 0; target < 3; ++target) {
        plan.stdio[target] = wiring[target].first;
        plan.pipeEnd[target] = wiring[target].second;
    }
    plan.workingDirectory = o.workingDirectory ? o.workingDirectory->c_str() : nullptr;
    plan.dieWithParent = o.dieWithParent;

    const SpawnResult spawned = Spawner::instance().spawn(plan);
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (spawned.error != 0) {
        closePipes();
        throw startError(spawned.error);
    }
    pid_ = spawned.pid;
    in_ = inPipe[1];
    out_ = outPipe[0];
    err_ = errPipe[0];
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::exchange(other.in_, -1);
        out_ = std::exchange(other.out_, -1);
        err_ = std::exchange(other.err_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
    closeFd(in_);
    if (pid_ > 0 && !status_) terminate();
    closeFd(out_);
    closeFd(err_);
    pid_ = -1;
}

void ChildProcess::closeStdin() { closeFd(in_); }

void ChildProcess::leaveRunning() {
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    pid_ = -1;
    status_.reset();
}

bool ChildProcess::writeStdin(std::string_view bytes) {
    while (!bytes.empty()) {
        if (in_ < 0) return false;
        const ssize_t n = writeNoSigpipe(in_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EAGAIN) {
                pollfd p{in_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ChildProcess::hasExited() {
    if (status_) return true;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 && info.si_pid != 0;
}

void ChildProcess::reap() {
    if (status_ || pid_ <= 0) return;
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &st, 0);
    } while (r < 0 && errno == EINTR);
    status_ = r == pid_ ? decodeStatus(st) : ExitStatus{};
}

std::optional<ExitStatus> ChildProcess::tryWait() {
    if (!status_ && pid_ > 0 && hasExited()) reap();
    return status_;
}

ExitStatus ChildProcess::wait() {
    reap();
    return status_.value_or(ExitStatus{});
}

void ChildProcess::signalGroup(int sig) {
    // Only while the child is unreaped: until then its pid, and so the group id, cannot be reused.
    if (pid_ > 0 && !status_) ::kill(-pid_, sig);
}

ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
    signalGroup(SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (!hasExited() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Also reaches grandchildren that ignored SIGTERM or outlived the child.
    signalGroup(SIGKILL);
    reap();
    return *status_;
}

// ---- one-shot runs ----

namespace {

struct Stream {
    int fd = -1;
    std::string* sink = nullptr;
    const std::function<void(std::string_view)>* callback = nullptr;
    bool* truncated = nullptr;
};

// Reads what is available; false at end of stream.
bool drain(Stream& s, std::size_t cap) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(s.fd, buf, sizeof buf);
        if (n > 0) {
            const std::string_view chunk(buf, static_cast<std::size_t>(n));
            if (s.callback) {
                (*s.callback)(chunk);
            } else if (s.sink->size() < cap) {
                const std::size_t take = std::min(chunk.size(), cap - s.sink->size());
                s.sink->append(chunk.data(), take);
                if (take < chunk.size()) *s.truncated = true;
            } else {
                *s.truncated = true;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // EOF or error
    }
}

RunResult runImpl(const RunOptions& o, const std::function<void(std::string_view)>* onStdout) {
    RunResult result;
    std::optional<ProcessTreeMark> mark;
    std::optional<ProcessOptions> marked;
    if (o.endTreeAtTimeout) {
        mark.emplace();
        marked = o.process;
        marked->environment.emplace_back(mark->name(), mark->value());
    }
    ChildProcess child(marked ? *marked : o.process, {o.input ? Stdio::Pipe : Stdio::Null, Stdio::Pipe,
                                                      o.stderrToStdout ? Stdio::ToStdout : Stdio::Pipe});

    Stream out{child.stdoutFd(), &result.out, onStdout, &result.outTruncated};
    Stream err{child.stderrFd(), &result.err, nullptr, &result.errTruncated};
    setNonBlocking(out.fd);
    setNonBlocking(err.fd);
    int inFd = child.stdinFd();
    std::size_t inOff = 0;
    if (inFd >= 0) {
        setNonBlocking(inFd);
        if (o.input->empty()) {
            child.closeStdin();
            inFd = -1;
        }
    }

    // Wakes the poll when the child exits (pidfd) or a stop is requested (eventfd).
    int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    if (wakeFd >= 0 && o.stop.stop_possible())
        onStop.emplace(o.stop, std::function<void()>([wakeFd] {
                           const std::uint64_t one = 1;
                           [[maybe_unused]] auto r = ::write(wakeFd, &one, sizeof one);
                       }));

    const auto start = Clock::now();
    const auto deadline = o.timeout ? start + *o.timeout : Clock::time_point::max();
    std::optional<Clock::time_point> exitedAt;
    // After the child exits, a background grandchild may still hold the pipes open; read what
    // arrives for a short while and then stop waiting for their end.
    constexpr auto kLingerAfterExit = std::chrono::milliseconds(250);

    bool outOpen = out.fd >= 0, errOpen = err.fd >= 0;
    for (;;) {
        if (o.stop.stop_requested()) {
            result.cancelled = true;
            break;
        }
        const auto now = Clock::now();
        if (!exitedAt && pidFd < 0 && child.tryWait()) exitedAt = now;
        // A child that exited in time did not time out, whatever it left running.
        if (exitedAt && ((!outOpen && !errOpen) || now >= *exitedAt + kLingerAfterExit || now >= deadline)) break;
        if (now >= deadline) {
            result.timedOut = true;
            break;
        }

        pollfd fds[5];
        int nfds = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
        if (outOpen) outIdx = nfds, fds[nfds++] = {out.fd, POLLIN, 0};
        if (errOpen) errIdx = nfds, fds[nfds++] = {err.fd, POLLIN, 0};
        if (inFd >= 0) inIdx = nfds, fds[nfds++] = {inFd, POLLOUT, 0};
        if (pidFd >= 0 && !exitedAt) pidIdx = nfds, fds[nfds++] = {pidFd, POLLIN, 0};
        if (wakeFd >= 0 && onStop) fds[nfds++] = {wakeFd, POLLIN, 0};

        auto wait = std::chrono::milliseconds(pidFd >= 0 && wakeFd >= 0 ? 60000 : 20);
        if (exitedAt)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*exitedAt + kLingerAfterExit - now));
        if (o.timeout) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        if (wait.count() < 0) wait = std::chrono::milliseconds(0);
        const int rc = ::poll(fds, static_cast<nfds_t>(nfds), static_cast<int>(wait.count()));
        if (rc < 0 && errno != EINTR) {
            // Cannot watch the child any more: end it rather than wait on it blindly.
            result.cancelled = true;
            break;
        }
        if (rc <= 0) continue;

        if (outIdx >= 0 && fds[outIdx].revents) outOpen = drain(out, o.maxOutputBytes);
        if (errIdx >= 0 && fds[errIdx].revents) errOpen = drain(err, o.maxOutputBytes);
        if (inIdx >= 0 && fds[inIdx].revents) {
            const ssize_t n = writeNoSigpipe(inFd, o.input->data() + inOff, o.input->size() - inOff);
            if (n > 0) inOff += static_cast<std::size_t>(n);
            if ((n < 0 && errno != EAGAIN) || inOff >= o.input->size()) {
                child.closeStdin();
                inFd = -1;
            }
        }
        if (pidIdx >= 0 && fds[pidIdx].revents) exitedAt = Clock::now();
    }

    onStop.reset();
    child.closeStdin();
    const bool ended = result.timedOut || result.cancelled;
    if (ended) {
        // While the child is unreaped, so its pid and group id still name it.
        if (mark) endProcessTree(child.pid(), *mark, o.killGrace);
        result.status = child.terminate(o.killGrace);
    } else {
        result.status = child.wait();
    }
    // Whatever the (now ended) group wrote last is still in the pipes.
    if (outOpen) outOpen = drain(out, o.maxOutputBytes);
    if (errOpen) errOpen = drain(err, o.maxOutputBytes);
    if (!ended && o.leftoverPipes) {
        if (outOpen) o.leftoverPipes->adopt(child.releaseStdout());
        if (errOpen) o.leftoverPipes->adopt(child.releaseStderr());
    }
    if (pidFd >= 0) ::close(pidFd);
    if (wakeFd >= 0) ::close(wakeFd);
    return result;
}

}  // namespace

RunResult runProcess(const RunOptions& options) { return runImpl(options, nullptr); }

RunResult runProcessStreaming(const RunOptions& options, const std::function<void(std::string_view)>& onStdout) {
    return runImpl(options, &onStdout);
}

std::string loginShell() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
        found->pw_shell[0] == '/' && ::access(found->pw_shell, X_OK) == 0)
        return found->pw_shell;
    return "/bin/bash";
}

std::optional<std::filesystem::path> findExecutable(std::string_view name) {
    auto usable = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        std::filesystem::path p(name);
        return usable(p) ? std::optional(p) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const auto colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::filesystem::path p = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
        if (usable(p)) return p;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::filesystem::path ownExecutableDirectory() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

}  // namespace vq
