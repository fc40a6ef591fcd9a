/*
 * Runs a local embedding server as a child process, or uses one already answering on the port, and
 * restarts its own child when it exits. Callers of start share one attempt; a monitor thread polls
 * the child and carries out the delayed restarts. The state is guarded by mu_, which is released
 * around HTTP requests and process termination, so code that takes it again must expect changes.
 * Launching needs a configuration, which restart stores before it calls start.
 */
#include "embedding/LlamaServerManager.h"

#include "base/Log.h"
#include "core/system/HomeDirectory.h"
#include "embedding/ModelFiles.h"
#include "embedding/StaleProcesses.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace vq {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kLog = "LlamaServerManager";

// The error_code overload turns a missing path into false instead of an exception. The file type
// is tested too, because directories can also carry the execute permission.
bool isExecutableFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::string statusText(const ExitStatus& s) { return std::to_string(s.exited() ? s.exitCode : s.signal); }

}  // namespace

LlamaServerManager& LlamaServerManager::shared() {
    static LlamaServerManager instance;
    return instance;
}

LlamaServerManager::LlamaServerManager() : LlamaServerManager(Options{}) {}

// The monitor thread starts here and uses mu_, process_ and restartAt_ straight away, so those
// members must be constructed before monitor_.
LlamaServerManager::LlamaServerManager(Options options)
    : options_(std::move(options)),
      executableDir_(options_.executableDir.value_or(ownExecutableDirectory())),
      resourceDir_(options_.resourceDir.value_or(executableDir_ / ".." / "share" / "velquarion")),
      port_(options_.port),
      monitor_([this](std::stop_token st) { monitor(st); }) {}

// The flag is set under the lock so that a start waiting in waitForHealthy sees it and gives up.
// The monitor may be inside such a start, hence the wake-up before the join. Only after the join
// is the child released or stopped, when the monitor can no longer launch another.
LlamaServerManager::~LlamaServerManager() {
    {
        std::lock_guard lock(mu_);
        shuttingDown_ = true;
    }
    monitor_.request_stop();
    wake_.notify_all();
    if (monitor_.joinable()) monitor_.join();
    if (options_.leaveServerRunning) {
        // Left for the next program, recorded as ours so that it is found and used again.
        std::lock_guard lock(mu_);
        if (process_) process_->leaveRunning();
        process_.reset();
        return;
    }
    stop();
}

std::string LlamaServerManager::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

int LlamaServerManager::port() const {
    std::lock_guard lock(mu_);
    return port_;
}

// Looks beside the program, then in the resource directory, then on the search path if allowed,
// and last for the lexical server with its own model. The first two are marked as having their
// libraries beside them.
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
        // If the model is in neither place, the path beside the program is kept and doStart
        // reports the model as not found.
        if (!fs::exists(model, ec) && fs::exists(resourceDir_ / kBundledLexicalModelFilename, ec))
            model = resourceDir_ / kBundledLexicalModelFilename;
        return ServerExecutable{ours, true, model};
    }
    return std::nullopt;
}

// Searches afresh on each call, so it tells what a launch would pick now, not what is running.
bool LlamaServerManager::usesBundledModel() const {
    auto exe = serverExecutable();
    return exe && exe->lexical;
}

// The first caller makes the attempt and the others wait on the same future, so all of them get
// the same result or exception. Once the attempt is over, the next call begins a new one.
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
    // The caller that made the attempt also learns of a failure here, since its exception was
    // stored in the promise.
    outcome.get();
}

// Keeps a healthy server, else adopts one on the port, else launches a child and waits until it
// answers. Runs only through start, which prevents two launches at once.
void LlamaServerManager::doStart() {
    std::unique_lock lock(mu_);
    if (isRunning_ || adopted_ || options_.useRunningServer) {
        // checkHealth locks mu_ itself, so holding it here would deadlock. It may also find the
        // child dead and clear isRunning_, which is why that flag is tested again below.
        lock.unlock();
        const bool healthy = checkHealth();
        lock.lock();
        if (healthy) {
            logInfo(kLog, "Server already running and healthy");
            if (!isRunning_) adopted_ = true;
            return;
        }
        adopted_ = false;
        if (isRunning_) {
            logWarning(kLog, "Server unhealthy, forcing restart...");
            // Exit reports carrying the old number are from now on ignored by
            // handleTerminationLocked.
            ++generation_;
            terminateHeldLocked(lock);
            isRunning_ = false;
        }
    }
    const int probePort = port_;
    lock.unlock();

    // Comes before the clean-up so that a live server is used rather than replaced. It throws if
    // the port belongs to a server that may not be used.
    if (adoptRunningServer(probePort)) return;
    if (options_.clearStaleServers) killStaleProcesses();

    logDebug(kLog, "Looking for llama-server binary...");
    const std::optional<ServerExecutable> exe = serverExecutable();
    if (!exe) {
        logError(kLog, "Binary not found in bundle");
        logError(kLog, "Bundle path: " + executableDir_.string());
        throw LlamaServerError::binaryNotFound();
    }
    logDebug(kLog, "Found binary at: " + exe->path.string());

    lock.lock();
    const std::optional<LlamaServerConfig> config = currentConfig_;
    const int port = port_;
    lock.unlock();
    if (!config) {
        logError(kLog, "No config provided");
        throw LlamaServerError::modelNotFound();
    }
    // The lexical server ignores the configured model path, yet it still needs a configuration for
    // the other arguments.
    const fs::path model = exe->lexical ? exe->bundledModel : config->modelPath;
    logDebug(kLog, "Found model at: " + model.string());
    std::error_code ec;
    if (!fs::exists(exe->path, ec)) {
        logError(kLog, "Binary file does not exist at path");
        throw LlamaServerError::binaryNotFound();
    }
    if (!fs::exists(model, ec)) {
        logError(kLog, "Model file does not exist at path");
        throw LlamaServerError::modelNotFound();
    }
    // Downloaded executables carry no quarantine mark on Linux: nothing to lift here.

    ProcessOptions po;
    // A server meant to outlast this program must not be tied to its life.
    po.dieWithParent = !options_.leaveServerRunning;
    // Both batch sizes equal the context size, because a pooled embedding needs its whole input in
    // one batch: a context of 2048 gives 2048 for -c, -b and -ub.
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
        // With the executable in /opt/a and an inherited /usr/b the result is "/opt/a:/usr/b". An
        // empty variable is skipped, since a trailing colon would add the current directory to the
        // search.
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

    // Recorded before the wait for readiness, so a later run can recognise the server even if this
    // program ends in between.
    recordLaunchedServer(dataDirectory(), port, child->pid());
    lock.lock();
    process_ = std::move(child);
    // Ties the child to the current generation, so that its exit counts only while no stop or
    // forced restart has come after.
    processGeneration_ = generation_;
    ++launches_;
    isRunning_ = true;
    logInfo(kLog, "Starting llama-server on port " + std::to_string(port) + "...");
    lock.unlock();

    try {
        // A time-out leaves the child in process_; the next start checks its health and either
        // keeps or replaces it.
        waitForHealthy(options_.readyTimeout);
    } catch (const std::exception& e) {
        throw LlamaServerError::startFailed(e.what());
    }

    // Automatic restarts are switched on only here, so a first launch that never becomes healthy
    // is not retried by the monitor.
    lock.lock();
    logInfo(kLog, "Server ready!");
    // It answered its health check: a crash from here on is the first of a new count.
    autoRestartEnabled_ = true;
    consecutiveRestartFailures_ = 0;
}

// Returns false when nothing healthy answers, which lets doStart launch. A healthy server is taken
// if the options allow any, or if our data directory has a record for this port; otherwise the
// start fails.
bool LlamaServerManager::adoptRunningServer(int port) {
    if (!portAnswersHealth(port)) return false;
    if (options_.useRunningServer) {
        logInfo(kLog, "Using the server already running on port " + std::to_string(port));
    } else if (const auto pid = recordedLaunchedServer(dataDirectory(), port)) {
        logInfo(kLog, "Using the server started earlier on port " + std::to_string(port) + " (PID " +
                          std::to_string(*pid) + ")");
    } else {
        // Another instance's (another data folder) or a program of the user's: not ours to end, and
        // not known to run our configuration.
        logError(kLog,
                 "Port " + std::to_string(port) + " is held by an embedding server this application did not start");
        throw LlamaServerError::startFailed("port " + std::to_string(port) +
                                            " is in use by an embedding server this application did not start");
    }
    std::lock_guard lock(mu_);
    // isRunning_ stays false, because there is no child to watch or end.
    adopted_ = true;
    return true;
}

fs::path LlamaServerManager::dataDirectory() const { return options_.dataDirectory.value_or(velquarionDirectory()); }

// Enter with mu_ held; it is held again on return, but was released while the process ended.
// Moving process_ out first keeps the monitor from seeing this exit and treating it as a crash.
void LlamaServerManager::terminateHeldLocked(std::unique_lock<std::mutex>& lock) {
    std::unique_ptr<ChildProcess> p = std::move(process_);
    if (!p) return;
    const int port = port_;
    lock.unlock();
    const int pid = p->pid();
    p->terminate(options_.stopGrace);
    p.reset();
    forgetLaunchedServer(dataDirectory(), port, pid);
    lock.lock();
}

// Turns off automatic restarts and drops a scheduled one even when no child is held, so nothing
// comes back by itself afterwards.
void LlamaServerManager::stop() {
    std::unique_lock lock(mu_);
    autoRestartEnabled_ = false;
    restartAt_.reset();
    adopted_ = false;  // someone else's to stop
    if (!isRunning_ || !process_) return;
    ++generation_;
    terminateHeldLocked(lock);
    isRunning_ = false;
    logInfo(kLog, "Server stopped");
}

// Restarts run one at a time. A caller that saw launch 3 fail and finds launch 4 healthy returns
// at once, without applying its configuration.
void LlamaServerManager::restart(const LlamaServerConfig& config, std::optional<int> seenGeneration) {
    std::lock_guard serial(restartMu_);
    if (seenGeneration && serverGeneration() > *seenGeneration && checkHealth()) {
        logInfo(kLog, "Server already restarted and healthy");
        return;
    }
    logInfo(kLog, "Restarting with new config...");
    std::optional<std::shared_future<void>> pending;
    {
        std::lock_guard lock(mu_);
        pending = startInFlight_;
    }
    if (pending) {
        try {
            // Without this wait, stop could run before the pending start has stored its child, and
            // miss it. That start's own callers receive its error, so it is dropped here.
            pending->get();
        } catch (...) {
        }
    }
    stop();
    {
        std::lock_guard lock(mu_);
        currentConfig_ = config;
        // The port changes only after stop, which needs the old one to remove the launch record.
        port_ = config.port;
    }
    start();
}

int LlamaServerManager::serverGeneration() const {
    std::lock_guard lock(mu_);
    // Counts launched children, not adopted servers, and is separate from generation_, which also
    // rises on a stop.
    return launches_;
}

// Sends no request when there is no server to ask. After a failed check it also looks whether the
// child has exited, so a dead one is handled at once instead of at the monitor's next poll.
bool LlamaServerManager::checkHealth() {
    int port;
    {
        std::lock_guard lock(mu_);
        if (!isRunning_ && !adopted_ && !options_.useRunningServer) return false;
        port = port_;
    }
    if (portAnswersHealth(port)) return true;
    std::lock_guard lock(mu_);
    if (process_) {
        if (auto status = process_->tryWait()) {
            logWarning(kLog, "Process died but isRunning was stale, resetting");
            handleTerminationLocked(*status, processGeneration_);
        }
    }
    return false;
}

// Returns the id of the first model listed; a failed request, another status or an unexpected body
// gives no value.
std::optional<std::string> LlamaServerManager::servedModel() {
    int port;
    {
        std::lock_guard lock(mu_);
        if (!isRunning_ && !adopted_ && !options_.useRunningServer) return std::nullopt;
        port = port_;
    }
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models";
    req.timeout = options_.healthTimeout;
    req.connectTimeout = options_.healthTimeout;
    try {
        const HttpResponse reply = http_.send(req);
        if (reply.status != 200) return std::nullopt;
        // With exceptions off, malformed JSON yields a discarded value, which fails the object
        // test below.
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        if (!body.is_object()) return std::nullopt;
        const auto data = body.find("data");
        if (data == body.end() || !data->is_array() || data->empty() || !data->front().is_object()) return std::nullopt;
        const auto id = data->front().find("id");
        if (id == data->front().end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
        return id->get<std::string>();
    } catch (const HttpError&) {
        return std::nullopt;
    }
}

// Status 200 is enough unless the body is an object whose "status" is a string other than "ok":
// {"status":"loading"} is unhealthy, while a plain-text body is healthy.
bool LlamaServerManager::portAnswersHealth(int port) {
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
    return false;
}

// Checks about twice a second. The limit is tested between checks, so a slow health request can
// run past it.
void LlamaServerManager::waitForHealthy(std::chrono::milliseconds timeout) {
    const auto startTime = Clock::now();
    while (true) {
        if (Clock::now() - startTime >= timeout) throw LlamaServerError::startTimeout();
        if (checkHealth()) return;
        std::unique_lock lock(mu_);
        // The server we launched ended (its port taken, a bad model): no use waiting.
        if (!process_ && !adopted_) throw std::runtime_error("the server exited before it answered");
        // True only on shutdown; an ordinary time-out returns false and leads to the next check.
        if (wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return shuttingDown_; }))
            throw std::runtime_error("Cancelled");
    }
}

void LlamaServerManager::killStaleProcesses() {
    const int port = this->port();
    const std::optional<int> recorded = recordedLaunchedServer(dataDirectory(), port);
    // With no record, the comparison holds for each process found, so all of them are logged and
    // left alone.
    for (int pid : staleEmbeddingServers(port))
        if (pid != recorded)
            logWarning(kLog, "Leaving the server on port " + std::to_string(port) + " alone (PID " +
                                 std::to_string(pid) + "): not started here");
    if (!recorded || portAnswersHealth(port)) return;  // a live server is never ended
    logWarning(kLog, "Killing stale process on port " + std::to_string(port) + ": PID " + std::to_string(*recorded));
    endProcesses({*recorded}, std::chrono::milliseconds(1000));
    forgetLaunchedServer(dataDirectory(), port, *recorded);
}

// Needs mu_ held. It clears the child's state and may schedule a restart, but does not start one,
// since start takes mu_ itself.
void LlamaServerManager::handleTerminationLocked(const ExitStatus& status, int generation) {
    if (generation != generation_) {
        logDebug(kLog, "Ignoring stale termination callback (gen " + std::to_string(generation) +
                           " != " + std::to_string(generation_) + ")");
        return;
    }
    isRunning_ = false;
    // The pid is read from process_, so the record must go before the object does.
    if (process_) forgetLaunchedServer(dataDirectory(), port_, process_->pid());
    process_.reset();
    logWarning(kLog, "Server terminated with exit code " + statusText(status));
    if (!autoRestartEnabled_) return;
    // Only a start whose server answered its health check sets the count back to 0, so a server
    // that dies before it serves reaches the limit instead of restarting for ever.
    ++consecutiveRestartFailures_;
    // With a limit of N, failures 1 to N each schedule a restart and failure N+1 gives up.
    if (consecutiveRestartFailures_ > kMaxRestartAttempts) {
        logError(kLog, "Too many restart failures (" + std::to_string(consecutiveRestartFailures_) + "), giving up");
        autoRestartEnabled_ = false;
        return;
    }
    logWarning(kLog, "Auto-restarting (attempt " + std::to_string(consecutiveRestartFailures_) + "/" +
                         std::to_string(kMaxRestartAttempts) + ")...");
    restartAt_ = Clock::now() + options_.autoRestartDelay;
}

// Holds mu_ except while waiting and during a restart. An adopted server is not watched, as there
// is no child to poll.
void LlamaServerManager::monitor(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
        // The predicate is always false, so the wait ends after 50 ms or on a stop request, not on
        // a plain notification.
        wake_.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
        if (stop.stop_requested()) break;
        if (process_) {
            if (auto status = process_->tryWait()) handleTerminationLocked(*status, processGeneration_);
        }
        if (restartAt_ && Clock::now() >= *restartAt_) {
            // Cleared before the attempt so that it fires once; an exit during start can then set
            // a new time without it being lost.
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
    // False for an adopted server, even a healthy one.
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
bool LlamaServerManager::gaveUp() const {
    std::lock_guard lock(mu_);
    // Stays true until a newly launched server passes its health check and resets the count.
    return consecutiveRestartFailures_ > kMaxRestartAttempts;
}
std::optional<int> LlamaServerManager::serverPid() const {
    std::lock_guard lock(mu_);
    // An adopted server has no pid here, since only a launched child is held.
    if (!process_) return std::nullopt;
    return process_->pid();
}

}  // namespace vq
