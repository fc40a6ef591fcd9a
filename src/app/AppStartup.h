#pragma once
// The launch of the application after its objects exist: a short pause, the model download asked
// for, the account restored (token hook, session, personal indexes, account key), the gate opened,
// then the services initialised once (embedding server, embedding client, metadata store, project
// manager, team data, service status, restored projects, the 30-second status timer) and, on a
// first launch, the throughput benchmark.
//
// Main thread only (the MainLoop's thread); blocking calls of the backend run through the
// background runner and their results come back to the main thread through MainThreadCalls (no
// polling waits), which the destructor closes.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ProjectManagerHolder.h"
#include "cloud/AccountData.h"
#include "core/crypto/EncryptionService.h"
#include "core/model/SettingsEnums.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "core/system/MainThreadCalls.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/ModelDownloadManager.h"
#include "projects/ServiceStatus.h"

namespace vq::app {

struct EmbeddingClientShape {
    int batchSize;
    int concurrentBatches;
    friend bool operator==(const EmbeddingClientShape&, const EmbeddingClientShape&) = default;
};
// The application-level embedding client's size for a performance level.
EmbeddingClientShape embeddingClientShape(PerformanceLevel level);

// The embedding server's configuration, the same wherever the application starts it.
LlamaServerConfig embeddingServerConfig(const std::filesystem::path& modelPath, int port);

// What start-up calls outside itself. Members marked "worker" block and are called off the main
// thread; the others are called on the main thread. The health checks of the service status
// (ServiceHealth) are workers too.
class StartupBackend : public ServiceHealth {
public:
    virtual ~StartupBackend() = default;

    virtual DownloadState embeddingModelState() = 0;
    virtual void downloadEmbeddingModel() = 0;
    virtual void downloadRerankerModel() = 0;
    virtual LlamaServerConfig embeddingServerConfig() = 0;
    // Saves every new pair of tokens to the keyring.
    virtual void installTokenHook() = 0;
    // The embedding client of that shape, the metadata store (sealed when `encryption` is given),
    // the team service and the project manager over them.
    virtual std::shared_ptr<ProjectManagerHandle> createProjectManager(
        std::shared_ptr<const EncryptionService> encryption, EmbeddingClientShape shape) = 0;

    virtual void restartEmbeddingServer(const LlamaServerConfig& config) = 0;  // worker; throws
    // Texts per second turned into a level; nothing when the measurement failed.
    virtual std::optional<PerformanceLevel> measureThroughput() = 0;            // worker
    virtual void restoreSession() = 0;                                          // worker
    virtual bool isAuthenticated() = 0;                                         // any thread
    virtual std::vector<PersonalIndex> fetchPersonalIndexes() = 0;              // worker
    virtual std::shared_ptr<const EncryptionService> fetchEncryptionKey() = 0;  // worker
    // The teams and their projects, published through the sink in order; the sink's calls block
    // until the main thread has taken them.
    virtual void loadTeamData(const std::vector<TeamProjectSyncState>& states, const TeamDataSink& sink) = 0;  // worker
};

// Runs a blocking job off the main thread.
using BackgroundRunner = std::function<void(std::function<void()> job)>;
// The shared thread pool.
BackgroundRunner threadPoolRunner();

struct StartupTiming {
    std::chrono::milliseconds startDelay{300};
    std::chrono::milliseconds modelPoll{3000};
    std::chrono::milliseconds statusRefresh{30000};
};
struct StartupHooks {
    std::function<void()> ready;                             // the gate may open
    std::function<void(bool menuBarOnly)> activationPolicy;  // right after ready
    std::function<void()> servicesInitialized;
};

class AppStartup {
public:
    using Timing = StartupTiming;
    using Hooks = StartupHooks;

    AppStartup(MainLoop& loop, AppState& state, StartupBackend& backend, ProjectManagerHolder& projects,
               BackgroundRunner background, Timing timing = {}, Hooks hooks = {});
    ~AppStartup();
    AppStartup(const AppStartup&) = delete;
    AppStartup& operator=(const AppStartup&) = delete;

    // Runs the whole launch once; `done` when the last step (the benchmark, if any) has ended.
    void startup(std::function<void()> done = {});
    // Once per launch; a second call logs that it skips and changes nothing.
    void initializeServices(std::function<void()> done = {});
    // Health of the embedding server and of the store the storage mode uses (ServiceStatusRefresh).
    // A call while one is in flight runs again after it (its `done` waits for that run); a timer
    // firing is skipped instead.
    void refreshServiceStatus(std::function<void()> done = {}) { status_.refresh(std::move(done)); }

    bool isReady() const { return ready_; }
    std::shared_ptr<const EncryptionService> encryption() const { return encryption_; }

private:
    template <class R>
    void offMain(std::function<R()> work, std::function<void(R)> then);
    void offMain(std::function<void()> work, std::function<void()> then);

    void restoreAccount(std::function<void()> done);
    void continueInitialisation(std::function<void()> done);
    void loadTeamData(std::function<void()> done);
    void startEmbeddingServer(std::function<void(bool started)> done, bool afterDownload);
    void pollModel();
    void runBenchmarkIfWanted(std::function<void()> done);

    MainLoop& loop_;
    AppState& state_;
    StartupBackend& backend_;
    ProjectManagerHolder& projects_;
    BackgroundRunner background_;
    Timing timing_;
    Hooks hooks_;

    bool ready_ = false;
    bool initStarted_ = false;
    std::shared_ptr<const EncryptionService> encryption_;
    bool serverUp_ = false;
    bool benchmarkWanted_ = false;
    std::optional<DownloadState::Case> lastModelState_;
    ServiceStatusRefresh status_;
    std::optional<TimerId> pollTimer_;
    // The background jobs' way back to the loop; closed when this object goes, so results that
    // come back after it are dropped and a job waiting for the main thread stops waiting.
    MainThreadCalls calls_;
    // Background jobs still running; the destructor waits for them, as they call the backend
    // through this object.
    std::mutex jobsMutex_;
    std::condition_variable jobsDone_;
    int jobs_ = 0;
};

}  // namespace vq::app
