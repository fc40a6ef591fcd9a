#pragma once
// Follows the branch each project has checked out and builds a branch's index in the background:
// a timer per project reads its .git/HEAD and reports a move, and a background index builds a
// branch's own services beside the served ones (same embedding client; no server, search or
// language servers) and indexes the whole folder into the branch's collection. What a move or a
// finished background index means (a switch, a rebuild) is the project manager's business.
//
// Threads. Main thread only: construct, call and destroy it there; every callback runs there.
// A background index is a task of the pool; it reaches the main loop only through the link it was
// given, so once the owner closes the link nothing of it arrives. Cancelling one asks it to stop
// (std::stop_token) and drops what it would report.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/system/MainLoop.h"
#include "core/text/Uuid.h"
#include "indexing/SemanticProjectIndexer.h"
#include "projects/ProjectServices.h"

namespace vq {

class LlamaServerManager;
class ThreadPool;

class BranchTracker {
public:
    struct Options {
        MainLoop* loop = nullptr;
        std::shared_ptr<MainLoopLink> link;
        ThreadPool* pool = nullptr;
        LlamaServerManager* embeddingServer = nullptr;
        std::chrono::milliseconds headPollInterval{1000};
    };
    // HEAD moved. Return true when the move is taken up; then call `settled` once it has been
    // handled, and HEAD is looked at again from there. False leaves it for the next look.
    using HeadMoved = std::function<bool(std::function<void()> settled)>;
    // What a background index reports; `ended` is not called when the index was cancelled.
    struct BackgroundListener {
        std::function<void(const IndexingUpdate& update)> progress;
        std::function<void(const std::optional<std::string>& failure)> ended;
    };

    explicit BranchTracker(Options options);
    // Stops every watcher and asks every background index to stop.
    ~BranchTracker();
    BranchTracker(const BranchTracker&) = delete;
    BranchTracker& operator=(const BranchTracker&) = delete;

    // Starts (or restarts) watching `gitDirectory`/HEAD of a project.
    void watchHead(const Uuid& id, const std::filesystem::path& gitDirectory, HeadMoved moved);
    void stopWatching(const Uuid& id);
    bool isWatching(const Uuid& id) const { return watches_.count(id) != 0; }

    // Builds `request`'s services (indexer only) and indexes the project's folder; one per project
    // (a new one cancels the old).
    void indexInBackground(const Uuid& id, ProjectServicesRequest request, BackgroundListener listener);
    void cancelBackgroundIndex(const Uuid& id);
    bool hasBackgroundIndex(const Uuid& id) const { return backgrounds_.count(id) != 0; }

    // Every watcher and background index of every project.
    void stopAll();

private:
    struct Watch;
    struct Background;

    Options options_;
    std::map<Uuid, std::shared_ptr<Watch>> watches_;
    std::map<Uuid, std::shared_ptr<Background>> backgrounds_;
};

}  // namespace vq
