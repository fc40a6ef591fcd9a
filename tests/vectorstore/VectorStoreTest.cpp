// The local store against a real velquarion-vectordb process.

#include "VectorDbFixture.h"
#include "vectorstore/VectorStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using nlohmann::json;
using vq::AnyCodableValue;
using vq::VectorPoint;
using vq::VectorStore;
using vq::VectorStoreError;
using vqtest::VectorDb;

namespace {

// The sample vectors all have this length. The server refuses a vector of another length for a
// collection made with it, which the failed-write test relies on by sending two values.
constexpr int kDim = 4;

VectorPoint point(const std::string& id, std::vector<float> v, vq::Payload payload) {
    return VectorPoint{id, std::move(v), std::move(payload)};
}

// Pads n to twelve digits, so uuid(2) ends in 000000000002 and the text is 36 characters, which
// fits the buffer with its terminator. Made of digits alone, such ids have no letter case to
// differ in, unlike the sample id that ends in A.
std::string uuid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
}

// Four code points and one document point, ids as the indexer writes them (upper-case UUIDs).
std::vector<VectorPoint> samplePoints() {
    // The tests count on these numbers. Two points share src/app.ts, so deleting that file leaves
    // three of five. Against the query (1,0,0,0) the cosines are 1 for A, about 0.999 for point 5,
    // about 0.994 for point 2, and 0 for points 3 and 4. The first payload holds a string, an
    // integer, a bool, a fraction and a null for the round-trip test.
    return {
        point("00000000-0000-4000-8000-00000000000A", {1, 0, 0, 0},
              {{"file", "src/app.ts"},
               {"code", "function parseHeader(input) {}"},
               {"symbol_name", "parseHeader"},
               {"line", 3},
               {"is_complete_symbol", true},
               {"ratio", 0.5},
               {"summary", nullptr}}),
        point(uuid(2), {0.9f, 0.1f, 0, 0},
              {{"file", "src/app.ts"}, {"code", "const lexer = makeLexer()"}, {"symbol_name", "lexer"}}),
        point(uuid(3), {0, 1, 0, 0},
              {{"file", "src/other.ts"}, {"code", "class TokenStream {}"}, {"symbol_name", "TokenStream"}}),
        point(uuid(4), {0, 0, 1, 0},
              {{"file", "lib/util.ts"}, {"code", "export function util() {}"}, {"symbol_name", "util"}}),
        point(uuid(5), {0.95f, 0, 0.05f, 0},
              {{"file", "docs/guide.md"}, {"content_type", "document"}, {"text", "Guide"}}),
    };
}

std::vector<std::string> idsOf(const std::vector<vq::VectorSearchResult>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.id);
    return out;
}

// The parameter is unsigned char because std::tolower is undefined for negative values other than
// EOF, which a plain char can hold. Ids with letters go through this before comparison, so the
// server may return them in either case.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

TEST(VectorStore, EnsureCollectionCreatesItWithTheFiveTextIndexesAndReusesAnExistingOne) {
    VectorDb db;
    VectorStore store(db.base(), "proj-main");
    EXPECT_FALSE(store.collectionExists());
    store.ensureCollection(kDim);
    EXPECT_TRUE(store.collectionExists());
    auto info = db.callJson("GET", "/collections/proj-main", json());
    EXPECT_EQ(info["result"]["config"]["params"]["vectors"], (json{{"size", kDim}, {"distance", "Cosine"}}));
    for (const char* f : {"code", "symbol_name", "search_tags", "summary", "search_queries"}) {
        EXPECT_EQ(info["result"]["payload_schema"][f]["data_type"], "text") << f;
    }
    // The points are there to show that the second ensureCollection does not recreate the
    // collection: a fresh one would have a count of 0 and a size of 768.
    store.upsertPoints(samplePoints());
    store.ensureCollection(768);  // existing: reused unchanged, whatever size is asked for
    EXPECT_EQ(store.pointCount(), 5);
    EXPECT_EQ(db.callJson("GET", "/collections/proj-main", json())["result"]["config"]["params"]["vectors"]["size"],
              kDim);
}

TEST(VectorStore, CollectionNamesWithUrlCharactersStayOneSegment) {
    VectorDb db;
    // These names hold characters that a URL reserves or cannot carry raw. Left as it is, # would
    // begin the fragment, so proj-feature#12 would reach the server as proj-feature, and the lone
    // % would read as a broken escape.
    for (const std::string name : {"proj-feature#12", "proj-100%", "proj-a+b c", "proj-ünïcode", "proj-x&y=1;z"}) {
        VectorStore store(db.base(), name);
        store.ensureCollection(kDim);
        store.upsertPoints(samplePoints());
        EXPECT_EQ(store.pointCount(), 5) << name;
        EXPECT_EQ(store.searchVectors({1, 0, 0, 0}, 1, 0).size(), 1u) << name;
        store.deletePointsForFile("src/app.ts");
        EXPECT_EQ(store.pointCount(), 3) << name;
        // The listing must show the raw name: a store that escaped twice could still pass the
        // checks above, with the collection kept under an escaped name.
        auto list = db.callJson("GET", "/collections", json())["result"]["collections"];
        EXPECT_NE(std::find(list.begin(), list.end(), json{{"name", name}}), list.end()) << name;
        store.deleteCollection();
        EXPECT_FALSE(store.collectionExists()) << name;
    }
}

TEST(VectorStore, UpsertReplacesByIdAndRoundTripsPayloadValues) {
    VectorDb db;
    VectorStore store(db.base(), "c");
    store.ensureCollection(kDim);
    store.upsertPoints(samplePoints());
    // Same id as an existing sample, so the count stays at 5, and the new payload has a single key
    // to show whether old keys such as code survive.
    store.upsertPoints({point(uuid(3), {0, 1, 0, 0}, {{"file", "src/moved.ts"}})});
    EXPECT_EQ(store.pointCount(), 5);
    auto hits = store.searchVectors({1, 0, 0, 0}, 1, 0.5f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(lower(hits[0].id), lower("00000000-0000-4000-8000-00000000000A"));
    EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
    ASSERT_TRUE(hits[0].payload);
    const auto& p = *hits[0].payload;
    EXPECT_EQ(p.at("file"), AnyCodableValue("src/app.ts"));
    // The kinds must survive the trip: 3 comes back as an integer and 0.5 as a double. The null
    // value must come back as a key that holds null, since at() would throw if the key were
    // dropped.
    EXPECT_EQ(p.at("line"), AnyCodableValue(int64_t(3)));
    EXPECT_EQ(p.at("is_complete_symbol"), AnyCodableValue(true));
    EXPECT_EQ(p.at("ratio"), AnyCodableValue(0.5));
    EXPECT_TRUE(p.at("summary").isNull());
    auto moved =
        store.searchWithFilter({0, 1, 0, 0}, {json{{"key", "file"}, {"match", {{"value", "src/moved.ts"}}}}}, 5, 0);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].payload->size(), 1u);  // the payload was replaced whole
}

TEST(VectorStore, FailedWritesReportQdrantsReplyAfterTheirPrefix) {
    VectorDb db;
    VectorStore store(db.base(), "c");
    store.ensureCollection(kDim);
    try {
        store.upsertPoints({point(uuid(1), {1, 0}, {})});
        FAIL() << "expected upsertFailed";
    } catch (const VectorStoreError& e) {
        EXPECT_EQ(e.kind(), VectorStoreError::Kind::upsertFailed);
        auto body = json::parse(e.message());
        EXPECT_EQ(body["status"]["error"], "Wrong input: Vector dimension error: expected dim: 4, got 2");
        EXPECT_EQ(std::string(e.what()), "Failed to upsert points: " + e.message());
    }
    VectorStore missing(db.base(), "missing");
    missing.upsertPoints({});  // an empty list sends nothing, so the missing collection does not matter
    try {
        missing.deletePointsForFile("a.ts");
        FAIL() << "expected deleteFailed";
    } catch (const VectorStoreError& e) {
        EXPECT_EQ(e.kind(), VectorStoreError::Kind::deleteFailed);
        EXPECT_EQ(json::parse(e.message())["status"]["error"], "Not found: Collection `missing` doesn't exist!");
        EXPECT_EQ(std::string(e.what()).rfind("Delete failed: {", 0), 0u);
    }
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two would have different types and the braced list could not be deduced.
    for (auto search : {+[](VectorStore& s) {
                            s.searchVectors({1, 0, 0, 0}, 3, 0);
                        },
                        +[](VectorStore& s) {
                            s.searchWithFilter({1, 0, 0, 0}, {}, 3, 0);
                        }}) {
        try {
            search(missing);
            FAIL() << "expected searchFailed";
        } catch (const VectorStoreError& e) {
            EXPECT_EQ(e.kind(), VectorStoreError::Kind::searchFailed);
            EXPECT_EQ(std::string(e.what()), "Search failed: " + e.message());
            EXPECT_NE(e.message().find("doesn't exist"), std::string::npos);
        }
    }
}

TEST(VectorStore, DeleteCollectionFailureStopsReset) {
    VectorDb db;
    // The server refuses this name (422), so the delete fails and reset must not go on to create.
    VectorStore store(db.base(), "bad/name");
    try {
        store.resetCollection();
        FAIL() << "expected deleteFailed";
    } catch (const VectorStoreError& e) {
        EXPECT_EQ(std::string(e.what()), "Delete failed: Failed to delete collection");
    }
    EXPECT_EQ(db.callJson("GET", "/collections", json())["result"]["collections"], json::array());

    VectorStore good(db.base(), "good");
    good.ensureCollection(kDim);
    good.upsertPoints(samplePoints());
    good.deleteCollection();
    good.deleteCollection();  // deleting what is gone succeeds, as with Qdrant
    good.resetCollection();   // recreated empty with the default size
    EXPECT_EQ(good.pointCount(), 0);
    EXPECT_EQ(db.callJson("GET", "/collections/good", json())["result"]["config"]["params"]["vectors"]["size"], 768);
}

TEST(VectorStore, DeletePointsForFileRemovesExactlyThatFile) {
    VectorDb db;
    VectorStore store(db.base(), "c");
    store.ensureCollection(kDim);
    auto pts = samplePoints();
    // src/app.tsx begins with the deleted name, so a prefix match would wrongly take it. The
    // quoted name with a non-ASCII letter checks that a path survives JSON escaping. Seven points
    // go in, the first delete takes two and the second takes one.
    pts.push_back(point(uuid(6), {0, 0, 0, 1}, {{"file", "src/app.tsx"}}));
    pts.push_back(point(uuid(7), {0, 0, 0, 1}, {{"file", "src/\"quoted\" ä.ts"}}));
    store.upsertPoints(pts);
    store.deletePointsForFile("src/app.ts");
    EXPECT_EQ(store.pointCount(), 5);
    store.deletePointsForFile("src/\"quoted\" ä.ts");
    EXPECT_EQ(store.pointCount(), 4);
    // A threshold of -1 is the lowest cosine there is, and the limit of 10 exceeds the four points
    // left, so nothing is cut and the loop sees them all.
    auto left = store.searchWithFilter({0, 0, 0, 1}, {}, 10, -1);
    for (const auto& h : left) EXPECT_NE(h.payload->at("file"), AnyCodableValue("src/app.ts"));
}

TEST(VectorStore, FilteredSearchKeepsOnlyMatchingPointsAboveThreshold) {
    VectorDb db;
    VectorStore store(db.base(), "c");
    store.ensureCollection(kDim);
    store.upsertPoints(samplePoints());
    auto docs = store.searchWithFilter({1, 0, 0, 0},
                                       {json{{"key", "content_type"}, {"match", {{"value", "document"}}}}}, 10, 0);
    EXPECT_EQ(idsOf(docs), std::vector<std::string>{uuid(5)});
    // With no conditions given, the threshold does the selecting: points 3 and 4 are at right
    // angles to the query and score 0, below 0.5.
    auto all = store.searchWithFilter({1, 0, 0, 0}, {}, 10, 0.5f);
    EXPECT_EQ(all.size(), 3u);  // (1,0,0,0), (0.9,0.1,0,0) and (0.95,0,0.05,0)
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].score, all[i].score);
    for (const auto& h : all) EXPECT_GE(h.score, 0.5f);
}

// The 0.01 in the query's second place matters: it gives point 3 a small positive cosine, so it
// ranks fourth for certain. With 0 there it would tie with point 4, and its fused score could
// change.
TEST(VectorStore, HybridSearchFusesVectorAndTextRanks) {
    VectorDb db;
    VectorStore store(db.base(), "c");
    store.ensureCollection(kDim);
    store.upsertPoints(samplePoints());
    // The vector ranks [A, 5, 2, 3, ...]; only "TokenStream" (3) matches the text. Fused:
    // 3 = 1/2 + 1/5 = 0.7 leads A = 1/2; fusion scores are not cut by the threshold.
    auto hits = store.hybridSearch({1, 0.01f, 0, 0}, "tokenstream", 2, 0.99f);
    ASSERT_EQ(hits.size(), 2u);
    // A place counts as 1/(rank + 2) with ranks from 0: point 3 is first by text (1/2) and fourth
    // by vector (1/5). The score of 0.7 also needs the vector list to reach past the limit of 2,
    // or point 3 would have no rank in it and tie with A at 0.5.
    EXPECT_EQ(hits[0].id, uuid(3));
    EXPECT_FLOAT_EQ(hits[0].score, 0.7f);
    ASSERT_TRUE(hits[0].payload);
    EXPECT_EQ(hits[0].payload->at("symbol_name"), AnyCodableValue("TokenStream"));
    EXPECT_EQ(lower(hits[1].id), lower("00000000-0000-4000-8000-00000000000A"));
    EXPECT_FLOAT_EQ(hits[1].score, 0.5f);

    auto both = store.hybridSearch({1, 0, 0, 0}, "parseHeader", 3, 0.0f);
    ASSERT_FALSE(both.empty());
    EXPECT_FLOAT_EQ(both[0].score, 1.0f);  // first in both lists: 1/2 + 1/2, no threshold applied
}

TEST(VectorStore, HybridFallsBackToPlainSearchWhenTheServerRefusesIt) {
    for (int status : {400, 422}) {
        VectorDb db({"--refuse-hybrid=" + std::to_string(status)});
        VectorStore store(db.base(), "c");
        store.ensureCollection(kDim);
        store.upsertPoints(samplePoints());
        testing::internal::CaptureStderr();
        // The fallback drops the text: TokenStream has cosine 0 and is cut by 0.9, where fusion
        // would have ranked it first. The three hits that remain score 1, about 0.999 and about
        // 0.994.
        auto hits = store.hybridSearch({1, 0, 0, 0}, "tokenstream", 10, 0.9f);
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("[VectorStore] Hybrid search unsupported (HTTP " + std::to_string(status) +
                           "), falling back to vector search"),
                  std::string::npos)
            << out;
        EXPECT_EQ(idsOf(hits), idsOf(store.searchVectors({1, 0, 0, 0}, 10, 0.9f)));
        ASSERT_EQ(hits.size(), 3u);  // cosine scores, the caller's threshold applied
        EXPECT_FLOAT_EQ(hits[0].score, 1.0f);
    }
}

TEST(VectorStore, HybridServerErrorIsReportedWithoutFallback) {
    VectorDb db({"--refuse-hybrid=500"});
    VectorStore store(db.base(), "c");
    store.ensureCollection(kDim);
    try {
        store.hybridSearch({1, 0, 0, 0}, "x", 5, 0);
        FAIL() << "expected searchFailed";
    } catch (const VectorStoreError& e) {
        EXPECT_EQ(e.kind(), VectorStoreError::Kind::searchFailed);
        EXPECT_EQ(json::parse(e.message())["status"]["error"],
                  "Wrong input: hybrid queries are refused by this server");
    }
}

TEST(VectorStore, ServerDownMeansTransportErrorsFalseAndZero) {
    const int port = vqtest::freePort();
    VectorStore store("http://127.0.0.1:" + std::to_string(port), "c");
    // These three questions turn a transport error into false or 0, so false from collectionExists
    // does not prove that the collection is absent. The calls below, which change or search data,
    // let HttpError reach the caller.
    EXPECT_FALSE(store.checkHealth());
    EXPECT_EQ(store.pointCount(), 0);
    EXPECT_FALSE(store.collectionExists());
    EXPECT_THROW(store.ensureCollection(kDim), vq::HttpError);
    EXPECT_THROW(store.upsertPoints(samplePoints()), vq::HttpError);
    EXPECT_THROW(store.deleteCollection(), vq::HttpError);
    EXPECT_THROW(store.deletePointsForFile("a"), vq::HttpError);
    EXPECT_THROW(store.searchVectors({1, 0, 0, 0}, 1, 0), vq::HttpError);
    EXPECT_THROW(store.searchWithFilter({1, 0, 0, 0}, {}, 1, 0), vq::HttpError);
    EXPECT_THROW(store.hybridSearch({1, 0, 0, 0}, "a", 1, 0), vq::HttpError);
    try {
        store.ensureCollection(kDim);
    } catch (const vq::HttpError& e) {
        EXPECT_EQ(e.kind(), vq::HttpError::Kind::CouldNotConnect);
    }
}

// The one health check of a vector database, which the service status and the set-up window ask
// with whatever the settings hold.
TEST(VectorStore, AnyHostSettingGivesAHealthAnswer) {
    VectorDb db;
    const std::string closed = "http://127.0.0.1:" + std::to_string(vqtest::freePort());
    // Settings text that is no http URL must give false here. The VectorStore constructor throws
    // invalid_argument for the empty string and for an ftp address, so this check has to turn such
    // a refusal into an answer.
    const std::pair<std::string, bool> cases[] = {
        {db.base(), true}, {"not a url", false}, {"", false}, {"ftp://127.0.0.1:6333", false}, {closed, false}};
    for (const auto& [host, answers] : cases) EXPECT_EQ(vq::vectorStoreAnswers(host), answers) << host;
}

TEST(VectorStore, HealthAndCountWithARunningServer) {
    VectorDb db;
    VectorStore store(db.base(), "c");
    EXPECT_TRUE(store.checkHealth());
    EXPECT_EQ(store.pointCount(), 0);  // no collection yet
    store.ensureCollection(kDim);
    std::vector<VectorPoint> many;
    // The ids run from uuid(100) to uuid(349) and are all different, since a repeated one would
    // replace a point and lower the count of 250.
    for (int i = 0; i < 250; ++i) many.push_back(point(uuid(100 + i), {1, float(i), 0, 0}, {{"file", "f.ts"}}));
    std::vector<std::pair<int, int>> progress;
    store.upsertInBatches(many, 100, [&](int done, int total) { progress.emplace_back(done, total); });
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 250}, {200, 250}, {250, 250}}));
    EXPECT_EQ(store.pointCount(), 250);
}

TEST(VectorStore, HostStringMustBeAnHttpUrl) {
    for (const char* bad : {"", "127.0.0.1:6333", "ftp://host", "http://", "http://:6333"}) {
        EXPECT_THROW(VectorStore(bad, "c"), std::invalid_argument) << bad;
    }
    EXPECT_EQ(VectorStore("http://127.0.0.1:6333/", "c").baseURL(), "http://127.0.0.1:6333");
    EXPECT_EQ(VectorStore("https://q.example/base/", "c").baseURL(), "https://q.example/base");
}

// JSON has no text for NaN or infinity: a vector holding one is an encoding error before anything
// is sent, never a "nan" body the server refuses (which read as "hybrid unsupported") nor a null.
TEST(VectorStore, ANonFiniteVectorIsAnEncodingErrorAndNothingIsSent) {
    VectorDb db;
    VectorStore store(db.base(), "c");
    store.ensureCollection(kDim);
    store.upsertPoints(samplePoints());
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    // The bad value sits at a different index in each case (1, 3, 0, 2), so a message with a fixed
    // index would fail. A negative infinity is reported as infinite too.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string want;
    } cases[] = {
        {"upsert",
         [&] {
             store.upsertPoints({point(uuid(9), {0, nan, 0, 0}, {{"file", "x.ts"}})});
         },
         "Cannot encode a vector of 4 values: value 1 is NaN, which JSON cannot carry"},
        {"plain search",
         [&] {
             store.searchVectors({0, 0, 0, inf}, 3, 0.0f);
         },
         "Cannot encode a vector of 4 values: value 3 is infinite, which JSON cannot carry"},
        {"filtered search",
         [&] {
             store.searchWithFilter({nan, 0, 0, 0}, {}, 3, 0.0f);
         },
         "Cannot encode a vector of 4 values: value 0 is NaN, which JSON cannot carry"},
        {"hybrid search",
         [&] {
             store.hybridSearch({1, 0, -inf, 0}, "parseHeader", 3, 0.0f);
         },
         "Cannot encode a vector of 4 values: value 2 is infinite, which JSON cannot carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fallback of a hybrid search writes to stderr, so silence here shows that the error
        // did not pass through it.
        testing::internal::CaptureStderr();
        try {
            c.call();
            // ADD_FAILURE lets the loop go on. FAIL() would return from the test at once, skipping
            // the other cases and leaving stderr captured.
            ADD_FAILURE() << "no error";
        } catch (const vq::VectorEncodingError& e) {
            EXPECT_EQ(std::string(e.what()), c.want);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(store.pointCount(), 5);
}
