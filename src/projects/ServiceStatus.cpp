/*
 * Runs the health checks off the main thread and publishes their results into the application
 * state on the main loop. A refresh queues its callback and starts a run; the run copies the
 * settings it needs, hands the checks to the background runner and posts the outcome back, where
 * it either goes round again or releases the callbacks. The flags, callbacks and timer belong to
 * the main thread, while the job count is shared with the workers under a mutex so that
 * destruction can wait for them.
 */
#include "projects/ServiceStatus.h"

#include <exception>

#include "base/ThreadPool.h"
#include "cloud/APIClient.h"
#include "core/model/EmbeddingModel.h"
#include "core/state/AppState.h"
#include "core/system/ThreadChecks.h"
#include "embedding/LlamaServerManager.h"
#include "vectorstore/VectorStore.h"

namespace vq {

bool LiveServiceHealth::vectorStoreHealthy(const std::string& host) { return vectorStoreAnswers(host); }

bool LiveServiceHealth::embeddingServerHealthy() {
    try {
        return embeddingServer_.checkHealth();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> servedEmbeddingModel(LlamaServerManager& embeddingServer) {
    try {
        const auto served = embeddingServer.servedModel();
        return served ? std::optional(servedModelDisplayName(*served)) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> LiveServiceHealth::embeddingModel() { return servedEmbeddingModel(embeddingServer_); }

bool LiveServiceHealth::hasAccessToken() { return api_ && api_->hasAccessToken(); }

ServiceStatusRefresh::ServiceStatusRefresh(MainLoop& loop, AppState& state, ServiceHealth& health,
                                           BackgroundRunner background)
    : loop_(loop),
      state_(state),
      health_(health),
      background_(std::move(background)),
      calls_(std::make_shared<MainLoopLink>(loop)) {
    if (!background_) background_ = [](std::function<void()> job) { ThreadPool::shared().submit(std::move(job)); };
}

ServiceStatusRefresh::~ServiceStatusRefresh() {
    // Closed before the wait, so a job that ends meanwhile cannot have its result run on an object
    // being destroyed.
    calls_.close();
    if (timer_) loop_.cancelTimer(*timer_);
    std::unique_lock lock(jobsMutex_);
    // The background runner must run each job it accepts: a dropped one would keep the count above
    // zero and this wait would not end.
    jobsDone_.wait(lock, [this] { return jobs_ == 0; });
}

void ServiceStatusRefresh::refresh(std::function<void()> done) {
    assertMainThread(loop_);
    if (done) waiters_.push_back(std::move(done));
    if (refreshing_) {
        // A flag rather than a count: three calls during one run lead to a single further run that
        // serves all three.
        again_ = true;
        return;
    }
    refreshing_ = true;
    run();
}

void ServiceStatusRefresh::startTimer(std::chrono::milliseconds interval) {
    assertMainThread(loop_);
    if (timer_) loop_.cancelTimer(*timer_);
    // Cancelled by the destructor, on the main thread: it never fires after this object is gone.
    timer_ = loop_.startTimer(interval, [this] {
        if (!refreshing_) refresh();
    });
}

void ServiceStatusRefresh::run() {
    struct Health {
        bool embedding = false;
        std::string model;  // unknown while the server is down or does not say
        std::optional<bool> vectorStore, cloud;
    };
    // Read here on the main thread and copied into the job, so the worker does not touch the
    // application state.
    const bool local = state_.settings().storageMode == StorageMode::local;
    const std::string host = state_.settings().qdrantHost;
    {
        // Counted before the hand-over, so the destructor also waits for a job still queued. The
        // lock is released first because a runner may run the job inline, and the job takes the
        // same mutex.
        std::lock_guard lock(jobsMutex_);
        ++jobs_;
    }
    background_([this, local, host] {
        // A check that fails counts as a service that is not running.
        auto h = std::make_shared<Health>();
        try {
            h->embedding = health_.embeddingServerHealthy();
            if (h->embedding) h->model = health_.embeddingModel().value_or("");
        } catch (const std::exception&) {
        }
        try {
            if (local)
                h->vectorStore = health_.vectorStoreHealthy(host);
            else
                h->cloud = health_.hasAccessToken();
        } catch (const std::exception&) {
            (local ? h->vectorStore : h->cloud) = false;
        }
        // Runs only while this object lives (its destructor closes the calls).
        calls_.post([this, h] {
            state_.updateServiceStatus(h->embedding, h->vectorStore, h->cloud, h->model);
            // The first result is already published, but refreshing_ stays set and the callbacks
            // stay queued until the further run ends.
            if (again_) {
                again_ = false;
                return run();
            }
            refreshing_ = false;
            // Moved out after refreshing_ is cleared, so a callback may call refresh again without
            // changing the vector being walked.
            auto waiters = std::move(waiters_);
            waiters_.clear();
            for (auto& w : waiters) w();
        });
        std::lock_guard lock(jobsMutex_);
        // Notified under the mutex, so the destructor cannot wake and destroy the condition
        // variable during the call. This is the job's last use of the object.
        if (--jobs_ == 0) jobsDone_.notify_all();
    });
}

}  // namespace vq
