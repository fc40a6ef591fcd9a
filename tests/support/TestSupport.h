#pragma once
// Shared test fixtures: temporary folders, free loopback ports, and child processes of our own
// programs (servers) that are killed when the test ends.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vqtest {

// A fresh folder under the system temp folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }
    // Writes text to a file below the folder, creating parent folders.
    std::filesystem::path write(const std::string& rel, const std::string& text) const;

private:
    std::filesystem::path path_;
};

// A loopback TCP port that was free a moment ago (bound to port 0 and released).
int freePort();

// Waits until something accepts TCP connections on 127.0.0.1:port.
bool waitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Path of a program built by this build tree (for example "velquarion-vectordb").
std::filesystem::path builtProgram(const std::string& name);
std::filesystem::path sourceDir();

std::string readFile(const std::filesystem::path& path);

// Reads a pipe (a child's output) into `text` until it holds `wanted`, the writer closes it or the
// limit passes; answers whether `text` holds `wanted`.
bool readUntil(int fd, std::string& text, std::string_view wanted, std::chrono::milliseconds limit);

// A child process started with an argument vector; SIGKILLed and reaped on destruction.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    int pid() const { return pid_; }
    bool running();
    void kill(int signal);
    // Waits for exit and returns the exit status as waitpid reports it (-1 on time-out).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    int pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// TCP ports (IPv4 and IPv6) on which the process holds a listening socket.
std::set<int> listeningPortsOf(int pid);

// Waits until the process `pid` itself listens on 127.0.0.1:port. A port from freePort() can be
// taken by another test's server between the probe and our child's bind: the child then exits
// with "port in use" while the other server answers on the port, so waitForPort alone would let a
// test talk to a stranger. False when the child exits or the time passes first.
bool waitForOwnListener(ChildProcess& child, int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Starts a server on a free port: `argvFor(port)` gives its argument vector; a start that loses its
// port to another process is retried on a new one. Sets `port`; throws when no start listens.
std::unique_ptr<ChildProcess> startOnFreePort(int& port, const std::function<std::vector<std::string>(int)>& argvFor,
                                              std::vector<std::string> extraEnv = {});

// Stands in for a writer of the FIFO at `path` (made by the test) until destroyed: whoever opens it
// for reading is handed `text` and then an end of file. Code that must never read a FIFO shows the
// text when it does; code that would wait on it for ever ends instead, so such a test fails
// rather than hangs.
class FifoFeeder {
public:
    FifoFeeder(std::filesystem::path path, std::string text);
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

private:
    std::filesystem::path path_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Starts our vector database (velquarion-vectordb) on a free port (set in `port`) with its data in
// the folder; throws when it does not listen.
std::unique_ptr<ChildProcess> startVectorDatabase(int& port, const std::filesystem::path& dataDir);

// Counts the times a file of a folder is replaced by a rename (as every atomic write does), from
// the moment it is made; creates the folder.
class FileReplacements {
public:
    FileReplacements(const std::filesystem::path& folder, std::string name);
    ~FileReplacements();
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;
    int count();

private:
    std::string name_;
    int fd_ = -1;
    int count_ = 0;
};

}  // namespace vqtest
