#pragma once
// What the project manager keeps for one project whose services are built, and the few rules about
// branch names its parts share: team projects, reserved branch names, the branch git has checked
// out.
//
// Threads. An entry is created on the operations worker and handed to the main thread, which owns
// the table it lives in; its services are safe from any thread (ProjectServices), its server is
// main-thread only. The functions are plain and safe from any thread; checkedOutBranch runs git
// (blocking: workers only).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Project.h"
#include "projects/ProjectServices.h"

namespace vq {

class GitService;
class MCPServerManager;

struct ProjectEntry {
    std::shared_ptr<GitService> git;
    ProjectServices services;
    std::shared_ptr<MCPServerManager> server;
    std::vector<std::string> excludePatterns;  // the patterns the indexer was built with
};

// A team project's collection is shared by every branch ("team_...").
bool isTeamProject(const Project& project);
// "_default" and "_detached" name no branch of git's.
bool isReservedBranch(const std::string& branch);
// The branch the views show: none for a reserved name.
std::optional<std::string> shownBranch(const std::string& branch);
// "feature/x y" → "feature_x_y"; the reserved names stay as they are.
std::string branchPartOf(const std::string& branch);
// The branch git has checked out: "_detached" when git gives nothing or "HEAD".
std::string checkedOutBranch(const GitService& git);

}  // namespace vq
