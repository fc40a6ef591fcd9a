/*
 * Tells git's branch names from reserved ones, which begin with an underscore; checkedOutBranch
 * falls back to a reserved name, which shownBranch then hides.
 */
#include "projects/ProjectEntry.h"

#include <algorithm>
#include <cctype>

#include "analysis/GitService.h"

namespace vq {

namespace {

std::string trim(std::string s) {
    // As plain char, a non-ASCII byte could reach isspace negative, which is undefined behaviour.
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

}  // namespace

// Searching back from position 0 matches only a prefix: "my_team_x" gives false.
bool isTeamProject(const Project& project) { return project.collectionName.rfind("team_", 0) == 0; }

bool isReservedBranch(const std::string& branch) { return !branch.empty() && branch[0] == '_'; }

std::optional<std::string> shownBranch(const std::string& branch) {
    if (isReservedBranch(branch)) return std::nullopt;
    return branch;
}

std::string branchPartOf(const std::string& branch) { return branchNamePart(true, branch); }

std::string checkedOutBranch(const GitService& git) {
    const auto out = git.runGit({"rev-parse", "--abbrev-ref", "HEAD"});
    if (!out) return "_detached";
    // A newline left on git's output would defeat the "HEAD" test below.
    const std::string b = trim(*out);
    if (b.empty() || b == "HEAD") return "_detached";
    return b;
}

}  // namespace vq
