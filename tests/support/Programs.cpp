/*
 * Runs outside programs to their end through vq::runProcess() with a time limit and turns their
 * results into test failures that carry the output.
 */
#include "support/Programs.h"

#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace vqtest {

// The -C and -c options stand before args because git takes them only ahead of the subcommand:
// {"commit", "-m", "x"} becomes git -C dir -c ... commit -m x.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    vq::RunOptions o;
    o.process.argv = {"/usr/bin/git",
                      "-C",
                      dir.string(),
                      "-c",
                      "user.name=Test",
                      "-c",
                      "user.email=test@example.com",
                      "-c",
                      "commit.gpgsign=false",
                      "-c",
                      "init.defaultBranch=main"};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.timeout = std::chrono::seconds(30);
    const auto r = vq::runProcess(o);
    // A failure is recorded but does not stop the caller, which then gets whatever git had
    // printed. The empty check is needed because front() on an empty vector is undefined.
    EXPECT_TRUE(r.success()) << "git " << (args.empty() ? "" : args.front()) << " failed in " << dir << ": " << r.err;
    return r.out;
}

testing::AssertionResult runMcpSdkClient(int projectServerPort, const std::string& query,
                                         const std::string& expectedFile) {
    const auto node = vq::findExecutable("node");
    // A machine without node fails the test here rather than skipping it.
    if (!node) return testing::AssertionFailure() << "node is needed for the MCP SDK client";
    vq::RunOptions o;
    o.process.argv = {node->string(), (sourceDir() / "tests/bridge/mcp_sdk_client.mjs").string(),
                      builtProgram("velquarion-mcp").string()};
    o.process.environment = {{"VQ_NODE_MODULES", (sourceDir() / "node_modules").string()},
                             {"VQ_PROJECT_SERVER_PORT", std::to_string(projectServerPort)},
                             {"VQ_QUERY", query},
                             {"VQ_EXPECTED_FILE", expectedFile}};
    o.timeout = std::chrono::seconds(120);
    const vq::RunResult r = vq::runProcess(o);
    if (!r.success()) return testing::AssertionFailure() << "the MCP SDK client failed:\n" << r.out << r.err;
    // A good exit status alone is not enough: the closing message must also be on standard output,
    // so a script that ends early with status 0 still fails.
    if (r.out.find("all checks passed") == std::string::npos)
        return testing::AssertionFailure() << "the MCP SDK client did not pass all its checks:\n" << r.out << r.err;
    return testing::AssertionSuccess();
}

}  // namespace vqtest
