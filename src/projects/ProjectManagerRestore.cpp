// The project manager at launch: the restore (ports repaired, every project's services built once,
// legacy collections removed, stale branch indexes evicted, lost counts taken back, the servers
// that ran started again) and, after it, the refresh that brings each project's index up to date
// with what changed while the application was closed, one project after another.

#include <thread>
#include <utility>

#include "base/Log.h"
#include "cloud/APIClient.h"
#include "core/settings/AppSettings.h"
#include "core/state/AppState.h"
#include "core/system/Ports.h"
#include "core/system/ThreadChecks.h"
#include "projects/BranchEviction.h"
#include "projects/ProjectData.h"
#include "projects/ProjectEntry.h"
#include "projects/ProjectManager.h"
#include "vectorstore/VectorStore.h"

namespace vq {

namespace {
constexpr const char* kRestoreLog = "ProjectManager";
}  // namespace

// ---------------------------------------------------------------------------------------------
// Restore at launch

void ProjectManager::restoreProjects(Done done) {
    assertMainThread(loop_);
    // The worker step fills this list and the completion reads it, so both hold the same vector.
    // It stays empty until restoreBlocking has returned.
    auto restored = std::make_shared<std::vector<Project>>();
    std::weak_ptr<ProjectManager> weak = weak_from_this();
    runOperation([restored](ProjectManager& self) { *restored = self.restoreBlocking(); },
                 [weak, restored, done = std::move(done)] {
                     auto self = weak.lock();
                     if (self && self->options_.refreshAfterRestore) {
                         // A team project's folder is the team's, indexed where it is shared.
                         std::vector<Uuid> queue;
                         for (const auto& p : *restored)
                             if (!isTeamProject(p)) queue.push_back(p.id);
                         self->refreshInTurn(std::move(queue));
                     }
                     // Called once the refresh has been set going, not when it has ended:
                     // refreshInTurn returns as soon as the first run is started or refused. It is
                     // also called when the manager is gone.
                     if (done) done();
                 });
}

// Each call handles one project and passes the shortened queue on to the next call. With A, B and
// C queued, the run of A carries B and C in its callback, and its end posts a call with just those
// two.
void ProjectManager::refreshInTurn(std::vector<Uuid> queue) {
    // Ending here drops the rest of the queue and emits no refreshFinished.
    if (closing_ || refreshStopped_) return;
    // A cloud index cannot be read or written signed out: those refreshes wait for the sign-in.
    while (!queue.empty() && waitsForSignIn()) {
        // The loop condition does not depend on the project, so signed out the whole remaining
        // queue moves over in one go, also when the sign-in is lost halfway through a refresh.
        refreshAfterSignIn_.push_back(queue.front());
        queue.erase(queue.begin());
    }
    if (queue.empty()) {
        logInfo(kRestoreLog, refreshAfterSignIn_.empty()
                                 ? std::string("The refresh has visited every project")
                                 : "The refresh has visited every project; " +
                                       std::to_string(refreshAfterSignIn_.size()) + " wait for the sign-in");
        // Also emitted while projects still wait for the sign-in; the pass that refreshAfterSignIn
        // starts emits it again at its own end.
        return emit({ProjectManagerEvent::Kind::refreshFinished, Uuid{}, {}, {}});
    }
    const Uuid id = queue.front();
    queue.erase(queue.begin());
    // Each run ends (or is refused: a project removed meanwhile, or one a run already covers)
    // before the next starts. The next is posted, as a refusal answers at once.
    startIndexing(id, false, [weak = weak_from_this(), link = link_, queue](const IndexingResult&) {
        // Calling refreshInTurn directly would nest one call deeper for every refused project. The
        // link is captured beside the weak pointer, so posting does not need the manager to be
        // alive.
        link->post([weak, queue] {
            if (auto self = weak.lock()) self->refreshInTurn(queue);
        });
    });
}

// Without an API client the answer is false even in cloud mode, and the refresh goes ahead.
bool ProjectManager::waitsForSignIn() const {
    return appState_.settings().storageMode == StorageMode::cloud && options_.apiClient &&
           !options_.apiClient->hasAccessToken();
}

void ProjectManager::refreshAfterSignIn() {
    if (refreshAfterSignIn_.empty() || waitsForSignIn()) return;
    logInfo(kRestoreLog, "Signed in: refreshing " + std::to_string(refreshAfterSignIn_.size()) + " projects");
    // The exchange empties the member before the call, because refreshInTurn may append to that
    // same list if the token is gone again.
    refreshInTurn(std::exchange(refreshAfterSignIn_, {}));
}

// Runs on a worker. Settings are read and changed inside calls_.call, while the slow work on
// stores and servers stays out here.
std::vector<Project> ProjectManager::restoreBlocking() {
    assertNotMainThread(loop_);
    // The ports are settled before the copy is taken, so the services below are set up with the
    // reassigned ports.
    const auto projects = calls_.call([&] {
        resolvePortConflicts();
        return appState_.settings().projects;
    });
    // A project whose services exist already (a team project set up first) is not built again.
    for (const auto& p : projects) setUpBlocking(p, SetUpMode::onlyIfAbsent);
    const AppSettings settings = calls_.call([&] {
        appState_.saveSettings();
        return appState_.settings();
    });
    migrateLegacyCollections(settings);
    std::vector<Uuid> ids;
    for (const auto& p : settings.projects) ids.push_back(p.id);
    evictBlocking(ids, std::nullopt);
    // Has to follow the migration, which sets counts to zero: a migrated project is then looked at
    // as well and takes the count of the store it has now.
    restoreIndexState();
    const auto autoStart = calls_.call([&] { return appState_.settings().projectsToAutoStart(); });
    bool first = true;
    for (const auto& p : autoStart) {
        // The pause lies between two starts, so three projects mean two pauses. A server that
        // fails to start is logged and the next one is still tried.
        if (!first) std::this_thread::sleep_for(options_.autoStartPause);
        first = false;
        if (auto error = startServerBlocking(p.id))
            logError(kRestoreLog, "Failed to restore server for " + p.name + ": " + error->what());
    }
    calls_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->emit({ProjectManagerEvent::Kind::restoreFinished, Uuid{}, {}, {}});
    });
    // This is the list as read at the beginning. A project removed since then is still in it, and
    // startIndexing refuses that one during the refresh.
    return projects;
}

// The first enabled project in settings order keeps its port and later ones with the same port
// move. Disabled projects neither hold a port nor get a new one.
void ProjectManager::resolvePortConflicts() {
    const auto projects = appState_.settings().projects;
    std::set<int> seen;
    std::vector<Project> conflicts;
    for (const auto& p : projects) {
        if (!p.isEnabled) continue;
        if (seen.count(p.port)) {
            conflicts.push_back(p);
        } else {
            seen.insert(p.port);
        }
    }
    // Replacements wait for this second pass so that the search knows all the ports in use. With
    // projects on 9001, 9001 and 9002, the second one is searched for with both 9001 and 9002 in
    // the set.
    bool changed = false;
    for (const auto& p : conflicts) {
        const auto port = findAvailablePort(kProjectPortFirst, kProjectPortLast, seen);
        if (!port) {
            logWarning("PortManager", "No available port for project '" + p.name + "'");
            // With no port found the project keeps the one it has, and the others are still
            // handled.
            continue;
        }
        logWarning("PortManager", "Project '" + p.name + "' port " + std::to_string(p.port) +
                                      " conflicts with another project, reassigning to " + std::to_string(*port));
        appState_.modifySettings([&](AppSettings& s) {
            auto stored = s.findProject(p.id);
            if (stored) {
                stored->port = *port;
                s.updateProject(*stored);
            }
            s.portHistory[p.path] = *port;
        });
        // Keeps the next conflicting project from being given the port just assigned.
        seen.insert(*port);
        changed = true;
    }
    if (changed) appState_.saveSettings();
}

void ProjectManager::migrateLegacyCollections(const AppSettings& settings) {
    const std::vector<Uuid> migrated = deleteLegacyCollections(settings);
    if (migrated.empty()) return;
    // The counts of the old collection are gone with it.
    calls_.call([&] {
        bool changed = false;
        for (const auto& id : migrated) {
            // The record is read again, since the settings may have changed while the collections
            // were being deleted; a project removed meanwhile is skipped.
            auto stored = appState_.settings().findProject(id);
            if (!stored) continue;
            stored->chunkCount = 0;
            stored->fileCount = 0;
            stored->lastIndexed.reset();
            appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
            changed = true;
        }
        if (changed) appState_.saveSettings();
    });
}

// A project whose settings lost its counts while its store kept its points takes the count back.
void ProjectManager::restoreIndexState() {
    using Counted = std::pair<Project, std::shared_ptr<VectorStoreProtocol>>;
    // The pairs are collected on the main thread and counted on this one. Each holds a shared
    // pointer, which keeps the store alive until its points are counted.
    const auto uncounted = calls_.call([&] {
        std::vector<Counted> out;
        for (const auto& p : appState_.settings().projects)
            if (p.chunkCount == 0)
                if (auto store = vectorStore(p.id)) out.emplace_back(p, store);
        return out;
    });
    std::vector<std::pair<Uuid, int>> found;
    for (const auto& [p, store] : uncounted) {
        // Stays zero when the count throws, so an unreachable store is passed over like an empty
        // one and does not stop the others.
        int count = 0;
        try {
            count = store->pointCount();
        } catch (const std::exception& e) {
            logDebug(kRestoreLog, "Could not count the points of '" + p.name + "': " + e.what());
        }
        if (count <= 0) continue;
        logInfo(kRestoreLog,
                "Restoring index state for '" + p.name + "': " + std::to_string(count) + " vectors found in store");
        found.emplace_back(p.id, count);
    }
    if (found.empty()) return;
    calls_.call([&] {
        bool changed = false;
        for (const auto& [id, count] : found) {
            auto stored = appState_.settings().findProject(id);
            if (!stored) continue;
            stored->chunkCount = count;
            // A date that survived is kept. With 1200 points found the chunk count becomes 1200,
            // while the file count is left as it is, because the store's point count says nothing
            // about files.
            if (!stored->lastIndexed) stored->lastIndexed = now();
            appState_.modifySettings([&](AppSettings& s) { s.updateProject(*stored); });
            changed = true;
        }
        if (changed) appState_.saveSettings();
    });
}

// ---------------------------------------------------------------------------------------------
// Eviction

void ProjectManager::evictStaleBranchIndexes(const Uuid& id, const std::optional<std::string>& keep, Done done) {
    assertMainThread(loop_);
    runOperation([id, keep](ProjectManager& self) { self.evictBlocking({id}, keep); }, std::move(done));
}

// Works in three steps: plan on the main thread, delete the collections on this worker, then
// record the result on the main thread. A project without a plan is left out of the last two.
void ProjectManager::evictBlocking(const std::vector<Uuid>& ids, const std::optional<std::string>& keep) {
    assertNotMainThread(loop_);
    const auto plans = calls_.call([&] {
        std::vector<EvictionPlan> out;
        for (const auto& id : ids) {
            EvictionRequest request{id, activeBranch(id), keep, now(), kBranchMaxAge};
            if (auto plan = planEviction(appState_.settings(), request)) out.push_back(std::move(*plan));
        }
        return out;
    });
    if (plans.empty()) return;
    // Deleting comes before the branches are forgotten: if it throws, the settings still list
    // them.
    for (const auto& plan : plans) deleteEvictedCollections(plan);
    calls_.call([&] {
        for (const auto& plan : plans) {
            // The current record is changed, not the copy in the plan, which would undo edits made
            // during the deletion.
            auto stored = appState_.settings().findProject(plan.record.id);
            if (!stored) continue;
            for (const auto& b : plan.evicted) stored->branchLastAccessed.erase(b);
            appState_.updateProject(*stored);  // saves
        }
    });
}

}  // namespace vq
