#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/system/AtomicFile.h"
#include "core/system/FolderHandle.h"
#include "core/system/PathContainment.h"
#include "core/system/ProjectFile.h"
#include "core/system/ProjectPath.h"
#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

class PathContainment : public ::testing::Test {
protected:
    void SetUp() override {
        // tmp/a/b is the root; tmp/a/bc is a sibling whose name starts with the root's name.
        fs::create_directories(tmp / "a/b/src/deep");
        fs::create_directories(tmp / "a/bc");
        tmp.write("a/b/src/main.c", "int main;");
        tmp.write("a/bc/secret", "s");
        tmp.write("outside.txt", "o");
        fs::create_directory_symlink(tmp / "a/bc", tmp / "a/b/escape");     // absolute, outside
        fs::create_symlink("../../outside.txt", tmp / "a/b/src/up");        // relative, outside
        fs::create_symlink("src/main.c", tmp / "a/b/inner");                // stays inside
        fs::create_symlink(tmp / "nowhere/new.txt", tmp / "a/b/dangling");  // dangling, outside
        fs::create_symlink("loop2", tmp / "a/b/loop1");
        fs::create_symlink("loop1", tmp / "a/b/loop2");
        fs::create_directory_symlink(tmp / "a/b", tmp / "rootlink");  // root via a link
    }
    vqtest::TempDir tmp;
};

TEST_F(PathContainment, Table) {
    struct Case {
        std::string path;  // relative to the root unless it starts with '/', then relative to tmp
        bool inside;
    };
    const std::vector<Case> table = {
        {"src/main.c", true},
        {".", true},
        {"", true},
        {"src/../src/deep", true},
        {"src/deep/../../src/main.c", true},
        {"not/yet/created.txt", true},
        {"new/../src/main.c", true},
        {"inner", true},
        {"../b/src", true},
        {"..", false},
        {"../bc/secret", false},
        {"src/../../bc", false},
        {"escape", false},
        {"escape/secret", false},
        {"src/up", false},
        {"dangling", false},
        {"missing/../../bc", false},
        {"loop1", false},
        {"/a/bc", false},
        {"/a/bc/secret", false},
        {"/a/b/src/main.c", true},
        {"/rootlink/src/main.c", true},
        {"/outside.txt", false},
        {"/", false},
    };
    const fs::path root = tmp / "a/b";
    for (const auto& c : table) {
        const fs::path p = !c.path.empty() && c.path[0] == '/' ? tmp.path() / c.path.substr(1) : fs::path(c.path);
        EXPECT_EQ(vq::isWithin(root, p), c.inside) << c.path;
        // Given through a symlinked root, the answer must be the same.
        EXPECT_EQ(vq::isWithin(tmp / "rootlink", p), c.inside) << "via link: " << c.path;
    }
}

TEST_F(PathContainment, NulBytesAreRejected) {
    EXPECT_FALSE(vq::isWithin(tmp / "a/b", std::string("src/main.c\0", 11)));
    EXPECT_FALSE(vq::isWithin(tmp / "a/b", std::string("escape\0/../src", 15)));
}

TEST_F(PathContainment, ResolvedPathIsReal) {
    const auto r = vq::resolveWithin(tmp / "rootlink", "inner");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, fs::canonical(tmp / "a/b/src/main.c"));
    const auto created = vq::resolveWithin(tmp / "a/b", "src/new/file.txt");
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, tmp / "a/b/src/new/file.txt");
}

// Paths an outsider makes as long or as deep as a request allows: refused past what the system can
// name (the old walk copied the whole path per component, so these took minutes), resolved in one
// pass below that, with links and ".." still honoured at every depth.
TEST_F(PathContainment, LongAndDeepPaths) {
    const fs::path root = tmp / "a/b";
    auto repeat = [](const std::string& part, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += part;
        return out;
    };
    // Exactly PATH_MAX - 1 bytes, the longest a system call takes.
    std::string longest = root.string() + "/" + repeat("d/", (4095 - root.string().size() - 20) / 2);
    longest += std::string(4095 - longest.size(), 'x');
    ASSERT_EQ(longest.size(), 4095u);
    struct Case {
        std::string path;
        bool inside;
    };
    const std::vector<Case> table = {
        {repeat("a/", 60000) + "x", false},
        {repeat("new/", 2000) + "x", false},  // 8 KB
        {std::string(256, 'n'), false},       // one name over NAME_MAX
        {"src/" + std::string(256, 'n') + "/x", false},
        {std::string(255, 'n'), true},
        {longest, true},
        {longest + "y", false},
        // Deep below a missing folder and back up: the link met afterwards is still followed.
        {repeat("missing/", 300) + repeat("../", 300) + "escape/secret", false},
        {repeat("missing/", 300) + repeat("../", 300) + "inner", true},
        {repeat("src/deep/../", 300) + "main.c", true},
        {repeat("./", 2000) + "src", true},
    };
    for (const auto& c : table) {
        EXPECT_EQ(vq::isWithin(root, c.path), c.inside) << c.path.size() << " bytes: " << c.path.substr(0, 60);
    }
    EXPECT_EQ(vq::resolvePath(longest), fs::path(longest));
    EXPECT_EQ(vq::resolveWithin(root, repeat("missing/", 300) + repeat("../", 300) + "inner"),
              fs::canonical(root / "src/main.c"));

    // Through the project's own paths the refusal says which limit, and never repeats the path.
    const vq::ProjectPath project(root.string());
    using K = vq::PathLimitError::Kind;
    const std::vector<std::pair<std::string, K>> refused = {
        {repeat("a/", 60000) + "x", K::tooLong},
        {repeat("a/", 2047) + "x", K::tooLong},  // fits alone, not below the folder
        {std::string(256, 'n'), K::nameTooLong},
        {"src/" + std::string(300, 'n'), K::nameTooLong},
    };
    for (const auto& [path, kind] : refused) {
        for (const bool entry : {false, true}) {
            try {
                entry ? project.resolveEntry(path) : project.resolve(path);
                ADD_FAILURE() << "accepted " << path.size() << " bytes";
            } catch (const vq::PathLimitError& e) {
                EXPECT_EQ(e.kind(), kind) << path.size();
                EXPECT_LT(std::string(e.what()).size(), 100u);
            }
        }
    }
    EXPECT_TRUE(project.resolve(std::string(255, 'n')));
    EXPECT_TRUE(project.resolveEntry("src/" + std::string(255, 'n')));
}

// The one rule for a folder's own name (the request log, the language servers' workspace, the
// wizard and the refusals all show it): trailing slashes never make it empty.
TEST(ProjectPathNames, FolderNameIsTheLastComponentWhateverTheSlashes) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/w/app", "app"}, {"/w/app/", "app"}, {"/w/app//", "app"}, {"app", "app"}, {"/", "/"}, {"", ""},
    };
    for (const auto& [path, name] : table) EXPECT_EQ(vq::ProjectPath::folderName(path), name) << path;
}

TEST(ProjectPathNames, NameOfTheFileWritten) {
    const vq::ProjectPath project("/w/app/");
    const std::vector<std::pair<std::string, std::string>> table = {
        {"a.txt", "a.txt"},
        {"/elsewhere/new2.txt", "elsewhere/new2.txt"},
        {"./x/../y/z.txt", "y/z.txt"},
        {"dir/", "dir"},
        {"", ""},
        {".", ""},
        {"sub/../../app/b.txt", "b.txt"},
    };
    for (const auto& [relative, name] : table) EXPECT_EQ(project.nameOf(relative), name) << relative;
}

// The stricter walk for the folders we keep inside a project: no link at all below the base,
// wherever it points, and the folder that was checked is the one written into.
TEST_F(PathContainment, FolderHandleFollowsNoLinkBelowTheBase) {
    using P = vq::FolderHandle::Problem;
    struct Case {
        std::string base;  // below tmp
        std::string below;
        P problem;
    };
    const std::vector<Case> table = {
        {"a/b", "", P::none},
        {"a/b", "src/deep", P::none},
        {"a/b", "./src/./deep", P::none},
        {"rootlink", "src", P::none},  // the base itself is the user's choice
        {"a/b", "escape", P::symlink},
        {"a/b", "escape/x", P::symlink},
        {"a/b", "inner", P::symlink},
        {"a/b", "src/main.c", P::notFolder},
        {"a/b", "src/missing/x", P::missing},
        {"a/b", "src/..", P::notFolder},
        {"a/b", "dangling", P::symlink},
        {"a/b", "loop1", P::symlink},
        {"missing", "", P::missing},
    };
    fs::create_directory_symlink(tmp / "a/b/src", tmp / "a/b/srclink");  // a link to a folder inside
    for (const auto& c : table) {
        const auto h = vq::FolderHandle::open(tmp / c.base, c.below);
        EXPECT_EQ(h.problem(), c.problem) << c.base << " " << c.below << ": " << h.reason();
        EXPECT_EQ(bool(h), c.problem == P::none) << c.below;
        if (c.problem != P::none) {
            EXPECT_FALSE(h.reason().empty()) << c.below;
        }
    }
    EXPECT_EQ(vq::FolderHandle::open(tmp / "a/b", "srclink/deep").problem(), P::symlink);

    // Creating goes no further than a link, and makes real folders otherwise.
    EXPECT_EQ(vq::FolderHandle::open(tmp / "a/b", "escape/made", true).problem(), P::symlink);
    EXPECT_FALSE(fs::exists(tmp / "a/bc/made"));
    const auto made = vq::FolderHandle::open(tmp / "a/b", "new/deeper", true);
    EXPECT_TRUE(made);
    EXPECT_TRUE(fs::is_directory(tmp / "a/b/new/deeper"));

    // The held folder stays the one that was checked when its path is swapped for a link.
    const auto held = vq::FolderHandle::open(tmp / "a/b", "src/deep");
    ASSERT_TRUE(held);
    fs::rename(tmp / "a/b/src", tmp / "a/b/src-old");
    fs::create_directory_symlink(tmp / "a/bc", tmp / "a/b/src");
    fs::create_directories(tmp / "a/bc/deep");
    vq::writeUserFileAtomicallyAt(held.fd(), "note.md", "ours", tmp / "a/b/src/deep/note.md");
    EXPECT_EQ(vqtest::readFile(tmp / "a/b/src-old/deep/note.md"), "ours");
    EXPECT_FALSE(fs::exists(tmp / "a/bc/deep/note.md"));
    EXPECT_EQ(vq::readProjectFileAt(held.fd(), "note.md", "note.md").bytes, "ours");
    EXPECT_EQ(held.entryNames(), std::vector<std::string>{"note.md"});
}

TEST(PathContainmentLexical, SiblingPrefixIsNotInside) {
    EXPECT_FALSE(vq::isWithin("/a/b", "/a/bc"));
    EXPECT_FALSE(vq::isWithin("/a/b", "/a/bc/d"));
    EXPECT_TRUE(vq::isWithin("/a/b", "/a/b/c"));
    EXPECT_TRUE(vq::isWithin("/a/b/", "/a/b/c"));
    EXPECT_TRUE(vq::isWithin("/a/b", "/a/b"));
    EXPECT_FALSE(vq::isWithin("/a/b", "/a"));
}

}  // namespace
