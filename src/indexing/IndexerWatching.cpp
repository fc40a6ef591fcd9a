#include "indexing/SemanticProjectIndexer.h"

#include "base/Log.h"
#include "core/system/PathContainment.h"
#include "indexing/FolderWatcher.h"
#include "indexing/IndexerSupport.h"

// The folder watcher of SemanticProjectIndexer and the batches of changes it hands over.

namespace vq {

namespace fs = std::filesystem;
using namespace indexer;

// ---------------------------------------------------------------------------------------------
// Folder watcher

std::vector<std::string> SemanticProjectIndexer::excludePatterns() const {
    std::lock_guard lock(stateMutex_);
    return excludePatterns_;
}

void SemanticProjectIndexer::setExcludePatterns(std::vector<std::string> patterns) {
    {
        std::lock_guard lock(stateMutex_);
        excludePatterns_ = std::move(patterns);
    }
    // The running watcher filters with the patterns it was started with.
    std::optional<fs::path> watched;
    {
        std::lock_guard lock(watchMutex_);
        if (watcher_ && watchContext_) watched = watchContext_->projectFolder;
    }
    if (watched) startWatchingLocked(*watched);
}

void SemanticProjectIndexer::startWatching(const fs::path& projectFolder) { startWatchingLocked(projectFolder); }
void SemanticProjectIndexer::stopWatching() { stopWatchingLocked(); }

void SemanticProjectIndexer::startWatchingLocked(const fs::path& projectFolder) {
    stopWatchingLocked();
    if (closing_) return;  // a closed indexer watches nothing, whatever ends after the close
    std::error_code ec;
    fs::path resolved = fs::canonical(projectFolder, ec);
    if (ec) resolved = projectFolder;
    auto context = std::make_shared<WatchContext>(WatchContext{resolved, excludePatterns()});
    auto globs = std::make_shared<ExcludeGlobs>(context->excludePatterns);

    FolderWatcher::Options o;
    o.latency = options_.watchLatency;
    o.isExcluded = [globs](const std::string& rel, bool) { return isExcludedEntry(rel, *globs); };
    // The watcher and the worker both end in the destructor before any member goes, so they may
    // refer to the indexer without owning it (and the last owner never lets go on either thread).
    auto watcher = std::make_unique<FolderWatcher>(
        resolved, o,
        [this, context](std::vector<std::string> paths) {
            enqueue([this, context, paths = std::move(paths)] { handleBatch(*context, paths); });
        },
        [this, context] { enqueue([this, context] { handleRescan(*context); }); });
    std::lock_guard lock(watchMutex_);
    if (closing_) return;  // closed meanwhile: its stop has run or runs after this lock
    watchContext_ = context;
    if (!watcher->start()) return;  // left unwatched; the context stays until the next stop
    watcher_ = std::move(watcher);
    logInfo("FSWatcher", "Started watching " + folderText(projectFolder));
}

void SemanticProjectIndexer::stopWatchingLocked() {
    std::unique_ptr<FolderWatcher> old;
    {
        std::lock_guard lock(watchMutex_);
        old = std::move(watcher_);
        watchContext_.reset();
    }
    if (old) {
        old->stop();
        logInfo("FSWatcher", "Stopped watching");
    }
}

void SemanticProjectIndexer::enqueue(std::function<void()> task) {
    batches_->post([this, task = std::move(task)] {
        if (!closing_) task();
    });
}

void SemanticProjectIndexer::handleBatch(const WatchContext& context, const std::vector<std::string>& paths) {
    const std::string root = folderText(context.projectFolder);
    std::vector<fs::path> existing;
    std::vector<std::string> deleted;
    for (const auto& p : paths) {
        std::error_code ec;
        const auto status = fs::symlink_status(p, ec);
        // As the scan does: regular files only; a file replaced by a link, a FIFO (whose open
        // would block) or a device is gone as far as the index is concerned.
        if (fs::is_regular_file(status) || fs::is_directory(status)) {
            if (resolveWithin(context.projectFolder, p)) existing.emplace_back(p);
        } else if (p.size() > root.size() + 1 && p.compare(0, root.size() + 1, root + "/") == 0) {
            deleted.push_back(p.substr(root.size() + 1));
        }
    }
    if (!deleted.empty()) {
        logInfo("FSWatcher", "Detected " + std::to_string(deleted.size()) + " deleted files, cleaning index...");
        for (const auto& rel : deleted) removeDeletedFiles(rel);
        std::vector<std::string> deletedDocuments;
        for (const auto& rel : deleted)
            if (LanguageRegistry::documentFileExtensions().count(lowerExtension(rel))) deletedDocuments.push_back(rel);
        DeletedDocumentsHandler onDeleted;
        {
            std::lock_guard lock(stateMutex_);
            onDeleted = onDocumentFilesDeleted_;
        }
        if (onDeleted && !deletedDocuments.empty()) onDeleted(deletedDocuments);
    }

    const auto indexable = registry_.filterIndexableFiles(existing, root, context.excludePatterns);
    if (!indexable.empty()) {
        const std::string m = std::to_string(indexable.size());
        logInfo("FSWatcher", "Detected " + m + " changed files, re-indexing...");
        try {
            reindexFiles(indexable, context.projectFolder);
            logInfo("FSWatcher", "Re-indexed " + m + " files");
        } catch (const std::exception& e) {
            logWarning("FSWatcher", std::string("Re-index failed: ") + e.what());
        }
    }

    // Documents pass the same exclusion rules as the document scan.
    const ExcludeGlobs globs(context.excludePatterns);
    auto documents = registry_.filterDocumentFiles(existing);
    std::erase_if(documents, [&](const fs::path& f) { return isExcludedEntry(relativeTo(f, root), globs); });
    if (!documents.empty()) {
        const std::string d = std::to_string(documents.size());
        DocumentFilesHandler handler;
        {
            std::lock_guard lock(stateMutex_);
            handler = onDocumentFilesChanged_;
        }
        if (!handler) {
            logInfo("FSWatcher", "Detected " + d + " changed documents but no handler set");
        } else {
            try {
                handler(documents);
                logInfo("FSWatcher", "Re-indexed " + d + " documents");
            } catch (const std::exception& e) {
                logWarning("FSWatcher", std::string("Document re-index failed: ") + e.what());
            }
        }
    }

    IndexChangedHandler changed;
    {
        std::lock_guard lock(stateMutex_);
        changed = onIndexChanged_;
    }
    if (changed && (!deleted.empty() || !indexable.empty() || !documents.empty())) changed();
}

void SemanticProjectIndexer::handleRescan(const WatchContext& context) {
    // Events were lost: compare the whole folder with the index instead.
    const std::string root = folderText(context.projectFolder);
    std::vector<std::string> paths;
    for (const auto& f : registry_.scanProjectFiles(root, std::nullopt, context.excludePatterns))
        paths.push_back(f.string());
    for (const auto& f : registry_.scanDocumentFiles(root, std::nullopt, context.excludePatterns))
        paths.push_back(f.string());
    std::set<std::string> known;
    {
        std::lock_guard lock(stateMutex_);
        for (const auto& s : indexedSymbols_) known.insert(s.fileRelativePath);
    }
    for (const auto& rel : known) {
        std::error_code ec;
        if (!fs::exists(context.projectFolder / rel, ec)) paths.push_back(root + "/" + rel);
    }
    handleBatch(context, paths);
}

}  // namespace vq
