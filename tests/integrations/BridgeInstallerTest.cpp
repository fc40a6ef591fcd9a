// The bridge installed into a temporary home from the built velquarion-mcp, then run from there;
// a second install while the first copy runs; where the bridge is found, and the build of a small
// CMake tree of the bridge's shape when it is found nowhere.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "integrations/BridgeInstaller.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::integrations;

std::string versionOf(const fs::path& program) {
    vq::RunOptions o;
    o.process.argv = {program.string(), "--version"};
    o.timeout = std::chrono::seconds(30);
    const auto r = vq::runProcess(o);
    EXPECT_TRUE(r.success()) << r.err;
    // Standard output is the MCP channel: the bridge says everything else on standard error.
    return r.err;
}

TEST(BridgeInstaller, InstallsIntoLocalBinAndTheCopyRuns) {
    // The test's HOME is a fresh temporary folder (TestMain).
    const fs::path target = installedBridgePath();
    EXPECT_EQ(target, vq::homeDirectory() / ".local/bin/velquarion-mcp");
    EXPECT_FALSE(bridgeInstalled());
    installBridge(vqtest::builtProgram("velquarion-mcp"), target);
    EXPECT_TRUE(bridgeInstalled());
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(versionOf(target), "velquarion-mcp version 1.0.0\n");
    for (const auto& e : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(e.path().filename(), "velquarion-mcp") << "no temporary file is left behind";
}

TEST(BridgeInstaller, ASecondInstallWhileTheFirstCopyRunsReplacesItByRename) {
    vqtest::TempDir home;
    const fs::path target = home / "bin/velquarion-mcp";
    installBridge(vqtest::builtProgram("velquarion-mcp"), target);
    // An agent's bridge: it waits on its standard input for the client.
    vq::ProcessOptions o;
    o.argv = {target.string(), "--port", "9"};
    vq::ChildProcess running(o, {vq::Stdio::Pipe, vq::Stdio::Null, vq::Stdio::Null});
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    installBridge(vqtest::builtProgram("velquarion-mcp"), target);  // overwriting in place would fail (ETXTBSY)
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "a new file under the name";
    EXPECT_FALSE(running.tryWait()) << "the running bridge is untouched";
    EXPECT_EQ(versionOf(target), "velquarion-mcp version 1.0.0\n");
    running.closeStdin();
    running.wait();
}

TEST(BridgeInstaller, AMissingBridgeIsReportedAndNothingIsMade) {
    vqtest::TempDir dir;
    try {
        installBridge(dir / "velquarion-mcp", dir / "out/velquarion-mcp");
        ADD_FAILURE() << "installed from nothing";
    } catch (const BridgeInstallError& e) {
        EXPECT_EQ(e.kind(), BridgeInstallError::Kind::notFound);
        EXPECT_STREQ(e.what(), "velquarion-mcp was not found beside the application. Please reinstall Velquarion.");
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_FALSE(bundledBridge(dir.path()));
    EXPECT_EQ(bundledBridge(vqtest::builtProgram("velquarion-mcp").parent_path()),
              vqtest::builtProgram("velquarion-mcp"));
}

TEST(BridgeInstaller, AFolderThatCannotBeWrittenIsACopyFailure) {
    vqtest::TempDir dir;
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (::access((dir / "locked").c_str(), W_OK) == 0) GTEST_SKIP() << "running as root";
    try {
        installBridge(vqtest::builtProgram("velquarion-mcp"), dir / "locked/velquarion-mcp");
        ADD_FAILURE() << "installed into a read-only folder";
    } catch (const BridgeInstallError& e) {
        EXPECT_EQ(e.kind(), BridgeInstallError::Kind::copyFailed);
        EXPECT_EQ(std::string(e.what()).rfind("Could not install velquarion-mcp: ", 0), 0u) << e.what();
    }
    fs::permissions(dir / "locked", fs::perms::owner_all);
}

// A source tree of the bridge's shape: the marker the search looks for and a program of the
// bridge's name, built where a build of the real tree leaves it.
void writeSourceTree(const vqtest::TempDir& dir, const std::string& root, const std::string& bridgeBuild,
                     const std::string& source) {
    dir.write(root + "/CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.16)\nproject(tiny C)\n"
              "set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)\nadd_subdirectory(src/bridge)\n");
    dir.write(root + "/src/bridge/CMakeLists.txt", bridgeBuild);
    dir.write(root + "/src/bridge/main.c", source);
}

const std::string kBridgeBuild = "add_executable(velquarion-mcp main.c)\n";
const std::string kTinyBridge = "#include <stdio.h>\nint main(void) { puts(\"tiny bridge\"); return 0; }\n";

// A search that finds no bridge beside the application nor installed, from the given working folder.
BridgeSearch searchFrom(const vqtest::TempDir& dir, const fs::path& workingFolder) {
    fs::create_directories(dir / "app");
    BridgeSearch search;
    search.executableFolder = dir / "app";
    search.workingFolder = workingFolder;
    search.installTarget = dir / "home/.local/bin/velquarion-mcp";
    search.buildTimeout = std::chrono::minutes(5);
    return search;
}

std::string outputOf(const fs::path& program) {
    vq::RunOptions o;
    o.process.argv = {program.string()};
    o.timeout = std::chrono::seconds(30);
    const auto r = vq::runProcess(o);
    EXPECT_TRUE(r.success()) << r.err;
    return r.out;
}

TEST(BridgeInstaller, TheSourceRootIsFoundUpToFourLevelsAboveAStartingFolder) {
    vqtest::TempDir dir;
    const fs::path root = dir / "tree";
    writeSourceTree(dir, "tree", kBridgeBuild, kTinyBridge);
    fs::create_directories(root / "a/b/c/d/e");
    fs::create_directories(dir / "elsewhere");
    EXPECT_EQ(findBridgeSourceRoot({root}), root);
    EXPECT_EQ(findBridgeSourceRoot({root / "a/b/c/d"}), root);
    EXPECT_EQ(findBridgeSourceRoot({root / "a/b/c/d/e"}), std::nullopt) << "five levels up is too far";
    EXPECT_EQ(findBridgeSourceRoot({dir / "elsewhere", root / "a"}), root) << "the second starting folder";
    EXPECT_EQ(findBridgeSourceRoot({dir / "elsewhere"}), std::nullopt);
}

// Nothing beside the application, nothing installed: the tree found above the working folder is
// built with CMake, the built bridge is found without a build the next time, and it installs.
TEST(BridgeInstaller, WithNoBridgeFoundItIsBuiltFromItsSourceTree) {
    vqtest::TempDir dir;
    const fs::path root = dir / "tree";
    writeSourceTree(dir, "tree", kBridgeBuild, kTinyBridge);
    fs::create_directories(root / "docs/notes");
    BridgeSearch search = searchFrom(dir, root / "docs/notes");

    const fs::path built = findBridge(search);
    EXPECT_EQ(built, builtBridgePath(root));
    EXPECT_EQ(built, root / ".build/release/bin/velquarion-mcp");
    EXPECT_EQ(outputOf(built), "tiny bridge\n");

    search.cmake = dir / "no-cmake";  // a second build could not even start
    EXPECT_EQ(findBridge(search), built);
    installBridge(built, search.installTarget);
    EXPECT_EQ(outputOf(search.installTarget), "tiny bridge\n");
    EXPECT_EQ(findBridge(search), search.installTarget) << "the installed bridge comes before the tree's";
    dir.write("app/velquarion-mcp", "#!/bin/sh\n");
    fs::permissions(dir / "app/velquarion-mcp", fs::perms(0755));
    EXPECT_EQ(findBridge(search), dir / "app/velquarion-mcp") << "the application's own comes first";
}

TEST(BridgeInstaller, ABuildThatCannotGiveTheBridgeSaysWhy) {
    const struct {
        const char* name;
        bool tree;
        std::string bridgeBuild, source;
        BridgeInstallError::Kind kind;
        std::string text;    // the error's text, or its beginning when `quoted` is set
        std::string quoted;  // what the build's output carries into the text
    } cases[] = {
        {"no source tree", false, "", "", BridgeInstallError::Kind::sourceNotFound,
         "CLI source code not found. Please reinstall Velquarion.", ""},
        {"a build that fails", true, kBridgeBuild, "int main(void) { return undefined_name; }\n",
         BridgeInstallError::Kind::buildFailed, "Build failed: ", "undefined_name"},
        {"a build without the bridge", true,
         kBridgeBuild + "set_target_properties(velquarion-mcp PROPERTIES OUTPUT_NAME another-name)\n", kTinyBridge,
         BridgeInstallError::Kind::buildFailed, "Build failed: Binary not found after build", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vqtest::TempDir dir;
        if (c.tree) writeSourceTree(dir, "tree", c.bridgeBuild, c.source);
        fs::create_directories(dir / "work");
        BridgeSearch search = searchFrom(dir, c.tree ? dir / "tree" : dir / "work");
        // Without a tree no build is run: one could not even start.
        if (!c.tree) search.cmake = dir / "no-cmake";
        try {
            findBridge(search);
            ADD_FAILURE() << "found a bridge";
        } catch (const BridgeInstallError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            const std::string text = e.what();
            if (!c.quoted.empty()) {
                EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
                EXPECT_NE(text.find(c.quoted), std::string::npos) << "the compiler's own words: " << text;
            } else {
                EXPECT_EQ(text, c.text);
            }
        }
        EXPECT_FALSE(fs::exists(search.installTarget));
    }
}

TEST(BridgeInstaller, ABuildToolThatCannotStartIsItsOwnError) {
    vqtest::TempDir dir;
    writeSourceTree(dir, "tree", kBridgeBuild, kTinyBridge);
    BridgeSearch search = searchFrom(dir, dir / "tree");
    search.cmake = dir / "no-cmake";
    try {
        findBridge(search);
        ADD_FAILURE() << "found a bridge";
    } catch (const vq::ProcessError& e) {
        EXPECT_NE(std::string(e.what()).find("no-cmake"), std::string::npos) << e.what();
    }
}

}  // namespace
