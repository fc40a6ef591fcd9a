/*
 * Gives tests throwaway folders, child servers and kernel-level observers, each released by its
 * destructor. To start a server, startOnFreePort takes a port from freePort, spawns a ChildProcess
 * and polls waitForOwnListener, which matches the child's open sockets against the listening ones
 * in /proc. A child's exit is collected once, by running() or by the destructor, and reaped_ keeps
 * later calls away from a pid the kernel may have given to another process. The waits measure
 * against the steady clock, so a change of the system time neither stretches nor cuts them.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vqtest {
namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vqtest-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // The system temp folder may itself be reached through a link; the resolved form compares
    // equal to paths that code under test has resolved.
    path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the process.
    fs::remove_all(path_, ec);
}

FifoFeeder::FifoFeeder(fs::path path, std::string text) : path_(std::move(path)), text_(std::move(text)) {
    // Started in the body, when path_, text_ and stop_ are ready. The thread uses this object
    // until the destructor joins it.
    thread_ = std::thread([this] {
        // A reader that goes away first makes our write fail with EPIPE; the signal stays with
        // this thread, blocked, instead of ending the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_) {
            // Opening the write end without blocking succeeds only while a reader has it open.
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t n = ::write(fd, text_.data(), text_.size());
                ::close(fd);
            }
            // After a delivery the longer pause gives the reader time to see the end of file
            // before the write end opens again. With no reader yet, a retry each millisecond
            // serves a waiting open quickly.
            std::this_thread::sleep_for(std::chrono::milliseconds(fd >= 0 ? 20 : 1));
        }
    });
}

FifoFeeder::~FifoFeeder() {
    // Must come before join. The loop never blocks in open, so it sees the flag after at most
    // about one pause.
    stop_ = true;
    thread_.join();
}

fs::path TempDir::write(const std::string& rel, const std::string& text) const {
    // rel must be relative: joining an absolute path would replace path_ altogether.
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
    return p;
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind to port 0 failed");
    }
    // The kernel chose the port at bind; getsockname is how the number comes back, in network byte
    // order.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool waitForPort(int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try gets a new socket, because one whose connect failed cannot be relied on for
        // another.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

fs::path builtProgram(const std::string& name) {
    for (const fs::path& p : {fs::path(VQ_TEST_BUILD_DIR) / "bin" / name, fs::path(VQ_TEST_BUILD_DIR) / name}) {
        if (fs::exists(p)) return p;
    }
    throw std::runtime_error("program not built: " + name);
}

fs::path sourceDir() { return VQ_TEST_SOURCE_DIR; }

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool readUntil(int fd, std::string& text, std::string_view wanted, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The whole text is searched each round, so a match split over two reads is found, and text
    // that already holds it answers true without reading.
    while (text.find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        pollfd p{fd, POLLIN, 0};
        // Short slices bring the loop back to the limit check, so a silent writer overruns it by
        // about 100 ms at most.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return false;
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// argv must not be empty, and argv[0] must be a path, since posix_spawn does not search PATH.
ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (auto& e : extraEnv) envStore.push_back(e);
    std::vector<char*> env;
    // Pointers are taken only once envStore is complete; growing it later could move the strings
    // they point to.
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    // The pid_ > 0 test matters as well: kill with -1 would signal every process it may reach.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool ChildProcess::running() {
    if (reaped_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = st;
        return false;
    }
    return true;
}

void ChildProcess::kill(int signal) {
    if (!reaped_) ::kill(pid_, signal);
}

// The result is the raw wait status, so exit code 1 arrives as 256 and needs WEXITSTATUS. On a
// time-out the child keeps running.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::set<int> listeningPortsOf(int pid) {
    // Port of each listening socket by its inode, from the kernel's socket tables.
    std::map<std::string, int> portOfInode;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The queue pair and the timer pair are each one colon-joined field, which makes the
            // inode the tenth.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            // The port is hexadecimal: "0100007F:1F90" gives 1F90, which is 8080.
            portOfInode[inode] = std::stoi(local.substr(colon + 1), nullptr, 16);
        }
    }
    std::set<int> ports;
    std::error_code ec;
    // With ec, a process that is already gone yields no entries and so an empty set.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = fs::read_symlink(fd.path(), ec).string();
        if (ec || target.rfind("socket:[", 0) != 0) continue;
        // Cuts the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
        // characters, and 14 - 9 leaves the 5 of "12345".
        const auto it = portOfInode.find(target.substr(8, target.size() - 9));
        if (it != portOfInode.end()) ports.insert(it->second);
    }
    return ports;
}

bool waitForOwnListener(ChildProcess& child, int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked first in each round, so a child that exits early answers false at once, not at
        // the deadline.
        if (!child.running()) return false;
        if (listeningPortsOf(child.pid()).contains(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::unique_ptr<ChildProcess> startOnFreePort(int& port, const std::function<std::vector<std::string>(int)>& argvFor,
                                              std::vector<std::string> extraEnv) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort();
        auto child = std::make_unique<ChildProcess>(argvFor(port), extraEnv);
        if (waitForOwnListener(*child, port)) return child;
        if (child->running()) break;  // alive but never listening: not a lost race
    }
    // argvFor is called once more just to name the program in the message.
    throw std::runtime_error("the server did not start: " + argvFor(port).front());
}

std::unique_ptr<ChildProcess> startVectorDatabase(int& port, const fs::path& dataDir) {
    return startOnFreePort(port, [&](int p) {
        return std::vector<std::string>{builtProgram("velquarion-vectordb").string(), "--port", std::to_string(p),
                                        "--data", dataDir.string()};
    });
}

FileReplacements::FileReplacements(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
    std::filesystem::create_directories(folder);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // The watch needs an existing folder, hence the creation above. A temporary file closed under
    // another name is not counted, but a file called name_ that is written in place is.
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
}

FileReplacements::~FileReplacements() { ::close(fd_); }

// Drains the queued events and adds them to a running total, so a later call includes the earlier
// counts.
int FileReplacements::count() {
    alignas(inotify_event) char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len && std::string(e->name) == name_) ++count_;
            // len includes the NUL padding after the name, so it gives the distance to the next
            // event but not the name's length.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return count_;
}

}  // namespace vqtest
