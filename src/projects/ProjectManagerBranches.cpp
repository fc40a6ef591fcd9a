// The project manager's branch switching: what a move of a project's HEAD leads to (the branch
// served at once when its index exists or the storage is the cloud's, otherwise indexed in the
// background first and served once complete). The watching itself and the background index are
// BranchTracker's; this is the manager's side of them (its tables, its operations).

#include <thread>

#include "analysis/GitService.h"
#include "base/Log.h"
#include "core/settings/AppSettings.h"
#include "core/state/AppState.h"
#include "core/system/ThreadChecks.h"
#include "projects/BranchTracker.h"
#include "projects/ProjectEntry.h"
#include "projects/ProjectManager.h"
#include "vectorstore/VectorStore.h"

namespace vq {

namespace fs = std::filesystem;

void ProjectManager::watchBranch(const Uuid& id, const fs::path& gitDirectory) {
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    branches_->watchHead(id, gitDirectory, [weak, id](std::function<void()> settled) {
        auto self = weak.lock();
        if (!self || self->closing_) return false;
        self->runOperation([id](ProjectManager& manager) { manager.handleBranchChange(id); }, std::move(settled));
        return true;
    });
}

void ProjectManager::handleBranchChange(const Uuid& id) {
    struct Start {
        std::shared_ptr<GitService> git;
        Project record;
        std::string oldBranch;
        std::shared_ptr<SemanticProjectIndexer> indexer;
    };
    const auto start = calls_.call([&]() -> std::optional<Start> {
        auto it = entries_.find(id);
        auto record = appState_.settings().findProject(id);
        // A project whose HEAD is no longer watched is going (removal, quit): its branch is left alone.
        if (it == entries_.end() || !record || !branches_->isWatching(id)) return std::nullopt;
        return Start{it->second->git, *record, activeBranch(id).value_or("_default"), it->second->services.indexer};
    });
    if (!start) return;
    const std::string newBranch = checkedOutBranch(*start->git);
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    if (newBranch == start->oldBranch) {
        // Back on the served branch before the other one's index was done: its services, whose
        // indexer the switch closed, are built again and brought up to date.
        if (start->indexer && start->indexer->isClosed()) return switchToBranchBlocking(id, newBranch);
        calls_.post([weak, id] {
            if (auto self = weak.lock()) self->branches_->cancelBackgroundIndex(id);
        });
        return;
    }
    logInfo("BranchWatcher", "'" + start->record.name + "' switched: '" + start->oldBranch + "' → '" + newBranch + "'");
    // The working tree is the new branch's now: the old branch's indexer must not take its files
    // into the old branch's index while the old index goes on serving. Its run under way stops,
    // its watcher too, and nothing of it writes from here on.
    closeIndexerBlocking(id, start->indexer);
    const auto recent = start->git->recentBranches(2);
    // Posted before the eviction's plan is made on the main thread, so the plan sees the new pins.
    calls_.post([weak, id, recent] {
        auto self = weak.lock();
        if (!self) return;
        auto stored = self->appState_.settings().findProject(id);
        if (!stored) return;
        stored->pinnedBranches = recent;
        self->appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
    });
    evictBlocking({id}, newBranch);

    const auto settings = calls_.call([&] { return appState_.settings(); });
    // The cloud index is one for every branch: serve the new branch at once and bring it up to date.
    if (settings.storageMode == StorageMode::cloud) return switchToBranchBlocking(id, newBranch);
    const Project record = settings.findProject(id).value_or(start->record);
    VectorStore probe(settings.qdrantHost, branchCollectionName(record, branchPartOf(newBranch)));
    int points = 0;
    try {
        if (probe.collectionExists()) points = probe.pointCount();
    } catch (const std::exception& e) {
        logDebug("BranchWatcher", std::string("Could not look into the branch's collection: ") + e.what());
        points = 0;
    }
    if (points > 0) return switchToBranchBlocking(id, newBranch);
    calls_.post([weak, id, newBranch] {
        if (auto self = weak.lock()) self->indexBranchInBackground(id, newBranch);
    });
}

void ProjectManager::switchToBranchBlocking(const Uuid& id, const std::string& branch) {
    assertNotMainThread(loop_);
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    // Reaches the loop before the rebuild's own reads.
    calls_.post([weak, id, branch] {
        auto self = weak.lock();
        if (!self) return;
        self->branches_->cancelBackgroundIndex(id);
        self->activeBranches_[id] = branch;
    });
    restartBlocking(id);
    calls_.post([weak, id, branch] {
        auto self = weak.lock();
        if (!self) return;
        self->appState_.setCurrentBranch(id, shownBranch(branch));
        self->recordBranchAccess(id, branch);
        self->emit({ProjectManagerEvent::Kind::branchSwitched, id, branch, {}});
        self->startIndexing(id, false, {});
    });
}

void ProjectManager::indexBranchInBackground(const Uuid& id, const std::string& branch) {
    const auto record = appState_.settings().findProject(id);
    auto it = entries_.find(id);
    if (!record || it == entries_.end() || !it->second->services.embedding) return;
    branches_->cancelBackgroundIndex(id);
    const std::string startBranch = activeBranch(id).value_or("_default");
    const std::string statusMessage = "Indexing branch " + branch + "\u2026";
    appState_.setProjectStatus(id, ProjectStatus::indexing(0.0, statusMessage));
    // Beside the served branch's services, on the same embedding client; no server, search or
    // language servers of its own.
    ProjectServicesRequest request = servicesRequest(appState_.settings(), *record, branch);
    request.withLanguageServers = false;
    request.indexerOnly = true;
    request.embedding = it->second->services.embedding;
    request.pool = &pool_;

    std::weak_ptr<ProjectManager> weak = weak_from_this();
    BranchTracker::BackgroundListener listener;
    listener.progress = [weak, id, branch](const IndexingUpdate& u) {
        auto self = weak.lock();
        if (!self) return;
        self->appState_.setIndexingProgress(id, progressAfter(self->appState_.runtimeState(id).indexingProgress, u,
                                                              "Branch " + branch + ": " + u.message));
    };
    listener.ended = [weak, id, branch, startBranch, statusMessage](const std::optional<std::string>& failure) {
        if (auto self = weak.lock()) self->finishBackgroundIndex(id, branch, startBranch, statusMessage, failure);
    };
    branches_->indexInBackground(id, std::move(request), std::move(listener));
}

void ProjectManager::finishBackgroundIndex(const Uuid& id, const std::string& branch, const std::string& startBranch,
                                           const std::string& statusMessage,
                                           const std::optional<std::string>& failure) {
    if (failure) {
        logError("BranchSwitch", "Background index failed for '" + branch + "': " + *failure);
        appState_.setCurrentBranch(id, shownBranch(startBranch));
        appState_.setProjectStatus(id, ProjectStatus::error("Branch index failed"));
        emit({ProjectManagerEvent::Kind::backgroundIndexFailed, id, branch, *failure});
        return;
    }
    const auto active = activeBranch(id);
    if (!active || *active != startBranch) {
        const auto state = appState_.runtimeState(id);
        if (state.status == ProjectStatus::indexing(0.0, statusMessage) || state.status.isIndexing())
            appState_.setProjectStatus(id, ProjectStatus::ready());
        return;
    }
    activeBranches_[id] = branch;
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    runOperation(
        [id](ProjectManager& manager) {
            manager.restartBlocking(id);
            // The new branch's index is complete: its changes are followed from now on.
            const auto [served, record] = manager.calls_.call(
                [&] { return std::make_pair(manager.indexer(id), manager.appState_.settings().findProject(id)); });
            if (served && record) served->startWatching(record->path);
        },
        [weak, id, branch] {
            auto manager = weak.lock();
            if (!manager) return;
            manager->appState_.setCurrentBranch(id, shownBranch(branch));
            manager->recordBranchAccess(id, branch);
            // The new branch's index is complete and now serves the tools.
            manager->appState_.setProjectStatus(id, ProjectStatus::ready());
            manager->emit({ProjectManagerEvent::Kind::branchSwitched, id, branch, {}});
        });
}

}  // namespace vq
