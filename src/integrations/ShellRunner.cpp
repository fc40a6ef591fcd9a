#include "integrations/ShellRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "base/Log.h"
#include "base/Utf8.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"

namespace vq::integrations {

namespace {

constexpr std::size_t kLoggedOutput = 200;

std::string trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::string decoded(const std::string& bytes) { return isValidUtf8(bytes) ? trimmed(bytes) : std::string(); }

// Reads what the descriptor holds now without waiting; false once it reached its end.
bool readAvailable(int fd, std::string& sink) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            sink.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The first `count` characters (the output is valid UTF-8 here).
std::string firstCharacters(std::string_view s, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < s.size(); ++n) at += decodeUtf8(s.substr(at)).length;
    return std::string(s.substr(0, at));
}

// The runner's lines, as the service-setup window's users know them: the command, then its outcome
// with the start of its output or the whole of its error output.
constexpr std::string_view kRunningLine = "\xF0\x9F\x94\xA7 [Shell] Running: ";
constexpr std::string_view kSuccessLine = "\xE2\x9C\x85 [Shell] Success (exit: 0)";
constexpr std::string_view kFailedLine = "\xE2\x9D\x8C [Shell] Failed (exit: ";

void logOutcome(const ShellResult& r) {
    if (r.succeeded()) {
        logText(kSuccessLine);
        if (!r.output.empty()) logText("   Output: " + firstCharacters(r.output, kLoggedOutput));
        return;
    }
    logText(LogLevel::warning, std::string(kFailedLine) + std::to_string(r.exitCode) + ")");
    if (!r.errorOutput.empty()) logText(LogLevel::warning, "   Error: " + r.errorOutput);
    // The bound on a run's length and the owner's stop are ours: said on a line of their own.
    if (r.timedOut) logText(LogLevel::warning, "   Timed out");
    if (r.cancelled) logText(LogLevel::warning, "   Cancelled");
}

}  // namespace

std::string shellQuote(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string shellLine(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        if (!line.empty()) line += ' ';
        line += shellQuote(w);
    }
    return line;
}

ShellRunner::ShellRunner(Options options) : options_(std::move(options)) {
    if (options_.shell.empty()) options_.shell = loginShell();
}

std::string ShellRunner::defaultPath() {
    return (homeDirectory() / ".local/bin").string() + ":/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";
}

std::string ShellRunner::searchPath() const { return options_.path.value_or(defaultPath()); }

ShellResult ShellRunner::run(const std::string& commandLine) {
    std::lock_guard serial(serial_);
    logText(std::string(kRunningLine) + commandLine);
    // A login profile may set PATH anew (Debian's /etc/profile does): ours is put back in front of
    // whatever it built, or, when injected, replaces it.
    const std::string path = searchPath();
    const std::string prefix = options_.path ? "PATH=" + shellQuote(path) + "; export PATH; "
                                             : "PATH=" + shellQuote(path) + "${PATH:+:$PATH}; export PATH; ";
    ProcessOptions process;
    process.argv = {options_.shell, "-l", "-c", prefix + commandLine};
    process.environment = {{"PATH", path}};

    ShellResult result;
    if (options_.stop.stop_requested()) {
        result.cancelled = true;
        logOutcome(result);
        return result;
    }
    std::optional<ChildProcess> child;
    try {
        child.emplace(process, ChildProcess::Stdios{Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    } catch (const ProcessError& e) {
        result.errorOutput = e.what();
        logOutcome(result);
        return result;
    }
    std::string out, err;
    for (int fd : {child->stdoutFd(), child->stderrFd()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
    std::optional<ExitStatus> status;
    while (!(status = child->tryWait())) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The whole group: a grandchild that keeps the pipes open ends with it.
            status = child->terminate(std::chrono::milliseconds(500));
            result.timedOut = true;
            break;
        }
        if (options_.stop.stop_requested()) {
            status = child->terminate(std::chrono::milliseconds(500));
            result.cancelled = true;
            break;
        }
        pollfd fds[2] = {{outOpen ? child->stdoutFd() : -1, POLLIN, 0}, {errOpen ? child->stderrFd() : -1, POLLIN, 0}};
        ::poll(fds, 2, 20);
        if (outOpen) outOpen = readAvailable(child->stdoutFd(), out);
        if (errOpen) errOpen = readAvailable(child->stderrFd(), err);
    }
    // The shell has exited: what the pipes hold now is the output; a background command that still
    // has them open is not waited for.
    if (outOpen) readAvailable(child->stdoutFd(), out);
    if (errOpen) readAvailable(child->stderrFd(), err);
    result.output = decoded(out);
    result.errorOutput = decoded(err);
    result.exitCode = status->exited() ? status->exitCode : 128 + status->signal;
    logOutcome(result);
    return result;
}

bool ShellRunner::commandExists(const std::string& name) {
    const ShellResult r = run("which " + shellQuote(name));
    return r.exitCode == 0 && !r.output.empty();
}

std::optional<std::filesystem::path> ShellRunner::onPath(const std::string& name) const {
    std::stringstream folders(searchPath());
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) return candidate;
    }
    return std::nullopt;
}

bool ShellRunner::isPackageManagerInstalled() { return commandExists("apt-get") || onPath("apt-get").has_value(); }

bool ShellRunner::isDockerInstalled() {
    return run("docker --version 2>/dev/null").exitCode == 0 || onPath("docker").has_value();
}

bool ShellRunner::isOllamaInstalled() { return commandExists("ollama") || onPath("ollama").has_value(); }

}  // namespace vq::integrations
