// Git change detection against real repositories made in temporary folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analysis/GitService.h"
#include "support/Programs.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vq::GitService;

namespace {

using vqtest::git;

// Builds small repositories with the real git program, then checks what GitService reports about
// their branches, commits and changed files. A test lays down files and commits first and queries
// afterwards; the service reads the state at the time of the call, so one object can be asked
// again after further commits. Lists whose order is not part of the expectation go through asSet,
// which also drops duplicates, so a test that cares about those compares sizes as well.
std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// The folder is a member and so exists before the constructor body runs git init in it. There is
// no commit until commitAll is called.
struct Repo {
    vqtest::TempDir dir;
    Repo() { git(dir.path(), {"init", "-q"}); }
    const fs::path& path() const { return dir.path(); }
    // "add -A" stages new, changed and deleted files alike, so the commit takes in the whole
    // working tree and leaves nothing pending.
    void commitAll(const std::string& message) {
        git(path(), {"add", "-A"});
        git(path(), {"commit", "-q", "-m", message});
    }
};

}  // namespace

// The temporary folder must not lie inside some other repository, because branch and commit
// questions are answered for an enclosing one too.
TEST(GitService, FolderOutsideAnyRepository) {
    vqtest::TempDir dir;
    dir.write("a.ts", "x");
    const GitService g(dir.path().string());
    EXPECT_FALSE(g.isGitRepository());
    const auto c = g.getChanges();
    EXPECT_FALSE(c.isGitRepo);
    EXPECT_TRUE(c.modifiedFiles.empty() && c.untrackedFiles.empty() && c.deletedFiles.empty() && c.stagedFiles.empty());
    EXPECT_FALSE(c.currentBranch || c.lastCommitHash);
    // Without a base commit only the working tree's changes are asked for, and outside a
    // repository there are none.
    EXPECT_TRUE(g.changedFilesSince(std::nullopt).empty());
    EXPECT_FALSE(g.currentBranch());
    EXPECT_FALSE(g.currentCommit());
    EXPECT_FALSE(g.gitDirectory());
    EXPECT_TRUE(g.recentBranches(2).empty());
}

TEST(GitService, RepositoryWithoutCommits) {
    Repo repo;
    repo.dir.write("new file.ts", "x");
    const GitService g(repo.path().string());
    EXPECT_TRUE(g.isGitRepository());
    EXPECT_FALSE(g.currentCommit());
    // "abcd" has the form of a commit id, so the empty answer here comes from there being no such
    // commit, not from the format check.
    EXPECT_TRUE(g.filesChangedSince("abcd").empty());
    EXPECT_EQ(g.getChanges().untrackedFiles, (std::vector<std::string>{"new file.ts"}));
    EXPECT_EQ(g.gitDirectory(), repo.path() / ".git");
}

// One file per kind of change: keep.ts stays as committed, mod.ts is edited, both.ts is staged and
// edited again, gone.ts is deleted, and later.ts changes only in the second commit.
TEST(GitService, ChangesSinceACommitAndInTheWorkingTree) {
    Repo repo;
    for (const char* f : {"keep.ts", "mod.ts", "both.ts", "gone.ts", "later.ts"}) repo.dir.write(f, "v1\n");
    repo.commitAll("first");
    const GitService g(repo.path().string());
    const auto first = g.currentCommit();
    ASSERT_TRUE(first);
    // The full SHA-1 form, 40 hex digits.
    EXPECT_EQ(first->size(), 40u);
    EXPECT_TRUE(GitService::isValidCommitId(*first));

    repo.dir.write("later.ts", "v2\n");
    repo.dir.write("ünïcödé.ts", "v1\n");
    repo.commitAll("second");
    repo.dir.write("mod.ts", "v2\n");
    repo.dir.write("both.ts", "v2\n");
    git(repo.path(), {"add", "both.ts"});
    // Staged as v2 and now v3 on disk, so the file differs both between commit and index and
    // between index and disk. It must appear in the staged and in the modified list.
    repo.dir.write("both.ts", "v3\n");
    // Deleted on disk without telling git, which makes it an unstaged change: it is listed as
    // modified and as deleted, but not as staged.
    fs::remove(repo.path() / "gone.ts");
    repo.dir.write("dir with space/untracked file.ts", "x");

    const auto changes = g.getChanges();
    EXPECT_TRUE(changes.isGitRepo);
    // Repo names no branch when it runs git init, so this name depends on the default branch git
    // is configured with.
    EXPECT_EQ(changes.currentBranch, "main");
    EXPECT_EQ(asSet(changes.modifiedFiles), (std::set<std::string>{"both.ts", "gone.ts", "mod.ts"}));
    EXPECT_EQ(changes.stagedFiles, (std::vector<std::string>{"both.ts"}));
    EXPECT_EQ(changes.deletedFiles, (std::vector<std::string>{"gone.ts"}));
    EXPECT_EQ(changes.untrackedFiles, (std::vector<std::string>{"dir with space/untracked file.ts"}));
    EXPECT_NE(changes.lastCommitHash, first);

    // Non-ASCII names come back as written, not quoted and escaped.
    EXPECT_EQ(asSet(g.filesChangedSince(*first)), (std::set<std::string>{"later.ts", "ünïcödé.ts"}));
    // Joins the two committed changes since first with the four files pending in the working tree,
    // which gives six names.
    const auto all = g.changedFilesSince(*first);
    EXPECT_EQ(all.size(), asSet(all).size()) << "no duplicates";
    EXPECT_EQ(asSet(all), (std::set<std::string>{"later.ts", "ünïcödé.ts", "both.ts", "gone.ts", "mod.ts",
                                                 "dir with space/untracked file.ts"}));
    // A commit that was never made: git fails, only the working tree's changes remain.
    EXPECT_TRUE(g.filesChangedSince("0123456789abcdef0123456789abcdef01234567").empty());
    EXPECT_EQ(asSet(g.changedFilesSince("0123456789abcdef0123456789abcdef01234567")),
              (std::set<std::string>{"both.ts", "gone.ts", "mod.ts", "dir with space/untracked file.ts"}));
    // A short prefix of a real commit is a commit id too.
    EXPECT_EQ(asSet(g.filesChangedSince(first->substr(0, 7))), (std::set<std::string>{"later.ts", "ünïcödé.ts"}));
}

// An accepted id has 4 to 64 characters, all digits or lower-case a to f. Anything else is refused
// before a command is run.
TEST(GitService, CommitIdsThatAreNotHexDigitsNeverReachGit) {
    Repo repo;
    repo.dir.write("a.ts", "1");
    repo.commitAll("one");
    repo.dir.write("a.ts", "2");
    // The second commit makes "HEAD~1" a revision git could resolve, with a.ts as the difference.
    // An empty answer therefore shows that the text was refused.
    repo.commitAll("two");
    const GitService g(repo.path().string());
    const fs::path written = repo.path() / "written-by-git.txt";
    // git would read the first entry as an option and write its output to that path, so the file's
    // absence after the loop shows it was not passed on. "abc" is one character too short and the
    // run of 65 one too long.
    const std::vector<std::string> bad{"--output=" + written.string(), "HEAD~1",    "HEAD", "ABCDEF12", "abc", "",
                                       std::string(65, 'a'),           "abcd efgh", "-p",   "main"};
    for (const auto& id : bad) {
        EXPECT_FALSE(GitService::isValidCommitId(id)) << id;
        EXPECT_TRUE(g.filesChangedSince(id).empty()) << id;
        // Counted as no commit: only working-tree changes (none here).
        EXPECT_TRUE(g.changedFilesSince(id).empty()) << id;
    }
    EXPECT_FALSE(fs::exists(written));
    EXPECT_TRUE(GitService::isValidCommitId("abcd"));
    EXPECT_TRUE(GitService::isValidCommitId(std::string(64, 'f')));
}

TEST(GitService, RecentBranchesCountCheckoutsTo) {
    Repo repo;
    repo.dir.write("a.ts", "1");
    repo.commitAll("one");
    // Creates the branch without switching to it, so this adds nothing to the counts.
    git(repo.path(), {"branch", "feature/a"});
    git(repo.path(), {"branch", "other"});
    for (int i = 0; i < 3; ++i) {
        git(repo.path(), {"checkout", "-q", "feature/a"});
        git(repo.path(), {"checkout", "-q", "main"});
    }
    git(repo.path(), {"checkout", "-q", "feature/a"});
    git(repo.path(), {"checkout", "-q", "other"});
    const GitService g(repo.path().string());
    // feature/a 4 times, main 3 times, other once; the branch switched from is not counted.
    EXPECT_EQ(g.recentBranches(2), (std::vector<std::string>{"feature/a", "main"}));
    // A limit above the number of branches visited returns just those there are.
    EXPECT_EQ(g.recentBranches(5), (std::vector<std::string>{"feature/a", "main", "other"}));
    const auto head = g.currentCommit();
    ASSERT_TRUE(head);
    git(repo.path(), {"checkout", "-q", "--detach"});
    // A detached checkout is on no branch, yet the answer is the text "HEAD" and not an empty
    // optional.
    EXPECT_EQ(g.currentBranch(), "HEAD");
}

TEST(GitService, LinkedWorktreeAndNestedFolder) {
    Repo repo;
    repo.dir.write("sub/a.ts", "1");
    repo.commitAll("one");
    vqtest::TempDir other;
    const fs::path wt = other.path() / "wt";
    // A new branch is made for the worktree because git refuses to check out one branch in two
    // worktrees, and main is in use by the repository.
    git(repo.path(), {"worktree", "add", "-q", "-b", "side", wt.string()});
    const GitService linked(wt.string());
    // In a linked worktree .git is a file that points to the real git directory, so a test for a
    // folder of that name would miss this repository.
    EXPECT_TRUE(fs::is_regular_file(wt / ".git"));
    EXPECT_TRUE(linked.isGitRepository());
    EXPECT_EQ(linked.currentBranch(), "side");
    ASSERT_TRUE(linked.gitDirectory());
    EXPECT_TRUE(linked.gitDirectory()->is_absolute());

    // A folder inside a repository without its own .git: no repository for change detection, but
    // branch and commit questions are answered for the enclosing one.
    repo.dir.write("sub/new.ts", "x");
    const GitService nested((repo.path() / "sub").string());
    EXPECT_FALSE(nested.isGitRepository());
    EXPECT_FALSE(nested.getChanges().isGitRepo);
    EXPECT_TRUE(nested.changedFilesSince(std::nullopt).empty());
    EXPECT_EQ(nested.currentBranch(), "main");
    EXPECT_TRUE(nested.currentCommit());
    // The search for the git directory climbs to the parent folders, unlike isGitRepository, which
    // looks in the given folder alone.
    EXPECT_EQ(nested.gitDirectory(), repo.path() / ".git");
}

TEST(GitService, LongOutputIsReadWhileGitRuns) {
    Repo repo;
    // Far more than a pipe buffer of untracked paths.
    for (int i = 0; i < 3000; ++i) {
        repo.dir.write("generated/folder-with-a-rather-long-name/file-number-" + std::to_string(i) + ".ts", "");
    }
    // If the output were read only after git had ended, git would block on the full pipe and both
    // sides would wait for ever. The count also needs files listed one by one, not folded into
    // their untracked folder.
    const auto untracked = GitService(repo.path().string()).getChanges().untrackedFiles;
    EXPECT_EQ(untracked.size(), 3000u);
}

// The .git folder is written by hand, so the project counts as a repository without git being run,
// while every query that needs the program comes back empty.
TEST(GitService, MissingGitProgram) {
    vqtest::TempDir dir;
    dir.write(".git/HEAD", "ref: refs/heads/main\n");
    const GitService g(dir.path().string(), "/nonexistent/bin/git");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(g.runGit({"status"}));
    const auto changes = g.getChanges();
    const std::string out = testing::internal::GetCapturedStderr();
    // Finding the text at position 0 means the output starts with it; what follows is left open.
    EXPECT_EQ(out.rfind("Git command failed: ", 0), 0u) << out;
    EXPECT_TRUE(changes.isGitRepo);
    EXPECT_TRUE(changes.modifiedFiles.empty());
    EXPECT_FALSE(changes.currentBranch);

    // A project folder that is gone: git cannot start in it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GitService((dir / "gone").string()).currentBranch());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Git command failed: ", 0), 0u);
}
