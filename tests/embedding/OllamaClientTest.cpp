// The Ollama client against a small loopback fixture of Ollama's embed and tags routes.

#include "core/system/MainLoop.h"
#include "embedding/OllamaEmbeddingService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using nlohmann::json;
using vq::OllamaEmbeddingService;

namespace {

// Plays the server's side so the tests can see what the client sends and how it takes each kind of
// reply. The fixture records every embed request, then answers by its two switches: a status other
// than 200 sends an error body, omitEmbeddings leaves the vectors out, and otherwise each input
// gets one vector. Tests set a switch before calling the client and read embedRequests or
// lastBody() afterwards. Handlers run on the server's threads, hence the atomics and the mutex.
// Tests without a fixture use an address where no server is expected, or call sanitize directly.
class OllamaFixture {
public:
    std::atomic<int> status{200};
    std::atomic<bool> omitEmbeddings{false};
    // Counts attempts, not calls: it goes up before the status is looked at, so failed tries and
    // retries are included.
    std::atomic<int> embedRequests{0};
    std::mutex mu;
    std::vector<json> bodies;

    OllamaFixture() : port_(vqtest::freePort()) {
        http_.Post("/api/embed", [this](const httplib::Request& req, httplib::Response& res) {
            ++embedRequests;
            json body = json::parse(req.body);
            {
                std::lock_guard lock(mu);
                bodies.push_back(body);
            }
            if (status != 200) {
                res.status = status;
                res.set_content(R"({"error":"model not available"})", "application/json");
                return;
            }
            json reply = {{"model", body["model"]}};
            // Without this key the reply is still valid JSON with status 200, so the client can
            // only fail while reading the fields.
            if (!omitEmbeddings) {
                reply["embeddings"] = json::array();
                // The first value is the input's position plus 1, so a test can tell which reply
                // went where and none looks like a zero vector. These values are exact in binary,
                // so they compare equal as floats.
                for (std::size_t i = 0; i < body["input"].size(); ++i)
                    reply["embeddings"].push_back({double(i) + 1, 0.5, 0.25});
            }
            res.set_content(reply.dump(), "application/json");
        });
        http_.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"models":[]})", "application/json");
        });
        if (!http_.bind_to_port("127.0.0.1", port_)) throw std::runtime_error("fixture cannot listen");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        // stop() only reaches a server that has entered its accept loop.
        while (!http_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~OllamaFixture() {
        // Stopping first lets the listening thread return; join() would otherwise never end.
        http_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy made under the lock. At least one embed request must have arrived, since
    // back() on an empty list is undefined.
    json lastBody() {
        std::lock_guard lock(mu);
        return bodies.back();
    }

private:
    int port_;
    httplib::Server http_;
    std::thread thread_;
};

OllamaEmbeddingService client(const std::string& url) {
    OllamaEmbeddingService::Options o;
    // Keeps the waits between attempts short. The retry messages checked below still say 1s and
    // 2s.
    o.retryBase = std::chrono::milliseconds(10);
    return OllamaEmbeddingService(url, "nomic-embed-text", o);
}

// Returns a text instead of throwing when nothing failed, so the caller's comparison fails and
// shows it. An exception not derived from std::exception passes through.
std::string failureOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

}  // namespace

TEST(OllamaClient, SendsOnlyNonEmptyCleanedTextsAndFillsTheGapsWithZeroVectors) {
    OllamaFixture ollama;
    auto c = client(ollama.url());
    auto vectors = c.embed({"  first\r\n", "", "   \n\t ", "sec\x0cond\tpart"});
    // Two of the four texts are sent: the form feed inside the last one is dropped while its tab
    // stays.
    EXPECT_EQ(ollama.lastBody(), json({{"model", "nomic-embed-text"}, {"input", {"first", "second\tpart"}}}));
    ASSERT_EQ(vectors.size(), 4u);
    EXPECT_EQ(vectors[0], (vq::EmbeddingVector{1, 0.5, 0.25}));
    // The gaps get 768 zeros although this server's vectors have three values, so their length is
    // not taken from the reply.
    EXPECT_EQ(vectors[1], vq::EmbeddingVector(768, 0.0f));
    EXPECT_EQ(vectors[2], vq::EmbeddingVector(768, 0.0f));
    // The second vector of the reply belongs to the fourth text: results go back to the original
    // positions, not to the order sent.
    EXPECT_EQ(vectors[3], (vq::EmbeddingVector{2, 0.5, 0.25}));
}

TEST(OllamaClient, NothingToSendMeansNoRequest) {
    OllamaFixture ollama;
    auto c = client(ollama.url());
    EXPECT_TRUE(c.embed({}).empty());
    EXPECT_TRUE(c.embedDocuments({}).empty());
    testing::internal::CaptureStderr();
    auto zeros = c.embed({"", " \n "});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: All texts were empty after sanitization"),
              std::string::npos);
    EXPECT_EQ(zeros, std::vector<vq::EmbeddingVector>(2, vq::EmbeddingVector(768, 0.0f)));
    EXPECT_EQ(ollama.embedRequests, 0);
}

TEST(OllamaClient, PrefixesQueriesAndDocuments) {
    OllamaFixture ollama;
    auto c = client(ollama.url());
    c.embedQuery("find the parser");
    // A single query travels as a list of one, in the same field as a batch.
    EXPECT_EQ(ollama.lastBody()["input"], json({"search_query: find the parser"}));
    c.embedDocuments({"a", "b"});
    EXPECT_EQ(ollama.lastBody()["input"], json({"search_document: a", "search_document: b"}));
}

TEST(OllamaClient, RetriesServerErrorsButNotClientErrors) {
    struct Case {
        int status;
        int requests;
        const char* message;
    } cases[] = {
        {503, 3, "Embedding request failed with status code 503"},
        {500, 3, "Embedding request failed with status code 500"},
        {404, 1, "Embedding request failed with status code 404"},
    };
    // A fresh fixture for each case starts the request count at 0.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.status);
        OllamaFixture ollama;
        ollama.status = k.status;
        auto c = client(ollama.url());
        testing::internal::CaptureStderr();
        EXPECT_EQ(failureOf([&] { c.embed({"x"}); }), k.message);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ollama.embedRequests, k.requests);
        EXPECT_NE(
            out.find("Ollama error response (" + std::to_string(k.status) + "): {\"error\":\"model not available\"}"),
            std::string::npos)
            << out;
        // Three attempts have two waits between them, so there are two retry lines and the third
        // failure is the one thrown.
        if (k.requests == 3) {
            EXPECT_NE(out.find("Retrying after 1s (attempt 1/3)..."), std::string::npos) << out;
            EXPECT_NE(out.find("Retrying after 2s (attempt 2/3)..."), std::string::npos) << out;
        }
    }
}

TEST(OllamaClient, AnUnreadableReplyFailsAtOnce) {
    OllamaFixture ollama;
    ollama.omitEmbeddings = true;
    auto c = client(ollama.url());
    testing::internal::CaptureStderr();
    EXPECT_EQ(failureOf([&] { c.embed({"x"}); }), "Invalid response from Ollama");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("JSON decoding error: "), std::string::npos);
    // A reply that arrived but cannot be read is not retried, unlike a 5xx status.
    EXPECT_EQ(ollama.embedRequests, 1);
}

TEST(OllamaClient, NoServerMeansThreeAttemptsThenANetworkError) {
    // No fixture is started, so nothing is expected to listen on the port and connecting fails.
    auto c = client("http://127.0.0.1:" + std::to_string(vqtest::freePort()));
    testing::internal::CaptureStderr();
    const std::string failure = failureOf([&] { c.embed({"x"}); });
    const std::string out = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix;
    // the rest of the message is left open.
    EXPECT_EQ(failure.rfind("Network error: ", 0), 0u) << failure;
    EXPECT_NE(out.find("Network error, retrying after 1s (attempt 1/3): "), std::string::npos) << out;
    EXPECT_NE(out.find("Network error, retrying after 2s (attempt 2/3): "), std::string::npos) << out;
    EXPECT_FALSE(c.isAvailable());
}

TEST(OllamaClient, AvailabilityFollowsTheTagsRoute) {
    OllamaFixture ollama;
    EXPECT_TRUE(client(ollama.url()).isAvailable());
    // A trailing slash must not double up: the fixture has no route for //api/tags.
    EXPECT_TRUE(client(ollama.url() + "/").isAvailable());
}

// Every operation blocks: a main loop's task that calls one stops the program, naming it.
TEST(OllamaClientDeathTest, AnOperationInAMainLoopsTaskStopsTheProgramNamingIt) {
    // This style runs the test program afresh for the child instead of continuing from a fork,
    // which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto c = client("http://127.0.0.1:1");
    const auto asTask = [](const std::function<void()>& f) {
        vq::PlainMainLoop loop;
        loop.post(f);
        // The condition never holds, so if the task returns, the loop ends after five seconds and
        // the death test fails instead of hanging.
        loop.runUntil([] { return false; }, std::chrono::seconds(5));
    };
    EXPECT_DEATH(asTask([&] { c.embedQuery("q"); }),
                 "OllamaEmbeddingService::embedQuery.*blocks, so must never be called on the main thread");
    EXPECT_DEATH(asTask([&] { c.isAvailable(); }), "OllamaEmbeddingService::isAvailable.*must never be called");
}

TEST(OllamaClient, SanitizeCleansTrimsAndCaps) {
    const std::string s8000(8000, 'x');
    std::string lines;
    while (lines.size() < 9000) lines += "line of text\n";
    std::string cappedLines = lines.substr(0, 8000);
    // A cut text ends before its last line feed. Each line has 13 characters, so 615 whole lines
    // fill 7995 of the 8000; the last line feed is at index 7994, and 7994 characters remain.
    cappedLines.resize(cappedLines.rfind('\n'));
    // The first input passes its length, 9, because it contains a NUL at which the string would
    // otherwise end. The last shows that the cap counts characters, not bytes: the wanted text has
    // 8000 characters in 8001 bytes.
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"controls dropped, tab and line feed kept", std::string("a\0b\x7f\tc\r\nd", 9), "ab\tc\nd"},
        {"unicode blanks trimmed", "\xc2\xa0\xe3\x80\x80 text \xe2\x80\xa8", "text"},
        {"exactly 8000", s8000, s8000},
        {"8001 without a line feed", s8000 + "y", s8000},
        {"over 8000 with line feeds", lines, cappedLines},
        {"8000 characters of two bytes each", std::string(8001 * 2, 'a').replace(0, 2, "\xc3\xa9"),
         "\xc3\xa9" + std::string(7999, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OllamaEmbeddingService::sanitize(c.in), c.want);
    }
}
