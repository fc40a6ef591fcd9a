// velquarion-embedding-server under hostile use: requests a web page could send, one request with
// hundreds of thousands of inputs, slow and idle connections, and a second server on its port.

#include "EmbeddingTestSupport.h"
#include "support/RawHttp.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <thread>

using nlohmann::json;
using vqembedtest::HttpResult;
using vqembedtest::ServerProcess;
using namespace std::chrono_literals;

namespace {

// The error shape llama-server answers with.
void expectLlamaError(const std::string& body, int code, const std::string& what) {
    // With exceptions off, a malformed body parses to a discarded value, which fails the object
    // check and prints the body instead of throwing. A failed ASSERT leaves this helper only, so
    // the calling test goes on.
    const json err = json::parse(body, nullptr, false);
    ASSERT_TRUE(err.is_object()) << what << ": " << body;
    EXPECT_EQ(err["error"]["code"], code) << what;
    EXPECT_TRUE(err["error"]["message"].is_string()) << what;
    EXPECT_TRUE(err["error"]["type"].is_string()) << what;
}

}  // namespace

// Two refusals are told apart: a foreign Host or an Origin header gets 403, even on the health
// route, while a local request whose body is not declared as JSON gets 415. Both kinds must carry
// the JSON error shape.
TEST(EmbeddingServerLimits, RequestsAWebPageCouldSendAreRefused) {
    ServerProcess server;
    ASSERT_TRUE(server.waitHealthy());
    const std::string port = std::to_string(server.port());
    const std::string body = R"({"input":["secret code"]})";
    struct Case {
        const char* what;
        std::string method, target, headers, body;
        int status;
    };
    const std::vector<Case> cases = {
        {"DNS rebinding", "POST", "/v1/embeddings",
         "Host: evil.example:" + port + "\r\nContent-Type: application/json\r\n", body, 403},
        {"rebinding the health probe", "GET", "/health", "Host: evil.example\r\n", "", 403},
        {"an Origin", "POST", "/v1/embeddings",
         "Host: localhost:" + port + "\r\nOrigin: https://evil.example\r\nContent-Type: application/json\r\n", body,
         403},
        {"a cross-site simple POST", "POST", "/v1/embeddings",
         "Host: 127.0.0.1:" + port + "\r\nContent-Type: text/plain\r\n", body, 415},
        {"no Content-Type", "POST", "/embeddings", "Host: 127.0.0.1:" + port + "\r\n", body, 415},
    };
    for (const auto& c : cases) {
        // The request is written by hand because these cases depend on exact headers, including a
        // foreign Host and a Content-Type that is absent altogether.
        const auto r = vqtest::rawExchange(server.port(), vqtest::rawRequest(c.method, c.target, c.headers, c.body));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.headers;
        expectLlamaError(r.body, c.status, c.what);
    }
    // The application's own client (JSON, loopback host) is served.
    HttpResult ok = vqembedtest::httpPost(server.port(), "/v1/embeddings", body);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(json::parse(ok.body)["data"].size(), 1u);
    // A loopback Host is accepted without its port too, here as plain "localhost".
    const auto raw = vqtest::rawExchange(
        server.port(),
        vqtest::rawRequest("POST", "/v1/embeddings", "Host: localhost\r\nContent-Type: application/json\r\n", body));
    EXPECT_EQ(raw.status, 200);
}

TEST(EmbeddingServerLimits, TooManyInputsAreRefusedBeforeAnyWorkWithLlamaServersErrorShape) {
    ServerProcess server;
    ASSERT_TRUE(server.waitHealthy());
    // 300,000 one-character inputs: a 1.5 MB request that once took gigabytes.
    std::string many = R"({"input":[)";
    // The first element goes in without a comma, so the array stays valid JSON and the 400 comes
    // from the count, not from a parse error.
    for (int i = 0; i < 300000; ++i) many += i ? R"(,"a")" : R"("a")";
    many += "]}";
    HttpResult r = vqembedtest::httpPost(server.port(), "/v1/embeddings", many);
    EXPECT_EQ(r.status, 400);
    expectLlamaError(r.body, 400, "300000 inputs");
    // Read after the refusal, the resident size shows whether the server kept a large amount of
    // memory for the rejected inputs.
    EXPECT_LT(vqtest::residentMiB(server.process().pid()), 1024);
    // The limit is inclusive: 2048 inputs are still embedded, and 2049 are refused.
    json atLimit = {{"input", std::vector<std::string>(2048, "x")}};
    EXPECT_EQ(vqembedtest::httpPost(server.port(), "/v1/embeddings", atLimit.dump()).status, 200);
    json overLimit = {{"input", std::vector<std::string>(2049, "x")}};
    EXPECT_EQ(vqembedtest::httpPost(server.port(), "/v1/embeddings", overLimit.dump()).status, 400);
    EXPECT_TRUE(server.process().running());
    EXPECT_EQ(vqembedtest::httpGet(server.port(), "/health").status, 200);
}

TEST(EmbeddingServerLimits, AFloodOfTricklingConnectionsDoesNotLockOutOtherClients) {
    ServerProcess server;
    ASSERT_TRUE(server.waitHealthy());
    vqtest::TricklingClients flood(server.port(), 300);
    // Some connections may fail to open, but with 250 or fewer the rounds below would prove little
    // about a flood.
    ASSERT_GT(flood.opened(), 250u);
    for (int round = 0; round < 10; ++round) {
        // Trickling before each post keeps the slow connections active while the ordinary request
        // competes with them. Ten rounds with 200 ms pauses stretch this over at least two
        // seconds.
        flood.trickle();
        HttpResult r;
        try {
            r = vqembedtest::httpPost(server.port(), "/v1/embeddings", R"({"input":["still answered"]})");
        } catch (const std::exception& e) {
            // An exception from the client becomes a failure that names the round, and FAIL leaves
            // the test at once.
            FAIL() << "round " << round << ": " << e.what();
        }
        EXPECT_EQ(r.status, 200) << "round " << round;
        std::this_thread::sleep_for(200ms);
    }
}

TEST(EmbeddingServerLimits, AStalledRequestIsCutOffAtItsDeadline) {
    // The request deadline is shortened to 1000 ms so that the test needn't wait out the normal
    // one.
    ServerProcess server({}, {"VQ_TEST_SERVER_REQUEST_TIMEOUT_MS=1000"});
    ASSERT_TRUE(server.waitHealthy());
    const int fd = vqtest::connectLoopback(server.port(), 30s);
    ASSERT_GE(fd, 0);
    // The blank line that ends the headers is never sent, so the server is left waiting for the
    // rest of the request.
    vqtest::sendText(fd, "POST /v1/embeddings HTTP/1.1\r\nHost: localhost\r\n");
    const auto r = vqtest::readReply(fd);
    ::close(fd);
    // The server has to act first and say why: a 408 reply is required, so a client-side timeout
    // or a silent close fails.
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 408);
}

TEST(EmbeddingServerLimits, ASecondServerOnThePortFailsAtOnceSayingThePortIsInUse) {
    ServerProcess first;
    ASSERT_TRUE(first.waitHealthy());
    vqtest::TempDir dir;
    const auto errPath = dir / "err";
    // Started through a shell only to capture its standard error in a file.
    vqtest::ChildProcess second({"/bin/sh", "-c", "exec \"$0\" -m \"$1\" --port \"$2\" 2>\"$3\"",
                                 vqembedtest::serverProgram().string(), vqembedtest::bundledModel().string(),
                                 std::to_string(first.port()), errPath.string()});
    // The arguments after the script become $0 to $3, so paths need no quoting of their own.
    // Because exec replaces the shell, this status is the server's own.
    const int status = second.wait(20s);
    ASSERT_NE(status, -1) << "the second server kept running";
    // A normal exit is required before the code is read, since a process killed by a signal has no
    // exit code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = vqtest::readFile(errPath);
    EXPECT_NE(err.find("port in use"), std::string::npos) << err;
    // The failed start must leave the first server untouched, so it is asked several times rather
    // than once.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(vqembedtest::httpGet(first.port(), "/health").status, 200);
}
