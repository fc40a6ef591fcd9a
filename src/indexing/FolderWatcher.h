#pragma once
// Watches a project folder tree with inotify and delivers changed paths in coalesced batches.
//
// One watch per folder; folders that appear later are watched as they appear, and the files
// already inside them are reported. A rename shows up as the old path (gone) plus the new path
// (present): receivers tell the two apart by checking whether the path exists, which is also how
// they treat every other event. When the kernel's event queue overflows, or the watch limit is
// reached while a new folder appears, events may have been lost; the watcher then asks for a
// rescan of the whole project instead of delivering a partial batch.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vq {

class FolderWatcher {
public:
    // Absolute paths (below the resolved root) of entries that changed, appeared or disappeared.
    using BatchHandler = std::function<void(std::vector<std::string> paths)>;
    using RescanHandler = std::function<void()>;
    // Path relative to the root, and whether the entry is a folder. Excluded folders are not
    // watched at all; excluded files are left out of batches.
    using ExclusionRule = std::function<bool(const std::string& relativePath, bool isDirectory)>;

    struct Options {
        // Events are collected for this long after the first one of a batch.
        std::chrono::milliseconds latency{2000};
        ExclusionRule isExcluded;
        // Our own cap on watches for this tree (0: only the kernel's limit). Keeps one huge tree
        // from taking the whole per-user watch budget that every other watcher shares.
        std::size_t maxWatches = 0;
    };

    // The root is resolved (symbolic links followed) when watching starts; batches carry paths
    // below the resolved root.
    FolderWatcher(std::filesystem::path root, Options options, BatchHandler onBatch, RescanHandler onRescan);
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Sets up the watches and starts the reader thread. False (and a message in error) when the
    // folder is missing or inotify cannot be used at all.
    bool start(std::string* error = nullptr);
    // Stops the reader thread and drops every watch; a batch being collected is discarded.
    // Safe to call more than once. Must not be called from inside a handler.
    void stop();

    const std::filesystem::path& resolvedRoot() const { return root_; }
    std::size_t watchCount() const;

private:
    struct Pending {
        std::vector<std::string> order;
        std::set<std::string> seen;
        void add(const std::string& p) {
            if (seen.insert(p).second) order.push_back(p);
        }
        bool empty() const { return order.empty(); }
        void clear() {
            order.clear();
            seen.clear();
        }
    };

    enum class AddResult { ok, limit, failed };

    void run();
    void handleBuffer(const char* data, std::size_t length);
    AddResult addWatch(const std::string& dir);
    // Watches dir and every folder below it; reports the files found when reportFiles is set.
    // Returns false when the watch limit was reached on the way.
    bool addTree(const std::string& dir, bool reportFiles);
    void removeTree(const std::string& dir);
    void forgetFilesUnder(const std::string& dir, bool report);
    bool excluded(const std::string& absolutePath, bool isDirectory) const;
    std::string relative(const std::string& absolutePath) const;
    void requestRescan(const std::string& reason);

    std::filesystem::path requestedRoot_;
    std::filesystem::path root_;
    std::string rootText_;
    Options options_;
    BatchHandler onBatch_;
    RescanHandler onRescan_;

    int inotifyFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;  // guards the maps below against watchCount() from other threads
    std::unordered_map<int, std::string> dirsByWatch_;
    std::map<std::string, int> watchesByDir_;
    std::set<std::string> knownFiles_;

    Pending pending_;
    std::chrono::steady_clock::time_point deadline_{};
    bool rescanPending_ = false;
};

}  // namespace vq
