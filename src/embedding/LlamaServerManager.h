#pragma once
// Owner of the one local embedding server process: finds the program, clears stale servers off the
// port, launches it with llama-server's command line, waits until it is healthy, restarts it when
// it dies unexpectedly, and answers health questions.
//
// The port is shared by everything of this user: the application, the developer verbs, another
// instance of the application with another data folder. A server this manager launches is recorded
// in the data folder (pid and start time); only a recorded server that no longer answers is ever
// ended, and a healthy one on the port is used when it is recorded (or when the options say to use
// any), never replaced. Unexpected exits are counted since the last successful start, which is one
// whose server answered its health check: a server that serves again after a crash starts the
// count over, while one that dies before it answers keeps counting and is given up after
// kMaxRestartAttempts automatic restarts. Only the automatic restarts stop then; an explicit start
// or restart (a search, an indexing run) tries again.
//
// The program is, in this order: llama-server beside the application executable or in its
// resource folder, llama-server on PATH, velquarion-embedding-server beside the executable. Our own
// server brings its model file along; it is launched with that file instead of the GGUF.
//
// Thread-safe; operations block the calling thread (never call them on the main thread).

#include "core/http/HttpClient.h"
#include "core/system/Process.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vq {

struct LlamaServerConfig {
    std::filesystem::path modelPath;
    int port = 8384;
    std::vector<std::string> extraArgs;
    int contextSize = 8192;
    int gpuLayers = 99;
    std::string poolingType = "last";
};

class LlamaServerError : public std::runtime_error {
public:
    enum class Kind { startFailed, binaryNotFound, modelNotFound, startTimeout, notRunning };
    static LlamaServerError startFailed(const std::string& message) {
        return {Kind::startFailed, "Failed to start llama-server: " + message};
    }
    static LlamaServerError binaryNotFound() {
        return {Kind::binaryNotFound, "llama-server binary not found in app bundle"};
    }
    static LlamaServerError modelNotFound() { return {Kind::modelNotFound, "Embedding model not found in app bundle"}; }
    static LlamaServerError startTimeout() {
        return {Kind::startTimeout, "llama-server did not respond within timeout"};
    }
    static LlamaServerError notRunning() { return {Kind::notRunning, "llama-server is not running"}; }
    Kind kind() const { return kind_; }

private:
    LlamaServerError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

struct ServerExecutable {
    std::filesystem::path path;
    // velquarion-embedding-server: runs its own bundled model, never a downloaded GGUF.
    bool lexical = false;
    std::filesystem::path bundledModel;
    // A llama-server shipped with the application brings its shared libraries in its own folder;
    // one found on PATH uses the system's (GPU runtimes among them) through the inherited path.
    bool librariesBeside = false;
};

class LlamaServerManager {
public:
    struct Options {
        // Folder of the application executable; default: the folder of /proc/self/exe.
        std::optional<std::filesystem::path> executableDir;
        // The application's resource folder; default: <executableDir>/../share/velquarion.
        std::optional<std::filesystem::path> resourceDir;
        // Whether llama-server is looked up on PATH.
        bool searchPath = true;
        int port = 8384;
        std::chrono::milliseconds readyTimeout{30000};
        std::chrono::milliseconds autoRestartDelay{2000};
        // How long a terminated server may take to exit before it is killed.
        std::chrono::milliseconds stopGrace{3000};
        std::chrono::milliseconds healthTimeout{2000};
        // Use a healthy server that already answers on the port (one this manager did not launch,
        // for example a llama-server the user runs) instead of replacing it.
        bool useRunningServer = false;
        // Whether a start ends a recorded embedding server that holds the port without answering
        // (left by an earlier run). Only the application's own start does; tools that share the
        // user's running services do not.
        bool clearStaleServers = true;
        // Whether a server this manager launches outlives it and this process: started in a session
        // of its own and left running when the manager goes, for the next program that needs one
        // (the developer verbs). Otherwise it dies with this process, however the process ends.
        bool leaveServerRunning = false;
        // Where launched servers are recorded; default ~/.velquarion.
        std::optional<std::filesystem::path> dataDirectory;
        // Added to the server's environment (besides the library path).
        std::vector<std::pair<std::string, std::string>> environment;
    };

    static constexpr int kMaxRestartAttempts = 3;

    // The process-wide manager, created on first use.
    static LlamaServerManager& shared();

    LlamaServerManager();
    explicit LlamaServerManager(Options options);
    // Ends the server this manager launched.
    ~LlamaServerManager();
    LlamaServerManager(const LlamaServerManager&) = delete;
    LlamaServerManager& operator=(const LlamaServerManager&) = delete;

    std::string baseURL() const;
    int port() const;
    std::optional<ServerExecutable> serverExecutable() const;
    // True when the server that would be launched brings its own model, so no model download is
    // needed for it.
    bool usesBundledModel() const;

    // Makes sure a healthy server runs with the current configuration. Concurrent calls share one
    // start and all see its outcome. Throws LlamaServerError.
    void start();
    // Switches automatic restarts off and ends the held server (SIGTERM, SIGKILL after the grace).
    void stop();
    // stop, take the configuration and its port, start. Restarts run one at a time. With
    // `seenGeneration` (the serverGeneration() read before the health check that failed), a
    // restart that finds a healthy server launched since then keeps it and returns at once, so
    // callers that found the server down together share one launch.
    void restart(const LlamaServerConfig& config, std::optional<int> seenGeneration = std::nullopt);
    // Counts the servers this manager has launched; read it before a health check whose failure
    // leads to a restart.
    int serverGeneration() const;
    // One health request; false without a request when no server is held.
    bool checkHealth();
    // The model the server on the port says it serves: the first id of its OpenAI model list
    // (GET /v1/models; llama-server gives the model file's path, our server its model's name).
    // Nothing when no server is held or it does not say. One request; blocks.
    std::optional<std::string> servedModel();
    // Polls health every 0.5 s until healthy; throws startTimeout after the timeout.
    void waitForHealthy(std::chrono::milliseconds timeout);
    // Ends the recorded embedding server of the port when it no longer answers (left by an earlier
    // run of ours); a server anyone else started is never signalled.
    void killStaleProcesses();

    // Observations, mainly for status display and tests.
    bool isRunning() const;
    bool autoRestartEnabled() const;
    // Unexpected exits since the last successful start (0 again once a start succeeds).
    int consecutiveRestartFailures() const;
    // True once the automatic restarts were given up on, until a start succeeds.
    bool gaveUp() const;
    std::optional<int> serverPid() const;

private:
    void doStart();
    void terminateHeldLocked(std::unique_lock<std::mutex>& lock);
    void handleTerminationLocked(const ExitStatus& status, int generation);
    // A healthy server already on the port that this manager may use instead of launching one:
    // any, with useRunningServer; otherwise only the one recorded in the data folder. Throws
    // startFailed for a healthy server that is someone else's.
    bool adoptRunningServer(int port);
    std::filesystem::path dataDirectory() const;
    bool portAnswersHealth(int port);
    void monitor(std::stop_token stop);

    const Options options_;
    std::filesystem::path executableDir_;
    std::filesystem::path resourceDir_;
    HttpClient http_;

    std::mutex restartMu_;  // held for a whole restart, before mu_
    mutable std::mutex mu_;
    std::condition_variable_any wake_;
    std::unique_ptr<ChildProcess> process_;
    int processGeneration_ = 0;
    int launches_ = 0;
    bool isRunning_ = false;
    int port_;
    std::optional<LlamaServerConfig> currentConfig_;
    int generation_ = 0;
    bool autoRestartEnabled_ = false;
    int consecutiveRestartFailures_ = 0;
    bool adopted_ = false;  // using a healthy server this manager did not launch
    std::optional<std::chrono::steady_clock::time_point> restartAt_;
    std::optional<std::shared_future<void>> startInFlight_;
    bool shuttingDown_ = false;
    std::jthread monitor_;
};

}  // namespace vq
