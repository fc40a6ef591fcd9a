// The bridge installed into a temporary home from the built velquarion-mcp, then run from there;
// a second install while the first copy runs.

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

}  // namespace
