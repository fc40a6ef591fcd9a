/*
 * Chooses which branch collections of a locally stored project can go, and deletes them in a
 * separate step. The plan carries its own copy of the project record and the host, so the deletion
 * needs no settings and can run on another thread.
 */
#include "projects/BranchEviction.h"

#include <algorithm>
#include <set>

#include "base/Log.h"
#include "core/settings/AppSettings.h"
#include "projects/ProjectEntry.h"
#include "vectorstore/VectorStore.h"

namespace vq {

std::optional<EvictionPlan> planEviction(const AppSettings& settings, const EvictionRequest& request) {
    if (settings.storageMode != StorageMode::local) return std::nullopt;
    auto record = settings.findProject(request.projectId);
    // A team project's branches all share its live team collection.
    if (!record || isTeamProject(*record)) return std::nullopt;
    std::set<std::string> protectedBranches(record->pinnedBranches.begin(), record->pinnedBranches.end());
    if (request.activeBranch) protectedBranches.insert(*request.activeBranch);
    if (request.keep) protectedBranches.insert(*request.keep);
    std::vector<std::pair<std::string, Date>> candidates;
    for (const auto& [branch, when] : record->branchLastAccessed)
        if (!protectedBranches.count(branch)) candidates.emplace_back(branch, when);
    // Oldest first, so the last entry below is the most recently used.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    const Date cutoff = request.now - request.maxAge;
    EvictionPlan out{*record, settings.qdrantHost, {}};
    std::vector<std::string> recent;
    for (const auto& [branch, when] : candidates) {
        // The comparison is strict: a branch used exactly maxAge ago still counts as recent.
        if (when < cutoff) {
            out.evicted.push_back(branch);
        } else {
            recent.push_back(branch);
        }
    }
    // Only the newest recent branch stays. With a 48-hour limit and branches used 100, 30 and 5
    // hours ago, the first goes by age, the second because a newer one exists, and the third
    // stays.
    if (!recent.empty()) out.evicted.insert(out.evicted.end(), recent.begin(), recent.end() - 1);
    if (out.evicted.empty()) return std::nullopt;
    return out;
}

void deleteEvictedCollections(const EvictionPlan& plan) {
    for (const auto& branch : plan.evicted) {
        const std::string collection = branchCollectionName(plan.record, branchPartOf(branch));
        // Caught per branch, so one failure does not keep the others from being deleted.
        try {
            VectorStore(plan.host, collection).deleteCollection();
            logInfo("Eviction", "Deleted '" + collection + "' for '" + plan.record.name + "'");
        } catch (const std::exception& e) {
            logDebug("Eviction", "Could not delete '" + collection + "': " + e.what());
        }
    }
}

}  // namespace vq
