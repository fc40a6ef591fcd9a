// Case tables leave trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include "SearchFakes.h"
#include "core/text/FloatJson.h"
#include "search/CodeSearch.h"
#include "search/QueryText.h"
#include "search/SynonymManager.h"

namespace vq {
namespace {

using Strings = std::vector<std::string>;
// Searches are recorded under this folder, so a tool call must name the same one for its heat to
// count here.
const std::string kProject = "/work/project";

// The score is the value before any bonus, so a row's expected score minus this one is the sum of
// its bonuses.
struct Hit {
    float score;
    Payload payload;
};

// Scores are compared as text because the shortest form still tells neighbouring floats apart:
// "0.65999997" does not match a score that prints as "0.66".
struct Expected {
    std::string file;
    std::string score;  // shortest float form
};

// The fields with defaults come last. A row that sets kinds must therefore also write threshold
// and topK, even at their default values.
struct RankCase {
    const char* name;
    std::string query;
    std::vector<Hit> hits;
    std::vector<Expected> results;
    float threshold = 0.5f;
    // With 5 the store is asked for 15 hits, more than any row lists, so the fake store cuts
    // nothing and a missing result was dropped by the search.
    std::int64_t topK = 5;
    std::optional<Strings> kinds;
    std::optional<std::string> language;
};

// The parts stay reachable, so a test can change hits or synonyms and read the calls afterwards.
// The member search must stay last: members are built in declared order, and its constructor takes
// the four above.
struct Harness {
    std::shared_ptr<vqtest::FakeEmbedding> embedding = std::make_shared<vqtest::FakeEmbedding>();
    std::shared_ptr<vqtest::FakeStore> store = std::make_shared<vqtest::FakeStore>();
    SynonymManager synonyms;
    SearchFeedbackTracker feedback;
    CodeSearch search{embedding, store, kProject, synonyms, feedback};

    // Replaces the hits but keeps the calls logged so far. The list order matters, because it
    // decides between equal scores.
    void setHits(const std::vector<Hit>& hits) {
        store->hits.clear();
        int i = 0;
        for (const auto& h : hits) store->hits.push_back({"id" + std::to_string(i++), h.score, h.payload});
    }
};

Payload code(std::string file, std::string name, std::string text, std::string type) {
    return {{"file", file}, {"line", 3}, {"symbol_name", name}, {"code", text}, {"type", type}};
}

Payload with(Payload p, const std::string& key, AnyCodableValue v) {
    p[key] = std::move(v);
    return p;
}

// Without a name, code, summary or type no text bonus can apply, so the score comes out as it went
// in unless a flag or heat adds to it.
Payload plain(std::string file) { return {{"file", file}}; }

TEST(CodeSearchTest, RescoringFiltersAndCut) {
    // Expected scores are sums. Terms all found in both name and code add 0.13, so "config parser"
    // gives 0.5 + 0.13 = 0.63; the one word "parser" inside the name brings 0.28 in total. A
    // complete symbol adds 0.03, a verb on a method 0.04, full summary terms 0.07. "open the file"
    // finds two of three terms: 0.41 + 0.13 * 2/3 + 0.04 = 0.5367. The cut is the higher of the
    // threshold and 0.7 of the best: 0.9 gives 0.63, so 0.62 goes and 0.7 stays.
    const std::vector<RankCase> cases = {
        {"terms in name and code, complete symbol",
         "parse config",
         {{0.5f, with(code("a.swift", "parseConfig", "func parseConfig() {}", "function"), "is_complete_symbol", true)},
          {0.55f, code("b.swift", "Loader", "let x = 1", "classDeclaration")}},
         {{"a.swift", "0.65999997"}, {"b.swift", "0.55"}}},
        {"whole one-word query inside the name",
         "parser",
         {{0.5f, code("p.ts", "configParser", "class configParser", "classDeclaration")}},
         {{"p.ts", "0.78"}}},
        {"a query with a blank is not inside the name, its terms are",
         "config parser",
         {{0.5f, code("p.ts", "configParser", "class configParser", "classDeclaration")}},
         {{"p.ts", "0.63"}}},
        {"action verb on a method only",
         "delete user",
         {{0.6f, code("m.ts", "removeAccount", "", "method")},
          {0.6f, code("c.ts", "removeAccount", "", "classDeclaration")}},
         {{"m.ts", "0.64000005"}, {"c.ts", "0.6"}}},
        {"no verb: equal scores keep the store's order",
         "remove user",
         {{0.6f, code("m.ts", "dropAccount", "", "method")},
          {0.6f, code("c.ts", "dropAccount", "", "classDeclaration")}},
         {{"m.ts", "0.6"}, {"c.ts", "0.6"}}},
        {"fractions over three terms with a verb",
         "open the file",
         {{0.41f, code("o.ts", "openFile", "func openFile() { read() }", "method")}},
         {{"o.ts", "0.53666663"}},
         0.3f},
        {"complete symbol only as a boolean",
         "zzz",
         {{0.6f, with(plain("text.ts"), "is_complete_symbol", "true")},
          {0.6f, with(plain("bool.ts"), "is_complete_symbol", true)}},
         {{"bool.ts", "0.63"}, {"text.ts", "0.6"}}},
        {"summary terms",
         "load settings",
         {{0.5f, with(code("s.ts", "x", "", "variable"), "summary", "Loads the user settings")},
          {0.5f, code("n.ts", "x", "", "variable")}},
         {{"s.ts", "0.57"}, {"n.ts", "0.5"}}},
        {"cut at 0.7 of the best",
         "zzz",
         {{0.9f, plain("a")}, {0.62f, plain("b")}, {0.7f, plain("c")}},
         {{"a", "0.9"}, {"c", "0.7"}}},
        {"cut at the threshold",
         "zzz",
         {{0.6f, plain("a")}, {0.5f, plain("b")}, {0.49f, plain("c")}},
         {{"a", "0.6"}, {"b", "0.5"}}},
        {"threshold above the retrieval cap still cuts",
         "zzz",
         {{0.9f, plain("a")}, {0.79f, plain("b")}},
         {{"a", "0.9"}},
         0.8f},
        {"top_k keeps the first",
         "zzz",
         {{0.9f, plain("a")}, {0.8f, plain("b")}, {0.85f, plain("c")}},
         {{"a", "0.9"}, {"c", "0.85"}},
         0.5f,
         2},
        {"documents never appear",
         "zzz",
         {{0.9f, with(plain("doc.md"), "content_type", "document")}, {0.8f, plain("code.ts")}},
         {{"code.ts", "0.8"}}},
        {"kinds keep only listed types",
         "zzz",
         {{0.9f, code("f.ts", "a", "", "function")}, {0.9f, code("m.ts", "a", "", "method")}, {0.9f, plain("none.ts")}},
         {{"f.ts", "0.9"}},
         0.5f,
         5,
         Strings{"function"}},
        {"empty kinds filter nothing",
         "zzz",
         {{0.9f, code("f.ts", "a", "", "function")}, {0.9f, plain("none.ts")}},
         {{"f.ts", "0.9"}, {"none.ts", "0.9"}},
         0.5f,
         5,
         Strings{}},
        {"language compared exactly",
         "zzz",
         {{0.9f, with(plain("a.py"), "language", "python")},
          {0.9f, with(plain("b.py"), "language", "Python")},
          {0.9f, plain("c.py")}},
         {{"a.py", "0.9"}},
         0.5f,
         5,
         std::nullopt,
         "python"},
        {"empty query: only structural bonuses",
         "",
         {{0.5f, with(code("e.ts", "anything", "anything", "function"), "is_complete_symbol", true)}},
         {{"e.ts", "0.53"}}},
        {"payload values of another case count as absent",
         "zzz",
         {{0.9f, {{"file", 7}, {"symbol_name", 3}, {"is_complete_symbol", 1}}}},
         {{"", "0.9"}}},
    };
    for (const auto& c : cases) {
        Harness h;
        h.setHits(c.hits);
        auto results = h.search.search(c.query, c.topK, c.kinds, c.language, c.threshold);
        // An assert, because the loop below uses one index for both lists. It ends the whole test
        // at the first row with a wrong size.
        ASSERT_EQ(results.size(), c.results.size()) << c.name;
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].file, c.results[i].file) << c.name << " #" << i;
            EXPECT_EQ(shortestFloatText(results[i].score), c.results[i].score) << c.name << " #" << i;
        }
        ASSERT_EQ(h.store->calls.size(), 1u) << c.name;
        // Asking for three times topK leaves room for the hits that the filters and the cut drop:
        // a topK of 2 asks for 6.
        EXPECT_EQ(h.store->calls[0].limit, 3 * c.topK) << c.name;
        // Retrieval uses at most 0.35, so a hit can come in below the threshold and be lifted over
        // it by bonuses. A threshold of 0.8 is sent as 0.35, one of 0.3 stays 0.3.
        EXPECT_EQ(h.store->calls[0].threshold, std::min(c.threshold, 0.35f)) << c.name;
    }
}

TEST(CodeSearchTest, ResultFieldsFromThePayload) {
    Harness h;
    h.store->hits = {{"x", 0.9f, std::nullopt},
                     {"y", 0.9f, Payload{{"file", "a.ts"}, {"line", "12"}, {"code", "c"}}},
                     {"z", 0.9f, code("b.ts", "n", "body", "method")}};
    auto r = h.search.search("zzz", 5, std::nullopt, std::nullopt, 0.5f);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], (MCPSearchResult{"", 0, "", "unknown", 0.9f}));
    // The line is a text here and is not parsed as a number: "12" gives 0.
    EXPECT_EQ(r[1], (MCPSearchResult{"a.ts", 0, "c", "unknown", 0.9f}));
    EXPECT_EQ(r[2], (MCPSearchResult{"b.ts", 3, "body", "method", 0.9f}));
    // An ordered json keeps the order in which fields were added, so the text pins that order too.
    // The score must print as 0.9, while the float widened to a double would print as
    // 0.8999999761581421.
    nlohmann::ordered_json j = r[2];
    EXPECT_EQ(j.dump(), R"({"file":"b.ts","line":3,"code":"body","type":"method","score":0.9})");
}

TEST(CodeSearchTest, SearchTextSentToTheStore) {
    struct Case {
        std::string query;
        std::function<void(const std::string&)> check;
    };
    auto words = [](const std::string& t) { return blankSplit(t); };
    Harness h;
    h.synonyms.addSynonyms({{"auth", {"login", "sso"}}});

    h.search.search("parseConfig", 1, std::nullopt, std::nullopt, 0.5f);
    // The identifier is split at its capital and the lower-case parts follow it. The part "parse"
    // brings no synonyms, although it has a built-in row.
    EXPECT_EQ(h.store->calls.back().text, "parseConfig parse config");
    EXPECT_EQ(h.embedding->queries.back(), "parseConfig parse config");

    h.search.search("parse", 1, std::nullopt, std::nullopt, 0.5f);
    EXPECT_EQ(words(h.store->calls.back().text).front(), "parse");
    EXPECT_EQ(words(h.store->calls.back().text)[1], "parser");  // the built-in "parse" row, no identifier split

    h.search.search("auth flow", 1, std::nullopt, std::nullopt, 0.5f);
    auto w = words(h.store->calls.back().text);
    // Query words come first, then the built-in synonyms, then the added ones, of which "sso" ends
    // the text.
    EXPECT_EQ(Strings(w.begin(), w.begin() + 3), (Strings{"auth", "flow", "login"}));
    EXPECT_EQ(std::count(w.begin(), w.end(), "login"), 1);  // the user term repeats a built-in one
    EXPECT_EQ(w.back(), "sso");

    h.search.search("authentication", 1, std::nullopt, std::nullopt, 0.5f);
    // Synonyms are looked up by whole word: "authentication" begins with "auth" but gets none of
    // its terms.
    EXPECT_EQ(h.store->calls.back().text, "authentication");
}

TEST(CodeSearchTest, TopKBoundsAndRecordedSearches) {
    Harness h;
    h.setHits({{0.9f, plain("a.ts")}, {0.8f, plain("b.ts")}});

    // Fewer than none is the caller's mistake: refused before anything is asked or recorded.
    for (const std::int64_t refused : {std::int64_t{-1}, INT64_MIN}) {
        try {
            h.search.search("q", refused, std::nullopt, std::nullopt, 0.5f);
            FAIL() << "top_k " << refused << " accepted";
        } catch (const MCPError& e) {
            EXPECT_EQ(e.kind(), MCPError::Kind::invalidArgument);
            EXPECT_EQ(std::string(e.what()), "top_k must be 0 or greater (got " + std::to_string(refused) + ")");
        }
    }
    EXPECT_TRUE(h.store->calls.empty());
    EXPECT_EQ(h.feedback.recentSearchCount(), 0u);

    // None wanted: no results and no store asked for none (a real store refuses a limit of 0), but a
    // search like any other, embedded and recorded.
    const std::size_t embedded = h.embedding->queries.size();
    EXPECT_TRUE(h.search.search("q", 0, std::nullopt, std::nullopt, 0.5f).empty());
    EXPECT_TRUE(h.store->calls.empty());
    EXPECT_EQ(h.embedding->queries.size(), embedded + 1);
    EXPECT_EQ(h.feedback.recentSearchCount(), 1u);

    EXPECT_EQ(h.search.search("q", 1, std::nullopt, std::nullopt, 0.5f).size(), 1u);
    EXPECT_EQ(h.store->calls.back().limit, 3);
    h.search.search("q", 1'000'000'000'000LL, std::nullopt, std::nullopt, 0.5f);
    // Three times this top_k would not fit the store's int limit. The limit stops at 300, the
    // amount for a top_k of 100.
    EXPECT_EQ(h.store->calls.back().limit, 300);
    EXPECT_EQ(h.store->calls.size(), 2u);
    EXPECT_EQ(h.feedback.recentSearchCount(), 3u);

    // A failing store or embedding ends the search unrecorded, with its own error.
    h.store->fail = true;
    EXPECT_THROW(h.search.search("q", 5, std::nullopt, std::nullopt, 0.5f), std::runtime_error);
    h.store->fail = false;
    h.embedding->fail = true;
    EXPECT_THROW(h.search.search("q", 5, std::nullopt, std::nullopt, 0.5f), EmbeddingServiceError);
    EXPECT_EQ(h.feedback.recentSearchCount(), 3u);
}

// The method starts behind: text bonuses lift its 0.41 to 0.5367, while the other file keeps 0.56.
// The hottest file then gets 0.05 more, which makes 0.5867 and swaps the two.
TEST(CodeSearchTest, FileHeatOfTheProjectRaisesItsFiles) {
    Harness h;
    h.setHits(
        {{0.41f, code("src/o.ts", "openFile", "func openFile() { read() }", "method")}, {0.56f, plain("src/cold.ts")}});
    // One search whose result file the agent then opens makes that file the hottest of the project.
    auto first = h.search.search("open the file", 5, std::nullopt, std::nullopt, 0.3f);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].file, "src/cold.ts");
    EXPECT_EQ(shortestFloatText(first[1].score), "0.53666663");
    // The call names a file of the search just recorded, under the same project, and that gives
    // the file a heat of 1.0.
    h.feedback.recordToolCall("get_file_context", "src/o.ts", kProject);
    auto second = h.search.search("open the file", 5, std::nullopt, std::nullopt, 0.3f);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].file, "src/o.ts");
    EXPECT_EQ(shortestFloatText(second[0].score), "0.58666664");

    // Heat of another project does not count here.
    Harness other;
    other.setHits({{0.5f, plain("src/o.ts")}});
    // Recorded by hand, since a search through the harness would be filed under kProject.
    other.feedback.recordSearch({"q", "/elsewhere", {"src/o.ts"}, {0.5f}, std::chrono::system_clock::now(), false});
    other.feedback.recordToolCall("get_file_context", "src/o.ts", "/elsewhere");
    EXPECT_EQ(shortestFloatText(other.search.search("zzz", 5, std::nullopt, std::nullopt, 0.3f)[0].score), "0.5");
}

}  // namespace
}  // namespace vq
