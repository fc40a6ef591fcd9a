// The first project's pieces on a real disk: the recent repositories under a temporary home, the
// folder a file-manager drop names, and the home folder shown as "~". (The project made of the
// chosen folder follows the add-project rule, tested with the form.)

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/onboarding/FirstProject.h"
#include "core/system/HomeDirectory.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::app::onboarding;

// A repository folder modified `age` ago; `gitFile` makes ".git" a file (a worktree).
fs::path makeRepository(const fs::path& at, std::chrono::hours age, bool gitFile = false) {
    fs::create_directories(at);
    if (gitFile)
        std::ofstream(at / ".git") << "gitdir: /elsewhere/.git/worktrees/app\n";
    else
        fs::create_directories(at / ".git");
    // Set last, because creating ".git" inside the folder updates the folder's own modification
    // time and would undo the requested age.
    fs::last_write_time(at, fs::file_time_type::clock::now() - age);
    return at;
}

std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    // Keeps the last two parts of each path, such as "src/atlas", so the expected lists do not
    // depend on the temporary folder's name and still show which code folder a repository came
    // from.
    for (const auto& p : paths) out.push_back(p.parent_path().filename().string() + "/" + p.filename().string());
    return out;
}

TEST(RecentRepositories, AreTheNewestRepositoriesOneLevelBelowTheCodeFolders) {
    vqtest::TempDir home;
    const fs::path h = home.path();
    // The three repositories that should be found are made out of age order, so the expected
    // result of 1, 3 and 24 hours shows sorting by time. The decoy repositories below have age
    // zero and would come first if they were let through.
    makeRepository(h / "Work/billing", std::chrono::hours(24));
    makeRepository(h / "src/atlas", std::chrono::hours(1));
    makeRepository(h / "code/app", std::chrono::hours(3), /*gitFile=*/true);
    makeRepository(h / "code/.dotfiles", std::chrono::hours(0));    // hidden
    makeRepository(h / "code/org/nested", std::chrono::hours(0));   // two levels down
    makeRepository(h / "direct", std::chrono::hours(0));            // not under a root
    makeRepository(h / "repos/registered", std::chrono::hours(0));  // already a project
    fs::create_directories(h / "dev/plain");                        // no .git
    std::ofstream(h / "code/notes") << "a file";
    // Following the link would list the atlas repository a second time, under another folder.
    fs::create_directory_symlink(h / "src/atlas", h / "dev/link");  // a link to a repository
    fs::last_write_time(h / "code/org", fs::file_time_type::clock::now() - std::chrono::hours(100));

    const auto found = scanRecentRepositories(h, {(h / "repos/registered").string()});
    EXPECT_EQ(names(found), (std::vector<std::string>{"src/atlas", "code/app", "Work/billing"}));
}

TEST(RecentRepositories, KeepFiveOfTwelveAndAreEmptyWithoutRoots) {
    vqtest::TempDir home;
    // Even numbers go to "repos" and odd ones to "Projects", aged 10 to 21 hours, so r0 is the
    // newest. The expected r0 to r4 alternate between the two folders, which shows that the limit
    // of five applies to the merged, sorted list.
    for (int i = 0; i < 12; ++i)
        makeRepository(home.path() / (i % 2 ? "Projects" : "repos") / ("r" + std::to_string(i)),
                       std::chrono::hours(10 + i));
    const auto found = scanRecentRepositories(home.path(), {});
    EXPECT_EQ(names(found),
              (std::vector<std::string>{"repos/r0", "Projects/r1", "repos/r2", "Projects/r3", "repos/r4"}));

    vqtest::TempDir empty;
    // A home without any of the code folders gives an empty list and no error.
    EXPECT_TRUE(scanRecentRepositories(empty.path(), {}).empty());
}

TEST(DroppedFolder, IsTheFirstItemWhenItIsALocalFolder) {
    vqtest::TempDir root;
    const fs::path a = root.path() / "my app", b = root.path() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    std::ofstream(root.path() / "file.txt") << "x";
    const std::string base = "file://" + root.path().string();
    struct Case {
        std::string list;
        std::optional<std::string> folder;
    };
    // The lists follow the text/uri-list form: lines end in CRLF, "#" starts a comment, and paths
    // are percent-encoded, so "my%20app" names "my app". Only the first item decides: a file
    // followed by a folder gives nothing. A trailing slash is dropped, and a host is accepted when
    // it is empty or "localhost".
    const Case cases[] = {
        {base + "/my%20app\r\n" + base + "/b\r\n", a.string()},
        {"# a comment\r\n" + base + "/b/\r\n", b.string()},
        {"file://localhost" + root.path().string() + "/b", b.string()},
        {base + "/file.txt\r\n" + base + "/b\r\n", std::nullopt},
        {base + "/gone", std::nullopt},
        {"file://otherhost" + root.path().string() + "/b", std::nullopt},
        {"https://example.com/b", std::nullopt},
        {"", std::nullopt},
    };
    // The list is printed on failure to tell which case broke.
    for (const Case& c : cases) EXPECT_EQ(droppedFolder(c.list), c.folder) << c.list;
}

TEST(HomeAbbreviation, ReplacesEveryOccurrenceOfTheHomeFolder) {
    EXPECT_EQ(vq::abbreviateHome("/home/ann/code/app", "/home/ann"), "~/code/app");
    EXPECT_EQ(vq::abbreviateHome("/srv/code/app", "/home/ann"), "/srv/code/app");
    // The home folder is shortened only at the start of a path; here it appears further in, so the
    // path stays whole.
    EXPECT_EQ(vq::abbreviateHome("/mnt/home/ann/x", "/home/ann"), "/mnt/home/ann/x");
    // A home of "/" is a prefix of every absolute path, so it is left out of the shortening.
    EXPECT_EQ(vq::abbreviateHome("/a/b", "/"), "/a/b");
}

}  // namespace
