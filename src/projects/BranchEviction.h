#pragma once
// Which branch indexes of a project to delete, and deleting them. A project keeps the collections
// of its protected branches (pinned, active, the one asked to be kept) and of the most recent
// other branch while it was used within the maximum age; the rest go. Local storage only; a team
// project's branches all share its live team collection and are never evicted.
//
// Threads. planEviction is plain (the manager calls it on the main thread with the settings it
// owns); deleteEvictedCollections contacts the vector database and blocks (workers only).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Project.h"
#include "core/text/Date.h"
#include "core/text/Uuid.h"

namespace vq {

class AppSettings;

struct EvictionPlan {
    Project record;
    std::string host;                  // the vector database
    std::vector<std::string> evicted;  // branch names, oldest first
};

struct EvictionRequest {
    Uuid projectId;
    std::optional<std::string> activeBranch;
    std::optional<std::string> keep;
    Date now;
    std::chrono::hours maxAge{48};
};

// None when nothing is to go (or the storage is not local, or the project is unknown or a team's).
std::optional<EvictionPlan> planEviction(const AppSettings& settings, const EvictionRequest& request);

// Deletes each evicted branch's collection; a collection that will not go is left (and its branch
// forgotten all the same, as before).
void deleteEvictedCollections(const EvictionPlan& plan);

}  // namespace vq
