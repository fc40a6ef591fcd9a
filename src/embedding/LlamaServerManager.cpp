#include "embedding/LlamaServerManager.h"

#include "core/system/Log.h"
#include "embedding/ModelFiles.h"
#include "embedding/StaleProcesses.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdlib>

namespace vq {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLog = "LlamaServerManager";

void log(const std::string& message) { logLine(kLog, message); }

bool isExecutableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

fs::path ownExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

std::string statusText(const ExitStatus& s) { return std::to_string(s.exited() ? s.exitCode : s.signal); }

}  // namespace

LlamaServerManager& LlamaServerManager::shared() {
    static LlamaServerManager instance;
    return instance;
}

LlamaServerManager::LlamaServerManager() : LlamaServerManager(Options{}) {}

LlamaServerManager::LlamaServerManager(Options options)
    : options_(std::move(options)),
      executableDir_(options_.executableDir.value_or(ownExecutableDir())),
      resourceDir_(options_.resourceDir.value_or(executableDir_ / ".." / "share" / "velquarion")),
      port_(options_.port),
      monitor_([this](std::stop_token st) { monitor(st); }) {}

LlamaServerManager::~LlamaServerManager() {
    {
        std::lock_guard lock(mu_);
        shuttingDown_ = true;
    }
    monitor_.request_stop();
    wake_.notify_all();
    if (monitor_.joinable()) monitor_.join();
    stop();
}

std::string LlamaServerManager::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

int LlamaServerManager::port() const {
    std::lock_guard lock(mu_);
    return port_;
}

std::optional<ServerExecutable> LlamaServerManager::serverExecutable() const {
    for (const fs::path& p : {executableDir_ / "llama-server", resourceDir_ / "llama-server"})
        if (isExecutableFile(p)) return ServerExecutable{p, false, {}, true};
    if (options_.searchPath) {
        if (auto found = findExecutable("llama-server")) return ServerExecutable{*found, false, {}, false};
    }
    const fs::path ours = executableDir_ / "velquarion-embedding-server";
    if (isExecutableFile(ours)) {
        fs::path model = executableDir_ / kBundledLexicalModelFilename;
        std::error_code ec;
        if (!fs::exists(model, ec) && fs::exists(resourceDir_ / kBundledLexicalModelFilename, ec))
            model = resourceDir_ / kBundledLexicalModelFilename;
        return ServerExecutable{ours, true, model};
    }
    return std::nullopt;
}

bool LlamaServerManager::usesBundledModel() const {
    auto exe = serverExecutable();
    return exe && exe->lexical;
}

void LlamaServerManager::start() {
    std::shared_ptr<std::promise<void>> promise;
    std::shared_future<void> outcome;
    {
        std::lock_guard lock(mu_);
        if (startInFlight_) {
            outcome = *startInFlight_;
        } else {
            promise = std::make_shared<std::promise<void>>();
            outcome = promise->get_future().share();
            startInFlight_ = outcome;
        }
    }
    if (promise) {
        try {
            doStart();
            promise->set_value();
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
        std::lock_guard lock(mu_);
        startInFlight_.reset();
    }
    outcome.get();
}

void LlamaServerManager::doStart() {
    std::unique_lock lock(mu_);
    if (isRunning_ || options_.useRunningServer) {
        lock.unlock();
        const bool healthy = checkHealth();
        lock.lock();
        if (healthy) {
            log("Server already running and healthy");
            return;
        }
        if (isRunning_) {
            log("Server unhealthy, forcing restart...");
            ++generation_;
            terminateHeldLocked(lock);
            isRunning_ = false;
        }
    }
    lock.unlock();

    if (options_.clearStaleServers) killStaleProcesses();

    log("Looking for llama-server binary...");
    const std::optional<ServerExecutable> exe = serverExecutable();
    if (!exe) {
        log("ERROR: Binary not found in bundle");
        log("Bundle path: " + executableDir_.string());
        throw LlamaServerError::binaryNotFound();
    }
    log("Found binary at: " + exe->path.string());

    lock.lock();
    const std::optional<LlamaServerConfig> config = currentConfig_;
    const int port = port_;
    lock.unlock();
    if (!config) {
        log("ERROR: No config provided");
        throw LlamaServerError::modelNotFound();
    }
    const fs::path model = exe->lexical ? exe->bundledModel : config->modelPath;
    log("Found model at: " + model.string());
    std::error_code ec;
    if (!fs::exists(exe->path, ec)) {
        log("ERROR: Binary file does not exist at path");
        throw LlamaServerError::binaryNotFound();
    }
    if (!fs::exists(model, ec)) {
        log("ERROR: Model file does not exist at path");
        throw LlamaServerError::modelNotFound();
    }
    // Downloaded executables carry no quarantine mark on Linux: nothing to lift here.

    ProcessOptions po;
    po.argv = {exe->path.string(),
               "-m",
               model.string(),
               "--port",
               std::to_string(port),
               "--embeddings",
               "--pooling",
               config->poolingType,
               "-ngl",
               std::to_string(config->gpuLayers),
               "-c",
               std::to_string(config->contextSize),
               "-b",
               std::to_string(config->contextSize),
               "-ub",
               std::to_string(config->contextSize),
               "--log-disable"};
    po.argv.insert(po.argv.end(), config->extraArgs.begin(), config->extraArgs.end());
    if (exe->librariesBeside) {
        // Its own libraries come first; what the user's path adds (GPU runtimes) stays reachable.
        std::string libraryPath = exe->path.parent_path().string();
        if (const char* inherited = std::getenv("LD_LIBRARY_PATH"); inherited && *inherited)
            libraryPath += std::string(":") + inherited;
        po.environment.emplace_back("LD_LIBRARY_PATH", libraryPath);
    }
    for (auto& kv : options_.environment) po.environment.push_back(kv);

    std::unique_ptr<ChildProcess> child;
    try {
        child = std::make_unique<ChildProcess>(po, ChildProcess::Stdios{Stdio::Null, Stdio::Null, Stdio::Null});
    } catch (const std::exception& e) {
        throw LlamaServerError::startFailed(e.what());
    }

    lock.lock();
    process_ = std::move(child);
    processGeneration_ = generation_;
    ++launches_;
    isRunning_ = true;
    log("Starting llama-server on port " + std::to_string(port) + "...");
    lock.unlock();

    try {
        waitForHealthy(options_.readyTimeout);
    } catch (const std::exception& e) {
        throw LlamaServerError::startFailed(e.what());
    }

    lock.lock();
    log("Server ready!");
    autoRestartEnabled_ = true;
    consecutiveRestartFailures_ = 0;
}

void LlamaServerManager::terminateHeldLocked(std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<ChildProcess> p = std::move(process_);
    if (!p) return;
    lock.unlock();
    p->terminate(options_.stopGrace);
    p.reset();
    lock.lock();
}

void LlamaServerManager::stop() {
    std::unique_lock lock(mu_);
    autoRestartEnabled_ = false;
    restartAt_.reset();
    if (!isRunning_ || !process_) return;
    ++generation_;
    terminateHeldLocked(lock);
    isRunning_ = false;
    log("Server stopped");
}

void LlamaServerManager::restart(const LlamaServerConfig& config, std::optional<int> seenGeneration) {
    std::lock_guard serial(restartMu_);
    if (seenGeneration && serverGeneration() > *seenGeneration && checkHealth()) {
        log("Server already restarted and healthy");
        return;
    }
    log("Restarting with new config...");
    std::optional<std::shared_future<void>> pending;
    {
        std::lock_guard lock(mu_);
        pending = startInFlight_;
    }
    if (pending) {
        try {
            pending->get();
        } catch (...) {
        }
    }
    stop();
    {
        std::lock_guard lock(mu_);
        currentConfig_ = config;
        port_ = config.port;
    }
    start();
}

int LlamaServerManager::serverGeneration() const {
    std::lock_guard lock(mu_);
    return launches_;
}

bool LlamaServerManager::checkHealth() {
    int port;
    {
        std::lock_guard lock(mu_);
        if (!isRunning_ && !options_.useRunningServer) return false;
        port = port_;
    }
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    req.timeout = options_.healthTimeout;
    req.connectTimeout = options_.healthTimeout;
    try {
        HttpResponse reply = http_.send(req);
        if (reply.status == 200) {
            auto body = nlohmann::json::parse(reply.body, nullptr, false);
            if (body.is_object()) {
                auto it = body.find("status");
                if (it != body.end() && it->is_string() && it->get<std::string>() != "ok") return false;
            }
            return true;
        }
    } catch (const HttpError&) {
    }
    std::lock_guard lock(mu_);
    if (process_) {
        if (auto status = process_->tryWait()) {
            log("Process died but isRunning was stale, resetting");
            handleTerminationLocked(*status, processGeneration_);
        }
    }
    return false;
}

void LlamaServerManager::waitForHealthy(std::chrono::milliseconds timeout) {
    const auto startTime = Clock::now();
    while (true) {
        if (Clock::now() - startTime >= timeout) throw LlamaServerError::startTimeout();
        if (checkHealth()) return;
        std::unique_lock lock(mu_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return shuttingDown_; }))
            throw std::runtime_error("Cancelled");
    }
}

void LlamaServerManager::killStaleProcesses() {
    const int port = this->port();
    const std::vector<int> pids = staleEmbeddingServers(port);
    if (pids.empty()) return;
    for (int pid : pids) log("Killing stale process on port " + std::to_string(port) + ": PID " + std::to_string(pid));
    endProcesses(pids, std::chrono::milliseconds(1000));
}

void LlamaServerManager::handleTerminationLocked(const ExitStatus& status, int generation) {
    if (generation != generation_) {
        log("Ignoring stale termination callback (gen " + std::to_string(generation) +
            " != " + std::to_string(generation_) + ")");
        return;
    }
    isRunning_ = false;
    process_.reset();
    log("Server terminated with exit code " + statusText(status));
    if (!autoRestartEnabled_) return;
    ++consecutiveRestartFailures_;
    if (consecutiveRestartFailures_ > kMaxRestartAttempts) {
        log("Too many restart failures (" + std::to_string(consecutiveRestartFailures_) + "), giving up");
        autoRestartEnabled_ = false;
        return;
    }
    log("Auto-restarting (attempt " + std::to_string(consecutiveRestartFailures_) + "/" +
        std::to_string(kMaxRestartAttempts) + ")...");
    restartAt_ = Clock::now() + options_.autoRestartDelay;
}

void LlamaServerManager::monitor(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        wake_.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        if (stop.stop_requested()) break;
        if (process_) {
            if (auto status = process_->tryWait()) handleTerminationLocked(*status, processGeneration_);
        }
        if (restartAt_ && Clock::now() >= *restartAt_) {
            restartAt_.reset();
            lock.unlock();
            try {
                start();
            } catch (...) {
                // The restart counter bounds the attempts; the next exit schedules the next one.
            }
            lock.lock();
        }
    }
}

bool LlamaServerManager::isRunning() const {
    std::lock_guard lock(mu_);
    return isRunning_;
}
bool LlamaServerManager::autoRestartEnabled() const {
    std::lock_guard lock(mu_);
    return autoRestartEnabled_;
}
int LlamaServerManager::consecutiveRestartFailures() const {
    std::lock_guard lock(mu_);
    return consecutiveRestartFailures_;
}
std::optional<int> LlamaServerManager::serverPid() const {
    std::lock_guard lock(mu_);
    if (!process_) return std::nullopt;
    return process_->pid();
}

}  // namespace vq
