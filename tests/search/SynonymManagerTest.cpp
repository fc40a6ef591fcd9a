/*
 * Checks how a query is cut into tokens, which synonym entries those tokens select, and how a
 * user's own entries are merged, removed and exchanged with the cloud. An entry applies when all
 * tokens of its key occur among the query's tokens, so word order and case do not count and a part
 * of a word does not match. Both the built-in table and the user's entries follow this rule. The
 * cloud tests use an in-memory fake, but a real file under the home directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "core/system/HomeDirectory.h"
#include "search/QueryText.h"
#include "search/SynonymManager.h"

namespace vq {
namespace {

using Strings = std::vector<std::string>;

// queryTokens lowercases, umlauts included, and cuts at punctuation and underscores: "v2_final"
// gives v2 and final, while "getUserAuth" stays one token. blankSplit cuts at spaces only and
// keeps case, so the tab in "blanks\there" stays inside its piece. Runs of spaces give no empty
// pieces.
TEST(QueryTextTest, TokensAndBlankSplit) {
    struct Case {
        std::string text;
        Strings tokens;
        Strings blanks;
    };
    const std::vector<Case> cases = {
        {"Menu-Bar icon", {"menu", "bar", "icon"}, {"Menu-Bar", "icon"}},
        {"getUserAuth", {"getuserauth"}, {"getUserAuth"}},
        {"  two  blanks\there ", {"two", "blanks", "here"}, {"two", "blanks\there"}},
        {"Überprüfung v2_final", {"überprüfung", "v2", "final"}, {"Überprüfung", "v2_final"}},
        {"++", {}, {"++"}},
        {"", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(queryTokens(c.text), c.tokens) << c.text;
        EXPECT_EQ(blankSplit(c.text), c.blanks) << c.text;
    }
}

// Adding or removing an entry or a synonym means updating the totals here, and the first and last
// keys pin the ends of the table's order.
TEST(SynonymTableTest, ShapeOfTheBuiltInTable) {
    const auto& table = SynonymManager::defaultSynonyms();
    ASSERT_EQ(table.size(), 133u);
    std::set<std::string> keys;
    std::size_t total = 0;
    std::size_t phrases = 0;
    for (const auto& e : table) {
        EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key " << e.key;
        std::string lower = e.key;
        // The parameter is unsigned char because std::tolower is undefined for negative values
        // other than EOF.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(lower, e.key);
        EXPECT_GE(e.synonyms.size(), 6u) << e.key;
        EXPECT_LE(e.synonyms.size(), 18u) << e.key;
        // Compared by exact spelling, so two synonyms that differ only in case count as distinct.
        std::set<std::string> distinct(e.synonyms.begin(), e.synonyms.end());
        EXPECT_EQ(distinct.size(), e.synonyms.size()) << "repeated synonym in " << e.key;
        for (const auto& s : e.synonyms) EXPECT_FALSE(s.empty()) << e.key;
        total += e.synonyms.size();
        if (e.key.find(' ') != std::string::npos) ++phrases;
    }
    EXPECT_EQ(total, 1236u);
    EXPECT_EQ(phrases, 6u);
    EXPECT_EQ(table.front().key, "auth");
    EXPECT_EQ(table.back().key, "mvc");
}

// Order, case and punctuation all count here: synonyms such as "@State", "and_then" and "?" are
// kept as raw text, not as tokens.
TEST(SynonymTableTest, TellingRowsAsStored) {
    const std::map<std::string, Strings> rows = {
        {"async",
         {"await", "concurrent", "parallel", "dispatch", "GCD", "Task", "actor", "future", "promise", "callback",
          "tokio", "poll", "spawn", "runtime", "executor", "stream", "join", "select"}},
        {"middleware",
         {"interceptor", "filter", "chain", "pipeline", "plugin", "hook", "proxy", "wrapper", "decorator", "layer",
          "express", "Koa", "next", "handler", "guard", "pipe"}},
        {"menu bar",
         {"MenuBarExtra", "NSStatusItem", "StatusBar", "popover", "NSMenu", "NSMenuItem", "systemBar", "tray"}},
        {"error handling",
         {"errors.New", "fmt.Errorf", "wrap", "unwrap", "sentinel", "Is", "As", "custom error", "panic", "recover"}},
        {"observable",
         {"@Observable", "@Published", "@State", "@Binding", "ObservableObject", "onChange",
          "withObservationTracking"}},
        {"result", {"Ok", "Err", "unwrap", "expect", "map", "and_then", "or_else", "?", "From", "Into"}},
        {"paginate",
         {"page", "offset", "limit", "cursor", "infinite scroll", "next", "previous", "batch", "chunk", "slice"}},
        {"mvc", {"model", "view", "controller", "route", "action", "delegate", "coordinator"}},
    };
    for (const auto& e : SynonymManager::defaultSynonyms()) {
        auto it = rows.find(e.key);
        if (it != rows.end()) {
            EXPECT_EQ(e.synonyms, it->second) << e.key;
        }
    }
}

// Returns the built-in keys that apply to the query, in table order. The entries carry their key
// tokens ready-made, so only the query is tokenized.
Strings appliedKeys(const std::string& query) {
    Strings out;
    const TokenSet tokens = tokenSet(query);
    for (const auto& e : SynonymManager::defaultSynonyms())
        if (tokensApply(e.keyTokens, tokens)) out.push_back(e.key);
    return out;
}

TEST(SynonymTableTest, WhichBuiltInKeysApply) {
    struct Case {
        std::string query;
        Strings keys;
    };
    // "menubar" is a single token and so lacks both menu and bar; "authentication" is likewise a
    // different token from auth.
    const std::vector<Case> cases = {
        {"Menu bar icon", {"menu bar"}},
        {"bar for the menu", {"menu bar"}},
        {"menubar", {}},
        {"authentication flow", {}},
        {"auth flow", {"auth"}},
        {"getUserAuth", {}},
        {"core data stack", {"core data"}},
    };
    for (const auto& c : cases) EXPECT_EQ(appliedKeys(c.query), c.keys) << c.query;
}

TEST(SynonymManagerTest, UserPatternsApplyByWholeTokens) {
    SynonymManager m;
    // "++" has no tokens, and an empty set is contained in every query, so its term "always" turns
    // up in each case below.
    m.addSynonyms({{"login page", {"signin", "form"}}, {"auth", {"sso", "signin"}}, {"++", {"always"}}});
    struct Case {
        std::string query;
        Strings terms;
    };
    // Terms come in key order ("++", "auth", "login page"), not in the order of adding, and
    // without repeats: in the last case auth gives sso and signin, so login page adds only form.
    const std::vector<Case> cases = {
        {"page of login", {"always", "signin", "form"}},
        {"login", {"always"}},
        {"authentication flow", {"always"}},
        {"Auth and login page", {"always", "sso", "signin", "form"}},
    };
    for (const auto& c : cases) EXPECT_EQ(m.expandQuery(c.query), c.terms) << c.query;
    EXPECT_TRUE(SynonymManager().expandQuery("anything").empty());
}

// Merging appends what is new and keeps the old order: sso, signin plus login, sso gives sso,
// signin, login. Keys are case-sensitive, so "Auth" is an entry of its own, kept even with an
// empty list.
TEST(SynonymManagerTest, AddMergesAndRemoveIgnoresUnknown) {
    SynonymManager m;
    m.addSynonyms({{"auth", {"sso", "signin"}}});
    m.addSynonyms({{"auth", {"login", "sso"}}, {"Auth", {}}});
    m.removeSynonyms({"missing"});
    SynonymMap expected = {{"auth", {"sso", "signin", "login"}}, {"Auth", {}}};
    EXPECT_EQ(m.userSynonyms(), expected);
    m.removeSynonyms({"Auth"});
    expected.erase("Auth");
    EXPECT_EQ(m.userSynonyms(), expected);
}

// Holds the remote map in memory and can be switched to fail. A save replaces the whole remote
// map, and a failed one leaves it as it was.
class FakeCloud : public SearchCloudApi {
public:
    SynonymMap remote;
    bool fail = false;
    int saves = 0;
    int fetches = 0;
    SynonymMap fetchSynonyms() override {
        ++fetches;
        if (fail) throw std::runtime_error("offline");
        return remote;
    }
    SynonymMap saveSynonyms(const SynonymMap& s) override {
        // Counted before the failure check, so a failed attempt counts too.
        ++saves;
        if (fail) throw std::runtime_error("offline");
        remote = s;
        return s;
    }
    void sendFeedback(const std::vector<FeedbackSignal>&, const std::string&) override {}
};

TEST(SynonymManagerTest, CloudSyncKeepsLocalMapOnEmptyOrFailedReplies) {
    const auto legacy = homeDirectory() / ".velquarion" / "synonyms.json";
    std::filesystem::create_directories(legacy.parent_path());
    std::ofstream(legacy) << "{}";

    SynonymManager m;
    FakeCloud cloud;
    m.syncSynonymsToCloud(cloud);  // empty map: nothing sent, legacy file stays
    EXPECT_EQ(cloud.saves, 0);
    EXPECT_TRUE(std::filesystem::exists(legacy));

    m.addSynonyms({{"auth", {"sso"}}});
    m.syncSynonymsFromCloud(cloud);  // empty remote map keeps the local one
    EXPECT_EQ(m.userSynonyms(), (SynonymMap{{"auth", {"sso"}}}));

    // The fake now throws from both calls; neither sync may let that escape, and both the local
    // map and the legacy file must survive.
    cloud.fail = true;
    m.syncSynonymsToCloud(cloud);
    EXPECT_TRUE(std::filesystem::exists(legacy));
    m.syncSynonymsFromCloud(cloud);
    EXPECT_EQ(m.userSynonyms(), (SynonymMap{{"auth", {"sso"}}}));

    cloud.fail = false;
    // Only a save that succeeds removes the legacy file.
    m.syncSynonymsToCloud(cloud);
    EXPECT_EQ(cloud.remote, (SynonymMap{{"auth", {"sso"}}}));
    EXPECT_FALSE(std::filesystem::exists(legacy));

    // A reply that is not empty replaces the local map instead of merging into it: auth is gone
    // and only db is left.
    cloud.remote = {{"db", {"sql"}}};
    m.syncSynonymsFromCloud(cloud);
    EXPECT_EQ(m.userSynonyms(), (SynonymMap{{"db", {"sql"}}}));
}

TEST(SynonymWireTest, SyncBodiesRoundTripAndRejectWrongShapes) {
    const SynonymMap map = {{"auth", {"sso", "login"}}, {"empty", {}}};
    EXPECT_EQ(decodeSynonymSyncReply(synonymSyncBody(map)), map);
    // All five texts are valid JSON, so the exception comes from the decoder and not from parse.
    // Each is wrong at a different level, from the outermost value down to a number inside a list.
    for (const char* bad :
         {R"([])", R"({})", R"({"synonyms": []})", R"({"synonyms": {"a": "b"}})", R"({"synonyms": {"a": [1]}})"})
        EXPECT_THROW(decodeSynonymSyncReply(nlohmann::json::parse(bad)), std::exception) << bad;
}

}  // namespace
}  // namespace vq
