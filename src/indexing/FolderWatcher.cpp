/*
 * Turns raw inotify records into absolute paths and hands them to the batch or rescan handler on
 * one reader thread. start() resolves the root, watches the tree and launches run(), which sleeps
 * in poll on two descriptors: one for inotify, one that stop() uses to wake it. handleBuffer()
 * looks up each record's folder by watch number, keeps the watch maps and the known files in step
 * with the tree, and collects paths in pending_. Once deadline_ passes, run() delivers either the
 * batch or a rescan request, never both. While the thread runs, pending_ and deadline_ are touched
 * by it alone, so they need no lock.
 */
#include "indexing/FolderWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Log.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail if the path has meanwhile become a file
// or a symbolic link. IN_EXCL_UNLINK silences files that are already unlinked but still held open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Strictly below: a folder is not under itself. The slash test keeps siblings apart, so /a/bc is
// not under /a/b although it begins with the same characters.
bool isUnder(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

FolderWatcher::FolderWatcher(fs::path root, Options options, BatchHandler onBatch, RescanHandler onRescan)
    : requestedRoot_(std::move(root)),
      options_(std::move(options)),
      onBatch_(std::move(onBatch)),
      onRescan_(std::move(onRescan)) {}

FolderWatcher::~FolderWatcher() { stop(); }

std::size_t FolderWatcher::watchCount() const {
    std::lock_guard lock(mutex_);
    return dirsByWatch_.size();
}

bool FolderWatcher::start(std::string* error) {
    auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        if (inotifyFd_ >= 0) ::close(inotifyFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        inotifyFd_ = wakeFd_ = -1;
        return false;
    };
    if (thread_.joinable()) return fail("already watching");
    std::error_code ec;
    root_ = fs::canonical(requestedRoot_, ec);
    if (ec || !fs::is_directory(root_, ec)) return fail("not a folder: " + requestedRoot_.string());
    rootText_ = root_.string();

    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) return fail(std::string("inotify unavailable: ") + std::strerror(errno));
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) return fail(std::string("eventfd failed: ") + std::strerror(errno));

    // The root gets its watch first and on its own, because without it start() has to fail,
    // whereas running out of watches further down is only logged. addTree() then finds the root
    // already watched and goes on to walk it.
    if (addWatch(rootText_) != AddResult::ok) return fail("cannot watch " + rootText_ + ": " + std::strerror(errno));
    if (!addTree(rootText_, false)) {
        // Nothing can have been missed yet (the tree was just indexed); later changes in the
        // unwatched folders are, and the line says so.
        logWarning("FSWatcher", "Watch limit reached; some folders of " + rootText_ + " are not watched");
    }
    // Reset here so that a watcher can be started again after stop(). The thread comes last, when
    // the descriptors and maps it reads are in place.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void FolderWatcher::stop() {
    if (thread_.joinable()) {
        // The flag is set before the wake-up write, so the reader finds it set when poll returns.
        // Without the write, an idle reader would sleep on with no timeout and join would never
        // return.
        stopping_ = true;
        uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    inotifyFd_ = wakeFd_ = -1;
    std::lock_guard lock(mutex_);
    dirsByWatch_.clear();
    watchesByDir_.clear();
    knownFiles_.clear();
    pending_.clear();
    rescanPending_ = false;
}

// With root /p, /p/src/a.go becomes src/a.go and /p itself becomes the empty string, which
// excluded() relies on to never exclude the root. A path outside the root comes back unchanged.
std::string FolderWatcher::relative(const std::string& absolutePath) const {
    if (absolutePath == rootText_) return {};
    if (isUnder(absolutePath, rootText_)) return absolutePath.substr(rootText_.size() + 1);
    return absolutePath;
}

bool FolderWatcher::excluded(const std::string& absolutePath, bool isDirectory) const {
    if (!options_.isExcluded) return false;
    const std::string rel = relative(absolutePath);
    if (rel.empty()) return false;
    return options_.isExcluded(rel, isDirectory);
}

FolderWatcher::AddResult FolderWatcher::addWatch(const std::string& dir) {
    {
        // The lock covers the maps only and is released during the system call. A folder that is
        // already watched counts as ok, which lets addTree() be run again over a known tree.
        std::lock_guard lock(mutex_);
        if (watchesByDir_.count(dir)) return AddResult::ok;
        if (options_.maxWatches && dirsByWatch_.size() >= options_.maxWatches) return AddResult::limit;
    }
    const int wd = ::inotify_add_watch(inotifyFd_, dir.c_str(), kWatchMask);
    // ENOSPC is how the kernel reports that the user's watch limit is used up; other errors
    // concern this one folder.
    if (wd < 0) return errno == ENOSPC ? AddResult::limit : AddResult::failed;
    std::lock_guard lock(mutex_);
    // The same folder reached under an old path (moved before we caught up) gets the same wd.
    if (auto it = dirsByWatch_.find(wd); it != dirsByWatch_.end()) watchesByDir_.erase(it->second);
    dirsByWatch_[wd] = dir;
    watchesByDir_[dir] = wd;
    return AddResult::ok;
}

// Each folder is watched before its contents are listed, so a file created in between is seen by
// the listing, by an event, or by both; pending_ drops the duplicate.
bool FolderWatcher::addTree(const std::string& dir, bool reportFiles) {
    switch (addWatch(dir)) {
        case AddResult::ok:
            break;
        case AddResult::limit:
            return false;
        case AddResult::failed:
            return true;  // vanished or unreadable: nothing to watch
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) return true;
    bool withinLimit = true;
    for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code sec;
        // The link itself is examined, not its target, so a symbolic link to a folder is recorded
        // like a file and not entered.
        const auto status = entry.symlink_status(sec);
        if (sec) continue;
        const std::string path = entry.path().string();
        if (fs::is_directory(status)) {
            if (excluded(path, true)) {
                it.disable_recursion_pending();
                continue;
            }
            if (withinLimit) {
                const auto r = addWatch(path);
                if (r == AddResult::limit) withinLimit = false;
            }
            // A folder without a watch is not entered. After the limit is reached the walk still
            // finishes the folders it is already in, recording their files, but goes no deeper.
            if (!withinLimit || !watchesByDir_.count(path)) it.disable_recursion_pending();
        } else {
            if (excluded(path, false)) continue;
            {
                std::lock_guard lock(mutex_);
                knownFiles_.insert(path);
            }
            if (reportFiles) pending_.add(path);
        }
    }
    return withinLimit;
}

// Needed when a folder is moved away, since inotify watches follow the folder and would keep
// reporting under the old path. The whole map is scanned because a sibling such as /a/b-x sorts
// between /a/b and /a/b/c.
void FolderWatcher::removeTree(const std::string& dir) {
    std::lock_guard lock(mutex_);
    for (auto it = watchesByDir_.begin(); it != watchesByDir_.end();) {
        if (it->first == dir || isUnder(it->first, dir)) {
            ::inotify_rm_watch(inotifyFd_, it->second);
            dirsByWatch_.erase(it->second);
            it = watchesByDir_.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatcher::forgetFilesUnder(const std::string& dir, bool report) {
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex_);
        // In the sorted set all files below dir stand together. Starting at the trailing slash
        // skips siblings like /a/b-x, which sort before /a/b/, so the loop can end at the first
        // path that is not under dir.
        for (auto it = knownFiles_.lower_bound(dir + "/"); it != knownFiles_.end() && isUnder(*it, dir);) {
            gone.push_back(*it);
            it = knownFiles_.erase(it);
        }
    }
    if (report)
        for (const auto& p : gone) pending_.add(p);
}

void FolderWatcher::requestRescan(const std::string& reason) {
    if (rescanPending_) return;
    rescanPending_ = true;
    logWarning("FSWatcher", reason + "; rescanning " + rootText_);
    // If paths are already waiting, the deadline of their batch stands and the rescan takes its
    // place.
    if (pending_.empty()) deadline_ = std::chrono::steady_clock::now() + options_.latency;
}

void FolderWatcher::handleBuffer(const char* data, std::size_t length) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= length) {
        const auto* ev = reinterpret_cast<const inotify_event*>(data + offset);
        // Records vary in length: a fixed header followed by len bytes of padded name.
        offset += sizeof(inotify_event) + ev->len;
        const bool wasEmpty = pending_.empty() && !rescanPending_;

        // Tested before the watch lookup, because an overflow record belongs to no watch and would
        // be skipped there.
        if (ev->mask & IN_Q_OVERFLOW) {
            requestRescan("Event queue overflowed");
            // Folders created during the lost events are not watched yet.
            if (!addTree(rootText_, false))
                logWarning("FSWatcher", "Watch limit reached while rescanning " + rootText_);
            continue;
        }
        std::string dir;
        {
            std::lock_guard lock(mutex_);
            auto it = dirsByWatch_.find(ev->wd);
            // Records still queued for a watch that removeTree() dropped end here, including the
            // IN_IGNORED that its removal causes.
            if (it == dirsByWatch_.end()) continue;
            dir = it->second;
            if (ev->mask & IN_IGNORED) {
                watchesByDir_.erase(dir);
                dirsByWatch_.erase(it);
                continue;
            }
        }
        if (ev->len == 0 || ev->name[0] == '\0') continue;  // events about the folder itself
        const std::string path = dir + "/" + ev->name;

        if (ev->mask & IN_ISDIR) {
            if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (excluded(path, true)) continue;
                if (!addTree(path, true)) requestRescan("Watch limit reached at " + path);
            } else if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
                // Moving a folder away yields one event for the folder and none for its contents,
                // so the files known below it are reported as gone from here.
                forgetFilesUnder(path, true);
                removeTree(path);
            }
        } else {
            if (excluded(path, false)) continue;
            {
                std::lock_guard lock(mutex_);
                if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                    knownFiles_.erase(path);
                else
                    knownFiles_.insert(path);
            }
            pending_.add(path);
        }
        // Only the first change of a batch sets the deadline; later ones do not push it back. With
        // a latency of 2000 ms, changes at 0 and 1500 ms are both delivered at about 2000 ms, so
        // steady activity cannot hold a batch up forever.
        if (wasEmpty && (!pending_.empty() || rescanPending_))
            deadline_ = std::chrono::steady_clock::now() + options_.latency;
    }
}

void FolderWatcher::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stopping_) {
        int timeout = -1;
        if (!pending_.empty() || rescanPending_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            // The cast drops fractions, so 1999.6 ms left becomes 1999; adding 1 keeps poll from
            // waking just short of the deadline and looping. With nothing pending the timeout
            // stays -1 and poll waits for an event.
            timeout = left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
        }
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (stopping_) break;
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            // Drains the queue; the descriptor is non-blocking, so read fails once it is empty and
            // ends the loop.
            for (;;) {
                const ssize_t got = ::read(inotifyFd_, buffer, sizeof buffer);
                if (got <= 0) break;
                handleBuffer(buffer, static_cast<std::size_t>(got));
            }
        }
        if ((!pending_.empty() || rescanPending_) && std::chrono::steady_clock::now() >= deadline_) {
            if (rescanPending_) {
                // The rescan covers the whole project, so the collected paths are dropped as
                // redundant.
                pending_.clear();
                rescanPending_ = false;
                if (onRescan_) onRescan_();
            } else {
                std::vector<std::string> batch = std::move(pending_.order);
                // Also empties the set of seen paths; otherwise a path delivered once would never
                // enter a later batch.
                pending_.clear();
                if (onBatch_) onBatch_(std::move(batch));
            }
        }
    }
}

}  // namespace vq
