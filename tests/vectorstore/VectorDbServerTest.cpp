// velquarion-vectordb as any Qdrant client sees it: request and reply shapes, statuses, error
// texts, scores, filters, durability.

#include "VectorDbFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <latch>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>

using nlohmann::json;
using vqtest::VectorDb;

namespace {

// Uses Cosine throughout, so tests that need another distance build their own request. The name
// goes into the path as given: a caller whose name holds reserved characters must pass it
// percent-encoded. A failed ASSERT here returns from this helper only; the calling test records
// the failure and runs on.
void createCollection(const VectorDb& db, const std::string& name, int size) {
    auto r = db.call("PUT", "/collections/" + name, json{{"vectors", {{"size", size}, {"distance", "Cosine"}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// Sends no wait parameter, yet the tests read back straight after it. They rely on a write being
// visible to later requests once it has been answered with 200.
void upsert(const VectorDb& db, const std::string& name, const json& points) {
    auto r = db.call("PUT", "/collections/" + name + "/points", json{{"points", points}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// Keeps the order of the reply, so a ranking can be compared directly; tests that care only about
// membership sort the result. The ids stay json values because a point id may be a number or a
// UUID string. Fits query replies, where the points sit under result.points, not retrieval by ids,
// where result is itself the list.
std::vector<json> ids(const json& reply) {
    std::vector<json> out;
    for (const auto& p : reply["result"]["points"]) out.push_back(p["id"]);
    return out;
}

// Takes the count from the collection's info, not from a search, so it also shows points that no
// query would rank. A reply without a numeric count makes get throw, which fails the test.
int countOf(const VectorDb& db, const std::string& name) {
    auto r = db.callJson("GET", "/collections/" + name, json());
    return r["result"]["points_count"].get<int>();
}

}  // namespace

// Walks one collection through create, create again, inspect, list, delete, delete again and
// inspect. The steps depend on each other: each expected reply follows from the state the previous
// steps left.
TEST(VectorDbServer, CollectionLifecycleAnswersAsQdrantDoes) {
    VectorDb db;
    auto list = db.callJson("GET", "/collections", json());
    EXPECT_EQ(list["status"], "ok");
    // An empty list must come as [], not as null or a missing key, because json comparison tells
    // these apart.
    EXPECT_EQ(list["result"]["collections"], json::array());

    auto created = db.call("PUT", "/collections/c1", R"({"vectors":{"size":4,"distance":"Cosine"}})");
    EXPECT_EQ(created.status, 200);
    EXPECT_EQ(json::parse(created.body)["result"], true);

    // The body is the same as before, so even an identical definition counts as a conflict:
    // creating is not idempotent.
    auto again = db.call("PUT", "/collections/c1", R"({"vectors":{"size":4,"distance":"Cosine"}})");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::parse(again.body)["status"]["error"], "Wrong input: Collection `c1` already exists!");

    auto info = db.callJson("GET", "/collections/c1", json());
    EXPECT_EQ(info["result"]["points_count"], 0);
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments. The comparison is exact, so an additional key under vectors would fail it.
    EXPECT_EQ(info["result"]["config"]["params"]["vectors"], (json{{"size", 4}, {"distance", "Cosine"}}));
    EXPECT_EQ(db.callJson("GET", "/collections/c1/exists", json())["result"]["exists"], true);

    // json::array is spelled out because nlohmann turns a braced list of string-and-value pairs
    // into an object; here the result has to be a list holding one object.
    EXPECT_EQ(db.callJson("GET", "/collections", json())["result"]["collections"], (json::array({{{"name", "c1"}}})));

    auto del = db.call("DELETE", "/collections/c1");
    EXPECT_EQ(del.status, 200);
    EXPECT_EQ(json::parse(del.body)["result"], true);
    // Deleting what is no longer there is not an error: the status stays 200 and only the result
    // turns to false. Reading the same collection just below does give 404.
    auto delAgain = db.call("DELETE", "/collections/c1");
    EXPECT_EQ(delAgain.status, 200);
    EXPECT_EQ(json::parse(delAgain.body)["result"], false);

    auto missing = db.call("GET", "/collections/c1");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json::parse(missing.body)["status"]["error"], "Not found: Collection `c1` doesn't exist!");
}

// Runs a table of bad requests against one server holding a single point, then checks that neither
// that point nor the list of collections has changed. Because the cases share the server, one that
// wrongly took effect shows up in the checks at the end.
TEST(VectorDbServer, RejectsBadRequestsWithQdrantsErrorShapeAndKeepsData) {
    VectorDb db;
    createCollection(db, "c", 3);
    upsert(db, "c", json::array({{{"id", 1}, {"vector", {1, 0, 0}}, {"payload", {{"k", "v"}}}}}));
    // One bad request and its expected answer. errorStart is compared as a prefix, so a message
    // may go on with details such as the column of a syntax error.
    struct Case {
        const char* what;
        std::string method, path, body;
        int status;
        std::string errorStart;
    };
    // A valid definition, so in the cases that use it the name in the path is the one thing left
    // to refuse.
    const std::string createBody = R"({"vectors":{"size":3,"distance":"Cosine"}})";
    const std::string hidden =
        "Validation error in path parameters: [name: collection name cannot contain control, invisible or "
        "text-direction characters]";
    // Bodies that do not parse or do not have the expected shape get 400, as do vectors of the
    // wrong length; values or names outside their allowed range get 422, and a missing collection
    // 404, even when the list of points is empty. The names are percent-encoded UTF-8: %E2%80%AE
    // is U+202E, %E2%80%8B is U+200B, %C2%9B is U+009B and %E2%81%A0 is U+2060, while the byte FF
    // cannot occur in UTF-8 at all.
    const std::vector<Case> cases = {
        {"malformed JSON", "PUT", "/collections/c/points", R"({"points":[{"id":1,"vector":[1,0)", 400,
         "Format error in JSON body: EOF while parsing a list at line 1 column"},
        {"not JSON at all", "POST", "/collections/c/points/query", "hello", 400, "Format error in JSON body: expected"},
        {"wrong dimension", "PUT", "/collections/c/points", R"({"points":[{"id":2,"vector":[1,0]}]})", 400,
         "Wrong input: Vector dimension error: expected dim: 3, got 2"},
        {"bad point id", "PUT", "/collections/c/points", R"({"points":[{"id":"not-a-uuid","vector":[1,0,0]}]})", 400,
         "Format error in JSON body: value \"not-a-uuid\" is not a valid point ID"},
        {"negative point id", "PUT", "/collections/c/points", R"({"points":[{"id":-1,"vector":[1,0,0]}]})", 400,
         "Format error in JSON body: value -1 is not a valid point ID"},
        {"missing vector", "PUT", "/collections/c/points", R"({"points":[{"id":2}]})", 400,
         "Format error in JSON body: missing field `vector`"},
        {"payload not an object", "PUT", "/collections/c/points",
         R"({"points":[{"id":2,"vector":[1,0,0],"payload":3}]})", 400, "Format error in JSON body: invalid type"},
        {"query of wrong dimension", "POST", "/collections/c/points/query", R"({"query":[1,0]})", 400,
         "Wrong input: Vector dimension error: expected dim: 3, got 2"},
        {"unknown condition", "POST", "/collections/c/points/query",
         R"({"query":[1,0,0],"filter":{"must":[{"foo":1}]}})", 400,
         "Format error in JSON body: data did not match any variant of untagged enum Condition"},
        {"zero limit", "POST", "/collections/c/points/query", R"({"query":[1,0,0],"limit":0})", 422,
         "Validation error in JSON body: [limit:"},
        {"size zero", "PUT", "/collections/d", R"({"vectors":{"size":0,"distance":"Cosine"}})", 422,
         "Validation error in JSON body: [vectors.size:"},
        {"unknown distance", "PUT", "/collections/d", R"({"vectors":{"size":3,"distance":"Cos"}})", 400,
         "Format error in JSON body: unknown variant `Cos`"},
        {"slash in name", "GET", "/collections/a%2Fb", "", 422,
         "Validation error in path parameters: [name: collection name cannot contain \"/\" char]"},
        {"dot-dot name", "PUT", "/collections/%2E%2E", R"({"vectors":{"size":3,"distance":"Cosine"}})", 422,
         "Validation error in path parameters: [name:"},
        {"points of missing collection", "PUT", "/collections/nope/points", R"({"points":[]})", 404,
         "Not found: Collection `nope` doesn't exist!"},
        // Names that would read as another collection's in a list or a log.
        {"text-direction override in name", "PUT", "/collections/gpj%E2%80%AEexe.c", createBody, 422, hidden},
        {"zero-width space in name", "PUT", "/collections/c%E2%80%8B", createBody, 422, hidden},
        {"NUL in name", "PUT", "/collections/c%00x", createBody, 422, hidden},
        {"C1 control in name", "PUT", "/collections/c%C2%9B2J", createBody, 422, hidden},
        {"word joiner in name", "GET", "/collections/c%E2%81%A0", "", 422, hidden},
        {"name that is not UTF-8", "PUT", "/collections/c%FF", createBody, 422, hidden},
    };
    for (const auto& c : cases) {
        auto r = db.call(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        // With exceptions switched off, a body that is not JSON gives a discarded value. The
        // ASSERT below then fails with the name of the case and the raw body instead of a bare
        // parse error.
        auto j = json::parse(r.body, nullptr, false);
        ASSERT_TRUE(j.is_object()) << c.what << ": " << r.body;
        // Must hold before the error text is read: on success status is the string "ok", and
        // indexing a string by key throws.
        ASSERT_TRUE(j["status"].is_object()) << c.what;
        // rfind with position 0 can match only at the very start, so it returns 0 when the message
        // begins with errorStart and npos otherwise.
        EXPECT_EQ(j["status"]["error"].get<std::string>().rfind(c.errorStart, 0), 0u)
            << c.what << ": " << j["status"]["error"];
        EXPECT_TRUE(j["time"].is_number()) << c.what;
    }
    // Nothing above changed the stored point.
    auto got = db.callJson("POST", "/collections/c/points", json{{"ids", {1}}});
    // The request did not ask for a payload and still gets it: retrieval by ids includes payloads
    // by default, while a query leaves them out. Vectors are left out by default here.
    EXPECT_EQ(got["result"], (json::array({{{"id", 1}, {"payload", {{"k", "v"}}}}})));
    // Two of the cases tried to create d with a bad definition; a refused creation must not leave
    // a collection behind.
    EXPECT_EQ(db.call("GET", "/collections/d").status, 404);
    // The list must hold c alone, which covers all the refused names at once without asking for
    // each of them.
    EXPECT_EQ(db.callJson("GET", "/collections", json())["result"]["collections"], (json::array({{{"name", "c"}}})));
}

// The payload string alone is 33 * 1,048,576 = 34,603,008 bytes. The body is otherwise a valid
// upsert, so its size is the only ground for refusal. The count afterwards shows that nothing was
// stored and that the server still answers.
TEST(VectorDbServer, OversizedBodyIsRefusedWith413) {
    VectorDb db;
    createCollection(db, "c", 3);
    std::string big =
        R"({"points":[{"id":1,"vector":[1,0,0],"payload":{"x":")" + std::string(33u << 20, 'a') + "\"}}]}";
    auto r = db.call("PUT", "/collections/c/points", big);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(countOf(db, "c"), 0);
}

// Two upserts name the same UUID in different spellings: upper case with hyphens, then lower case
// without. They must meet in one point, and the second must replace payload and vector completely.
TEST(VectorDbServer, UpsertReplacesWholePointAndNormalisesIds) {
    VectorDb db;
    createCollection(db, "c", 2);
    upsert(db, "c",
           json::array(
               {{{"id", "A1B2C3D4-E5F6-4711-8000-00000000000A"}, {"vector", {1, 0}}, {"payload", {{"a", 1}, {"b", 2}}}},
                {{"id", 7}, {"vector", {0, 1}}}}));
    upsert(db, "c",
           json::array({{{"id", "a1b2c3d4e5f64711800000000000000a"}, {"vector", {0, 2}}, {"payload", {{"c", 3}}}}}));
    // The UUID point and point 7. A count of 3 would mean that the two spellings were kept as
    // separate points.
    EXPECT_EQ(countOf(db, "c"), 2);
    auto got = db.callJson("POST", "/collections/c/points",
                           json{{"ids", {"a1b2c3d4-e5f6-4711-8000-00000000000a", 7}}, {"with_vector", true}});
    ASSERT_EQ(got["result"].size(), 2u);
    // The id comes back lower-case and hyphenated, whichever spelling it was written with. The
    // indexes used here also rely on the reply following the order of the ids asked for.
    EXPECT_EQ(got["result"][0]["id"], "a1b2c3d4-e5f6-4711-8000-00000000000a");
    EXPECT_EQ(got["result"][0]["payload"], (json{{"c", 3}}));  // replaced whole, not merged
    // (0, 2) divided by its length 2 gives (0, 1). nlohmann compares numbers by value across
    // types, so the integers here match floating-point components in the reply.
    EXPECT_EQ(got["result"][0]["vector"], (json{0, 1}));       // stored normalised for Cosine
    EXPECT_EQ(got["result"][1]["id"], 7);
    // Point 7 was written without a payload and reads back with an empty object, not with null or
    // a missing key.
    EXPECT_EQ(got["result"][1]["payload"], json::object());
}

TEST(VectorDbServer, AWriteThatAsksIsAnsweredWithTheCountOfItsCollection) {
    // The cloud server records an index's count after each upload; asked with the write, the count
    // needs no request of its own. Without the question the answer is Qdrant's, word for word.
    VectorDb db;
    createCollection(db, "c", 4);
    // Builds an upsert body in which the id is also the fourth component, so points with different
    // ids have different vectors.
    const auto points = [](std::vector<int> ids) {
        json list = json::array();
        for (int id : ids) list.push_back({{"id", id}, {"vector", {1.0, 0.5, 0.25, double(id)}}});
        return json{{"points", list}}.dump();
    };
    struct Step {
        // One write and the count its answer must carry. An empty count means the question was not
        // asked, which is a different expectation from a count of zero.
        std::vector<int> ids;
        const char* query;
        std::optional<int> count;  // none: not asked
    };
    // The steps build on each other: ids 1 to 3 give 3, adding 4 gives 4, then 5 is added without
    // asking, and writing 5 and 6 gives 6. The last count is right only if the unasked write was
    // counted too. with_count appears with and without wait and on either side of it, so its
    // position must not matter.
    const std::vector<Step> steps = {
        {{1, 2, 3}, "?wait=true&with_count=true", 3},
        {{2, 3, 4}, "?with_count=true", 4},  // two replaced, one new
        {{5}, "?wait=true", std::nullopt},
        {{5, 6}, "?with_count=true&wait=true", 6},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.query);
        const auto r = db.call("PUT", std::string("/collections/c/points") + step.query, points(step.ids));
        ASSERT_EQ(r.status, 200) << r.body;
        const json result = json::parse(r.body)["result"];
        if (step.count) {
            EXPECT_EQ(result["points_count"], *step.count);
        } else {
            // Exactly two keys: an additional points_count, even a null one, would make the answer
            // differ from Qdrant's.
            EXPECT_EQ(result.size(), 2u) << result;
            EXPECT_TRUE(result.contains("operation_id") && result.contains("status")) << result;
        }
    }
    EXPECT_EQ(countOf(db, "c"), 6);
}

// Four vectors at known angles to (1, 0) give the scores 1, 0.6, 0 and -1 for points 1 to 4. Their
// lengths differ, so a plain dot product would put point 2, with 3, ahead of point 1, with 1.
TEST(VectorDbServer, PlainQueryScoresAreCosineAndHonourThresholdLimitOffsetAndPayloadChoice) {
    VectorDb db;
    createCollection(db, "c", 2);
    upsert(db, "c",
           json::array({{{"id", 1}, {"vector", {1, 0}}, {"payload", {{"n", 1}}}},
                        {{"id", 2}, {"vector", {3, 4}}, {"payload", {{"n", 2}}}},
                        {{"id", 3}, {"vector", {0, 5}}, {"payload", {{"n", 3}}}},
                        {{"id", 4}, {"vector", {-1, 0}}, {"payload", {{"n", 4}}}}}));
    auto all = db.call("POST", "/collections/c/points/query", R"({"query":[1,0],"limit":10,"with_payload":true})");
    ASSERT_EQ(all.status, 200);
    auto j = json::parse(all.body);
    EXPECT_EQ(ids(j), (std::vector<json>{1, 2, 3, 4}));
    // (3, 4) has length 5, so its cosine with (1, 0) is 3 / 5. The raw text is searched, because
    // how the number is written gets lost once the body is parsed.
    EXPECT_NE(all.body.find(R"("score":0.6)"), std::string::npos) << all.body;  // cos((1,0),(3,4)) as a 32-bit float
    EXPECT_EQ(j["result"]["points"][1]["payload"], (json{{"n", 2}}));
    EXPECT_TRUE(j["result"]["points"][0]["version"].is_number_unsigned());

    // Point 2 scores 0.6 and must pass a threshold of 0.6; points 3 and 4, with 0 and -1, drop
    // out.
    auto cut = db.callJson("POST", "/collections/c/points/query", json{{"query", {1, 0}}, {"score_threshold", 0.6}});
    EXPECT_EQ(ids(cut), (std::vector<json>{1, 2}));
    EXPECT_FALSE(cut["result"]["points"][0].contains("payload"));  // with_payload defaults to false

    // The offset is taken from the full ranking before the limit counts: from [1, 2, 3, 4],
    // skipping one and taking two leaves [2, 3].
    auto page =
        db.callJson("POST", "/collections/c/points/query", json{{"query", {1, 0}}, {"limit", 2}, {"offset", 1}});
    EXPECT_EQ(ids(page), (std::vector<json>{2, 3}));

    // with_payload also accepts a list of keys in place of true or false.
    auto picked = db.callJson("POST", "/collections/c/points/query",
                              json{{"query", {1, 0}}, {"limit", 1}, {"with_payload", {"n"}}});
    EXPECT_EQ(picked["result"]["points"][0]["payload"], (json{{"n", 1}}));
}

// Each point scores the sum of 1 / (position + 2) over the prefetches that return it, with
// positions counted from zero. Point 1 stands at positions 1, 0 and 2: 1/3 + 1/2 + 1/4 = 1.0833.
// Point 2 gets 1/2 + 1/3 = 0.8333, point 3 gets 1/4 + 1/3 = 0.5833, and point 5, first in a single
// list, gets 1/2.
TEST(VectorDbServer, RrfFusesPrefetchRanksAsOneOverPositionPlusTwo) {
    VectorDb db;
    createCollection(db, "c", 2);
    upsert(db, "c",
           json::array({{{"id", 1}, {"vector", {1, 0}}},
                        {{"id", 2}, {"vector", {0.8, 0.6}}},
                        {{"id", 3}, {"vector", {0.6, 0.8}}},
                        {{"id", 5}, {"vector", {0, 1}}}}));
    // The three prefetches rank [2, 1], [1, 2, 3] and [5, 3, 1].
    const json body = {{"prefetch",
                        {{{"query", {0, 1}}, {"filter", {{"must", {{{"has_id", {1, 2}}}}}}}, {"limit", 10}},
                         {{"query", {1, 0}}, {"filter", {{"must", {{{"has_id", {1, 2, 3}}}}}}}, {"limit", 10}},
                         {{"query", {0, 1}}, {"filter", {{"must", {{{"has_id", {5, 3, 1}}}}}}}, {"limit", 10}}}},
                       {"query", {{"fusion", "rrf"}}},
                       {"limit", 10}};
    auto r = db.call("POST", "/collections/c/points/query", body.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ids(json::parse(r.body)), (std::vector<json>{1, 2, 3, 5}));
    // The reply is compared as text, so the order of the keys and the digits of the 32-bit scores
    // matter as well as the values. All four points came in one upsert and therefore share one
    // version.
    for (const char* s : {R"({"id":1,"version":1,"score":1.0833334})", R"({"id":2,"version":1,"score":0.8333334})",
                          R"({"id":3,"version":1,"score":0.5833334})", R"({"id":5,"version":1,"score":0.5})"}) {
        EXPECT_NE(r.body.find(s), std::string::npos) << s << " in " << r.body;
    }
}

// Both points carry the same text in code and in doc, but only code gets a text index. The two
// fields can then answer the same kind of condition differently, and any difference comes from the
// index. The index is created after the points, so it also has to take in what is already stored.
TEST(VectorDbServer, TextMatchUsesTokensWithIndexAndSubstringsWithout) {
    VectorDb db;
    createCollection(db, "c", 2);
    upsert(
        db, "c",
        json::array(
            {{{"id", 1},
              {"vector", {1, 0}},
              {"payload",
               {{"code", "func parseHeader(input) returns Token"}, {"doc", "func parseHeader(input) returns Token"}}}},
             {{"id", 2},
              {"vector", {0, 1}},
              {"payload", {{"code", "class Lexer reads tokens"}, {"doc", "class Lexer reads tokens"}}}}}));
    auto idx = db.call(
        "PUT", "/collections/c/index",
        R"({"field_name":"code","field_schema":{"type":"text","tokenizer":"word","min_token_len":2,"lowercase":true}})");
    ASSERT_EQ(idx.status, 200) << idx.body;
    struct Case {
        const char* field;
        const char* text;
        std::vector<json> expected;
    };
    // For "tokens lexer", point 2 has both words as tokens; for "token lexer", it has tokens but
    // not token, and point 1 has token but not lexer. In doc, "token" finds point 2 inside tokens,
    // while point 1 spells it Token and the comparison respects case. "parse Token" finds point 1,
    // where both pieces occur as written.
    const std::vector<Case> cases = {
        // Indexed: every query token must be among the field's lower-cased word tokens.
        {"code", "PARSEHEADER token", {1}},
        {"code", "tokens lexer", {2}},
        {"code", "parse", {}},        // a piece of a token is not a token
        {"code", "token lexer", {}},  // one token missing
        {"code", "x", {}},            // shorter than the minimum token length: no tokens at all
        // Not indexed: every term must occur as written.
        {"doc", "parse Token", {1}},
        {"doc", "token", {2}},
        {"doc", "PARSEHEADER", {}},
    };
    for (const auto& c : cases) {
        // The vector (1, 1) is equally close to both points, so their ranks say nothing; the
        // filter alone decides who is in the result. That is why the ids are sorted before they
        // are compared.
        json body = {{"query", {1, 1}},
                     {"filter", {{"must", {{{"key", c.field}, {"match", {{"text", c.text}}}}}}}},
                     {"limit", 10}};
        auto r = db.callJson("POST", "/collections/c/points/query", body);
        auto got = ids(r);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.field << " / " << c.text;
    }
    auto info = db.callJson("GET", "/collections/c", json());
    EXPECT_EQ(info["result"]["payload_schema"]["code"]["data_type"], "text");
    // Both points were stored before the index existed, so a count of 2 shows that creating it
    // went through the existing points.
    EXPECT_EQ(info["result"]["payload_schema"]["code"]["points"], 2);
}

// The bounds are 3 and 4 characters. In UTF-8 é takes two bytes and the emoji four, so "éé" has 4
// bytes but 2 characters and must be dropped, while "ééé" has 6 bytes but 3 characters and must be
// kept. Here the index exists before the point, so the tokens enter it with the write.
TEST(VectorDbServer, TokenLengthBoundsCountCharactersNotBytes) {
    VectorDb db;
    createCollection(db, "c", 2);
    auto idx = db.call(
        "PUT", "/collections/c/index",
        R"({"field_name":"code","field_schema":{"type":"text","tokenizer":"word","min_token_len":3,"max_token_len":4}})");
    ASSERT_EQ(idx.status, 200) << idx.body;
    upsert(db, "c",
           json::array({{{"id", 1},
                         {"vector", {1, 0}},
                         {"payload", {{"code", "ab abc abcd abcde é éé ééé éééé ééééé 😀😀😀 😀😀😀😀😀 ab😀"}}}}}));
    // The flag tells whether the token lies within the bounds. Each token stands in the stored
    // text, so a miss can come only from its length: a query left without tokens matches nothing.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"ab", false}, {"abc", true},  {"abcd", true},   {"abcde", false}, {"é", false},     {"éé", false},
        {"ééé", true}, {"éééé", true}, {"ééééé", false}, {"😀😀😀", true},    {"😀😀😀😀😀", false}, {"ab😀", true},
    };
    for (const auto& [token, kept] : cases) {
        json body = {{"query", {1, 1}},
                     {"filter", {{"must", {{{"key", "code"}, {"match", {{"text", token}}}}}}}},
                     {"limit", 10}};
        EXPECT_EQ(ids(db.callJson("POST", "/collections/c/points/query", body)),
                  kept ? std::vector<json>{1} : std::vector<json>{})
            << token;
    }
}

// Starts from point 1 holding alpha and gamma, and then looks at which points each word finds
// after every write.
TEST(VectorDbServer, TextMatchFollowsTokensMovingBetweenPointsOfOneRequest) {
    // One request replaces the only point holding "alpha" and "gamma" while another of its
    // points takes "alpha": the postings of alpha empty and fill again within one write.
    VectorDb db;
    createCollection(db, "c", 2);
    // The schema is given in its short form, a plain type name, instead of an object with
    // tokenizer and length settings.
    auto idx = db.call("PUT", "/collections/c/index", R"({"field_name":"code","field_schema":"text"})");
    ASSERT_EQ(idx.status, 200) << idx.body;
    upsert(db, "c", json::array({{{"id", 1}, {"vector", {1, 0}}, {"payload", {{"code", "alpha gamma"}}}}}));
    upsert(db, "c",
           json::array({{{"id", 1}, {"vector", {1, 0}}, {"payload", {{"code", "beta"}}}},
                        {{"id", 2}, {"vector", {0, 1}}, {"payload", {{"code", "alpha delta"}}}},
                        {{"id", 3}, {"vector", {1, 1}}, {"payload", {{"code", "delta"}}}}}));
    // Returns the sorted ids of the points whose code matches the text. It asks the server afresh
    // each time, so it can be used again after further writes.
    auto matching = [&](const char* text) {
        json body = {
            {"query", {1, 1}}, {"filter", {{"must", {{{"key", "code"}, {"match", {{"text", text}}}}}}}}, {"limit", 10}};
        auto got = ids(db.callJson("POST", "/collections/c/points/query", body));
        std::sort(got.begin(), got.end());
        return got;
    };
    // After the second write point 1 holds beta, point 2 alpha and delta, point 3 delta. Alpha has
    // moved from 1 to 2, and gamma is left without any point.
    const std::vector<std::pair<const char*, std::vector<json>>> cases = {
        {"alpha", {2}}, {"beta", {1}}, {"gamma", {}}, {"delta", {2, 3}}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(matching(text), expected) << text;
    // Moves point 3 from delta to gamma: the postings of gamma, empty since the previous write,
    // must take an entry again, and those of delta must lose 3 and keep 2.
    upsert(db, "c", json::array({{{"id", 3}, {"vector", {1, 1}}, {"payload", {{"code", "gamma"}}}}}));
    EXPECT_EQ(matching("gamma"), std::vector<json>{3});
    EXPECT_EQ(matching("delta"), std::vector<json>{2});
}

// The four payloads differ in which keys they have, not just in their values: point 4 has no line,
// and points 2 and 4 have no tags. The conditions are thereby also tested on points that lack the
// field.
TEST(VectorDbServer, FiltersCombineMustShouldMustNot) {
    VectorDb db;
    createCollection(db, "c", 2);
    upsert(db, "c",
           json::array(
               {{{"id", 1}, {"vector", {1, 0}}, {"payload", {{"file", "a.ts"}, {"line", 1}, {"tags", {"x", "y"}}}}},
                {{"id", 2}, {"vector", {1, 0.1}}, {"payload", {{"file", "b.ts"}, {"line", 5}, {"done", true}}}},
                {{"id", 3}, {"vector", {1, 0.2}}, {"payload", {{"file", "a.ts"}, {"line", 9}, {"tags", {"z"}}}}},
                {{"id", 4}, {"vector", {1, 0.3}}, {"payload", {{"content_type", "document"}, {"file", "d.md"}}}}}));
    struct Case {
        const char* what;
        json filter;
        std::vector<json> expected;
    };
    // A few cases depend on absent or unknown things. The range from 5 skips point 4, which has no
    // line; is_empty accepts points without the key; has_id passes over 99, which does not exist;
    // and an empty must restricts nothing. A match on a list holds if one of its elements is
    // equal, and a whole filter can stand as a condition inside another.
    const std::vector<Case> cases = {
        {"value", {{"must", {{{"key", "file"}, {"match", {{"value", "a.ts"}}}}}}}, {1, 3}},
        {"value in a list", {{"must", {{{"key", "tags"}, {"match", {{"value", "y"}}}}}}}, {1}},
        {"integer value", {{"must", {{{"key", "line"}, {"match", {{"value", 5}}}}}}}, {2}},
        {"bool value", {{"must", {{{"key", "done"}, {"match", {{"value", true}}}}}}}, {2}},
        {"any", {{"must", {{{"key", "file"}, {"match", {{"any", {"b.ts", "d.md"}}}}}}}}, {2, 4}},
        {"except", {{"must", {{{"key", "file"}, {"match", {{"except", {"a.ts"}}}}}}}}, {2, 4}},
        {"range", {{"must", {{{"key", "line"}, {"range", {{"gte", 5}}}}}}}, {2, 3}},
        {"should",
         {{"should", {{{"key", "line"}, {"match", {{"value", 1}}}}, {{"key", "done"}, {"match", {{"value", true}}}}}}},
         {1, 2}},
        {"must_not", {{"must_not", {{{"key", "file"}, {"match", {{"value", "a.ts"}}}}}}}, {2, 4}},
        {"has_id", {{"must", {{{"has_id", {3, 4, 99}}}}}}, {3, 4}},
        {"is_empty", {{"must", {{{"is_empty", {{"key", "tags"}}}}}}}, {2, 4}},
        {"nested filter", {{"must", {{{"should", {{{"key", "line"}, {"match", {{"value", 9}}}}}}}}}}, {3}},
        {"document only", {{"must", {{{"key", "content_type"}, {"match", {{"value", "document"}}}}}}}, {4}},
        {"empty must", {{"must", json::array()}}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        auto r = db.callJson("POST", "/collections/c/points/query",
                             json{{"query", {1, 0}}, {"filter", c.filter}, {"limit", 10}});
        // ids expects a successful reply, so a refused filter has to stop the test here, with the
        // reply as its message.
        ASSERT_TRUE(r.contains("result")) << c.what << ": " << r.dump();
        auto got = ids(r);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << c.what;
        // Counting takes the same filter by another route and must agree with the number of points
        // the query found.
        auto count = db.callJson("POST", "/collections/c/points/count", json{{"filter", c.filter}});
        EXPECT_EQ(count["result"]["count"], c.expected.size()) << c.what;
    }
}

TEST(VectorDbServer, FiltersAnsweredByIndexesAloneSeeOnlyCurrentPoints) {
    // With no other condition, what the text and value indexes answer is the result: deleted
    // points, replaced payloads and slots taken over by new points must all have left them.
    VectorDb db;
    createCollection(db, "c", 2);
    auto idx = db.call("PUT", "/collections/c/index", R"({"field_name":"code","field_schema":"text"})");
    ASSERT_EQ(idx.status, 200) << idx.body;
    // The second component grows with the id, so no two points have the same vector.
    auto point = [](int id, const char* file, const char* code) {
        return json{{"id", id}, {"vector", {1, 0.1 * id}}, {"payload", {{"file", file}, {"code", code}}}};
    };
    upsert(db, "c",
           json::array({point(1, "a.ts", "open session"), point(2, "a.ts", "close session"),
                        point(3, "b.ts", "open file"), point(4, "c.ts", "read file")}));
    auto matching = [&](const json& filter) {
        auto got = ids(db.callJson("POST", "/collections/c/points/query",
                                   json{{"query", {1, 0}}, {"filter", filter}, {"limit", 10}}));
        std::sort(got.begin(), got.end());
        return got;
    };
    // Used before and after the changes. Its first use makes the server build the value index, so
    // the deletes and upserts below have to maintain an existing index; one built afresh
    // afterwards would hide stale entries.
    const json byFile = {{"must", {{{"key", "file"}, {"match", {{"value", "a.ts"}}}}}}};
    EXPECT_EQ(matching(byFile), (std::vector<json>{1, 2}));  // the value index is built here

    ASSERT_EQ(db.call("POST", "/collections/c/points/delete?wait=true", R"({"points":[2]})").status, 200);
    // Deletes through a filter instead of ids: point 4 is the one in c.ts.
    ASSERT_EQ(db.call("POST", "/collections/c/points/delete?wait=true",
                      R"({"filter":{"must":[{"key":"file","match":{"value":"c.ts"}}]}})")
                  .status,
              200);
    // Point 3 gets a new payload, and 5 and 6 are new points that can take over the slots freed by
    // 2 and 4. Left alive are 1 (a.ts, open session), 3 (d.ts, write file), 5 (e.ts, open socket)
    // and 6 (a.ts, drop).
    upsert(db, "c",
           json::array({point(3, "d.ts", "write file"), point(5, "e.ts", "open socket"), point(6, "a.ts", "drop")}));

    // A lambda called on the spot: it builds a single match condition on code, which the cases put
    // into must, should and must_not.
    const json text = [](const char* t) { return json{{"key", "code"}, {"match", {{"text", t}}}}; }("open");
    // "open" finds 1 and 5 but no longer 3, whose old text was "open file". "file" still finds 3,
    // since the new text has that word too, but not the deleted 4. must_not has no list of matches
    // to start from and must be answered with live points, so 2 and 4 may not appear.
    const std::vector<std::pair<const char*, std::pair<json, std::vector<json>>>> cases = {
        {"value", {byFile, {1, 6}}},
        {"text", {{{"must", {text}}}, {1, 5}}},
        {"should of text and value",
         {{{"should", {text, {{"key", "file"}, {"match", {{"value", "d.ts"}}}}}}}, {1, 3, 5}}},
        {"text of a replaced payload", {{{"must", {{{"key", "code"}, {"match", {{"text", "file"}}}}}}}, {3}}},
        {"has_id", {{{"must", {{{"has_id", {2, 3, 4, 5}}}}}}, {3, 5}}},
        {"must_not alone", {{{"must_not", {text}}}, {3, 6}}},
        {"nested", {{{"must", {{{"should", {text}}}}}}, {1, 5}}},
    };
    for (const auto& [what, c] : cases) {
        EXPECT_EQ(matching(c.first), c.second) << what;
        auto count = db.callJson("POST", "/collections/c/points/count", json{{"filter", c.first}});
        EXPECT_EQ(count["result"]["count"], c.second.size()) << what;
    }
}

// Points 1 and 2 share a file and must go together; point 3's file merely begins with the same
// text and must stay, since a value match compares the whole string.
TEST(VectorDbServer, DeletesByIdsAndByFilter) {
    VectorDb db;
    createCollection(db, "c", 2);
    upsert(db, "c",
           json::array({{{"id", 1}, {"vector", {1, 0}}, {"payload", {{"file", "src/app.ts"}}}},
                        {{"id", 2}, {"vector", {1, 0}}, {"payload", {{"file", "src/app.ts"}}}},
                        {{"id", 3}, {"vector", {1, 0}}, {"payload", {{"file", "src/app.tsx"}}}},
                        {{"id", 4}, {"vector", {1, 0}}, {"payload", {{"file", "lib.ts"}}}}}));
    auto r = db.call("POST", "/collections/c/points/delete",
                     R"({"filter":{"must":[{"key":"file","match":{"value":"src/app.ts"}}]}})");
    ASSERT_EQ(r.status, 200) << r.body;
    // Without wait the status is "acknowledged", with wait=true it is "completed". The count just
    // below already shows the delete in the first case too.
    EXPECT_EQ(json::parse(r.body)["result"]["status"], "acknowledged");
    EXPECT_EQ(countOf(db, "c"), 2);
    // Id 99 was never stored; naming it neither fails the request nor keeps 4 from being deleted.
    r = db.call("POST", "/collections/c/points/delete?wait=true", R"({"points":[4, 99]})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body)["result"]["status"], "completed");
    // Ids that no longer exist are left out of the reply, without an error or a null in their
    // place.
    auto left = db.callJson("POST", "/collections/c/points", json{{"ids", {1, 2, 3, 4}}});
    EXPECT_EQ(left["result"], (json::array({{{"id", 3}, {"payload", {{"file", "src/app.tsx"}}}}})));
}

// Each status gets a server of its own, because the switch is given on the command line. The plain
// query at the end shows that the refusal is limited to queries with a prefetch.
TEST(VectorDbServer, RefuseHybridSwitchAnswersPrefetchQueriesWithTheGivenStatus) {
    for (int status : {400, 422}) {
        VectorDb db({"--refuse-hybrid=" + std::to_string(status)});
        createCollection(db, "c", 2);
        upsert(db, "c", json::array({{{"id", 1}, {"vector", {1, 0}}}}));
        auto hybrid = db.call("POST", "/collections/c/points/query",
                              R"({"prefetch":[{"query":[1,0],"limit":2}],"query":{"fusion":"rrf"},"limit":1})");
        EXPECT_EQ(hybrid.status, status);
        EXPECT_TRUE(json::parse(hybrid.body)["status"]["error"].is_string());
        EXPECT_EQ(db.call("POST", "/collections/c/points/query", R"({"query":[1,0]})").status, 200);
    }
}

TEST(VectorDbServer, AcknowledgedWritesSurviveKill9) {
    VectorDb db;
    // %23 is the encoded form of #, which would otherwise start a fragment and cut the path short.
    // The same spelling is used in all requests, and the collection must be found under it again
    // after the restart.
    createCollection(db, "crash%231", 8);
    ASSERT_EQ(
        db.call(
              "PUT", "/collections/crash%231/index",
              R"({"field_name":"code","field_schema":{"type":"text","tokenizer":"word","min_token_len":2,"lowercase":true}})")
            .status,
        200);
    // A fixed seed, so every run sends the same vectors.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    int acknowledged = 0;
    // Twenty batches of fifty give the ids 0 to 999 without overlap, so each acknowledged batch
    // adds exactly 50 to the expected count.
    for (int batch = 0; batch < 20; ++batch) {
        json points = json::array();
        for (int i = 0; i < 50; ++i) {
            const int id = batch * 50 + i;
            // The code text of each point holds one word of its own, its item number, and one
            // shared by all points. The search after the restart can therefore single out one
            // point.
            std::vector<float> v(8);
            for (auto& x : v) x = u(rng);
            points.push_back({{"id", id},
                              {"vector", v},
                              {"payload", {{"code", "item" + std::to_string(id) + " common"}, {"n", id}}}});
        }
        auto r = db.call("PUT", "/collections/crash%231/points", json{{"points", points}}.dump());
        ASSERT_EQ(r.status, 200);
        acknowledged += 50;
    }
    // One more write, deleted before the crash: a delete is a write too.
    ASSERT_EQ(db.call("POST", "/collections/crash%231/points/delete", R"({"points":[0]})").status, 200);
    db.restart();
    // 1000 points were written and point 0 was deleted, so 999 must be left.
    EXPECT_EQ(countOf(db, "crash%231"), acknowledged - 1);
    // Id 0 must not come back with the restart, which leaves two results: 1 from the first batch
    // at index 0 and 999, the last one written, at index 1.
    auto got = db.callJson("POST", "/collections/crash%231/points", json{{"ids", {0, 1, 999}}});
    ASSERT_EQ(got["result"].size(), 2u);
    EXPECT_EQ(got["result"][0]["payload"]["n"], 1);
    EXPECT_EQ(got["result"][1]["payload"]["code"], "item999 common");
    // The text index is back too.
    auto hit = db.callJson("POST", "/collections/crash%231/points/count",
                           json{{"filter", {{"must", {{{"key", "code"}, {"match", {{"text", "ITEM512"}}}}}}}}});
    EXPECT_EQ(hit["result"]["count"], 1);
}

TEST(VectorDbServer, WritesPastTheLogsMarkAreCopiedBackAndSurviveKill9) {
    // Commits go to SQLite's write-ahead log; a thread of the server's own copies the log back into
    // the database file once it passes 64 MB. Writes well past that must reach the file, and every
    // acknowledged one must still be there after a kill.
    VectorDb db;
    // One vector takes 2048 * 4 = 8192 bytes, and 12,000 of them about 98 million, well above the
    // 64 MB mark. n has to stay a multiple of batch, or the last request would write more than n
    // points.
    const int dim = 2048, n = 12000, batch = 200;  // 8 KB vectors: some 100 MB of rows
    // Dot keeps the vectors as they were sent, so a component can be compared with its original
    // value after the restart. In Qdrant's API an m of 0 asks for no HNSW graph.
    auto r = db.call("PUT", "/collections/log",
                     json{{"vectors", {{"size", dim}, {"distance", "Dot"}}}, {"hnsw_config", {{"m", 0}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The 2047 components that all vectors share, written out once. Each body puts the point's own
    // first component in front of them.
    std::string tail;
    for (int d = 1; d < dim; ++d) tail += ",0.25";
    for (int start = 0; start < n; start += batch) {
        std::string body = "{\"points\":[";
        // Ids start at 1 while the first component and n start at 0: the point with id i + 1 holds
        // i in both.
        for (int i = start; i < start + batch; ++i) {
            if (i > start) body += ",";
            body += "{\"id\":" + std::to_string(i + 1) + ",\"vector\":[" + std::to_string(i) + tail +
                    "],\"payload\":{\"n\":" + std::to_string(i) + "}}";
        }
        body += "]}";
        auto w = db.call("PUT", "/collections/log/points", body);
        ASSERT_EQ(w.status, 200) << w.body;
    }
    const auto file = db.dataDir() / "db" / "storage.sqlite";
    bool copiedBack = false;
    // The copying runs on a thread of the server, so the file may grow some time after the last
    // reply. The loop looks every 20 ms, at most 3000 times, which gives it about a minute.
    for (int i = 0; i < 3000 && !copiedBack; ++i) {
        std::error_code ec;
        copiedBack = std::filesystem::file_size(file, ec) > (64u << 20);
        if (!copiedBack) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // EXPECT and not ASSERT, so the checks after the restart still run when the file has not
    // grown.
    EXPECT_TRUE(copiedBack) << "the database file never grew past the log's mark";
    db.restart();
    EXPECT_EQ(countOf(db, "log"), n);
    auto got = db.callJson("POST", "/collections/log/points", json{{"ids", {1, n}}, {"with_vector", true}});
    ASSERT_EQ(got["result"].size(), 2u);
    // Id 12000 was written last and holds 11999 both as n and as its first component. A 32-bit
    // float represents that number exactly, so equality is the right comparison.
    EXPECT_EQ(got["result"][1]["payload"]["n"], n - 1);
    EXPECT_EQ(got["result"][1]["vector"][0], float(n - 1));
}

// Computes the ten best matches by brute force in the test and demands the same ids at the same
// ranks from the server. Narrowing with coarse codes is acceptable only as long as it loses none
// of them.
TEST(VectorDbServer, LargeCollectionsFindTheSameNearestPointsAsExactSearch) {
    // Above a few thousand points the server narrows with 8-bit codes before exact scoring.
    VectorDb db;
    const int dim = 48, n = 6000;
    createCollection(db, "big", dim);
    std::mt19937 rng(11);
    std::normal_distribution<float> g;
    std::vector<std::vector<float>> vecs(n, std::vector<float>(dim));
    // Sends 1000 points per request. n must stay a multiple of 1000, since the inner loop would
    // otherwise run past the end of vecs.
    for (int start = 0; start < n; start += 1000) {
        json points = json::array();
        for (int i = start; i < start + 1000; ++i) {
            for (auto& x : vecs[i]) x = g(rng);
            points.push_back({{"id", i}, {"vector", vecs[i]}});
        }
        upsert(db, "big", points);
    }
    // Takes its argument by value and returns the scaled copy, so vecs keeps the raw vectors that
    // were sent. The squares are summed as doubles to keep rounding out of the reference scores.
    auto norm = [](std::vector<float> v) {
        double s = 0;
        for (float x : v) s += double(x) * x;
        for (auto& x : v) x = float(x / std::sqrt(s));
        return v;
    };
    for (int q = 0; q < 5; ++q) {
        std::vector<float> query(dim);
        for (auto& x : query) x = g(rng);
        const auto nq = norm(query);
        std::vector<std::pair<float, int>> exact;
        for (int i = 0; i < n; ++i) {
            const auto nv = norm(vecs[i]);
            // With both vectors scaled to length one, the plain dot product is the cosine.
            float s = 0;
            for (int d = 0; d < dim; ++d) s += nq[d] * nv[d];
            exact.push_back({s, i});
        }
        // Only the first ten have to be in order. The comparison puts larger scores first, because
        // a higher cosine means a closer point.
        std::partial_sort(exact.begin(), exact.begin() + 10, exact.end(),
                          [](auto& a, auto& b) { return a.first > b.first; });
        auto r = db.callJson("POST", "/collections/big/points/query", json{{"query", query}, {"limit", 10}});
        // Has to be an ASSERT: the loop below reads ten entries by index.
        ASSERT_EQ(r["result"]["points"].size(), 10u);
        for (int k = 0; k < 10; ++k) {
            EXPECT_EQ(r["result"]["points"][k]["id"], exact[k].second) << "query " << q << " rank " << k;
            // The server may add the products in another order or round differently, so the scores
            // get a small tolerance while the ids must match exactly.
            EXPECT_NEAR(r["result"]["points"][k]["score"].get<float>(), exact[k].first, 1e-5);
        }
    }
}

// Three steps on one data folder: a second server is turned away while the first runs, the first
// stops cleanly when told to, and a new start finds the point again. The last step also needs the
// stopped server to have given up its hold on the folder.
TEST(VectorDbServer, StopsOnSigtermAndKeepsItsDataFolderToItself) {
    VectorDb db;
    createCollection(db, "c", 2);
    upsert(db, "c", json::array({{{"id", 1}, {"vector", {1, 0}}}}));
    // A second server on the same folder would serve a stale copy: it refuses to start.
    vqtest::ChildProcess second({vqtest::builtProgram("velquarion-vectordb").string(), "--port",
                                 std::to_string(vqtest::freePort()), "--data", (db.dataDir() / "db").string()});
    const int secondStatus = second.wait();
    // wait gives a raw status, whose exit code is meaningful only if the process ended by itself
    // and not through a signal. The same check precedes the exit code of terminate below.
    ASSERT_TRUE(WIFEXITED(secondStatus));
    EXPECT_EQ(WEXITSTATUS(secondStatus), 1);

    const int status = db.terminate();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    db.start();
    EXPECT_EQ(countOf(db, "c"), 1);
}

// Asks the kernel, not the server, which addresses are bound. In /proc/net/tcp a local address is
// written as hexadecimal address:port; for port 6333, which is 18BD, a loopback listener reads
// 0100007F:18BD.
TEST(VectorDbServer, ListensOnLoopbackOnlyByDefault) {
    VectorDb db;
    char portHex[8];
    // Four upper-case digits with leading zeros, as in the kernel's tables, so the port can be
    // compared as text.
    std::snprintf(portHex, sizeof portHex, "%04X", db.port());
    std::vector<std::string> listening;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(vqtest::readFile(table));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is a listening socket; connections that use the same port have other
            // states. The heading line of each table falls out here too, as its fourth word is not
            // 0A.
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex)
                listening.push_back(local);
        }
    }
    // Without this the loop below would pass with nothing to check if no listener had been found.
    ASSERT_FALSE(listening.empty());
    for (const auto& local : listening) EXPECT_EQ(local, std::string("0100007F:") + portHex);
}

// Four writers send 40 requests each for the same ten ids. The outcome depends on the order they
// land in, so the test expects no particular state: it records what the server answers and
// compares that with what it answers after the restart.
TEST(VectorDbServer, ConcurrentWritersLeaveMemoryAndDiskAlike) {
    // Writers overlap (one's disk write with another's apply in memory); whatever order they
    // land in, what the server answers must be what it reads back after a kill.
    VectorDb db;
    createCollection(db, "race", 4);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // w is captured by value, because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the joins below.
        writers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                json points = json::array();
                for (int id = 0; id < 10; ++id) {
                    points.push_back(
                        {{"id", id}, {"vector", {1.0 + w, 1.0 + i, 1.0 + id, 1.0}}, {"payload", {{"w", w}, {"i", i}}}});
                }
                // In rounds 9, 19, 29 and 39 a writer deletes the point whose id is its own
                // number. Ids 0 to 3 are thus both deleted and rewritten by overlapping requests,
                // and each writer ends on a delete.
                if (i % 10 == 9) {
                    EXPECT_EQ(db.call("POST", "/collections/race/points/delete", json{{"points", {w}}}.dump()).status,
                              200);
                } else {
                    EXPECT_EQ(db.call("PUT", "/collections/race/points", json{{"points", points}}.dump()).status, 200);
                }
            }
        });
    }
    for (auto& t : writers) t.join();
    // Reads all ten ids with payload and vector. Deleted ones are missing from the list, so
    // comparing two states covers presence as well as content.
    auto state = [&] {
        auto r = db.callJson("POST", "/collections/race/points",
                             json{{"ids", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"with_vector", true}});
        return r["result"];
    };
    const json before = state();
    const int countBefore = countOf(db, "race");
    db.restart();
    EXPECT_EQ(state(), before);
    EXPECT_EQ(countOf(db, "race"), countBefore);
}

TEST(VectorDbServer, ConcurrentWritesOfSharedIdsKeepTheirOrderThroughKill9) {
    // Writers of the same ids overlap in their disk and memory stages. However they interleave,
    // each id must end as its acknowledged write with the highest operation number left it, both
    // as answered and after a kill. Many short rounds, each started at once by every writer and
    // ended by a kill, give overlapping writes to the same ids many chances to be the last ones.
    VectorDb db;
    createCollection(db, "shared", 4);
    // One answered write. The operation number from the reply decides which write to an id counts
    // as the last; for a delete the payload is recorded but not compared.
    struct Ack {
        uint64_t op;
        bool deleted;
        std::vector<int> ids;
        json payload;
    };
    constexpr int kWriters = 8;
    constexpr int kIds = 8;
    // Both live across all rounds. last holds, for each id, the write with the highest operation
    // number so far; ops holds every number answered, so one handed out again after a restart is
    // noticed.
    std::map<int, Ack> last;
    std::set<uint64_t> ops;
    for (int phase = 0; phase < 12; ++phase) {
        // Releases the writers together once all eight have arrived, so that starting the threads
        // one by one does not spread their requests out.
        std::latch start(kWriters);
        // Each writer appends to its own list, and the lists are read after the joins, so no lock
        // is needed.
        std::vector<std::vector<Ack>> acks(kWriters);
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                // Gives every writer a different but repeatable choice of ids in every round.
                std::mt19937 rng(100 * phase + w);
                start.arrive_and_wait();
                for (int i = 0; i < 4; ++i) {
                    std::vector<int> picked;
                    for (int id = 0; id < kIds; ++id) {
                        // Each id is taken with even chance, so two writers usually share some.
                        // The choice may also be empty; such a request must still be answered with
                        // 200 and an operation number.
                        if (rng() % 2 == 0) picked.push_back(id);
                    }
                    const json payload = {{"w", w}, {"i", i}, {"phase", phase}};
                    // Writers whose number plus the round is a multiple of 5 delete in their third
                    // of four requests: writers 0 and 5 in round 0, writer 4 in round 1. Their
                    // fourth request and those of the others can land on either side of the
                    // delete.
                    const bool del = (w + phase) % 5 == 0 && i == 2;
                    vq::HttpResponse r;
                    if (del) {
                        r = db.call("POST", "/collections/shared/points/delete", json{{"points", picked}}.dump());
                    } else {
                        json points = json::array();
                        for (int id : picked) {
                            points.push_back(
                                {{"id", id}, {"vector", {1.0 + w, 1.0 + i, 1.0 + id, 1.0}}, {"payload", payload}});
                        }
                        r = db.call("PUT", "/collections/shared/points", json{{"points", points}}.dump());
                    }
                    // Leaves only this thread's function; the other writers go on, and the joins
                    // still work.
                    ASSERT_EQ(r.status, 200) << r.body;
                    acks[w].push_back(
                        {json::parse(r.body)["result"]["operation_id"].get<uint64_t>(), del, picked, payload});
                }
            });
        }
        for (auto& t : writers) t.join();
        for (const auto& list : acks) {
            for (const auto& a : list) {
                EXPECT_TRUE(ops.insert(a.op).second) << "operation " << a.op << " answered twice";
                for (int id : a.ids) {
                    // The highest number wins, not the reply seen last: the lists are gone through
                    // writer by writer, which says nothing about the order in which the server
                    // took the writes.
                    if (!last.count(id) || last[id].op < a.op) last[id] = a;
                }
            }
        }
        // Compares every id with the write recorded in last. It runs before and after the restart
        // with the same expectation, so a failure tells whether the running server or what it
        // reads back is wrong.
        auto check = [&](const std::string& when) {
            std::vector<int> all(kIds);
            for (int id = 0; id < kIds; ++id) all[id] = id;
            auto got = db.callJson("POST", "/collections/shared/points", json{{"ids", all}, {"with_payload", true}});
            std::map<int, json> stored;
            for (const auto& p : got["result"]) stored[p["id"].get<int>()] = p["payload"];
            for (int id = 0; id < kIds; ++id) {
                auto it = last.find(id);
                // An id is absent if no write has named it yet or if the one with the highest
                // number was a delete.
                if (it == last.end() || it->second.deleted) {
                    EXPECT_FALSE(stored.count(id)) << when << ": id " << id << " should be absent";
                } else {
                    ASSERT_TRUE(stored.count(id)) << when << ": id " << id << " missing";
                    EXPECT_EQ(stored[id], it->second.payload) << when << ": id " << id;
                }
            }
        };
        check("round " + std::to_string(phase) + " before the kill");
        db.restart();
        check("round " + std::to_string(phase) + " after the kill");
    }
}

// Mixes writes that must be refused with valid ones from other threads. The bad ones must get the
// same answer as when sent alone, and each good one must be stored in full.
TEST(VectorDbServer, AFailingWriteAmongConcurrentOnesFailsAloneAndTheOthersAreStored) {
    VectorDb db;
    createCollection(db, "mixed", 4);
    // What a bad write is answered when it comes alone.
    const std::string badBody = json{{"points", {{{"id", 5000}, {"vector", {1.0, 2.0, 3.0}}}}}}.dump();
    const auto alone = db.call("PUT", "/collections/mixed/points", badBody);
    ASSERT_EQ(alone.status, 400);
    constexpr int kWriters = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                // Writer 0 sends nothing but bad writes, and writer 1 one in every third round,
                // starting with round 0; the others send good ones throughout.
                if (w == 0 || (w == 1 && round % 3 == 0)) {
                    const auto r = db.call("PUT", "/collections/mixed/points", badBody);
                    EXPECT_EQ(r.status, alone.status);
                    // Compares the status part alone, because the reply also carries a time that
                    // differs from one request to the next.
                    EXPECT_EQ(json::parse(r.body)["status"], json::parse(alone.body)["status"]);
                    continue;
                }
                json points = json::array();
                for (int k = 0; k < 5; ++k) {
                    // Gives each writer and round five ids of its own, so no write replaces
                    // another's points and the final count can be worked out exactly.
                    const int id = (w * kRounds + round) * 5 + k;
                    points.push_back(
                        {{"id", id}, {"vector", {1.0, 1.0 + w, 1.0 + round, 1.0 + k}}, {"payload", {{"n", id}}}});
                }
                const auto r = db.call("PUT", "/collections/mixed/points", json{{"points", points}}.dump());
                EXPECT_EQ(r.status, 200) << r.body;
            }
        });
    }
    for (auto& t : writers) t.join();
    int expected = 0;
    // Starts at 1, as writer 0 stores nothing. Writer 1 has 9 bad rounds out of 25 and adds 16 * 5
    // = 80; the six others add 125 each, which makes 830.
    for (int w = 1; w < kWriters; ++w) {
        for (int round = 0; round < kRounds; ++round) expected += (w == 1 && round % 3 == 0) ? 0 : 5;
    }
    EXPECT_EQ(countOf(db, "mixed"), expected);
    db.restart();
    EXPECT_EQ(countOf(db, "mixed"), expected);
    // The second id is (2 * 25 + 3) * 5 + 4 = 269, the last point of writer 2's round 3. It must
    // be there and 5000 must not, hence one result.
    auto got = db.callJson("POST", "/collections/mixed/points", json{{"ids", {5000, (2 * kRounds + 3) * 5 + 4}}});
    ASSERT_EQ(got["result"].size(), 1u);
    EXPECT_EQ(got["result"][0]["payload"]["n"], (2 * kRounds + 3) * 5 + 4);
}

// A port probed free can be taken by another test's server before ours binds it: ours then exits
// with "port in use" while the stranger answers. The fixtures must see that the listener is not
// their child (and start again elsewhere) rather than talk to the stranger.
TEST(VectorDbServer, AStartThatLostItsPortIsToldApartFromTheServerHoldingIt) {
    VectorDb stranger;
    vqtest::TempDir data;
    vqtest::ChildProcess ours({vqtest::builtProgram("velquarion-vectordb").string(), "--port",
                               std::to_string(stranger.port()), "--data", (data.path() / "db").string()});
    // Shows why a check of the port alone is not enough: it succeeds although the child could not
    // bind.
    EXPECT_TRUE(vqtest::waitForPort(stranger.port())) << "something answers on the port";
    EXPECT_FALSE(vqtest::waitForOwnListener(ours, stranger.port())) << "but not our child";
    // The opposite case: for the process that does hold the port the check has to succeed, so the
    // refusal above is not just a check that fails for everyone.
    EXPECT_TRUE(vqtest::waitForOwnListener(*stranger.process(), stranger.port()));

    // The start is asked for a port that the stranger still holds. The last check can pass only if
    // port afterwards names one on which the new child itself listens, so the caller must go on
    // with this variable and not with the number it passed in.
    int port = stranger.port();
    auto started = vqtest::startVectorDatabase(port, data.path() / "again");
    EXPECT_TRUE(vqtest::waitForOwnListener(*started, port));
}
