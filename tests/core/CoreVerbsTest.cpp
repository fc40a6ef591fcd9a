/*
 * Runs the built velquarion-dev program as a child process with a temporary directory as HOME,
 * then checks its output and exit status. The runs share that one home, so the configuration
 * written midway is there for the settings and derive-port runs after it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/system/Process.h"
#include "support/TestSupport.h"

using namespace vq;

namespace {
RunResult dev(std::vector<std::string> args, const std::string& home) {
    RunOptions o;
    o.process.argv = {vqtest::builtProgram("velquarion-dev").string()};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.process.environment = {{"HOME", home}};
    o.timeout = std::chrono::seconds(30);
    return runProcess(o);
}
}  // namespace

TEST(CoreVerbs, ChunkIdAndSettings) {
    vqtest::TempDir home;
    RunResult id = dev({"chunk-id", "src/net/userClient.ts", "fetchUser", "12", "2"}, home.path());
    ASSERT_TRUE(id.success()) << id.err;
    EXPECT_EQ(id.out, "3B7899F5-793A-2A51-3AB4-AE3A5937897A\n");
    // A line argument that is not a number, "twelve" where the first run passed 12, must end with
    // exit status 2.
    EXPECT_EQ(dev({"chunk-id", "f", "s", "twelve", "0"}, home.path()).status.exitCode, 2);

    home.write(".velquarion/config.json", R"({"projectPath":"/srv/code/app","mcpPort":3341})");
    RunResult s = dev({"settings"}, home.path());
    ASSERT_TRUE(s.success()) << s.err;
    auto j = nlohmann::json::parse(s.out);
    ASSERT_EQ(j["projects"].size(), 1u);
    EXPECT_EQ(j["projects"][0]["name"], "app");
    EXPECT_EQ(j["projects"][0]["port"], 3341);
    // The flat projectPath of the written file comes out as an entry of projects, named after the
    // last path component: /srv/code/app gives "app".
    EXPECT_FALSE(j.contains("projectPath"));

    RunResult port = dev({"derive-port", "/srv/code/app"}, home.path());
    EXPECT_EQ(port.out, "3341\n") << "the registered folder keeps its port";
}
