// The local store's requests as sent on the wire, and its handling of replies a real Qdrant can
// give but our server never does (odd reply shapes, statuses, bodies that are not UTF-8). A
// small scripted HTTP server on a real socket stands in for Qdrant here.

#include "core/model/JsonFields.h"
#include "support/TestSupport.h"
#include "vectorstore/VectorStore.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

using nlohmann::json;
using vq::VectorStore;
using vq::VectorStoreError;

namespace {

// Holds copies, because the request object handed to a handler does not outlive the call.
struct Seen {
    std::string method, path, body, contentType;
};

// Runs an HTTP server on its own thread, records what arrives and lets the test's function write
// the reply. A request is recorded before it is answered, so once a store call has returned,
// seen() includes its requests. The answer function runs on the server's threads, so state it
// shares with the test needs its own synchronisation.
class ScriptedQdrant {
public:
    using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit ScriptedQdrant(Answer answer) : answer_(std::move(answer)) {
        port_ = vqtest::freePort();
        auto h = [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The lock covers the recording alone. Holding it during answer_ would make seen()
                // wait for the script.
                std::lock_guard lock(mu_);
                seen_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type")});
            }
            answer_(req, res);
        };
        // The pattern matches whatever path is asked for, so a request to a wrong path is recorded
        // and can be checked. Methods other than these four would not reach the handler.
        server_.Get(".*", h);
        server_.Put(".*", h);
        server_.Post(".*", h);
        server_.Delete(".*", h);
        server_.bind_to_port("127.0.0.1", port_);
        // The port is bound before the thread starts, and the constructor then waits until it
        // accepts connections, so a store can be used as soon as the object exists.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        vqtest::waitForPort(port_);
    }
    ~ScriptedQdrant() {
        // Stopping makes listen_after_bind return, which lets the join finish. Destroying a thread
        // that is still joinable would end the program, and the handler uses members that must
        // outlive it.
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy, so the caller can index it without the lock while more requests arrive.
    std::vector<Seen> seen() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    Answer answer_;
    httplib::Server server_;
    int port_;
    std::thread thread_;
    std::mutex mu_;
    // Guarded by mu_; kept in the order in which the handlers took the lock.
    std::vector<Seen> seen_;
};

// Gives the same reply to whatever is asked. Status and body are captured by value, so the answer
// stays valid after the arguments are gone.
ScriptedQdrant::Answer reply(int status, std::string body) {
    return [status, body](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
    };
}

}  // namespace

TEST(VectorStoreWire, EnsureOnAnExistingCollectionSendsOneGetAndFiveIndexPutsAndIgnoresTheirFailures) {
    ScriptedQdrant q([](const httplib::Request& req, httplib::Response& res) {
        // 200 to the GET says the collection exists, and 500 refuses the five index requests,
        // which must not make ensureCollection throw.
        res.status = req.method == "GET" ? 200 : 500;
        res.set_content(R"({"result":{}})", "application/json");
    });
    VectorStore store(q.base(), "proj");
    testing::internal::CaptureStderr();
    store.ensureCollection(768);
    const std::string out = testing::internal::GetCapturedStderr();
    auto seen = q.seen();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/collections/proj");
    const std::vector<std::string> fields = {"code", "symbol_name", "search_tags", "summary", "search_queries"};
    for (size_t i = 0; i < fields.size(); ++i) {
        // Entry 0 is the GET, so field i is found at i + 1; the fields must be sent in this order.
        EXPECT_EQ(seen[i + 1].method, "PUT");
        EXPECT_EQ(seen[i + 1].path, "/collections/proj/index");
        EXPECT_EQ(seen[i + 1].contentType, "application/json");
        EXPECT_EQ(json::parse(seen[i + 1].body),
                  (json{{"field_name", fields[i]},
                        {"field_schema",
                         {{"type", "text"}, {"tokenizer", "word"}, {"min_token_len", 2}, {"lowercase", true}}}}));
        EXPECT_NE(out.find("[VectorStore] Text index for '" + fields[i] + "' may already exist or is unsupported"),
                  std::string::npos);
    }
}

TEST(VectorStoreWire, CreateRefusedMeansCollectionCreationFailedAndNoIndexRequests) {
    ScriptedQdrant q([](const httplib::Request& req, httplib::Response& res) {
        // 404 to the GET sends the store on to create the collection, and 409 then refuses the
        // creation.
        res.status = req.method == "GET" ? 404 : 409;
        res.set_content(R"({"status":{"error":"exists"}})", "application/json");
    });
    VectorStore store(q.base(), "proj");
    try {
        store.ensureCollection(768);
        FAIL();
    } catch (const VectorStoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to create Qdrant collection");
    }
    auto seen = q.seen();
    // The GET and the refused PUT. An index request sent in spite of the refusal would be a third.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(json::parse(seen[1].body), (json{{"vectors", {{"size", 768}, {"distance", "Cosine"}}}}));
}

TEST(VectorStoreWire, RequestBodiesOfWritesAndQueries) {
    // One reply serves all five calls: the searches find an empty list of points in it, and the
    // writes just need the success status.
    ScriptedQdrant q(reply(200, R"({"result":{"points":[]},"status":"ok"})"));
    VectorStore store(q.base(), "p");
    store.deletePointsForFile("src/app.ts");
    store.hybridSearch({0.1f, 0.2f}, "parse header", 15, 0.3f);
    store.searchVectors({0.1f, 0.2f}, 5, 0.25f);
    store.searchWithFilter({0.1f}, {}, 3, 0.5f);
    store.deleteCollection();
    auto seen = q.seen();
    ASSERT_EQ(seen.size(), 5u);

    EXPECT_EQ(seen[0].path, "/collections/p/points/delete");
    EXPECT_EQ(json::parse(seen[0].body),
              json::parse(R"({"filter":{"must":[{"key":"file","match":{"value":"src/app.ts"}}]}})"));

    EXPECT_EQ(seen[1].path, "/collections/p/points/query");
    const json hybrid = json::parse(seen[1].body);
    EXPECT_EQ(hybrid["limit"], 15);
    EXPECT_EQ(hybrid["query"], (json{{"fusion", "rrf"}}));
    EXPECT_EQ(hybrid["with_payload"], true);
    // The 0.3 passed to hybridSearch is not sent: the "rrf" fusion scores results by rank, on
    // another scale than similarity.
    EXPECT_FALSE(hybrid.contains("score_threshold"));
    ASSERT_EQ(hybrid["prefetch"].size(), 2u);
    // Each of the two prefetches asks for twice the final limit, 2 * 15 = 30, so the fusion has
    // more candidates than it returns.
    EXPECT_EQ(hybrid["prefetch"][0]["limit"], 30);
    EXPECT_EQ(hybrid["prefetch"][1]["limit"], 30);
    EXPECT_FALSE(hybrid["prefetch"][0].contains("filter"));
    // The hybrid body carries the floats widened to double, so 0.1f arrives as 0.10000000149011612
    // and a plain 0.1 would not compare equal.
    EXPECT_EQ(hybrid["prefetch"][0]["query"], (json{double(0.1f), double(0.2f)}));
    // The second prefetch is the text side: under "should", a match in one of the five fields is
    // enough.
    const json& should = hybrid["prefetch"][1]["filter"]["should"];
    ASSERT_EQ(should.size(), 5u);
    const std::vector<std::string> fields = {"code", "symbol_name", "search_tags", "summary", "search_queries"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(should[i], (json{{"key", fields[i]}, {"match", {{"text", "parse header"}}}}));
    }

    const json plain = json::parse(seen[2].body);
    EXPECT_EQ(plain["limit"], 5);
    EXPECT_FLOAT_EQ(plain["score_threshold"].get<float>(), 0.25f);
    EXPECT_EQ(plain["with_payload"], true);
    // Checked on the raw text because the spelling matters here: a plain search writes the
    // shortest form of the float, unlike the hybrid body above.
    EXPECT_NE(seen[2].body.find("[0.1,0.2]"), std::string::npos) << seen[2].body;

    const json filtered = json::parse(seen[3].body);
    // Without conditions the filter is still sent, with an empty list under "must".
    EXPECT_EQ(filtered["filter"], (json{{"must", json::array()}}));
    EXPECT_EQ(filtered["limit"], 3);

    EXPECT_EQ(seen[4].method, "DELETE");
    EXPECT_EQ(seen[4].path, "/collections/p");
    EXPECT_TRUE(seen[4].body.empty());
}

TEST(VectorStoreWire, EachUpsertSendsExactlyItsOwnPoints) {
    // A thread's upsert body keeps its room between requests: a smaller body after a larger one,
    // one after a refused request and one from another thread must each carry their own points.
    std::atomic<bool> refuse{false};
    ScriptedQdrant q([&](const httplib::Request&, httplib::Response& res) {
        res.status = refuse ? 500 : 200;
        res.set_content(refuse ? "full" : R"({"result":{"operation_id":1,"status":"completed"},"status":"ok"})",
                        "application/json");
    });
    VectorStore store(q.base(), "p");
    // Makes the large body thousands of bytes longer than the small one, so leftovers from a
    // reused buffer would be plain to see.
    const std::string longCode(5000, 'x');
    const std::vector<vq::VectorPoint> large = {{"a", {0.5f, 1}, {{"code", longCode}}},
                                                {"b", {0.25f, 2}, {{"code", longCode}}}};
    const std::vector<vq::VectorPoint> small = {{"c", {1, 0}, {{"code", "y"}}}};
    store.upsertPoints(large);
    store.upsertPoints(small);
    refuse = true;
    EXPECT_THROW(store.upsertPoints(large), VectorStoreError);
    refuse = false;
    store.upsertPoints(small);
    // A new thread starts with a body of its own. It is joined at once, so its request is recorded
    // before seen() is read.
    std::thread([&] { store.upsertPoints(large); }).join();
    const auto seen = q.seen();
    ASSERT_EQ(seen.size(), 5u);
    const std::string largeBody = vq::encodeUpsertBody(large), smallBody = vq::encodeUpsertBody(small);
    // The calls went large, small, large, small, large. The refused one is at index 2, since the
    // server records a request before answering it.
    for (size_t i : {0, 2, 4}) EXPECT_EQ(seen[i].body, largeBody) << i;
    for (size_t i : {1, 3}) EXPECT_EQ(seen[i].body, smallBody) << i;
    // Parsing also fails on text after the closing brace, which is what a longer earlier body
    // would leave behind.
    EXPECT_EQ(json::parse(seen[1].body)["points"].size(), 1u);
}

TEST(VectorStoreWire, SearchReplyShapes) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> ids;
        // When true, each operation must throw DecodingError and ids is not looked at.
        bool decodeError = false;
    };
    // A list at result.points wins even when empty; otherwise the top-level "points" is used, and
    // with neither the result is empty. A numeric id becomes text, so 17 is expected as "17". A
    // result that is not an object, an id of another type or a missing score is an error, not a
    // skipped hit.
    const std::vector<Case> cases = {
        {"result.points", R"({"result":{"points":[{"id":"a","score":0.5}]},"status":"ok","time":0.1})", {"a"}},
        {"result.points empty wins over top-level", R"({"result":{"points":[]},"points":[{"id":"b","score":1}]})", {}},
        {"top-level points only", R"({"points":[{"id":"b","score":1},{"id":17,"score":0.5}]})", {"b", "17"}},
        {"neither", R"({"status":"ok"})", {}},
        {"result without points", R"({"result":{},"points":[{"id":"c","score":1}]})", {"c"}},
        {"result is a list", R"({"result":[{"id":"a","score":0.5}]})", {}, true},
        {"id is a boolean", R"({"result":{"points":[{"id":true,"score":0.5}]}})", {}, true},
        {"score missing", R"({"result":{"points":[{"id":"a"}]}})", {}, true},
        {"not JSON", "nope", {}, true},
    };
    for (const auto& c : cases) {
        ScriptedQdrant q(reply(200, c.body));
        VectorStore store(q.base(), "p");
        // The three kinds of search must read a reply alike, so each body goes through all of
        // them.
        for (int op = 0; op < 3; ++op) {
            auto run = [&] {
                if (op == 0) return store.searchVectors({1}, 5, 0);
                if (op == 1) return store.searchWithFilter({1}, {}, 5, 0);
                return store.hybridSearch({1}, "t", 5, 0);
            };
            if (c.decodeError) {
                EXPECT_THROW(run(), vq::DecodingError) << c.what;
                continue;
            }
            std::vector<std::string> got;
            for (const auto& h : run()) got.push_back(h.id);
            EXPECT_EQ(got, c.ids) << c.what << " op " << op;
        }
    }
    ScriptedQdrant q(reply(
        200,
        R"({"result":{"points":[{"id":5,"score":0.25},{"id":"x","score":1,"payload":{"a":[1],"b":3,"c":3.5,"d":true,"e":"s","f":{"g":1}}}]}})"));
    auto hits = VectorStore(q.base(), "p").searchVectors({1}, 5, 0);
    // Must stop the test on failure, because the lines below index both hits.
    ASSERT_EQ(hits.size(), 2u);
    // A hit without a payload keeps the optional empty, rather than holding an empty map.
    EXPECT_FALSE(hits[0].payload.has_value());
    const auto& p = *hits[1].payload;
    // Scalars keep their kind, with 3 an integer and 3.5 a double, while lists and objects are
    // read as null.
    EXPECT_TRUE(p.at("a").isNull());
    EXPECT_EQ(p.at("b").kind(), vq::AnyCodableValue::Kind::int_);
    EXPECT_EQ(p.at("c").kind(), vq::AnyCodableValue::Kind::double_);
    EXPECT_EQ(p.at("d").kind(), vq::AnyCodableValue::Kind::bool_);
    EXPECT_EQ(p.at("e").kind(), vq::AnyCodableValue::Kind::string);
    EXPECT_TRUE(p.at("f").isNull());
}

TEST(VectorStoreWire, FailedSearchTextsPerOperation) {
    // The byte 0xff cannot occur in UTF-8. The space after \xfe also ends the escape, which would
    // otherwise take in the hex digit b.
    const std::string notUtf8 = "\xff\xfe broken";
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string plain, filtered, hybrid;  // empty hybrid: falls back (and then fails as plain)
    };
    // For a body that is not UTF-8, plain and hybrid searches say "Unknown error", while the
    // filtered one leaves the text after the colon empty. A 400 or 422 makes a hybrid search fall
    // back to a plain one; a 500 does not.
    const std::vector<Case> cases = {
        {"500 with text", 500, "boom", "Search failed: boom", "Search failed: boom", "Search failed: boom"},
        {"500 not UTF-8", 500, notUtf8, "Search failed: Unknown error",
         "Search failed: ", "Search failed: Unknown error"},
        {"400 refused", 400, "bad", "Search failed: bad", "Search failed: bad", ""},
        {"422 refused", 422, notUtf8, "Search failed: Unknown error", "Search failed: ", ""},
    };
    for (const auto& c : cases) {
        ScriptedQdrant q(reply(c.status, c.body));
        VectorStore store(q.base(), "p");
        // Turns the outcome into text to compare. A call that does not throw gives "no error",
        // which matches no expected text, and an exception of another type escapes and fails the
        // test.
        auto text = [](auto fn) -> std::string {
            try {
                fn();
            } catch (const VectorStoreError& e) {
                return e.what();
            }
            return "no error";
        };
        EXPECT_EQ(text([&] { store.searchVectors({1}, 1, 0); }), c.plain) << c.what;
        EXPECT_EQ(text([&] { store.searchWithFilter({1}, {}, 1, 0); }), c.filtered) << c.what;
        // The two searches above are already recorded, so the hybrid call is measured by the
        // difference: two requests when it falls back, one when it does not.
        const size_t before = q.seen().size();
        const std::string hybrid = text([&] { store.hybridSearch({1}, "t", 1, 0); });
        if (c.hybrid.empty()) {
            EXPECT_EQ(hybrid, c.plain) << c.what;  // the fallback's own failure
            EXPECT_EQ(q.seen().size(), before + 2) << c.what;
        } else {
            EXPECT_EQ(hybrid, c.hybrid) << c.what;
            EXPECT_EQ(q.seen().size(), before + 1) << c.what;
        }
    }
}

TEST(VectorStoreWire, PointCountAndHealthReadOnlyWhatTheyNeed) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        int count;
        bool healthy;
    };
    // points_count comes first, then vectors_count when it is null (12 in the second case), then
    // 0. Any status but 200 gives 0 and unhealthy: the 404 and 201 bodies say 3, yet 0 is
    // expected.
    const std::vector<Case> cases = {
        {"points_count", 200, R"({"result":{"points_count":7,"vectors_count":9}})", 7, true},
        {"points_count null", 200, R"({"result":{"points_count":null,"vectors_count":12}})", 12, true},
        {"empty result", 200, R"({"result":{}})", 0, true},
        {"no result", 200, R"({"status":"ok"})", 0, true},
        {"not found", 404, R"({"result":{"points_count":3}})", 0, false},
        {"no content", 204, "", 0, false},
        {"created", 201, R"({"result":{"points_count":3}})", 0, false},
    };
    for (const auto& c : cases) {
        ScriptedQdrant q(reply(c.status, c.body));
        VectorStore store(q.base(), "p");
        EXPECT_EQ(store.pointCount(), c.count) << c.what;
        EXPECT_EQ(store.checkHealth(), c.healthy) << c.what;
        // Existence follows the same rule as health, so 201 and 204 count as absent although they
        // are success statuses.
        EXPECT_EQ(store.collectionExists(), c.healthy) << c.what;
    }
}

TEST(VectorStoreWire, AnEmptyTextIsSentWhileAFilteredSearchSendsNone) {
    ScriptedQdrant q(reply(200, R"({"result":{"points":[]},"status":"ok"})"));
    VectorStore store(q.base(), "p");
    store.hybridSearch({1}, "", 2, 0);
    store.searchWithFilter({1}, {}, 2, 0);
    const auto seen = q.seen();
    ASSERT_EQ(seen.size(), 2u);
    // An empty query text must still appear in the match as "", not be left out.
    EXPECT_EQ(json::parse(seen[0].body)["prefetch"][1]["filter"]["should"][0]["match"]["text"], "");
    // Searching the raw body finds the quoted word at any depth, so no place in the filtered
    // request can hold it.
    EXPECT_EQ(seen[1].body.find("\"text\""), std::string::npos) << seen[1].body;
}
