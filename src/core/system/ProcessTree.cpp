#include "core/system/ProcessTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vq {
namespace {

using Clock = std::chrono::steady_clock;

struct ProcessInfo {
    int pid = 0;
    int ppid = 0;
    int pgrp = 0;
    unsigned long long startTime = 0;  // clock ticks after boot: with the pid, one process for good
    bool zombie = false;
    bool ours = false;  // running as our user: one we may signal
};

// Up to `cap` bytes of a /proc file (they are not seekable and report no size).
std::optional<std::string> readProcFile(const std::string& path, std::size_t cap) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[16384];
    while (out.size() < cap) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<ProcessInfo> readStat(int pid) {
    const auto stat = readProcessStat(pid);
    if (!stat) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    info.zombie = stat->state == 'Z' || stat->state == 'X';
    info.ppid = stat->ppid;
    info.pgrp = stat->pgrp;
    info.startTime = stat->startTime;
    return info;
}

// Whether the process's environment holds exactly NAME=VALUE as one entry. Unreadable (another
// user's process, one that went meanwhile) counts as no.
bool carriesMark(int pid, const std::string& entry) {
    // An environment is bounded by the system's argument limit; beyond that nothing is ours.
    constexpr std::size_t kEnvironmentCap = 4 * 1024 * 1024;
    const auto env = readProcFile("/proc/" + std::to_string(pid) + "/environ", kEnvironmentCap);
    if (!env) return false;
    for (std::size_t at = 0; at < env->size();) {
        const auto end = std::min(env->find('\0', at), env->size());
        if (std::string_view(*env).substr(at, end - at) == entry) return true;
        at = end + 1;
    }
    return false;
}

std::vector<ProcessInfo> allProcesses() {
    std::vector<ProcessInfo> all;
    DIR* dir = ::opendir("/proc");
    if (!dir) return all;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || !end || *end != '\0') continue;
        auto info = readStat(static_cast<int>(pid));
        struct stat st {};
        if (!info || ::stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0) continue;
        info->ours = st.st_uid == ::geteuid();
        all.push_back(*info);
    }
    ::closedir(dir);
    return all;
}

// Puts the root first and every parent before its children. A parent still running while its
// children end sees them go and carries on: a shell returns from `wait`, runs its next command or
// exits with success, so what ran into the time-out would look finished in time. Signalled top
// down, a parent is ended before any child of its can be.
void orderTopDown(std::vector<ProcessInfo>& members, int root) {
    std::unordered_map<int, int> parentOf;
    for (const auto& p : members) parentOf[p.pid] = p.ppid;
    // Depth among the members: how many of its ancestors are members too. The walk is bounded by
    // the member count, so a parent id read in a changing /proc can never make it loop.
    auto depth = [&](int pid) {
        std::size_t d = 0;
        for (auto it = parentOf.find(pid); d < members.size(); ++d) {
            it = parentOf.find(it->second);
            if (it == parentOf.end()) break;
        }
        return d;
    };
    std::unordered_map<int, std::size_t> depths;
    for (const auto& p : members) depths[p.pid] = p.pid == root ? 0 : depth(p.pid) + 1;
    std::stable_sort(members.begin(), members.end(),
                     [&](const ProcessInfo& a, const ProcessInfo& b) { return depths.at(a.pid) < depths.at(b.pid); });
}

std::vector<ProcessInfo> scanTree(int root, const std::string& markEntry) {
    const auto all = allProcesses();
    // Descendants start after the root: older processes need no look at their environment.
    unsigned long long rootStart = 0;
    for (const auto& p : all)
        if (p.pid == root) rootStart = p.startTime;
    const int self = static_cast<int>(::getpid());

    std::unordered_map<int, std::vector<const ProcessInfo*>> children;
    std::vector<const ProcessInfo*> pending;
    std::unordered_map<int, bool> taken;
    for (const auto& p : all) {
        if (p.zombie || p.pid == self) continue;
        children[p.ppid].push_back(&p);
        if (p.pid == root || p.pgrp == root || (p.ours && p.startTime >= rootStart && carriesMark(p.pid, markEntry))) {
            pending.push_back(&p);
            taken[p.pid] = true;
        }
    }
    std::vector<ProcessInfo> members;
    // The root as a parent even when it is a zombie already (it then has no children left).
    if (!taken.count(root))
        for (const ProcessInfo* c : children[root])
            if (!taken[c->pid]) taken[c->pid] = true, pending.push_back(c);
    while (!pending.empty()) {
        const ProcessInfo* p = pending.back();
        pending.pop_back();
        // Another user's process (sudo) cannot be signalled; its children may be ours again.
        if (p->ours) members.push_back(*p);
        for (const ProcessInfo* c : children[p->pid])
            if (!taken[c->pid]) taken[c->pid] = true, pending.push_back(c);
    }
    orderTopDown(members, root);
    return members;
}

// The members signalled so far, each by a pidfd that stays with that very process.
class Signaller {
public:
    ~Signaller() {
        for (auto& [pid, t] : tracked_) ::close(t.fd);
    }

    void send(const ProcessInfo& p, int sig) {
        const int fd = pidfdOf(p);
        if (fd >= 0) ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
    }

    // Waits until every given member has exited or `limit` passes.
    void waitForExit(const std::vector<ProcessInfo>& members, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        std::vector<pollfd> fds;
        for (const auto& p : members)
            if (signalled(p)) fds.push_back({tracked_.at(p.pid).fd, POLLIN, 0});
        while (!fds.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return;
            for (auto& f : fds) f.revents = 0;
            const int rc = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
            if (rc < 0 && errno != EINTR) return;
            std::erase_if(fds, [](const pollfd& f) { return f.revents != 0; });  // a pidfd reads once its process exits
        }
    }

    bool signalled(const ProcessInfo& p) const {
        auto it = tracked_.find(p.pid);
        return it != tracked_.end() && it->second.startTime == p.startTime;
    }

private:
    struct Tracked {
        unsigned long long startTime;
        int fd;
    };

    int pidfdOf(const ProcessInfo& p) {
        auto it = tracked_.find(p.pid);
        if (it != tracked_.end()) {
            if (it->second.startTime == p.startTime) return it->second.fd;
            ::close(it->second.fd);  // the pid now names another process
            tracked_.erase(it);
        }
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
        if (fd < 0) return -1;
        // The pid may have been reused between the scan and the open: the start time tells.
        const auto again = readStat(p.pid);
        if (!again || again->startTime != p.startTime) {
            ::close(fd);
            return -1;
        }
        tracked_.emplace(p.pid, Tracked{p.startTime, fd});
        return fd;
    }

    std::map<int, Tracked> tracked_;
};

}  // namespace

std::optional<ProcessStat> readProcessStat(int pid) {
    const auto text = readProcFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!text) return std::nullopt;
    // "pid (name) state ppid pgrp session ... starttime ...": the name may hold blanks and
    // parentheses, so the fields are counted from the last ')'.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest(*text);
    rest.remove_prefix(std::min(rest.size(), close + 1));
    std::vector<std::string_view> fields;
    while (fields.size() < 20) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) break;
        const auto end = std::min(rest.find(' '), rest.size());
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (fields.size() < 20) return std::nullopt;
    auto number = [](std::string_view f) { return std::strtoull(std::string(f).c_str(), nullptr, 10); };
    ProcessStat stat;
    stat.state = fields[0].empty() ? '?' : fields[0].front();
    stat.ppid = static_cast<int>(number(fields[1]));
    stat.pgrp = static_cast<int>(number(fields[2]));
    stat.startTime = number(fields[19]);
    return stat;
}

ProcessTreeMark::ProcessTreeMark() : name_("VELQUARION_PROCESS_TREE") {
    static std::atomic<unsigned long long> counter{0};
    value_ = std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" +
             std::to_string(Clock::now().time_since_epoch().count());
}

void endProcessTree(int root, const ProcessTreeMark& mark, std::chrono::milliseconds grace) {
    const std::string entry = mark.name() + "=" + mark.value();
    Signaller signaller;
    // Polite first: members that appear while the others wind down get their SIGTERM too.
    constexpr auto kRescan = std::chrono::milliseconds(20);
    const auto deadline = Clock::now() + grace;
    for (;;) {
        const auto members = scanTree(root, entry);
        if (members.empty()) return;
        for (const auto& p : members)
            if (!signaller.signalled(p)) signaller.send(p, SIGTERM);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        signaller.waitForExit(members, std::min(left, std::chrono::ceil<std::chrono::milliseconds>(kRescan)));
    }
    // Then by force; a member that forks meanwhile has its children found by the next scan.
    constexpr int kKillRounds = 50;
    constexpr auto kKillWait = std::chrono::milliseconds(100);
    for (int round = 0; round < kKillRounds; ++round) {
        const auto members = scanTree(root, entry);
        if (members.empty()) return;
        for (const auto& p : members) signaller.send(p, SIGKILL);
        signaller.waitForExit(members, kKillWait);
    }
}

}  // namespace vq
