// velquarion-embedding-server as a real process: its health route while loading and after, the
// reply shape of POST /v1/embeddings, its answers to bad requests, the token budget, its model
// file check and its test settings.

#include "EmbeddingTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace vqembedtest;
using nlohmann::json;

namespace {

// Euclidean length of a JSON array of numbers: [0.6, 0.8] gives the square root of 0.36 + 0.64,
// which is 1.
double norm(const json& v) {
    double s = 0;
    for (auto& x : v) s += x.get<double>() * x.get<double>();
    return std::sqrt(s);
}

}  // namespace

// The 1500 ms load delay opens a window in which the server already accepts connections but has no
// model. The requests up to the wait for health have to fall inside that window.
TEST(EmbeddingServer, HealthAnswersLoadingUntilTheModelIsLoadedThenOk) {
    ServerProcess server({}, {"VQ_TEST_EMBEDDING_LOAD_DELAY_MS=1500"});
    // Waits for the port only; waiting for health here would last until the loading state was
    // over.
    ASSERT_TRUE(vqtest::waitForPort(server.port()));
    HttpResult loading = httpGet(server.port(), "/health");
    EXPECT_EQ(loading.status, 503);
    EXPECT_EQ(json::parse(loading.body)["error"]["message"], "Loading model");
    // An embedding request sent during loading is turned away with the same 503, not held until
    // the model is ready.
    HttpResult early = httpPost(server.port(), "/v1/embeddings", R"({"input":["x"]})");
    EXPECT_EQ(early.status, 503);

    ASSERT_TRUE(server.waitHealthy());
    HttpResult ok = httpGet(server.port(), "/health");
    EXPECT_EQ(ok.status, 200);
    // The whole body is compared, so an additional member would fail as well.
    EXPECT_EQ(json::parse(ok.body), json({{"status", "ok"}}));
}

TEST(EmbeddingServer, RepliesInTheOpenAIListShapeWithUnitVectorsOf1024Values) {
    ServerProcess server;
    ASSERT_TRUE(server.waitHealthy());
    // The array case ends with an empty string, which must still yield a full unit vector rather
    // than be skipped or refused. A bare string counts as a list of one.
    struct Case {
        const char* name;
        json input;
        std::size_t count;
    } cases[] = {
        {"array", json::array({"func parseConfig(path string) error", "class UserRepository:", ""}), 3},
        {"single string", "def load_settings(): pass", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply has to echo the model name sent, here "m1", whatever model file is loaded.
        HttpResult r = httpPost(server.port(), "/v1/embeddings", json{{"input", c.input}, {"model", "m1"}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        json body = json::parse(r.body);
        EXPECT_EQ(body["object"], "list");
        EXPECT_EQ(body["model"], "m1");
        EXPECT_GT(body["usage"]["prompt_tokens"].get<int>(), 0);
        ASSERT_EQ(body["data"].size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            // Callers match vectors to inputs through this index, so it must follow the request's
            // order.
            EXPECT_EQ(body["data"][i]["index"], i);
            EXPECT_EQ(body["data"][i]["object"], "embedding");
            ASSERT_EQ(body["data"][i]["embedding"].size(), 1024u);
            // The tolerance allows for rounding in the vector's 1024 values and their JSON text.
            EXPECT_NEAR(norm(body["data"][i]["embedding"]), 1.0, 1e-4);
        }
    }
}

TEST(EmbeddingServer, SameTextSameVectorAndTheQueryInstructionIsNotEmbedded) {
    ServerProcess server;
    ASSERT_TRUE(server.waitHealthy());
    const std::string query = "parse a json configuration file";
    const std::string prefixed =
        "Instruct: Given a code search query, retrieve relevant code snippets\nQuery: " + query;
    const std::string otherInstruction = "Instruct: Find the code\nQuery: " + query;
    // A query whose words point to nothing in code is embedded as the plain text is.
    const std::string opaque = "zqxv wkrp";
    const std::string opaquePrefixed = "Instruct: Find the code\nQuery: " + opaque;
    // All seven texts go in one request. In the reply, 0 and 2 are the plain query, 1 and 4 the
    // same query under two instructions, 3 unrelated text, and 5 and 6 the opaque words without
    // and with an instruction.
    HttpResult r = httpPost(
        server.port(), "/v1/embeddings",
        json{{"input", {query, prefixed, query, "unrelated words entirely", otherInstruction, opaque, opaquePrefixed}}}
            .dump());
    ASSERT_EQ(r.status, 200);
    json data = json::parse(r.body)["data"];
    // The comparison is exact, with no tolerance: a text's position in the batch must not change a
    // single digit of its vector.
    EXPECT_EQ(data[0]["embedding"], data[2]["embedding"]);
    EXPECT_NE(data[0]["embedding"], data[3]["embedding"]);
    // The instruction's own words are not embedded; it only marks the text as a query, which
    // then carries the code tokens its words point to.
    EXPECT_EQ(data[1]["embedding"], data[4]["embedding"]);
    EXPECT_NE(data[0]["embedding"], data[1]["embedding"]);
    EXPECT_EQ(data[5]["embedding"], data[6]["embedding"]);
}

TEST(EmbeddingServer, MalformedRequestsGet400AndTheServerKeepsServing) {
    ServerProcess server;
    ASSERT_TRUE(server.waitHealthy());
    // The bodies cover text that is not JSON, a top level that is not an object, a missing input,
    // inputs of the wrong type, one bad element among good ones, an empty list and bytes that are
    // not valid UTF-8.
    const char* bodies[] = {
        "not json",
        "[1,2]",
        R"({"model":"x"})",
        R"({"input":5})",
        R"({"input":["ok", 3]})",
        R"({"input":[]})",
        R"({"input":{"a":"b"}})",
        "{\"input\":\"\xff\xfe\"}",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        HttpResult r = httpPost(server.port(), "/v1/embeddings", body);
        EXPECT_EQ(r.status, 400);
        json err = json::parse(r.body, nullptr, false);
        ASSERT_TRUE(err.is_object());
        EXPECT_EQ(err["error"]["code"], 400);
        EXPECT_FALSE(err["error"]["message"].get<std::string>().empty());
    }
    // Nested past the bound anywhere in the body, even where no field is read: refused before the parse.
    for (const std::size_t depth : {100'000, 1'000'000}) {
        // The brackets balance, so the text is well-formed JSON and depth is the only thing wrong
        // with it as JSON.
        const std::string nested = std::string(depth, '[') + std::string(depth, ']');
        // One body nests inside the model field and the other inside the input. The temporary
        // strings live as long as the loop, so holding them by reference is valid.
        for (const std::string& body : {R"({"input":"x","model":)" + nested + "}", R"({"input":)" + nested + "}"}) {
            HttpResult r = httpPost(server.port(), "/v1/embeddings", body);
            EXPECT_EQ(r.status, 400) << "depth " << depth;
            // The status alone would not prove the depth check, because a nested array is a bad
            // input anyway and gets 400 too. The exact message tells the two refusals apart.
            EXPECT_EQ(json::parse(r.body)["error"]["message"],
                      "The JSON body nests deeper than 64 levels of arrays and objects");
        }
    }
    EXPECT_EQ(httpPost(server.port(), "/v1/embeddings", R"({"input":["still fine"]})").status, 200);
}

// The flag sets the budget to 40 and the long text has sixty separate words. One oversized input
// fails the whole request, including the short text beside it, yet the short text succeeds when
// sent alone afterwards.
TEST(EmbeddingServer, AnInputOverTheMicroBatchTokenBudgetGets500) {
    ServerProcess server({"-ub", "40"});
    ASSERT_TRUE(server.waitHealthy());
    std::string longText;
    for (int i = 0; i < 60; ++i) longText += "word" + std::to_string(i) + " ";
    HttpResult r = httpPost(server.port(), "/v1/embeddings", json{{"input", {"short", longText}}}.dump());
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(json::parse(r.body)["error"]["message"].get<std::string>().find("too large"), std::string::npos);
    EXPECT_EQ(httpPost(server.port(), "/v1/embeddings", json{{"input", {"short"}}}.dump()).status, 200);
}

// The rows are a binary file in another format, plain text without the expected header, and a file
// with a good header but a weight that is not a number. The explicit length of 8 in the first row
// keeps the zero bytes that would otherwise end the string.
TEST(EmbeddingServer, AModelFileItCannotReadEndsItWithAnErrorStatus) {
    vqtest::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"gguf", std::string("GGUF\x03\0\0\0", 8) + std::string(64, '\0')},
        {"other text", "hello\nworld\n"},
        {"bad line", "velquarion-lexical-model 1\ndocuments\t10\nw\tfoo\tnot-a-number\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = dir.write(std::string(c.name) + ".model", c.content);
        // Health is not awaited, since the process is expected to end by itself; the wait for its
        // exit is the check.
        ServerProcess server({}, {}, model);
        const int status = server.process().wait(std::chrono::seconds(10));
        ASSERT_NE(status, -1) << "the server kept running";
        // A crash by signal does not count as reporting an error, so a normal exit with a nonzero
        // code is demanded.
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
    }
    // A path where no file exists must end the server just as an unreadable file does.
    ServerProcess missing({}, {}, dir / "absent.model");
    const int status = missing.process().wait(std::chrono::seconds(10));
    ASSERT_NE(status, -1);
    EXPECT_NE(WEXITSTATUS(status), 0);
}

// The order of the posts matters: the first two use up the forced 503 answers, the third succeeds
// because two inputs are below the batch minimum of 3, and the fourth reaches that minimum and
// gets 500.
TEST(EmbeddingServer, TestSettingsAnswer503FirstAnd500ForLargeBatches) {
    vqtest::TempDir dir;
    const auto log = dir / "requests.log";
    ServerProcess server({}, {"VQ_TEST_EMBEDDING_FAIL_503_FIRST=2", "VQ_TEST_EMBEDDING_FAIL_500_MIN_BATCH=3",
                              "VQ_TEST_EMBEDDING_REQUEST_LOG=" + log.string()});
    ASSERT_TRUE(server.waitHealthy());
    const std::string two = json{{"input", {"a", "b"}}}.dump();
    const std::string three = json{{"input", {"a", "b", "c"}}}.dump();
    EXPECT_EQ(httpPost(server.port(), "/v1/embeddings", two).status, 503);
    EXPECT_EQ(httpPost(server.port(), "/v1/embeddings", two).status, 503);
    EXPECT_EQ(httpPost(server.port(), "/v1/embeddings", two).status, 200);
    EXPECT_EQ(httpPost(server.port(), "/v1/embeddings", three).status, 500);
    // Each log entry holds the number of inputs and the status sent. The health probes made while
    // waiting must neither appear here nor use up a forced 503.
    EXPECT_EQ(readRequestLog(log), (std::vector<std::string>{"2 503", "2 503", "2 200", "3 500"}));
}

TEST(EmbeddingServer, SigtermEndsItCleanly) {
    ServerProcess server;
    ASSERT_TRUE(server.waitHealthy());
    server.process().kill(SIGTERM);
    const int status = server.process().wait(std::chrono::seconds(10));
    ASSERT_NE(status, -1);
    // The default action of SIGTERM would end the process by signal and fail this check, so the
    // server has to handle the signal and exit with 0.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
