/*
 * Answers questions about a project folder by running git and parsing its text output. Every git
 * command goes through runGit, which turns a failed start, a non-zero exit, cut output or invalid
 * UTF-8 into an absent value; lines and trimmedOutput shape that text into a list or a single
 * value. Commit ids from callers pass isValidCommitId before they reach a command line. getChanges
 * takes several separate snapshots of the working tree, and changedFilesSince merges them with the
 * committed differences.
 */
#include "analysis/GitService.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/Log.h"
#include "core/system/Process.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"

namespace fs = std::filesystem;

namespace vq {

GitService::GitService(std::string projectPath, fs::path gitProgram)
    : projectPath_(std::move(projectPath)), gitProgram_(std::move(gitProgram)) {}

// Letters above f, upper case and names such as "HEAD" fail, and so does a leading dash, so an
// accepted id cannot be read by git as an option.
bool GitService::isValidCommitId(std::string_view commit) {
    if (commit.size() < 4 || commit.size() > 64) return false;
    return std::all_of(commit.begin(), commit.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> GitService::runGit(const std::vector<std::string>& arguments) const {
    RunOptions options;
    // The -c setting is an option of git itself, so it has to stand before the subcommand that the
    // arguments begin with.
    options.process.argv = {gitProgram_.string(), "-c", "core.quotePath=false"};
    options.process.argv.insert(options.process.argv.end(), arguments.begin(), arguments.end());
    options.process.workingDirectory = projectPath_;
    // Untracked-file lists and diffs of large trees can be long; a cut list would be a wrong list.
    options.maxOutputBytes = std::size_t(1) << 30;
    RunResult result;
    try {
        result = runProcess(options);  // drains stdout and stderr while git runs
    } catch (const ProcessError& e) {
        logText(std::string("Git command failed: ") + e.what());
        return std::nullopt;
    }
    // Output cut at the 1 GiB limit counts as failure, even if git itself exited with success.
    if (!result.success() || result.outTruncated) return std::nullopt;
    if (!text::isValidUtf8(result.out)) return std::nullopt;
    return std::move(result.out);
}

// A failed command and one that printed nothing both give an empty list, so callers cannot tell
// them apart here.
std::vector<std::string> GitService::lines(const std::vector<std::string>& arguments) const {
    std::vector<std::string> out;
    const auto text = runGit(arguments);
    if (!text) return out;
    std::string_view rest(*text);
    for (;;) {
        const size_t nl = rest.find('\n');
        const std::string_view line = text::trimBlanks(rest.substr(0, nl));
        if (!line.empty()) out.emplace_back(line);
        // The last piece is handled before this test, so text without a final newline loses
        // nothing.
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::string> GitService::trimmedOutput(const std::vector<std::string>& arguments) const {
    const auto text = runGit(arguments);
    if (!text) return std::nullopt;
    return std::string(text::trimWhitespaceAndNewlines(*text));
}

bool GitService::isGitRepository() const {
    std::error_code ec;
    // The error_code overload reports an unreadable path as false instead of throwing. A subfolder
    // of a repository also gives false, although git would find the repository from there.
    return fs::exists(fs::path(projectPath_) / ".git", ec);
}

std::optional<fs::path> GitService::gitDirectory() const {
    const auto dir = trimmedOutput({"rev-parse", "--git-dir"});
    if (!dir) return std::nullopt;
    if (!dir->empty() && (*dir)[0] == '/') return fs::path(*dir);
    // A relative answer refers to the directory git ran in: ".git" for project /work/app becomes
    // /work/app/.git.
    return fs::path(projectPath_) / *dir;
}

std::optional<std::string> GitService::currentBranch() const {
    return trimmedOutput({"rev-parse", "--abbrev-ref", "HEAD"});
}

std::optional<std::string> GitService::currentCommit() const { return trimmedOutput({"rev-parse", "HEAD"}); }

// Counts how often each branch was the target of a checkout. "checkout: moving from main to dev"
// adds one to dev and nothing to main.
std::vector<std::string> GitService::recentBranches(int limit) const {
    const auto text = runGit({"reflog", "show", "--format=%gs", "-200"});
    if (!text) return {};
    static constexpr std::string_view kPrefix = "checkout: moving from ";
    std::vector<std::pair<std::string, int>> counts;  // first-seen order, newest first
    std::string_view rest(*text);
    for (;;) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        if (line.substr(0, kPrefix.size()) == kPrefix) {
            const size_t to = line.find(" to ");
            if (to != std::string_view::npos) {
                const std::string_view name = text::trimBlanks(line.substr(to + 4));
                // A move to "HEAD" names no branch, and a target containing a space cannot be a
                // branch name.
                if (!name.empty() && name.find(' ') == std::string_view::npos && name != "HEAD") {
                    auto it =
                        std::find_if(counts.begin(), counts.end(), [&](const auto& p) { return p.first == name; });
                    if (it == counts.end())
                        counts.emplace_back(std::string(name), 1);
                    else
                        ++it->second;
                }
            }
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // Stability matters: entries arrive newest first, so among equal counts the branch switched to
    // most recently stays ahead.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> names;
    for (const auto& [name, count] : counts) {
        // A limit of zero or less stops at once and gives an empty list.
        if (int(names.size()) >= limit) break;
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> GitService::filesChangedSince(std::string_view commit) const {
    if (!isValidCommitId(commit)) return {};
    return lines({"diff", "--name-only", "--end-of-options", std::string(commit), "HEAD"});
}

bool GitService::knowsCommit(std::string_view commit) const {
    if (!isValidCommitId(commit)) return false;
    // The ^{commit} suffix makes git resolve the id to a commit, so the id of a file or tree
    // fails. cat-file -e prints nothing, so success is an empty string, and has_value must be
    // tested rather than the text.
    return runGit({"cat-file", "-e", std::string(commit) + "^{commit}"}).has_value();
}

GitService::GitChanges GitService::getChanges() const {
    GitChanges changes;
    if (!isGitRepository()) return changes;
    changes.isGitRepo = true;
    // Compares the working tree with the index, so unstaged deletions appear here as well as in
    // deletedFiles.
    changes.modifiedFiles = lines({"diff", "--name-only"});
    changes.untrackedFiles = lines({"ls-files", "--others", "--exclude-standard"});
    changes.deletedFiles = lines({"diff", "--name-only", "--diff-filter=D"});
    changes.stagedFiles = lines({"diff", "--name-only", "--cached"});
    changes.currentBranch = currentBranch();
    changes.lastCommitHash = currentCommit();
    return changes;
}

std::vector<std::string> GitService::changedFilesSince(const std::optional<std::string>& commit) const {
    if (!isGitRepository()) return {};
    std::vector<std::string> result;
    if (commit) result = filesChangedSince(*commit);
    const GitChanges changes = getChanges();
    // The set sorts the working tree paths and folds together a file that is both staged and
    // modified again.
    std::set<std::string> working;
    for (const auto* list : {&changes.modifiedFiles, &changes.untrackedFiles, &changes.stagedFiles}) {
        working.insert(list->begin(), list->end());
    }
    result.insert(result.end(), working.begin(), working.end());
    result.insert(result.end(), changes.deletedFiles.begin(), changes.deletedFiles.end());
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (auto& p : result) {
        // The first occurrence wins, so the order is committed changes, then sorted working tree
        // paths, then remaining deletions. The path is moved only after seen has taken its own
        // copy.
        if (seen.insert(p).second) distinct.push_back(std::move(p));
    }
    return distinct;
}

}  // namespace vq
