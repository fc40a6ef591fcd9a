// velquarion-mcp given hostile input lines: one longer than the line cap, and a valid request
// nested deeper than the bridge walks. Each gets an answer and the session goes on.

#include "bridge/MCPCLIServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <sstream>

extern char** environ;

namespace {

// The built bridge reading `input`, with no app listening on its port; its reply lines.
std::vector<nlohmann::json> repliesTo(const std::string& input) {
    vqtest::TempDir dir;
    const auto inPath = dir.write("in", input);
    const auto outPath = dir / "out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{vqtest::builtProgram("velquarion-mcp").string(), "--port",
                                  std::to_string(vqtest::freePort())};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
    }
    posix_spawn_file_actions_destroy(&fa);
    std::vector<nlohmann::json> out;
    std::istringstream lines(vqtest::readFile(outPath));
    for (std::string line; std::getline(lines, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
}

}  // namespace

TEST(BridgeLimits, ALineOverTheCapGetsAParseErrorAndTheSessionGoesOn) {
    std::string input = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    // Valid JSON, but longer than any message may be.
    input += R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
    input += std::string(vqmcp::MCPCLIServer::kMaxLineBytes + 1024, 'x');
    input += "\"}}\n";
    input += R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n";
    const auto replies = repliesTo(input);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0]["id"], 1);
    EXPECT_TRUE(replies[1]["id"].is_null());
    EXPECT_EQ(replies[1]["error"]["code"], -32700);
    EXPECT_EQ(replies[2]["id"], 3);
    EXPECT_TRUE(replies[2].contains("result"));
}

TEST(BridgeLimits, AValidRequestNestedTooDeeplyGetsAnErrorReply) {
    std::string nested;
    for (int i = 0; i < 5000; ++i) nested += "[";
    for (int i = 0; i < 5000; ++i) nested += "]";
    struct Case {
        const char* what;
        std::string line;
        nlohmann::json id;
    };
    const std::vector<Case> cases = {
        {"deep arguments of a tool call",
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x","arguments":{"a":)" + nested + "}}}", 7},
        {"id after the deep part", R"({"jsonrpc":"2.0","method":"ping","params":)" + nested + R"(,"id":"late"})", "late"},
    };
    for (const auto& c : cases) {
        const auto replies = repliesTo(c.line + "\n" + R"({"jsonrpc":"2.0","id":99,"method":"ping"})" + "\n");
        ASSERT_EQ(replies.size(), 2u) << c.what;
        EXPECT_EQ(replies[0]["id"], c.id) << c.what;
        EXPECT_TRUE(replies[0].contains("error")) << c.what;
        EXPECT_EQ(replies[1]["id"], 99) << c.what;
    }
}
