// velquarion-vectordb under hostile use: requests from web pages (other Host, any Origin, non-JSON
// bodies), slow and idle connections, oversize announcements, numbers that would poison replies,
// names that would forge log lines, and queries that would hold the collection for long.

#include "VectorDbFixture.h"
#include "support/RawHttp.h"
#include "vectorstore/VectorStore.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <chrono>
#include <thread>

using nlohmann::json;
using vqtest::VectorDb;
using namespace std::chrono_literals;

namespace {

// Creates a collection over HTTP and requires status 200. ASSERT_EQ can only stand in a function
// returning void and leaves only this helper, so after a failure the calling test still runs on.
void createCollection(const VectorDb& db, const std::string& name, int size, const std::string& distance = "Cosine") {
    auto r = db.call("PUT", "/collections/" + name, json{{"vectors", {{"size", size}, {"distance", distance}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// Asks for an exact count and reads it out of the reply without looking at the status. A reply
// that is not JSON, or that has no number there, makes the JSON library throw, so an error is
// never mistaken for a count of zero.
int countOf(const VectorDb& db, const std::string& name) {
    auto r = db.call("POST", "/collections/" + name + "/points/count", R"({"exact":true})");
    return json::parse(r.body)["result"]["count"].get<int>();
}

// Returns the text at status.error, or an empty string when the body is not JSON, has no status,
// or has a status that is not an object. Parsing with exceptions off turns bad input into a
// discarded value, and the contains check must come before the indexing, because a const json must
// not be indexed by a key it lacks.
std::string errorOf(const std::string& body) {
    const auto j = json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.contains("status") || !j["status"].is_object()) return "";
    return j["status"].value("error", "");
}

}  // namespace

// Stores two points, sends requests that must all be refused, and then checks that both points and
// the collection are still there. The refused requests are sent raw, so that Host, Origin and
// Content-Type are exactly what each case lists.
TEST(VectorDbHardening, RequestsAWebPageCouldSendAreRefusedAndChangeNothing) {
    VectorDb db;
    createCollection(db, "c", 3);
    ASSERT_EQ(db.call("PUT", "/collections/c/points?wait=true",
                      R"({"points":[{"id":1,"vector":[1,0,0]},{"id":2,"vector":[0,1,0]}]})")
                  .status,
              200);
    const std::string port = std::to_string(db.port());
    // With an empty filter the delete is aimed at both points at once, so a request that got
    // through would show up in the count after the loop.
    const std::string deleteAll = R"({"filter":{}})";
    struct Case {
        const char* what;
        std::string method, target, headers, body;
        int status;
    };
    // The expected status tells which rule refused the request: 403 for a foreign Host or any
    // Origin, 415 for a body not declared as JSON, 400 for contradictory lengths. The 415 cases
    // use a loopback Host, so the Host rule cannot be what stops them.
    const std::vector<Case> cases = {
        {"DNS rebinding: another host name", "GET", "/collections", "Host: evil.example:" + port + "\r\n", "", 403},
        {"another host name without a port", "GET", "/collections/c", "Host: evil.example\r\n", "", 403},
        {"a host name that only starts like ours", "GET", "/collections", "Host: localhost.evil.example\r\n", "", 403},
        {"an Origin, even our own", "GET", "/collections",
         "Host: 127.0.0.1:" + port + "\r\nOrigin: http://127.0.0.1:" + port + "\r\n", "", 403},
        {"a cross-site simple POST", "POST", "/collections/c/points/delete?wait=true",
         "Host: 127.0.0.1:" + port + "\r\nContent-Type: text/plain\r\n", deleteAll, 415},
        {"a form post", "POST", "/collections/c/points/delete?wait=true",
         "Host: localhost:" + port + "\r\nContent-Type: application/x-www-form-urlencoded\r\n", deleteAll, 415},
        {"a body without a Content-Type", "POST", "/collections/c/points/delete?wait=true", "Host: localhost\r\n",
         deleteAll, 415},
        {"a cross-site delete of the collection", "DELETE", "/collections/c", "Host: attacker.example\r\n", "", 403},
        {"two Content-Length values", "POST", "/collections/c/points/count",
         "Host: localhost\r\nContent-Type: application/json\r\nContent-Length: 5\r\n", "{}", 400},
    };
    for (const auto& c : cases) {
        const auto r = vqtest::rawExchange(db.port(), vqtest::rawRequest(c.method, c.target, c.headers, c.body));
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.headers << "\n" << r.body;
        // A refusal must also carry a JSON error text, not just the right status. These checks are
        // EXPECTs, so one failing case does not hide the ones after it.
        EXPECT_FALSE(errorOf(r.body).empty()) << c.what << ": " << r.body;
    }
    EXPECT_EQ(countOf(db, "c"), 2);
    EXPECT_EQ(db.call("GET", "/collections/c").status, 200);

    // Loopback names, with or without a port, and JSON with parameters are served.
    for (const std::string& host : std::vector<std::string>{"localhost", "localhost:" + port, "127.0.0.1:" + port,
                                                            "[::1]:" + port, "LOCALHOST"}) {
        // The upper-case name in the list requires the Host comparison to ignore case, and the
        // charset parameter requires the media type to be compared without its parameters.
        const auto r = vqtest::rawExchange(
            db.port(),
            vqtest::rawRequest("POST", "/collections/c/points/count",
                               "Host: " + host + "\r\nContent-Type: application/json; charset=utf-8\r\n", "{}"));
        EXPECT_EQ(r.status, 200) << host << ": " << r.body;
    }
    // The same Content-Length twice is one length.
    const auto same = vqtest::rawExchange(
        db.port(),
        "POST /collections/c/points/count HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    // Both headers give 2, the true length of the body {}, so the repetition is the only unusual
    // thing about this request.
    EXPECT_EQ(same.status, 200) << same.body;
}

// Takes the application's own client through a whole cycle: collection, text indexes, upsert,
// count, search, delete by file. Each step relies on the one before, and the stored and searched
// vectors have the four dimensions given to ensureCollection.
TEST(VectorDbHardening, TheApplicationsStoreClientIsServedAsBefore) {
    VectorDb db;
    vq::VectorStore store(db.base(), "hardening_client");
    store.ensureCollection(4);
    store.createTextIndexes();
    store.upsertPoints({vq::VectorPoint{
        "00000000-0000-4000-8000-000000000001",
        {1, 0, 0, 0},
        {{"file", "src/a.ts"}, {"code", "function parseHeader() {}"}, {"symbol_name", "parseHeader"}}}});
    EXPECT_EQ(store.pointCount(), 1);
    // The only point matches by vector and by text alike, and it must come back as one hit, not as
    // one for each way of finding it.
    const auto hits = store.hybridSearch({1, 0, 0, 0}, "parseHeader", 5, 0.0f);
    ASSERT_EQ(hits.size(), 1u);
    store.deletePointsForFile("src/a.ts");
    EXPECT_EQ(store.pointCount(), 0);
}

// Starts a second server process on the port of a running one and expects it to exit with status 1
// within 20 seconds, while the first goes on serving.
TEST(VectorDbHardening, ASecondServerOnThePortFailsAtOnceSayingThePortIsInUse) {
    VectorDb first;
    vqtest::TempDir other;
    // The second server gets a data directory of its own, so the port is the only thing the two
    // compete for and a clash over files cannot cause the exit.
    vqtest::ChildProcess second({vqtest::builtProgram("velquarion-vectordb").string(), "--port",
                                 std::to_string(first.port()), "--data", (other.path() / "db").string()});
    const int status = second.wait(20s);
    // A wait that runs out gives -1, which is not a real exit status, so this has to stop the test
    // before the status macros below are applied to it.
    ASSERT_NE(status, -1) << "the second server kept running";
    // WEXITSTATUS means something only after a normal exit, hence WIFEXITED first. A server killed
    // by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(first.call("GET", "/collections").status, 200);
}

// Lowers the server's request deadline to one second, then leaves three connections unfinished in
// different places: within the headers, within the body, and before the first byte.
TEST(VectorDbHardening, SlowAndStalledRequestsAreCutOffAtTheirDeadline) {
    VectorDb db({}, {"VQ_TEST_SERVER_REQUEST_TIMEOUT_MS=1000"});
    createCollection(db, "c", 3);
    struct Case {
        const char* what;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"headers never finished", "GET /collections HTTP/1.1\r\nHost: localhost\r\n"},
        {"a body that stops arriving",
         "PUT /collections/c/points HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: "
         "100000\r\n\r\n{\"points\":["},
        {"an idle connection", ""},
    };
    for (const auto& c : cases) {
        // The client waits up to 30 seconds against a server deadline of one, so a reply or a
        // close seen in time is the server's doing and not the client giving up.
        const int fd = vqtest::connectLoopback(db.port(), 30s);
        ASSERT_GE(fd, 0);
        if (!c.sent.empty()) vqtest::sendText(fd, c.sent);
        const auto r = vqtest::readReply(fd);
        ::close(fd);
        EXPECT_FALSE(r.timedOut) << c.what << ": the server kept the connection";
        // An idle connection may be closed without a word, since no request was begun on it. Once
        // part of a request has been sent, the check below insists on a 408 reply.
        EXPECT_TRUE(r.closed || r.status == 408) << c.what;
        if (!c.sent.empty()) {
            EXPECT_EQ(r.status, 408) << c.what << ": " << r.headers;
        }
    }
    EXPECT_EQ(db.call("GET", "/collections").status, 200);
}

// Keeps hundreds of unfinished requests alive while an ordinary client makes ten requests in turn,
// each of which must succeed within its own timeout.
TEST(VectorDbHardening, AFloodOfTricklingConnectionsDoesNotLockOutOtherClients) {
    VectorDb db;
    createCollection(db, "c", 3);
    // More than the old limit of connections, each sending a header line now and then.
    vqtest::TricklingClients flood(db.port(), 600);
    // Opening a few connections fewer than the 600 asked for is tolerated, but with 500 or less
    // the flood would be too small to prove anything, so the test stops.
    ASSERT_GT(flood.opened(), 500u);
    for (int round = 0; round < 10; ++round) {
        flood.trickle();
        // This request is built by hand instead of with db.call so that it has a five-second
        // timeout. A server with no room for it then shows up as an exception, which ends the test
        // and names the round.
        vq::HttpRequest r;
        r.url = db.base() + "/collections/c";
        r.timeout = 5s;
        vq::HttpResponse res;
        try {
            res = vq::HttpClient().send(r);
        } catch (const std::exception& e) {
            FAIL() << "round " << round << ": " << e.what();
        }
        EXPECT_EQ(res.status, 200) << "round " << round;
        // The pauses stretch the ten rounds over at least two seconds, so the held connections are
        // tested over time and not only at the moment they open.
        std::this_thread::sleep_for(200ms);
    }
}

// Compares the server's resident memory before and during twenty uploads that announce a large
// body and then stall. Memory should follow the bytes received, not the length announced.
TEST(VectorDbHardening, AnnouncedBodiesAreNotAllocatedBeforeTheyArrive) {
    VectorDb db;
    createCollection(db, "c", 3);
    // Taken after the collection exists, so the memory that creating it costs is not counted as
    // growth.
    const long before = vqtest::residentMiB(db.pid());
    // Twenty requests that announce nearly the whole limit and send a few bytes.
    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
        const int fd = vqtest::connectLoopback(db.port());
        ASSERT_GE(fd, 0);
        // Each request announces 33554416 bytes, 16 short of 32 MiB. Twenty buffers of that size
        // would come to about 640 MiB, far above the 100 MiB of growth allowed below.
        vqtest::sendText(fd,
                         "PUT /collections/c/points HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                         "Content-Length: " +
                             std::to_string(32 * 1024 * 1024 - 16) + "\r\n\r\n{\"points\":[");
        fds.push_back(fd);
    }
    // Every request has been read as far as it goes once the server answers another one.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(db.call("GET", "/collections/c").status, 200);
        std::this_thread::sleep_for(100ms);
    }
    // The measurement must come before the sockets are closed, because closing them would let the
    // server free whatever it holds for the stalled requests.
    const long after = vqtest::residentMiB(db.pid());
    // Closing comes before the assertions, so that a failed ASSERT, which returns at once, does
    // not leave the descriptors open.
    for (int fd : fds) ::close(fd);
    ASSERT_GE(before, 0);
    EXPECT_LT(after - before, 100) << "resident memory grew from " << before << " MiB to " << after << " MiB";
}

// Tries vectors whose length is zero, too small or too large to divide by, in an upsert, a query
// and a search. Each must answer 400. It then checks that extreme but valid numbers still give
// readable JSON.
TEST(VectorDbHardening, VectorsThatCannotBeNormalisedAreRefusedAndRepliesStayJson) {
    VectorDb db;
    createCollection(db, "c", 3);
    // A cosine score stays between -1 and 1, so a score beyond float range can only be reached in
    // a collection that uses the plain dot product.
    createCollection(db, "d", 2, "Dot");
    ASSERT_EQ(db.call("PUT", "/collections/c/points?wait=true", R"({"points":[{"id":1,"vector":[1,0,0]}]})").status,
              200);
    struct Case {
        const char* what;
        std::string vector;
    };
    // The smallest normal float is about 1.18e-38, so 1e-39 is already subnormal. The largest
    // float is about 3.4e38 and the largest double about 1.8e308, so 1e39 fits only a double and
    // 1e400 neither.
    const std::vector<Case> cases = {
        {"zero vector", "[0,0,0]"},
        {"subnormal norm", "[1e-39,0,0]"},
        {"smallest subnormal", "[1.4e-45,1.4e-45,0]"},
        {"beyond a float", "[1e39,0,0]"},
        {"beyond a double", "[1e400,0,0]"},
    };
    for (const auto& c : cases) {
        auto up =
            db.call("PUT", "/collections/c/points?wait=true", R"({"points":[{"id":2,"vector":)" + c.vector + "}]}");
        EXPECT_EQ(up.status, 400) << c.what << ": " << up.body;
        auto q = db.call("POST", "/collections/c/points/query", R"({"query":)" + c.vector + R"(,"limit":5})");
        EXPECT_EQ(q.status, 400) << c.what << ": " << q.body;
        auto s = db.call("POST", "/collections/c/points/search", R"({"vector":)" + c.vector + R"(,"limit":5})");
        EXPECT_EQ(s.status, 400) << c.what << ": " << s.body;
    }
    // Only point 1 from the setup may remain. A count of 2 would mean that one of the refused
    // upserts had stored point 2 all the same.
    EXPECT_EQ(countOf(db, "c"), 1);
    for (const std::string path : {"/collections/c/points/1"}) {
        auto r = db.call("GET", path);
        EXPECT_FALSE(json::parse(r.body, nullptr, false).is_discarded()) << r.body;
    }
    // A dot product beyond float range is still written as a number.
    ASSERT_EQ(db.call("PUT", "/collections/d/points?wait=true", R"({"points":[{"id":1,"vector":[3e38,3e38]}]})").status,
              200);
    // Each component fits a float, but the score is 2 × 3e38 × 3e38 = 1.8e77, which does not. JSON
    // has no way to write infinity, so an overflowed score would break the reply or turn into
    // something other than a number.
    auto hit = db.call("POST", "/collections/d/points/search", R"({"vector":[3e38,3e38],"limit":1})");
    ASSERT_EQ(hit.status, 200) << hit.body;
    const auto parsed = json::parse(hit.body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << hit.body;
    EXPECT_TRUE(parsed["result"][0]["score"].is_number()) << hit.body;
}

// Puts numbers too large for their type into payloads and score thresholds. Read as zero, they
// would store a wrong value or change which hits pass, without any sign to the client.
TEST(VectorDbHardening, NumbersOutOfRangeAreRefusedInsteadOfTakenAsZero) {
    VectorDb db;
    createCollection(db, "c", 3);
    ASSERT_EQ(db.call("PUT", "/collections/c/points?wait=true", R"({"points":[{"id":1,"vector":[1,0,0]}]})").status,
              200);
    struct Case {
        const char* what;
        std::string method, path, body;
    };
    // 1e400 is too large even for a double, while 1e39 is a valid double and too large only for a
    // float. A range check made on the double alone would let the second one pass.
    const std::vector<Case> cases = {
        {"payload number", "PUT", "/collections/c/points?wait=true",
         R"({"points":[{"id":2,"vector":[0,1,0],"payload":{"n":1e400}}]})"},
        {"negative payload number", "PUT", "/collections/c/points?wait=true",
         R"({"points":[{"id":2,"vector":[0,1,0],"payload":{"n":-1e400}}]})"},
        {"score threshold", "POST", "/collections/c/points/search",
         R"({"vector":[1,0,0],"limit":5,"score_threshold":1e400})"},
        {"score threshold beyond a float", "POST", "/collections/c/points/search",
         R"({"vector":[1,0,0],"limit":5,"score_threshold":1e39})"},
        {"query threshold", "POST", "/collections/c/points/query",
         R"({"query":[1,0,0],"limit":5,"score_threshold":1e400})"},
    };
    for (const auto& c : cases) {
        auto r = db.call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
    }
    EXPECT_EQ(countOf(db, "c"), 1);
    // A number too small to hold is zero, as in any JSON reader.
    auto tiny = db.call("PUT", "/collections/c/points?wait=true", R"({"points":[{"id":3,"vector":[1,1e-400,0]}]})");
    EXPECT_EQ(tiny.status, 200) << tiny.body;
}

// Sends names holding percent-encoded control characters, which become real ones only when the
// server decodes the path. Each must give 422 and create nothing.
TEST(VectorDbHardening, CollectionNamesWithControlCharactersAreRefused) {
    VectorDb db;
    // These decode to line feed, carriage return, tab, escape and delete. The last name holds a
    // line feed followed by "[vectordb] forged", which would look like a separate line if it were
    // logged as it stands.
    for (const std::string name : {"a%0Ab", "a%0Db", "a%09b", "a%1Bb", "a%7Fb", "x%0A%5Bvectordb%5D%20forged"}) {
        auto r = db.call("PUT", "/collections/" + name, R"({"vectors":{"size":3,"distance":"Cosine"}})");
        EXPECT_EQ(r.status, 422) << name << ": " << r.body;
    }
    EXPECT_EQ(db.callJson("GET", "/collections", json())["result"]["collections"], json::array());
}

// Checks the bounds on prefetches in one query: sixteen with a limit of 10000 each are served,
// while a seventeenth, a limit of a billion, or nesting that goes past the count is refused.
TEST(VectorDbHardening, QueriesWithTooManyOrTooLargePrefetchesAreRefused) {
    VectorDb db;
    createCollection(db, "c", 3);
    ASSERT_EQ(db.call("PUT", "/collections/c/points?wait=true", R"({"points":[{"id":1,"vector":[1,0,0]}]})").status,
              200);
    // Builds a fusion query with n identical prefetches, so that the number of entries and the
    // limit of each are all that differ between bodies.
    auto prefetches = [](int n, long limit) {
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back({{"query", {1, 0, 0}}, {"limit", limit}});
        return json{{"prefetch", list}, {"query", {{"fusion", "rrf"}}}, {"limit", 5}}.dump();
    };
    EXPECT_EQ(db.call("POST", "/collections/c/points/query", prefetches(2, 20)).status, 200);
    // Sixteen is the highest count accepted, as the case with seventeen below shows, so this
    // guards against a bound that is one too strict.
    EXPECT_EQ(db.call("POST", "/collections/c/points/query", prefetches(16, 10000)).status, 200);
    struct Case {
        const char* what;
        std::string body;
    };
    // The nested case wraps sixteen prefetches in one outer entry, seventeen in all. Counted level
    // by level it would be 1 and 16 and would pass, so the bound has to cover the whole tree.
    const std::vector<Case> cases = {
        {"thousands of prefetches", prefetches(5000, 10)},
        {"seventeen prefetches", prefetches(17, 10)},
        {"a prefetch with a huge limit", prefetches(1, 1000000000)},
        {"nested prefetches beyond the count",
         json{{"prefetch",
               {{{"prefetch", json::parse(prefetches(16, 10))["prefetch"]}, {"query", {{"fusion", "rrf"}}}}}},
              {"query", {{"fusion", "rrf"}}}}
             .dump()},
    };
    for (const auto& c : cases) {
        auto r = db.call("POST", "/collections/c/points/query", c.body);
        // These bodies are well-formed JSON, hence 422 and not the 400 given for format errors.
        // The reply is cut to 300 characters to keep a failure readable.
        EXPECT_EQ(r.status, 422) << c.what << ": " << r.body.substr(0, 300);
    }
}

TEST(VectorDbHardening, BodiesAreReadTheSameWhicheverReaderTakesThem) {
    // Bodies go through a fast reader first and through the strict one when the fast one is not
    // sure; the answers must not depend on which took them.
    VectorDb db;
    // Cosine would scale the vectors to unit length. With Dot the components can be compared
    // exactly with the numbers that were sent.
    createCollection(db, "c", 3, "Dot");
    // 1.00000005960464477539 lies on the midpoint between the floats 1 and 1 + 2^-23 (ties to
    // even: 1); 1.000000059604644776 just above it rounds up, though the double nearest to it is
    // the midpoint itself, which would round down.
    struct Stored {
        const char* text;
        float want;
    };
    // The third value lies just under the midpoint and so rounds down to 1 without a tie. The last
    // one is the largest finite float and must not be taken for an overflow.
    const std::vector<Stored> stored = {
        {"1.00000005960464477539", 1.0f},
        {"1.000000059604644776", 1.00000011920928955078125f},
        {"1.000000059604644775389999", 1.0f},
        {"0.1", 0.1f},
        {"-0", -0.0f},
        {"3.4028234663852886e38", 3.4028234663852886e38f},
    };
    for (size_t i = 0; i < stored.size(); ++i) {
        const std::string body = std::string(R"({"points":[{"id":)") + std::to_string(i + 1) + R"(,"vector":[)" +
                                 stored[i].text + R"(,0.5,0.25],"payload":{"z":0}}]})";
        auto r = db.call("PUT", "/collections/c/points?wait=true", body);
        ASSERT_EQ(r.status, 200) << stored[i].text << ": " << r.body;
        const std::string reply = db.call("GET", "/collections/c/points/" + std::to_string(i + 1)).body;
        auto got = json::parse(reply)["result"];
        // 0.0f and -0.0f compare equal, so this line cannot notice a lost sign. The text check
        // below does, and only the first component can match it, as the other two are positive.
        EXPECT_EQ(got["vector"][0].get<float>(), stored[i].want) << stored[i].text;
        // JSON readers take "-0" for the integer 0: look at the text for the sign.
        EXPECT_EQ(reply.find("\"vector\":[-") != std::string::npos, std::signbit(stored[i].want)) << stored[i].text;
        EXPECT_EQ(got["payload"], json::parse(R"({"z":0})")) << stored[i].text;
    }
    struct Refused {
        const char* what;
        std::string path, body, error;
    };
    // Columns count from 1. In the last body the closing brace is at 17, a space at 18 and the
    // stray x at 19. In the surrogate case 43 is the closing quote, where the second half of the
    // pair would have to begin.
    const std::vector<Refused> refused = {
        {"negative zero limit", "/collections/c/points/query", R"({"query":[1,0,0],"limit":-0})",
         "Format error in JSON body: invalid value: integer `0`, expected usize"},
        {"lone surrogate", "/collections/c/points/query", R"({"query":[1,0,0],"limit":1,"using":"\ud800"})",
         "Format error in JSON body: unexpected end of hex escape at line 1 column 43"},
        {"trailing text", "/collections/c/points/query", R"({"query":[1,0,0]} x)",
         "Format error in JSON body: trailing characters at line 1 column 19"},
    };
    for (const auto& c : refused) {
        auto r = db.call("POST", c.path, c.body);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
        // The whole message is compared, column included, so a body that changes readers on the
        // way must still report the position as counted from its very start.
        EXPECT_EQ(errorOf(r.body), c.error) << c.what;
    }
    EXPECT_EQ(countOf(db, "c"), int(stored.size()));
}

TEST(VectorDbHardening, UpsertBodiesOfEveryShapeAreAnsweredAsTheStrictReaderAnswersThem) {
    // The usual upsert body is cut into its points, which the pool reads side by side; whatever the
    // cutting cannot vouch for goes to the strict reader. Brackets and quotes inside strings, odd
    // spacing, other keys, broken glue between points and the nesting limit must all come out as
    // the strict reader alone answers them.
    VectorDb db;
    createCollection(db, "c", 2, "Dot");
    // The body, the points array, the point and its payload object make four levels, so 124
    // brackets inside a payload reach 128 and are accepted, while 125 are refused. Under a key
    // directly in the point there are only three levels around them, so 125 pass and 126 fail.
    const std::string deep124 = std::string(124, '[') + std::string(124, ']');
    const std::string deep125 = std::string(125, '[') + std::string(125, ']');
    const std::string deep126 = std::string(126, '[') + std::string(126, ']');
    struct Case {
        std::string body;
        std::string error;        // empty: stored
        std::vector<int> stored;  // ids that must then exist
        std::vector<int> absent;  // ids that must not
    };
    // Each case has ids of its own, so no result can come from an earlier one. An error anywhere
    // stores nothing, not even the whole points before it: with the comma missing between 4 and 5,
    // neither may exist. When "points" appears twice the last one counts, so 9 is stored and 8 is
    // not. Bodies with a NUL are joined from parts because a string built from a literal ends at
    // its first NUL.
    const std::vector<Case> cases = {
        {" \n{ \"points\" : [ { \"id\" : 1 , \"vector\" : [ 0.5 , 0.25 ] , \"payload\" : { \"code\" : \"a { [ \\\" ] } "
         "b\" } } , "
         "{\"id\":2,\"vector\":[1,2]} ] } \n",
         "",
         {1, 2},
         {}},
        {R"({"points":[]})", "", {}, {}},
        {R"({"points":[{"id":3,"vector":[1,2],"payload":{"k":[[[{"x":"]"}]]],"s":"\\"}}]})", "", {3}, {}},
        {R"({"points":[{"id":4,"vector":[1,2]}{"id":5,"vector":[1,2]}]})",
         "Format error in JSON body: expected `,` or `]` at line 1 column 35",
         {},
         {4, 5}},
        {R"({"points":[{"id":6,"vector":[1,2]}]} x)",
         "Format error in JSON body: trailing characters at line 1 column 38",
         {},
         {6}},
        {R"({"points":[{"id":7,"vector":[1,2],"payload":{"s":"unclosed}]})",
         "Format error in JSON body: EOF while parsing a string at line 1 column 61",
         {},
         {7}},
        {R"({"points":[[1,2]]})", "Format error in JSON body: invalid type: expected struct PointStruct", {}, {}},
        {R"({"points":[{"id":8,"vector":[1,2]}],"points":[{"id":9,"vector":[3,4]}]})", "", {9}, {8}},
        {R"({"points":[{"id":10,"vector":[1,2]}],"other":[1,,2]})",
         "Format error in JSON body: expected value at line 1 column 49",
         {},
         {10}},
        {R"({"points":[{"id":11,"vector":[1,2]},]})",
         "Format error in JSON body: trailing comma at line 1 column 37",
         {},
         {11}},
        {R"({"points":[{"id":12,"vector":[1,2]}])",
         "Format error in JSON body: EOF while parsing an object at line 1 column 36",
         {},
         {12}},
        {R"({"points":[{"id":13,"vector":[1,2],"payload":{"a":[1}]}}]})",
         "Format error in JSON body: expected `,` or `]` at line 1 column 53",
         {},
         {13}},
        {std::string(R"({"points":[{"id":14,"vector":[1,2],"payload":{"s":"a)") + '\0' + R"(b"}}]})",
         "Format error in JSON body: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
         "53",
         {},
         {14}},
        {std::string(R"({"points":[{"id":23,"vector":[1,2])") + '\0' + "}]}",
         "Format error in JSON body: expected `,` or `}` at line 1 column 35",
         {},
         {23}},
        {R"({"points":[{"id":15,"vector":[1,2],"payload":{"s":"x\\"}}]})", "", {15}, {}},
        {R"({"p\u006fints":[{"id":16,"vector":[1,2]}]})", "", {16}, {}},
        {R"({"points":[{"id":17,"vector":[1,2]}] , })",
         "Format error in JSON body: trailing comma at line 1 column 40",
         {},
         {17}},
        {R"({"points":[{"id":19,"vector":[1,2],"payload":{"a":)" + deep124 + "}}]}", "", {19}, {}},
        {R"({"points":[{"id":20,"vector":[1,2],"payload":{"a":)" + deep125 + "}}]}",
         "Format error in JSON body: recursion limit exceeded at line 1 column 175",
         {},
         {20}},
        {R"({"points":[{"id":21,"vector":[1,2],"x":)" + deep125 + "}]}", "", {21}, {}},
        {R"({"points":[{"id":22,"vector":[1,2],"x":)" + deep126 + "}]}",
         "Format error in JSON body: recursion limit exceeded at line 1 column 165",
         {},
         {22}},
    };
    // Looks a point up by id and takes status 200 as its presence. The lookups follow the upsert
    // directly, so its effect must be visible by the time its reply arrives.
    auto exists = [&](int id) { return db.call("GET", "/collections/c/points/" + std::to_string(id)).status == 200; };
    for (const auto& c : cases) {
        // The deeply nested bodies run to hundreds of brackets, so failure messages show only the
        // first 80 characters.
        const std::string shown = c.body.substr(0, 80);
        auto r = db.call("PUT", "/collections/c/points?wait=true", c.body);
        if (c.error.empty()) {
            EXPECT_EQ(r.status, 200) << shown << ": " << r.body;
        } else {
            EXPECT_EQ(r.status, 400) << shown << ": " << r.body;
            EXPECT_EQ(errorOf(r.body), c.error) << shown;
        }
        for (int id : c.stored) EXPECT_TRUE(exists(id)) << shown << ": point " << id;
        for (int id : c.absent) EXPECT_FALSE(exists(id)) << shown << ": point " << id;
    }
    // Existence alone would not reveal a point cut in the wrong place, so the payloads with
    // brackets and escaped quotes inside strings are read back and compared in full.
    auto one = json::parse(db.call("GET", "/collections/c/points/1").body)["result"];
    EXPECT_EQ(one["payload"], json::parse(R"({"code":"a { [ \" ] } b"})"));
    EXPECT_EQ(json::parse(db.call("GET", "/collections/c/points/3").body)["result"]["payload"],
              json::parse(R"({"k":[[[{"x":"]"}]]],"s":"\\"})"));
}

// Stores each payload twice, once in each form of upsert body, and compares the two points by
// stored text, by text search and, for the first form, across a restart.
TEST(VectorDbHardening, UpsertsAreStoredTheSameWhicheverReaderTakesThem) {
    // The usual upsert body ("points") is read straight into points; the "batch" form always goes
    // through the general reader. The same payload must be stored, answered and tokenised alike.
    VectorDb db;
    createCollection(db, "c", 2, "Dot");
    // Both indexes exist before any point is stored, so each upsert has to feed them itself. The
    // dotted name reaches the title inside the nested meta object.
    for (const char* field : {"code", "meta.title"}) {
        auto r =
            db.call("PUT", "/collections/c/index?wait=true",
                    json{{"field_name", field}, {"field_schema", {{"type", "text"}, {"tokenizer", "word"}}}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    struct Case {
        const char* payload;  // JSON text as the client sends it; nullptr: no payload at all
        const char* match;    // a text query on "code" or "meta.title" that finds it, or nullptr
        const char* field;
    };
    // Where a key is repeated, the expected match comes from its last value: "delta" is only in
    // the second "code". The queries also differ from the stored text in letter case, so both
    // readers must lead to the same case-insensitive words.
    const std::vector<Case> cases = {
        {R"({"b":1,"a":2})", nullptr, nullptr},
        {R"({"a":1,"a":2,"c":{"x":1,"x":[3]}})", nullptr, nullptr},
        {R"({"s":"quote\" back\\ slash / \n\t\b\f\r ctl\u0001\u001F del\u007f é 😀 \u00e9"})", nullptr, nullptr},
        {R"({"s":"pair \ud83d\ude00 escaped"})", nullptr, nullptr},
        // Escapes on either side of sixteen-byte boundaries, in a key too, and characters of several bytes across them.
        {R"({"long \"key\"\n":"0123456789abcde\"0123456789abcdef\\0123456789abcd\u001f\u0000é0123456789abcdefghij😀\t0123456789abcdefghijklmnopqrstuvwxyz\r"})",
         nullptr, nullptr},
        {R"({"n":[-5,0,18446744073709551615,-9223372036854775808,1.5,1e300,-0.0,2.0,1E2,0.1,123456789.125]})", nullptr,
         nullptr},
        {R"({"nested":{"z":{"y":[{"b":null,"a":true,"c":false}]},"e":{},"f":[]},"vector":[1,2]})", nullptr, nullptr},
        {R"({"code":"function parseHeader(Input) { return TOKEN_x; }"})", "parseheader token_x", "code"},
        {R"({"code":["Alpha beta","GAMMA",7],"code":["Delta"]})", "delta", "code"},
        {R"({"meta":{"title":"Hello World","title":"Ünïcode Wörld"}})", "Ünïcode wörld", "meta.title"},
        {R"({"z":-0})", nullptr, nullptr},
        {"{}", nullptr, nullptr},
        {"null", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    auto payloadText = [&](int id) {
        // The stored text as answered, byte for byte.
        const std::string reply = db.call("GET", "/collections/c/points/" + std::to_string(id)).body;
        // The text is cut out instead of parsed because a parsed json object sorts its keys and
        // drops repeated ones, which would hide differences between the readers. If either mark is
        // missing the whole reply is returned, so a failed comparison shows all of it.
        const size_t from = reply.find("\"payload\":"), to = reply.find(",\"vector\":");
        return from == std::string::npos || to == std::string::npos ? reply : reply.substr(from, to - from);
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Ids count from 1 for the "points" form and from 1001 for the "batch" form, so the two
        // ranges cannot meet with this few cases.
        const int id = int(i) + 1, twin = int(i) + 1001;
        // A nullptr leaves the payload key out altogether, whereas the case "null" sends the key
        // with an explicit null. Both are valid input and must be accepted.
        const std::string p = c.payload ? std::string(",\"payload\":") + c.payload : "";
        auto a = db.call("PUT", "/collections/c/points?wait=true",
                         R"({"points":[{"id":)" + std::to_string(id) + R"(,"vector":[0.5,0.25])" + p + "}]}");
        ASSERT_EQ(a.status, 200) << c.payload << ": " << a.body;
        const std::string payloads = c.payload ? std::string(",\"payloads\":[") + c.payload + "]" : "";
        // The batch form keeps ids, vectors and payloads in parallel lists, so the single point
        // becomes one entry in each of them.
        auto b =
            db.call("PUT", "/collections/c/points?wait=true",
                    R"({"batch":{"ids":[)" + std::to_string(twin) + R"(],"vectors":[[0.5,0.25]])" + payloads + "}}");
        ASSERT_EQ(b.status, 200) << c.payload << ": " << b.body;
        EXPECT_EQ(payloadText(id), payloadText(twin)) << (c.payload ? c.payload : "(none)");
        if (c.match) {
            // The value of "must" has an extra pair of braces because it is a list holding one
            // condition. Without them the json initialiser would build a plain object.
            json body = {{"filter", {{"must", {{{"key", c.field}, {"match", {{"text", c.match}}}}}}}}, {"limit", 10}};
            auto r = db.callJson("POST", "/collections/c/points/query", body);
            std::vector<int> got;
            for (const auto& pt : r["result"]["points"]) got.push_back(pt["id"].get<int>());
            // The order of the hits is not what is tested, so they are sorted first. The twin's id
            // is always the larger one, which gives the order expected below.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, (std::vector<int>{id, twin})) << c.payload;
        }
    }
    // What was stored reads back the same after a restart.
    std::vector<std::string> before;
    // All texts are collected before the restart, since afterwards there would be nothing left to
    // compare the reloaded points with.
    for (size_t i = 0; i < cases.size(); ++i) before.push_back(payloadText(int(i) + 1));
    db.restart();
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(payloadText(int(i) + 1), before[i]) << i;
}
