#include "core/system/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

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

}  // namespace

ChildProcess::ChildProcess(const ProcessOptions& o, Stdios stdios) {
    if (o.argv.empty() || o.argv[0].empty()) throw ProcessError("No program to start", EINVAL);
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto closePipes = [&] {
        for (int* p : {inPipe, outPipe, errPipe}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    if ((stdios.in == Stdio::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) ||
        (stdios.out == Stdio::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
        (stdios.err == Stdio::Pipe && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
        const int e = errno;
        closePipes();
        throw ProcessError(std::string("Could not create pipes: ") + std::strerror(e), e);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto wire = [&](Stdio mode, int target, int childEnd, int openFlags) {
        if (mode == Stdio::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", openFlags, 0);
        if (mode == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, childEnd, target);
    };
    wire(stdios.in, 0, inPipe[0], O_RDONLY);
    wire(stdios.out, 1, outPipe[1], O_WRONLY);
    wire(stdios.err, 2, errPipe[1], O_WRONLY);
    // Descriptors other threads opened without close-on-exec must not leak into the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (o.workingDirectory) posix_spawn_file_actions_addchdir_np(&fa, o.workingDirectory->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so ending the group reaches everything the child starts; default signal
    // handling and an empty mask, so our own SIGPIPE policy and blocked signals do not leak.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto envStrings = buildEnvironment(o);
    std::vector<char*> envp;
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);
    if (rc != 0) {
        closePipes();
        std::string what = "Could not start " + o.argv[0];
        if (o.workingDirectory) what += " in " + o.workingDirectory->string();
        throw ProcessError(what + ": " + std::strerror(rc), rc);
    }
    pid_ = pid;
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
    if (o.endProcessTree) {
        mark.emplace();
        marked = o.process;
        marked->environment.emplace_back(mark->name(), mark->value());
    }
    ChildProcess child(marked ? *marked : o.process, {o.input ? Stdio::Pipe : Stdio::Null, Stdio::Pipe, Stdio::Pipe});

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
        if (now >= deadline) {
            result.timedOut = true;
            break;
        }
        if (!exitedAt && pidFd < 0 && child.tryWait()) exitedAt = now;
        if (exitedAt && ((!outOpen && !errOpen) || now >= *exitedAt + kLingerAfterExit)) break;

        pollfd fds[5];
        int nfds = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1, pidIdx = -1;
        if (outOpen) outIdx = nfds, fds[nfds++] = {out.fd, POLLIN, 0};
        if (errOpen) errIdx = nfds, fds[nfds++] = {err.fd, POLLIN, 0};
        if (inFd >= 0) inIdx = nfds, fds[nfds++] = {inFd, POLLOUT, 0};
        if (pidFd >= 0 && !exitedAt) pidIdx = nfds, fds[nfds++] = {pidFd, POLLIN, 0};
        if (wakeFd >= 0 && onStop) fds[nfds++] = {wakeFd, POLLIN, 0};

        auto wait = std::chrono::milliseconds(pidFd >= 0 && wakeFd >= 0 ? 60000 : 20);
        if (exitedAt) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*exitedAt + kLingerAfterExit - now));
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
    // While the child is unreaped, so its pid and group id still name it.
    if (mark) endProcessTree(child.pid(), *mark, o.killGrace);
    if (result.timedOut || result.cancelled) {
        result.status = child.terminate(o.killGrace);
    } else {
        result.status = child.wait();
    }
    // Whatever the (now ended) group wrote last is still in the pipes.
    if (outOpen) drain(out, o.maxOutputBytes);
    if (errOpen) drain(err, o.maxOutputBytes);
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

}  // namespace vq
