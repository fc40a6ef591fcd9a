// The records that cross the store interface, and the interface's shared behaviour.

#include "core/model/JsonFields.h"
#include "vectorstore/VectorStoreProtocol.h"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;
using vq::AnyCodableValue;
using vq::VectorPoint;
using vq::VectorSearchResult;

// 3.0 has no fractional part and so counts as an integer, while 1e300 is whole too but too large
// for 64 bits and stays a double. An array or an object is not an error: it decodes to null.
TEST(VectorTypes, PayloadValuesDecodeAsTheFirstKindThatFits) {
    struct Case {
        const char* text;
        AnyCodableValue::Kind kind;
    };
    const std::vector<Case> cases = {
        {R"("s")", AnyCodableValue::Kind::string}, {"3", AnyCodableValue::Kind::int_},
        {"-3", AnyCodableValue::Kind::int_},       {"3.0", AnyCodableValue::Kind::int_},
        {"3.5", AnyCodableValue::Kind::double_},   {"1e300", AnyCodableValue::Kind::double_},
        {"true", AnyCodableValue::Kind::bool_},    {"null", AnyCodableValue::Kind::null},
        {"[1,2]", AnyCodableValue::Kind::null},    {R"({"a":1})", AnyCodableValue::Kind::null},
    };
    for (const auto& c : cases) EXPECT_EQ(AnyCodableValue::fromJson(json::parse(c.text)).kind(), c.kind) << c.text;
    EXPECT_EQ(AnyCodableValue::fromJson(json::parse("3.0")), AnyCodableValue(int64_t(3)));
}

// An integer id is kept as its decimal text, so 42 becomes "42" and callers handle ids as strings
// alone. A bool, a null or an array is refused, and so is a result without a score.
TEST(VectorTypes, SearchResultIdsAreStringsOrIntegers) {
    EXPECT_EQ(VectorSearchResult::fromJson(json::parse(R"({"id":42,"score":0.5})")).id, "42");
    EXPECT_EQ(VectorSearchResult::fromJson(json::parse(R"({"id":"abc","score":0.5})")).id, "abc");
    for (const char* bad : {R"({"id":true,"score":1})", R"({"id":null,"score":1})", R"({"id":[1],"score":1})"}) {
        try {
            VectorSearchResult::fromJson(json::parse(bad));
            FAIL() << bad;
        } catch (const vq::DecodingError& e) {
            EXPECT_STREQ(e.what(), "Expected String or Int for id") << bad;
        }
    }
    EXPECT_THROW(VectorSearchResult::fromJson(json::parse(R"({"id":"a"})")), vq::DecodingError);
    // A null payload reads as no payload, so callers must test the optional before using it.
    auto r = VectorSearchResult::fromJson(json::parse(R"({"id":"a","score":0.25,"payload":null})"));
    EXPECT_FLOAT_EQ(r.score, 0.25f);
    EXPECT_FALSE(r.payload.has_value());
}

TEST(VectorTypes, PointJsonCarriesIdVectorAndScalarPayload) {
    VectorPoint p{"ID-1", {0.1f, -2.0f}, {{"s", "a\"b"}, {"i", int64_t(-7)}, {"d", 2.5}, {"b", false}, {"n", nullptr}}};
    std::string text;
    p.appendJson(text);
    const json j = json::parse(text);
    EXPECT_EQ(j["vector"].size(), p.toJson()["vector"].size());
    EXPECT_EQ(j["id"], "ID-1");
    EXPECT_EQ(j["payload"], (json{{"s", "a\"b"}, {"i", -7}, {"d", 2.5}, {"b", false}, {"n", nullptr}}));
    // Widened to double, 0.1f would print as 0.10000000149011612. The shortest text that reads
    // back as the same float is 0.1, and -2.0f needs no fraction.
    EXPECT_NE(text.find("[0.1,-2]"), std::string::npos) << text;  // shortest 32-bit text
}

TEST(VectorTypes, StringsAreWrittenAsTheJsonLibraryWritesThem) {
    // Payload text is escaped by hand; the library's dump() is the reference, replacement of
    // invalid UTF-8 included. Escapes and characters of several bytes sit on both sides of the
    // sixteen-byte steps of the scan.
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "a\"b",
                                      "back\\slash",
                                      "slash / and DEL \x7f",
                                      "é 😀 \u00e9",
                                      "bad \xff\xfe",
                                      "cut \xe2\x82",
                                      "surrogate \xed\xa0\x80",
                                      "overlong \xc0\xaf"};
    // Built with push_back because the first control character is NUL, which would end a string
    // made from a literal.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(char(c));
    texts.push_back(controls);
    const std::string pieces[] = {"\"", "\\", "\n", "\t", std::string(1, '\0'), "\x1f", "é", "😀", "\xff"};
    // The piece moves through offsets 0 to 39 of the text, so it meets each position within a
    // sixteen-byte block. At 15, the two bytes of é fall on either side of the boundary at 16; at
    // 14, the four bytes of 😀 do.
    for (size_t at = 0; at < 40; ++at) {
        for (const auto& piece : pieces) texts.push_back(std::string(at, 'x') + piece + std::string(40 - at, 'y'));
    }
    for (const auto& text : texts) {
        // Text already in the buffer must stay, since the function appends.
        std::string out = "prefix";
        vq::appendJsonString(out, text);
        EXPECT_EQ(out, "prefix" + json(text).dump(-1, ' ', false, json::error_handler_t::replace))
            << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    }
}

namespace {

// Records calls; the n-th upsert (counting from 1) fails when failOn is n.
class RecordingStore : public vq::VectorStoreProtocol {
public:
    // Holds the size of each slice asked for, a refused one included, because the size is recorded
    // before the failure is thrown.
    std::vector<size_t> upserts;
    // 0 means no failure: by the time of the comparison at least one upsert is recorded, so the
    // count starts at 1.
    int failOn = 0;
    bool deleteFails = false;
    std::vector<std::string> calls;

    void ensureCollection(int size) override { calls.push_back("ensure " + std::to_string(size)); }
    void deleteCollection() override {
        calls.push_back("delete");
        if (deleteFails) throw std::runtime_error("delete refused");
    }
    void upsertPoints(const std::vector<VectorPoint>& points) override {
        upserts.push_back(points.size());
        if (static_cast<int>(upserts.size()) == failOn) throw std::runtime_error("slice refused");
    }
    void deletePointsForFile(const std::string&) override {}
    std::vector<VectorSearchResult> hybridSearch(const std::vector<float>&, const std::string& text, int limit,
                                                 float) override {
        calls.push_back("hybrid '" + text + "' " + std::to_string(limit));
        return {};
    }
    bool checkHealth() override { return true; }
    int pointCount() override { return 0; }

protected:
    // The base class reaches this from searchWithFilter, with no filter among the parameters, so
    // the log shows which route a search took.
    std::vector<VectorSearchResult> searchWithoutText(const std::vector<float>&, int limit, float) override {
        calls.push_back("no text " + std::to_string(limit));
        return {};
    }
};

// The points share one id, which does not matter here because the recording store looks at their
// number alone.
std::vector<VectorPoint> points(size_t n) { return std::vector<VectorPoint>(n, VectorPoint{"x", {1}, {}}); }

}  // namespace

TEST(VectorStoreInterface, UpsertInBatchesSlicesInOrderAndReportsProgress) {
    RecordingStore s;
    std::vector<std::pair<int, int>> progress;
    s.upsertInBatches(points(250), 100, [&](int d, int t) { progress.emplace_back(d, t); });
    EXPECT_EQ(s.upserts, (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 250}, {200, 250}, {250, 250}}));

    RecordingStore empty;
    bool called = false;
    empty.upsertInBatches({}, 100, [&](int, int) { called = true; });
    EXPECT_TRUE(empty.upserts.empty());
    EXPECT_FALSE(called);

    RecordingStore failing;
    failing.failOn = 2;
    progress.clear();
    // Progress is reported after a slice succeeds: the second is attempted and so recorded, but
    // its 200 is not reported.
    EXPECT_THROW(failing.upsertInBatches(points(250), 100, [&](int d, int t) { progress.emplace_back(d, t); }),
                 std::runtime_error);
    EXPECT_EQ(failing.upserts, (std::vector<size_t>{100, 100}));  // the third slice is never tried
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{100, 250}}));

    RecordingStore bad;
    // A slice size of 0 could never advance through the list, so it is refused before the first
    // upsert.
    EXPECT_THROW(bad.upsertInBatches(points(3), 0), std::invalid_argument);
    EXPECT_TRUE(bad.upserts.empty());
}

TEST(VectorStoreInterface, SharedResetAndFilteredSearch) {
    RecordingStore ok;
    // The shared reset is a delete followed by an ensure with the default size of 768. If the
    // delete throws, the ensure is not reached and the exception goes to the caller.
    ok.resetCollection();
    EXPECT_EQ(ok.calls, (std::vector<std::string>{"delete", "ensure 768"}));

    RecordingStore failing;
    failing.deleteFails = true;
    EXPECT_THROW(failing.resetCollection(), std::runtime_error);
    EXPECT_EQ(failing.calls, (std::vector<std::string>{"delete"}));

    RecordingStore search;
    // The three batch calls are not overridden by the recording store, and the base versions leave
    // no entry in calls.
    search.beginBatch();
    search.flushBatch();
    search.discardBatch();
    search.searchWithFilter({1}, {json{{"key", "content_type"}, {"match", {{"value", "document"}}}}}, 7, 0.5f);
    // A filtered search sends no text at all, unlike a hybrid search with an empty text.
    EXPECT_EQ(search.calls, (std::vector<std::string>{"no text 7"}));
}
