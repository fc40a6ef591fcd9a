/*
 * Polls each project's HEAD from a main-loop timer and runs branch indexing as pool tasks that can
 * be cancelled. Both maps belong to the main thread. A timer callback holds only a weak reference
 * to its watch, and a pool task holds copies of what it needs instead of the tracker, so neither
 * depends on the tracker being alive. Task results come back as posts through the link.
 */
#include "projects/BranchTracker.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stop_token>

#include "base/ThreadPool.h"
#include "core/system/ThreadChecks.h"
#include "embedding/LlamaServerManager.h"
#include "vectorstore/VectorStore.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readTrimmed(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // An empty file sets the fail bit on the string stream, not on the input, so it yields an
    // empty text rather than none.
    if (in.bad()) return std::nullopt;
    std::string s = ss.str();
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

}  // namespace

struct BranchTracker::Watch {
    TimerId timer = 0;
    fs::path headFile;
    std::optional<std::string> lastSeen;
    // True from the report of a move until it is settled or declined; polls in between do nothing.
    bool busy = false;
    bool cancelled = false;
};

struct BranchTracker::Background {
    std::stop_source stop;
};

BranchTracker::BranchTracker(Options options) : options_(std::move(options)) { assertMainThread(*options_.loop); }

BranchTracker::~BranchTracker() { stopAll(); }

void BranchTracker::stopAll() {
    for (auto& [id, watch] : watches_) {
        watch->cancelled = true;
        options_.loop->cancelTimer(watch->timer);
    }
    watches_.clear();
    // Only asks: the tasks are not waited for and may still be running when this returns.
    for (auto& [id, background] : backgrounds_) background->stop.request_stop();
    backgrounds_.clear();
}

void BranchTracker::watchHead(const Uuid& id, const fs::path& gitDirectory, HeadMoved moved) {
    assertMainThread(*options_.loop);
    stopWatching(id);
    auto watch = std::make_shared<Watch>();
    watch->headFile = gitDirectory / "HEAD";
    // The HEAD found now is the baseline, so starting a watch reports nothing by itself.
    watch->lastSeen = readTrimmed(watch->headFile);
    std::weak_ptr<Watch> weakWatch = watch;
    watch->timer = options_.loop->startTimer(options_.headPollInterval, [weakWatch, moved = std::move(moved)] {
        auto w = weakWatch.lock();
        if (!w || w->cancelled || w->busy) return;
        const auto text = readTrimmed(w->headFile);
        if (!text) return;
        // HEAD could not be read when the watch began; the first readable text becomes the
        // baseline, not a move.
        if (!w->lastSeen) {
            w->lastSeen = text;
            return;
        }
        if (*text == *w->lastSeen) return;
        // Set before the call because the receiver may settle at once, inside it; set afterwards,
        // it would undo that and stop the polling for good.
        w->busy = true;
        const bool taken = moved([weakWatch, text] {
            if (auto again = weakWatch.lock()) {
                // Records the reported text, not what HEAD holds now. If HEAD goes from A to B and
                // then to C while B is being handled, the next poll compares C with B and reports
                // it.
                again->lastSeen = text;
                again->busy = false;
            }
        });
        // lastSeen stays as it was, so the next poll reports the same move again.
        if (!taken) w->busy = false;
    });
    watches_[id] = watch;
}

void BranchTracker::stopWatching(const Uuid& id) {
    assertMainThread(*options_.loop);
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second->cancelled = true;
    options_.loop->cancelTimer(it->second->timer);
    watches_.erase(it);
}

void BranchTracker::cancelBackgroundIndex(const Uuid& id) {
    assertMainThread(*options_.loop);
    auto it = backgrounds_.find(id);
    if (it == backgrounds_.end()) return;
    it->second->stop.request_stop();
    backgrounds_.erase(it);
}

void BranchTracker::indexInBackground(const Uuid& id, ProjectServicesRequest request, BackgroundListener listener) {
    assertMainThread(*options_.loop);
    cancelBackgroundIndex(id);
    auto task = std::make_shared<Background>();
    // The task does not remove this entry when it ends: hasBackgroundIndex stays true until the
    // index is cancelled, replaced or stopped with the rest.
    backgrounds_[id] = task;

    const std::shared_ptr<MainLoopLink> link = options_.link;
    // The task uses this pointer after the tracker may be gone, so the server must outlive the
    // pool's tasks.
    LlamaServerManager* embeddingServer = options_.embeddingServer;
    const std::stop_token stop = task->stop.get_token();
    auto onMain = std::make_shared<const BackgroundListener>(std::move(listener));
    options_.pool->submit([request = std::move(request), embeddingServer, stop, link, onMain] {
        std::optional<std::string> failure;
        try {
            const ProjectServices services = buildProjectServices(request, *embeddingServer);
            try {
                services.vectorStore->ensureCollection(request.project.embeddingDimension);
            } catch (const std::exception&) {
                // The run below reports an unreachable store.
            }
            // If the stop was requested while the services were being built, the callback below
            // runs at once on construction, so that request is not lost. Declared after services,
            // it is also destroyed before the indexer it refers to.
            const auto& indexer = services.indexer;
            // Cancelling the background index stops its run at the run's next check.
            const std::stop_callback closeOnStop(stop, [&indexer] { indexer->requestClose(); });
            indexer->indexProject(request.project.path, [link, onMain](const IndexingUpdate& update) {
                link->post([onMain, update] {
                    if (onMain->progress) onMain->progress(update);
                });
            });
            indexer->stopWatching();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (stop.stop_requested()) return;
        // Checked again on the main thread, because a cancel can arrive between the post and its
        // turn in the loop.
        link->post([onMain, failure, stop] {
            if (stop.stop_requested()) return;
            if (onMain->ended) onMain->ended(failure);
        });
    });
}

}  // namespace vq
