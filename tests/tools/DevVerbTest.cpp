// The developer verb `velquarion-dev tool DIR NAME JSON`: the result record alone on standard
// output, or {"error": ...} with exit status 1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/system/Process.h"
#include "support/TestSupport.h"

namespace {

// Runs the built program as a real child process, so the exit status and the two output streams
// are judged as a caller sees them.
vq::RunResult tool(const std::vector<std::string>& args) {
    vq::RunOptions o;
    o.process.argv = {vqtest::builtProgram("velquarion-dev").string(), "tool"};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.timeout = std::chrono::seconds(120);
    return vq::runProcess(o);
}

TEST(ToolVerb, PrintsTheRecordOrTheError) {
    vqtest::TempDir dir;
    dir.write("src/a.py", "import os\n");
    auto r = tool(
        {dir.path().string(), "search_for_pattern", R"({"substring_pattern": "^import", "context_lines_after": 0})"});
    ASSERT_EQ(r.status.exitCode, 0) << r.err;
    const auto answer = nlohmann::json::parse(r.out);
    EXPECT_EQ(answer["total_matches"], 1);
    // The content is the matched text, not the whole line "import os".
    EXPECT_EQ(answer["matches"]["src/a.py"][0]["content"], "import");

    r = tool({dir.path().string(), "create_text_file", R"({"relative_path": "../x", "content": ""})"});
    EXPECT_EQ(r.status.exitCode, 1);
    // Comparing the whole object shows that nothing but the error key is printed.
    EXPECT_EQ(nlohmann::json::parse(r.out), (nlohmann::json{{"error", "Permission denied: ../x"}}));

    // An empty argument object is valid JSON, so the refusal comes from the tool's own parameter
    // check and still arrives on standard output.
    r = tool({dir.path().string(), "switch_modes", "{}"});
    EXPECT_EQ(r.status.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(r.out)["error"], "Missing modes parameter");
}

}  // namespace
