// The project manager's indexing runs: the one entry every run goes through (startIndexing), its
// progress mirrored into the application state, its end stored, the cloud sync after it; and the
// exclude-pattern changes, which save the patterns and index the project again.

#include <algorithm>

#include "base/Log.h"
#include "cloud/APIClient.h"
#include "core/settings/AppSettings.h"
#include "core/state/AppState.h"
#include "core/system/ThreadChecks.h"
#include "projects/IndexingRun.h"
#include "projects/ProjectEntry.h"
#include "projects/ProjectManager.h"

namespace vq {

std::vector<std::string> ProjectManager::updateExcludePatterns(const Uuid& id, const std::string& action,
                                                               const std::vector<std::string>& patterns) {
    auto record = appState_.settings().findProject(id);
    if (!record) throw ProjectManagerError::projectNotFound();
    auto& list = record->excludePatterns;
    if (action == "add") {
        for (const auto& p : patterns)
            if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    } else if (action == "remove") {
        const auto removed = [&](const std::string& e) {
            return std::find(patterns.begin(), patterns.end(), e) != patterns.end();
        };
        list.erase(std::remove_if(list.begin(), list.end(), removed), list.end());
    } else if (action == "reset_defaults") {
        list = defaultExcludePatterns();
    }
    return applyExcludePatterns(*record, {});
}

void ProjectManager::setExcludePatterns(const Uuid& id, const std::vector<std::string>& patterns, IndexingDone done) {
    assertMainThread(loop_);
    auto record = appState_.settings().findProject(id);
    if (!record) {
        if (done) done({std::nullopt, ProjectManagerError::projectNotFound()});
        return;
    }
    record->excludePatterns = patterns;
    applyExcludePatterns(*record, std::move(done));
}

std::vector<std::string> ProjectManager::applyExcludePatterns(const Project& record, IndexingDone done) {
    const Uuid id = record.id;
    appState_.updateProject(record);
    const std::vector<std::string> result = record.excludePatterns;
    // The running services take the new patterns where they stand: the project's server (which may
    // be answering this very change) and every request in flight to it carry on. Then everything is
    // indexed again in the background.
    auto entry = entries_.find(id);
    if (entry == entries_.end()) {
        if (done) done({std::nullopt, ProjectManagerError::projectNotFound()});
        return result;
    }
    entry->second->excludePatterns = result;
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    runOperation(
        [indexer = entry->second->services.indexer, result](ProjectManager&) {
            // Off the main thread: a running folder watcher is started again with them.
            if (indexer) indexer->setExcludePatterns(result);
        },
        [weak, id, done = std::move(done)] {
            if (auto self = weak.lock()) self->reindexForNewPatterns(id, done);
        });
    return result;
}

void ProjectManager::reindexForNewPatterns(const Uuid& id, IndexingDone done) {
    if (closing_) return;
    IndexingDone logged = [done = std::move(done)](const IndexingResult& r) {
        if (r.error)
            logError("indexing", std::string("Reindex after exclude pattern update failed: ") + r.error->what());
        if (done) done(r);
    };
    // A run under way scanned with the old patterns: one more follows it (however many changes
    // came meanwhile). The run is left to end: what it stores is still of use until then.
    if (indexingRuns_.count(id)) {
        fullRunAfterRun_[id].push_back(std::move(logged));
        return;
    }
    startIndexing(id, true, std::move(logged));
}

// ---------------------------------------------------------------------------------------------
// Indexing

void ProjectManager::startIndexing(const Uuid& id, bool force, IndexingDone done) {
    assertMainThread(loop_);
    const auto record = appState_.settings().findProject(id);
    auto it = entries_.find(id);
    if (!record || it == entries_.end() || !it->second->services.indexer) {
        if (done) done({std::nullopt, ProjectManagerError::projectNotFound()});
        return;
    }
    if (indexingRuns_.count(id)) {
        if (!force) {
            if (done) done({std::nullopt, ProjectManagerError::alreadyIndexing(record->name)});
            return;
        }
        // A forced run replaces the one under way, which would only be indexed again: it stops at
        // its next check, and this one starts when it has ended.
        it->second->services.indexer->cancelFullRun();
        fullRunAfterRun_[id].push_back(std::move(done));
        return;
    }
    indexingRuns_.insert(id);
    appState_.setProjectStatus(id, ProjectStatus::indexing(0.0, "Starting..."));

    std::weak_ptr<ProjectManager> weak = weak_from_this();
    IndexingRunListener listener;
    listener.codeProgress = [weak, id](const IndexingUpdate& u) {
        auto self = weak.lock();
        if (!self || !self->indexingRuns_.count(id)) return;
        const IndexingProgress progress =
            progressAfter(self->appState_.runtimeState(id).indexingProgress, u, u.message);
        self->appState_.setIndexingProgress(id, progress);
        self->appState_.setProjectStatus(id, ProjectStatus::indexing(progress.percentage, u.message));
    };
    listener.documentStatus = [weak, id](const std::string& message) {
        if (auto self = weak.lock()) self->appState_.setProjectStatus(id, ProjectStatus::indexing(0.95, message));
    };
    IndexingRunRequest request{*record, force, it->second->services.indexer, it->second->services.documents};
    const std::weak_ptr<SemanticProjectIndexer> runIndexer = it->second->services.indexer;
    startIndexingRun(pool_, link_, std::move(request), std::move(listener),
                     [weak, id, name = record->name, done, runIndexer](IndexingResult result) {
                         const auto indexer = runIndexer.lock();
                         const bool closed = !indexer || indexer->isClosed();
                         if (auto self = weak.lock()) self->finishIndexing(id, name, std::move(result), done, closed);
                     });
}

void ProjectManager::closeIndexerBlocking(const Uuid& id, const std::shared_ptr<SemanticProjectIndexer>& indexer) {
    assertNotMainThread(loop_);
    if (!indexer) return;
    indexer->close();
    // The run may still be in its document stage or on its way to the main thread; the close
    // stops it there, and it is over once the main thread has taken in its end.
    const auto ended = calls_.call([&]() -> std::shared_ptr<Handoff<bool>> {
        if (!indexingRuns_.count(id)) return nullptr;
        auto handoff = calls_.handoff<bool>();
        runEnded_[id].push_back(handoff);
        return handoff;
    });
    if (ended) calls_.wait(ended);
}

void ProjectManager::finishIndexing(const Uuid& id, const std::string& name, IndexingResult result,
                                    const IndexingDone& done, bool indexerClosed) {
    indexingRuns_.erase(id);
    // A worker waiting for this end resumes after this task: what it does next comes after it.
    if (auto waiting = runEnded_.extract(id))
        for (const auto& handoff : waiting.mapped()) handoff->deliver(true);
    // A run its indexer's close stopped did not fail: its project's services were replaced (a
    // branch switch), or it is going; what follows sets the project's status.
    const bool stoppedByClose = !result.outcome && indexerClosed;
    if (stoppedByClose) {
        const std::string message = result.error ? result.error->what() : "Indexing was cancelled";
        logInfo("Indexing", "Indexing stopped for " + name + ": its indexer was closed");
        emit({ProjectManagerEvent::Kind::indexingFinished, id, activeBranch(id).value_or(""), message});
    } else if (result.outcome) {
        const IndexingOutcome& o = *result.outcome;
        logInfo("Indexing", "Indexing completed for " + name + ": " + std::to_string(o.report.symbols) + " symbols, " +
                                std::to_string(o.codeFiles) + " code files, " + std::to_string(o.documentChunks) +
                                " doc chunks, " + std::to_string(o.documentFiles) + " doc files");
        appState_.markIndexingComplete(id, o.chunkCount, o.fileCount);
        if (auto e = entries_.find(id);
            figuresAfterRun_.erase(id) && e != entries_.end() && e->second->services.indexer)
            pool_.submit(
                [take = figuresTaker(id, *e->second), indexer = e->second->services.indexer] { take(*indexer); });
        syncAfterIndexing(id, o);
        emit({ProjectManagerEvent::Kind::indexingFinished, id, activeBranch(id).value_or(""), {}});
    } else {
        const std::string message = result.error ? result.error->what() : "Indexing failed";
        logError("Indexing", "Indexing failed for " + name + ": " + message);
        appState_.setProjectStatus(id, ProjectStatus::error(message));
        emit({ProjectManagerEvent::Kind::indexingFinished, id, activeBranch(id).value_or(""), message});
    }
    if (done) done(result);
    auto after = fullRunAfterRun_.extract(id);
    if (after.empty() || closing_) return;
    // A closed indexer runs nothing more: who waited for the run after this one hears of its end.
    if (stoppedByClose) {
        for (const auto& d : after.mapped())
            if (d) d(result);
        return;
    }
    startIndexing(id, true, [waiting = std::move(after.mapped())](const IndexingResult& r) {
        for (const auto& d : waiting)
            if (d) d(r);
    });
}

void ProjectManager::followStoredFigures(const Uuid& id, const ProjectEntry& entry) {
    const auto& indexer = entry.services.indexer;
    if (!indexer) return;
    // The indexer calls this on its own worker, while it lives: it may refer to itself plainly.
    indexer->setOnIndexChanged([take = figuresTaker(id, entry), self = indexer.get()] { take(*self); });
}

std::function<void(SemanticProjectIndexer&)> ProjectManager::figuresTaker(const Uuid& id, const ProjectEntry& entry) {
    std::weak_ptr<SemanticProjectIndexer> watched = entry.services.indexer;
    return [weak = weak_from_this(), calls = calls_, id, watched,
            documents = entry.services.documents](SemanticProjectIndexer& indexer) {
        const StoredFigures figures = storedFigures(indexer, documents.get());
        calls.post([weak, id, watched, figures] {
            if (auto manager = weak.lock())
                manager->showStoredFigures(id, watched.lock(), figures.chunks, figures.files);
        });
    };
}

void ProjectManager::showStoredFigures(const Uuid& id, const std::shared_ptr<SemanticProjectIndexer>& indexer,
                                       std::optional<int> chunks, int files) {
    auto it = entries_.find(id);
    if (!indexer || it == entries_.end() || it->second->services.indexer != indexer) return;
    // Taken while a run was under way, they may come before or after the run's own: the figures
    // are taken once more when the run has ended.
    if (indexingRuns_.count(id)) {
        figuresAfterRun_.insert(id);
        return;
    }
    auto stored = appState_.settings().findProject(id);
    if (!stored) return;
    const int chunkCount = chunks.value_or(stored->chunkCount);
    if (stored->chunkCount == chunkCount && stored->fileCount == files) return;
    stored->chunkCount = chunkCount;
    stored->fileCount = files;
    appState_.updateProject(*stored);  // saves: the index status reads the settings file
}

// The cloud sync after a run, while the account is signed in; nobody waits for it.
void ProjectManager::syncAfterIndexing(const Uuid& id, const IndexingOutcome& outcome) {
    if (!options_.apiClient || !options_.apiClient->hasAccessToken()) return;
    PostIndexCloudSync sync;
    sync.api = options_.apiClient;
    if (auto e = entries_.find(id); e != entries_.end()) sync.store = e->second->services.vectorStore;
    sync.fileCount = outcome.fileCount;
    sync.chunkCount = outcome.chunkCount;
    sync.projectId = id;
    if (auto p = appState_.settings().findProject(id)) sync.projectPath = p->path;
    sync.updateSettings = [weak = weak_from_this(), calls = calls_](const std::function<void(AppSettings&)>& change) {
        calls.call([weak, change] {
            auto self = weak.lock();
            if (!self) return;
            self->appState_.modifySettings(change);
            self->appState_.saveSettings();
        });
    };
    startPostIndexSync(pool_, std::move(sync));
}

}  // namespace vq
