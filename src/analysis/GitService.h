#pragma once
// What the rest of the application asks about a project folder's git repository: is it one, which
// branch and commit are checked out, where its git folder is, which branches the user switched to
// most often, and which files changed since a commit. Runs /usr/bin/git with argument vectors in
// the project folder and reads its plain output; keeps no state of its own.
//
// Nothing here fails: problems (no repository, git missing, a commit that does not exist) give an
// absent value, false or an empty list. Every call blocks while git runs, so call it from a worker.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

class GitService {
public:
    struct GitChanges {
        std::vector<std::string> modifiedFiles;
        std::vector<std::string> untrackedFiles;
        std::vector<std::string> deletedFiles;
        std::vector<std::string> stagedFiles;
        bool isGitRepo = false;
        std::optional<std::string> currentBranch;  // "HEAD" when detached
        std::optional<std::string> lastCommitHash;
    };

    explicit GitService(std::string projectPath, std::filesystem::path gitProgram = "/usr/bin/git");

    const std::string& projectPath() const { return projectPath_; }

    // git's standard output for the arguments, or nothing when git cannot start, exits non-zero or
    // prints something that is not UTF-8. Paths come back unquoted (core.quotePath=false).
    std::optional<std::string> runGit(const std::vector<std::string>& arguments) const;

    // A ".git" file or folder directly inside the project folder; git is not run.
    bool isGitRepository() const;
    std::optional<std::filesystem::path> gitDirectory() const;
    std::optional<std::string> currentBranch() const;
    std::optional<std::string> currentCommit() const;
    // The branches checked out most often among the last 200 reflog entries, most often first.
    std::vector<std::string> recentBranches(int limit) const;
    // Paths changed between the commit and HEAD. A commit id that is not 4 to 64 lower-case hex
    // digits is never passed to git and gives an empty list.
    std::vector<std::string> filesChangedSince(std::string_view commit) const;
    // Whether the id is a valid commit id naming a commit of this repository.
    bool knowsCommit(std::string_view commit) const;
    GitChanges getChanges() const;
    // Files changed since the commit plus the working tree's changes, deleted ones included,
    // without duplicates. An invalid commit id counts as no commit.
    std::vector<std::string> changedFilesSince(const std::optional<std::string>& commit) const;

    // True for 4 to 64 lower-case hexadecimal digits, the only commit ids given to git.
    static bool isValidCommitId(std::string_view commit);

private:
    std::vector<std::string> lines(const std::vector<std::string>& arguments) const;
    std::optional<std::string> trimmedOutput(const std::vector<std::string>& arguments) const;

    std::string projectPath_;
    std::filesystem::path gitProgram_;
};

}  // namespace vq
