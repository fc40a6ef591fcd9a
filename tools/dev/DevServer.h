#pragma once
// The HTTP server of one registered project as the project manager builds it, for the verbs that
// serve a project (serve) or answer one tool call through its routes (tool): over the project's
// services, with the store registry behind the search across projects, a request log, usage
// metrics and a re-index that stores its counts in the settings. It listens only once started.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/model/Project.h"
#include "core/state/MCPRequestLogger.h"
#include "core/state/MetricsStore.h"
#include "projects/ProjectServices.h"
#include "search/AllProjectsSearch.h"
#include "server/MCPServerManager.h"

namespace vq {
class MainLoop;
}

namespace vqdev {

// The re-index runs an agent started through trigger_reindex. The route answers at once and the
// run goes on in the background; a verb that asked for runs waits until that many have ended
// before it takes the project's services down, so a run is never cut off by the verb's exit.
class ReindexRuns {
public:
    void finished() {
        std::lock_guard lock(mutex_);
        ++finished_;
        changed_.notify_all();
    }
    void waitUntilFinished(int runs) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ >= runs; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int finished_ = 0;
};

struct DevProjectServer {
    std::shared_ptr<ReindexRuns> reindexRuns = std::make_shared<ReindexRuns>();
    vq::MCPRequestLogger requestLog;
    vq::MetricsStore metrics;
    std::shared_ptr<vq::ProjectStoreRegistry> stores = std::make_shared<vq::ProjectStoreRegistry>();
    // Last: it goes first, while the log and metrics it points at still exist.
    std::shared_ptr<vq::MCPServerManager> server;
};

// The server on `port` (0: a free one when started). Main thread of `loop`.
std::unique_ptr<DevProjectServer> makeProjectServer(vq::MainLoop& loop, const vq::Project& project,
                                                    const std::filesystem::path& dir,
                                                    const vq::ProjectServices& services, int port);

}  // namespace vqdev
