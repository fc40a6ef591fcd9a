#pragma once
// The service status the views show: whether the embedding server answers, whether the local
// vector store answers (local storage) and whether the account holds an access token (cloud
// storage), read into the application state now and on a repeating timer. The application's
// start-up and the headless `run` both keep it fresh through ServiceStatusRefresh.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/system/MainLoop.h"
#include "core/system/MainThreadCalls.h"

namespace vq {

class APIClient;
class AppState;
class LlamaServerManager;

// The display name of the model the embedding server says it serves (servedModelDisplayName);
// nothing when no server runs or it does not say. Blocks (worker threads).
std::optional<std::string> servedEmbeddingModel(LlamaServerManager& embeddingServer);

// The health checks the refresh makes. Every member blocks and is called off the main thread.
class ServiceHealth {
public:
    virtual ~ServiceHealth() = default;
    virtual bool embeddingServerHealthy() = 0;
    // The display name of the model the embedding server serves; nothing when it does not say.
    virtual std::optional<std::string> embeddingModel() { return std::nullopt; }
    virtual bool vectorStoreHealthy(const std::string& host) = 0;  // false for a bad host
    virtual bool hasAccessToken() = 0;                             // no request is sent
};

// The checks against the process's embedding server, the settings' vector store and the account
// client (none: no token).
class LiveServiceHealth final : public ServiceHealth {
public:
    LiveServiceHealth(LlamaServerManager& embeddingServer, std::shared_ptr<APIClient> api)
        : embeddingServer_(embeddingServer), api_(std::move(api)) {}
    bool embeddingServerHealthy() override;
    std::optional<std::string> embeddingModel() override;
    bool vectorStoreHealthy(const std::string& host) override;
    bool hasAccessToken() override;

private:
    LlamaServerManager& embeddingServer_;
    std::shared_ptr<APIClient> api_;
};

// Main thread only (construct, call and destroy it there). The checks run through `background`
// (the shared pool when empty) and their results come back on the main loop through a link the
// destructor closes.
class ServiceStatusRefresh {
public:
    using BackgroundRunner = std::function<void(std::function<void()> job)>;

    ServiceStatusRefresh(MainLoop& loop, AppState& state, ServiceHealth& health, BackgroundRunner background = {});
    // Cancels the timer and waits for checks still running (they call `health`).
    ~ServiceStatusRefresh();
    ServiceStatusRefresh(const ServiceStatusRefresh&) = delete;
    ServiceStatusRefresh& operator=(const ServiceStatusRefresh&) = delete;

    // The embedding server's health and the model it serves, then the local store's (local storage
    // mode) or the access token (cloud mode). A call while one is in flight runs again after it (its `done` waits for
    // that run), so a refresh asked for after a change sees the change.
    void refresh(std::function<void()> done = {});
    // Refreshes every `interval` from now on (the first firing after one interval). A firing
    // while a refresh is still waiting for its checks is skipped: slow checks never pile up.
    void startTimer(std::chrono::milliseconds interval);

private:
    void run();

    MainLoop& loop_;
    AppState& state_;
    ServiceHealth& health_;
    BackgroundRunner background_;
    bool refreshing_ = false;
    bool again_ = false;
    std::vector<std::function<void()>> waiters_;
    std::optional<TimerId> timer_;
    // The checks' way back to the loop; closed when this object goes, so results that come back
    // after it are dropped.
    MainThreadCalls calls_;
    std::mutex jobsMutex_;
    std::condition_variable jobsDone_;
    int jobs_ = 0;
};

}  // namespace vq
