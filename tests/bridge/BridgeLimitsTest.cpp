// velquarion-mcp given hostile input lines (one longer than the line cap, a valid request nested
// deeper than the bridge walks, batches and other values that are no request) and a server whose
// reply is larger than the bridge forwards. Each gets an answer and the session goes on.

#include "LoopbackServer.h"
#include "bridge/HTTPClient.h"
#include "bridge/MCPCLIServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <sstream>

extern char** environ;

namespace {

struct BridgeRun {
    std::vector<nlohmann::json> replies;
    long peakResidentKb = 0;  // the bridge process's largest resident size
};

// The built bridge reading `input`, talking to the server on `port`: its reply lines and its peak
// memory.
BridgeRun runBridge(const std::string& input, int port) {
    vqtest::TempDir dir;
    const auto inPath = dir.write("in", input);
    const auto outPath = dir / "out";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{vqtest::builtProgram("velquarion-mcp").string(), "--host", "127.0.0.1", "--port",
                                  std::to_string(port)};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    BridgeRun run;
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ) == 0) {
        int st = 0;
        rusage usage{};
        ::wait4(pid, &st, 0, &usage);
        run.peakResidentKb = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&fa);
    std::istringstream lines(vqtest::readFile(outPath));
    for (std::string line; std::getline(lines, line);)
        run.replies.push_back(nlohmann::json::parse(line, nullptr, false));
    return run;
}

// The same with no server listening on its port.
std::vector<nlohmann::json> repliesTo(const std::string& input) { return runBridge(input, vqtest::freePort()).replies; }

}  // namespace

TEST(BridgeLimits, ALineOverTheCapIsDroppedUnansweredAndTheSessionGoesOn) {
    std::string input = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                        "\n";
    // Valid JSON, but longer than any message may be.
    input += R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")";
    input += std::string(vqmcp::MCPCLIServer::kMaxLineBytes + 1024, 'x');
    input += "\"}}\n";
    input += R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
             "\n";
    const auto replies = repliesTo(input);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["id"], 1);
    EXPECT_EQ(replies[1]["id"], 3);
    EXPECT_TRUE(replies[1].contains("result"));
}

TEST(BridgeLimits, AValidRequestNestedTooDeeplyGetsAParseError) {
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
        {"id after the deep part", R"({"jsonrpc":"2.0","method":"ping","params":)" + nested + R"(,"id":"late"})",
         "late"},
    };
    for (const auto& c : cases) {
        const auto replies = repliesTo(c.line + "\n" + R"({"jsonrpc":"2.0","id":99,"method":"ping"})" + "\n");
        ASSERT_EQ(replies.size(), 2u) << c.what;
        EXPECT_EQ(replies[0]["id"], c.id) << c.what;
        EXPECT_EQ(replies[0]["error"], (nlohmann::json{{"code", -32700}, {"message", "Parse error"}})) << c.what;
        EXPECT_EQ(replies[1]["id"], 99) << c.what;
    }
}

// A line that names no request (no JSON, a batch, another value, an object without "id") is not
// answered: no reply with a null id, only the next request's answer.
TEST(BridgeLimits, ALineThatNamesNoRequestIsNotAnswered) {
    struct Case {
        const char* what;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"a batch of requests",
         R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])"},
        {"an empty batch", "[]"},
        {"a number", "42"},
        {"a string", R"("ping")"},
        {"null", "null"},
        {"true", "true"},
        {"text that is no JSON", "garbage"},
        {"JSON cut short", R"({"jsonrpc":"2.0","id":5,"method":)"},
        {"an object without id that is no request", R"({"jsonrpc":"2.0","method":5})"},
        {"a batch nested too deeply to walk", std::string(5000, '[') + std::string(5000, ']')},
        {"deep text that is no JSON", std::string(5000, '[') + "x"},
        {"a deep object without id",
         R"({"jsonrpc":"2.0","method":"ping","params":)" + std::string(5000, '[') + std::string(5000, ']') + "}"},
    };
    for (const auto& c : cases) {
        const auto replies = repliesTo(c.line + "\n" + R"({"jsonrpc":"2.0","id":99,"method":"ping"})" + "\n");
        ASSERT_EQ(replies.size(), 1u) << c.what << ": only the ping's answer";
        EXPECT_EQ(replies[0]["id"], 99) << c.what;
        EXPECT_TRUE(replies[0].contains("result")) << c.what;
    }
}

// A server reply larger than the bridge forwards (here 300 MB, announced, unannounced or chunked)
// is answered as a tool error, read no further than the cap and never held whole.
TEST(BridgeLimits, AReplyOverTheCapIsAToolErrorAndIsNotReadPastTheCap) {
    constexpr std::uint64_t kOffered = 300ull * 1024 * 1024;
    constexpr std::size_t kCap = vqmcp::HTTPClient::kMaxReplyBytes;
    struct Case {
        const char* what;
        std::string head;
        bool chunked;
    };
    const std::vector<Case> cases = {
        {"announced length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kOffered) + "\r\n\r\n", false},
        {"delimited by the end of the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
    };
    const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_file"}})"
                              "\n"
                              R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                              "\n";
    for (const auto& c : cases) {
        bridgetest::LoopbackServer server([](const bridgetest::ReceivedRequest&) {
            return bridgetest::LoopbackServer::reply(200, R"({"status":"ok"})");
        });
        server.stream("/tools/read_file", c.head, kOffered, c.chunked);
        const BridgeRun run = runBridge(input, server.port());
        ASSERT_EQ(run.replies.size(), 2u) << c.what;
        EXPECT_EQ(run.replies[0]["id"], 1) << c.what;
        EXPECT_EQ(run.replies[0]["result"]["isError"], true) << c.what;
        const std::string text = run.replies[0]["result"]["content"][0]["text"];
        EXPECT_NE(text.find("larger than " + std::to_string(kCap / (1024 * 1024)) + " MB"), std::string::npos) << text;
        EXPECT_EQ(run.replies[1]["id"], 2) << c.what;
        // What the socket buffers hold besides the cap; far below what was offered.
        EXPECT_LT(server.streamedBytes(), kCap + 24u * 1024 * 1024) << c.what;
        EXPECT_LT(run.peakResidentKb, 128 * 1024) << c.what;
    }

    // At the cap exactly the reply is forwarded whole.
    const std::string whole(kCap, 'a');
    bridgetest::LoopbackServer server([&](const bridgetest::ReceivedRequest& r) {
        return bridgetest::LoopbackServer::reply(200, r.path == "/health" ? R"({"status":"ok"})" : whole);
    });
    const BridgeRun run = runBridge(input, server.port());
    ASSERT_EQ(run.replies.size(), 2u);
    EXPECT_FALSE(run.replies[0]["result"].contains("isError"));
    EXPECT_EQ(run.replies[0]["result"]["content"][0]["text"], whole);
}
