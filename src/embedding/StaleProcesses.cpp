/*
 * Finds embedding servers that are still running and ends them, taking its facts from /proc. There
 * are two ways to find one: by port, going from listening sockets to the processes that hold them,
 * and by a small JSON record per port that is written after a launch. Both check owner and program
 * name before answering a pid, and the record is also checked against the process's start time,
 * because pids are reused. The answered pids can be passed to endProcesses, which asks first and
 * kills later. The record must be written while the launched process still exists.
 */
#include "embedding/StaleProcesses.h"

#include "base/Log.h"
#include "core/system/AtomicFile.h"
#include "core/system/ProcessTree.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace vq {
namespace {

// Socket inodes of this user's listening TCP sockets on the port, from /proc/net/tcp and tcp6.
std::set<unsigned long> listeningInodes(int port) {
    std::set<unsigned long> inodes;
    const uid_t me = getuid();
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            // The queue pair and the timer pair are each joined by a colon in these tables, so
            // each reads as one word and uid, timeout and inode follow as numbers.
            std::string slot, local, remote, state, queues, timer, retr;
            unsigned long uid = 0, timeout = 0, inode = 0;
            if (!(ls >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode))
                continue;
            if (state != "0A" || uid != me) continue;  // 0A: LISTEN
            const auto colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            // Ports are in hexadecimal: "0100007F:2CAA" gives 11434.
            const long localPort = std::strtol(local.c_str() + colon + 1, nullptr, 16);
            if (localPort == port && inode != 0) inodes.insert(inode);
        }
    }
    return inodes;
}

std::string baseName(std::string path) {
    // Linux adds this suffix to the exe link once the program file has been removed or replaced.
    // Without stripping it, a server still running from before an update would not be recognised
    // by that link.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readLink(const std::string& path) {
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty string, which matches no program name.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool isEmbeddingServer(int pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (isEmbeddingServerProgram(baseName(readLink(proc + "/exe")))) return true;
    // Second chance when the exe link is unreadable or names another program. Arguments in cmdline
    // are separated by zero bytes, so reading up to the first one gives argv[0].
    std::ifstream cmd(proc + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmd, argv0, '\0');
    return isEmbeddingServerProgram(baseName(argv0));
}

bool holdsSocket(int pid, const std::set<unsigned long>& inodes) {
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fdDir.c_str());
    // A process whose descriptors cannot be listed counts as not holding the socket.
    if (!d) return false;
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string target = readLink(fdDir + "/" + e->d_name);
        if (target.rfind("socket:[", 0) != 0) continue;
        // Skips the eight characters of "socket:[" and stops at the bracket: "socket:[48213]"
        // gives 48213, comparable with the inodes from the TCP tables.
        const unsigned long inode = std::strtoul(target.c_str() + 8, nullptr, 10);
        if (inodes.count(inode)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Gone, or a zombie that no longer holds anything. The process's first thread turns zombie as soon
// as it has exited itself, while its other threads may still be on their way out, holding the
// process's files (its listening socket among them): until the last of them has gone, the port is
// not free yet and a server started on it would be refused.
bool hasEnded(int pid) {
    // Signal 0 delivers nothing and only tests the pid. Any failure counts as ended, also when the
    // pid now belongs to a process this user may not signal.
    if (::kill(pid, 0) != 0) return true;
    const auto stat = readProcessStat(pid);
    if (!stat) return true;
    if (stat->state != 'Z') return false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(tasks.c_str());
    if (!d) return true;
    bool othersLeft = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        // The first thread's id equals the pid, so any other number is a thread still on its way
        // out.
        if (std::strtol(e->d_name, nullptr, 10) != pid) {
            othersLeft = true;
            break;
        }
    }
    ::closedir(d);
    return !othersLeft;
}

std::filesystem::path recordFile(const std::filesystem::path& dataDirectory, int port) {
    return dataDirectory / ("embedding-server-" + std::to_string(port) + ".json");
}

struct Record {
    int pid = 0;
    unsigned long long startTime = 0;
};

std::optional<Record> readRecord(const std::filesystem::path& dataDirectory, int port) {
    const auto text = readWholeFile(recordFile(dataDirectory, port));
    if (!text) return std::nullopt;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    // Malformed JSON parses to a discarded value, which is not an object, so a damaged record
    // reads like an absent one.
    if (!json.is_object() || !json.contains("pid") || !json["pid"].is_number_integer() || !json.contains("startTime") ||
        !json["startTime"].is_number_unsigned())
        return std::nullopt;
    return Record{json["pid"].get<int>(), json["startTime"].get<unsigned long long>()};
}

}  // namespace

bool isEmbeddingServerProgram(const std::string& name) {
    return name == "llama-server" || name == "velquarion-embedding-server";
}

std::vector<int> staleEmbeddingServers(int port) {
    std::vector<int> pids;
    const std::set<unsigned long> inodes = listeningInodes(port);
    // With no listener on the port, the walk through all processes is spared.
    if (inodes.empty()) return pids;
    const uid_t me = getuid();
    const int self = static_cast<int>(getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Entries that are not entirely digits, such as "self", are skipped. This process is left
        // out too, so it can never be told to end itself.
        if (!end || *end != '\0' || pid <= 0 || pid == self) continue;
        struct stat st {};
        if (::stat(("/proc/" + std::string(e->d_name)).c_str(), &st) != 0 || st.st_uid != me) continue;
        // Both must hold: another program on the port is left alone, and so is an embedding server
        // on a different port.
        if (holdsSocket(static_cast<int>(pid), inodes) && isEmbeddingServer(static_cast<int>(pid)))
            pids.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::optional<unsigned long long> processStartTime(int pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = readProcessStat(pid);
    if (!stat) return std::nullopt;
    return stat->startTime;
}

void recordLaunchedServer(const std::filesystem::path& dataDirectory, int port, int pid) {
    const auto startTime = processStartTime(pid);
    if (!startTime) return;  // already gone
    try {
        std::filesystem::create_directories(dataDirectory);
        writeFileAtomically(recordFile(dataDirectory, port),
                            nlohmann::json{{"pid", pid}, {"startTime", *startTime}}.dump() + "\n", 0600);
    } catch (const std::exception& e) {
        // A failed write is only logged, so the caller carries on with a running server that has
        // no record.
        logWarning("LlamaServerManager", std::string("Could not record the launched server: ") + e.what());
    }
}

void forgetLaunchedServer(const std::filesystem::path& dataDirectory, int port, int pid) {
    const auto record = readRecord(dataDirectory, port);
    // Removes the record only if it still names this pid, so late clean-up after an old server
    // leaves its successor's record in place.
    if (!record || record->pid != pid) return;
    std::error_code ec;
    std::filesystem::remove(recordFile(dataDirectory, port), ec);
}

std::optional<int> recordedLaunchedServer(const std::filesystem::path& dataDirectory, int port) {
    const auto record = readRecord(dataDirectory, port);
    if (!record || record->pid == static_cast<int>(getpid())) return std::nullopt;
    // An empty start time differs from any recorded one, so a vanished process is rejected here,
    // as is a reused pid: recorded start 5000, current start 90000. The order matters: a pid of 0
    // or below has no start time and so never reaches hasEnded, where kill would address a process
    // group.
    if (processStartTime(record->pid) != record->startTime || hasEnded(record->pid)) return std::nullopt;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(record->pid)).c_str(), &st) != 0 || st.st_uid != getuid())
        return std::nullopt;
    if (!isEmbeddingServer(record->pid)) return std::nullopt;
    return record->pid;
}

void endProcesses(const std::vector<int>& pids, std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    // All are signalled before any waiting, so they share one grace period. Pids must be positive,
    // since kill treats 0 and negative values as groups.
    for (int pid : pids) ::kill(pid, SIGTERM);
    auto waitAll = [&](Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            if (std::all_of(pids.begin(), pids.end(), hasEnded)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more look after the deadline catches an exit during the last sleep, and gives a
        // grace of zero its single check.
        return std::all_of(pids.begin(), pids.end(), hasEnded);
    };
    if (waitAll(Clock::now() + grace)) return;
    // Checked again per process, so that only those still alive are killed.
    for (int pid : pids)
        if (!hasEnded(pid)) ::kill(pid, SIGKILL);
    // Even SIGKILL takes effect with a delay, so up to two seconds are allowed for the port to
    // become free. The outcome is not reported to the caller.
    waitAll(Clock::now() + std::chrono::seconds(2));
}

}  // namespace vq
