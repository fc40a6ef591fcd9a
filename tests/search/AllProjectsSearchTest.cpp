/*
 * Runs one search over several projects' stores and checks the exact JSON reply, using fake stores
 * and a fake embedding service. A request body goes through Fixture::run into searchAllProjects,
 * which gets the stores from the provider, embeds the query, asks the selected stores and merges
 * their hits into one ranking. The fakes record the calls they receive, so the tests can also
 * prove that a store was not asked. The last test leaves the search aside and checks that the real
 * registry takes its names and order from the settings.
 */
#include <gtest/gtest.h>

#include "SearchFakes.h"
#include "core/settings/AppSettings.h"
#include "search/AllProjectsSearch.h"
#include "search/SynonymManager.h"

namespace vq {
namespace {

using ordered_json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Project names and their stores, in list order, as the project manager would report them.
class FakeProjects : public ProjectStoresProvider {
public:
    std::vector<NamedVectorStore> stores;
    std::vector<std::shared_ptr<EmbeddingServiceProtocol>> embeddings;
    std::vector<NamedVectorStore> projectVectorStores() override { return stores; }
    std::vector<std::shared_ptr<EmbeddingServiceProtocol>> embeddingServices() override { return embeddings; }
};

// Two projects, "api" and "web", that share one embedding service. Tests build a new one for each
// scenario, because recorded calls, queries and token counts pile up in it.
struct Fixture {
    std::shared_ptr<FakeProjects> projects = std::make_shared<FakeProjects>();
    std::shared_ptr<vqtest::FakeEmbedding> embedding = std::make_shared<vqtest::FakeEmbedding>();
    std::shared_ptr<vqtest::FakeStore> api = std::make_shared<vqtest::FakeStore>();
    std::shared_ptr<vqtest::FakeStore> web = std::make_shared<vqtest::FakeStore>();
    SynonymManager synonyms;
    // One entry for each time the search reports saved tokens; it stays empty when nothing is
    // reported.
    std::vector<std::int64_t> tokens;

    Fixture() {
        projects->stores = {{"api", api}, {"web", web}};
        projects->embeddings = {embedding};
    }
    ToolReply run(const std::optional<std::string>& body) {
        return searchAllProjects(projects, body, synonyms, [this](std::int64_t t) { tokens.push_back(t); });
    }
};

// Every hit has the same id "x", so the tests tell hits apart by their file.
VectorSearchResult hit(float score, Payload payload) { return {"x", score, std::move(payload)}; }

// A missing body, broken JSON, JSON that is not an object and a query that is not a string all get
// the same answer as a missing query. A negative top_k has its own message, which repeats the
// value.
TEST(AllProjectsSearchTest, RefusedRequests) {
    struct Case {
        std::optional<std::string> body;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 400, "Missing 'query' parameter"},
        {"not json", 400, "Missing 'query' parameter"},
        {"[1]", 400, "Missing 'query' parameter"},
        {"{}", 400, "Missing 'query' parameter"},
        {R"({"top_k": 3})", 400, "Missing 'query' parameter"},
        {R"({"query": 5})", 400, "Missing 'query' parameter"},
        {R"({"query": "x", "top_k": -2})", 400, "top_k must be 0 or greater (got -2)"},
    };
    for (const auto& c : cases) {
        Fixture f;
        auto reply = f.run(c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body.dump();
        EXPECT_EQ(reply.body.dump(), ordered_json({{"error", c.error}}).dump());
        // The refusal comes before the first store call.
        EXPECT_TRUE(f.api->calls.empty());
    }
}

TEST(AllProjectsSearchTest, ServiceFailures) {
    {
        Fixture f;
        // Never assigned, so it acts like a provider that has already been destroyed.
        std::weak_ptr<ProjectStoresProvider> gone;
        EXPECT_EQ(searchAllProjects(gone, R"({"query":"x"})", f.synonyms).body.dump(),
                  R"({"error":"ProjectManager not available"})");
    }
    {
        Fixture f;
        f.projects->embeddings.clear();
        auto r = f.run(R"({"query":"x"})");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body.dump(), R"({"error":"Embedding service not available"})");
    }
    {
        Fixture f;
        // The service exists but fails on use, so its own message is passed on behind "Search
        // failed: ". With no service at all, as above, the message is a different one.
        f.embedding->fail = true;
        auto r = f.run(R"({"query":"x"})");
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body.dump(), R"({"error":"Search failed: Embedding service is not available"})");
    }
}

// None wanted: every selected project is named, no store is asked for none (a real store refuses a
// limit of 0), and nothing is saved.
TEST(AllProjectsSearchTest, NoResultsWantedAsksNoStore) {
    Fixture f;
    // The store does hold a hit, so the empty result can only come from top_k being 0.
    f.api->hits = {hit(0.9f, {{"file", "api/a.kt"}})};
    auto r = f.run(R"({"query":"x","top_k":0})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.dump(), R"({"results":[],"projects_searched":["api","web"],"total_candidates":0})");
    EXPECT_TRUE(f.api->calls.empty());
    EXPECT_TRUE(f.web->calls.empty());
    EXPECT_TRUE(f.tokens.empty());
}

// An empty "projects" list selects every project when there are some, but with none registered it
// gives the "no matching" message with nothing after the colon. Names match without regard to
// case: "Web" finds "web". In the replies with a message projects_searched is the number 0,
// otherwise it is the list of names.
TEST(AllProjectsSearchTest, ProjectSelectionAndEmptyReplies) {
    struct Case {
        std::string body;
        bool noProjects;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"query":"x"})", true, R"({"results":[],"projects_searched":0,"message":"No indexed projects available"})"},
        {R"({"query":"x","projects":[]})", true,
         R"({"results":[],"projects_searched":0,"message":"No matching indexed projects found. Available projects: "})"},
        {R"({"query":"x","projects":["nope"]})", false,
         R"({"results":[],"projects_searched":0,"message":"No matching indexed projects found. Available projects: api, web"})"},
        {R"({"query":"x","projects":["Web"]})", false,
         R"({"results":[],"projects_searched":["web"],"total_candidates":0})"},
        {R"({"query":"x","projects":[]})", false,
         R"({"results":[],"projects_searched":["api","web"],"total_candidates":0})"},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.noProjects) f.projects->stores.clear();
        auto r = f.run(c.body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.dump(), c.expected) << c.body;
    }
}

TEST(AllProjectsSearchTest, MergedRankingFiltersAndEntries) {
    Fixture f;
    // The raw score of 0.6 is below web/x.ts at 0.7. The word matches add 0.08 + 0.05 + 0.07 +
    // 0.04 = 0.24, and the resulting 0.84 puts this hit first.
    f.api->hits = {hit(0.6f, {{"file", "api/user.kt"},
                              {"line", 4},
                              {"code", "fun deleteUser() {}"},
                              {"type", "function"},
                              {"symbol_name", "deleteUser"},
                              {"language", "kotlin"},
                              {"summary", "Deletes a user"}}),
                   hit(0.9f, {{"file", "docs/a.md"}, {"content_type", "document"}, {"text", "user"}})};
    // Neither hit has a line, type or symbol name, so the entry for web/x.ts shows the defaults 0,
    // "unknown" and an empty name, and leaves out summary and language. Of the four hits in both
    // stores three count as candidates and two are returned; the 0.9 document and the 0.4 hit are
    // not among them.
    f.web->hits = {hit(0.7f, {{"file", "web/x.ts"}, {"code", "const a = 1"}}), hit(0.4f, {{"file", "web/low.ts"}})};
    f.web->fail = false;
    // A top_k that is not a number is no error: the search goes on with its default.
    auto r = f.run(R"({"query":"delete user","top_k":"many"})");
    ASSERT_EQ(r.status, 200);
    // deleteUser: name words 2/2 (0.08), code 2/2 (0.05), summary 2/2 (0.07), verb (0.04).
    EXPECT_EQ(
        r.body.dump(),
        R"({"results":[{"project":"api","file":"api/user.kt","line":4,"code":"fun deleteUser() {}","type":"function",)"
        R"("symbol_name":"deleteUser","score":0.84000003,"summary":"Deletes a user","language":"kotlin"},)"
        R"({"project":"web","file":"web/x.ts","line":0,"code":"const a = 1","type":"unknown","symbol_name":"",)"
        R"("score":0.7}],"projects_searched":["api","web"],"total_candidates":3})");
    for (const auto& store : {f.api, f.web}) {
        ASSERT_EQ(store->calls.size(), 1u);
        // What each store is asked for when the request gives no usable top_k and no threshold.
        EXPECT_EQ(store->calls[0].limit, 30);
        EXPECT_EQ(store->calls[0].threshold, 0.35f);
    }
    // The query was embedded once, with the same widened text the stores received.
    ASSERT_EQ(f.embedding->queries.size(), 1u);
    EXPECT_EQ(f.embedding->queries[0], f.api->calls[0].text);
    // 19 + 11 characters of code, less than the minimum.
    EXPECT_EQ(f.tokens, (std::vector<std::int64_t>{125}));

    struct Case {
        std::string body;
        Strings files;
    };
    // "zzz" occurs in none of the hits, so the raw scores decide and web/x.ts (0.7) now comes
    // before api/user.kt (0.6). An empty "kinds" list filters nothing, while "function" drops
    // web/x.ts, which has no type. The language matches without regard to case.
    const std::vector<Case> cases = {
        {R"({"query":"zzz","kinds":["function"]})", {"api/user.kt"}},
        {R"({"query":"zzz","kinds":[],"threshold":0.3})", {"web/x.ts", "api/user.kt"}},
        {R"({"query":"zzz","language":"Kotlin"})", {"api/user.kt"}},
        {R"({"query":"zzz","top_k":1})", {"web/x.ts"}},
        {R"({"query":"zzz","top_k":2.5,"threshold":0.2})", {"web/x.ts", "api/user.kt"}},
    };
    for (const auto& c : cases) {
        f.api->calls.clear();
        auto reply = f.run(c.body);
        Strings files;
        for (const auto& e : reply.body["results"]) files.push_back(e["file"]);
        EXPECT_EQ(files, c.files) << c.body;
    }
    // The calls are cleared before each case, so this is the last one, whose threshold of 0.2
    // reached the store unchanged.
    EXPECT_EQ(f.api->calls.back().threshold, 0.2f);
}

TEST(AllProjectsSearchTest, UnreachableProjectStillListedAndTiesKeepArrivalOrder) {
    Fixture f;
    // One failing store does not fail the search: the other project's hit is still returned.
    f.api->fail = true;
    f.web->hits = {hit(0.8f, {{"file", "w.ts"}, {"code", std::string(1000, 'a')}})};
    auto r = f.run(R"({"query":"zzz"})");
    EXPECT_EQ(r.body["projects_searched"].dump(), R"(["api","web"])");
    EXPECT_EQ(r.body["results"].size(), 1u);
    // 1000 characters of code count in full, being above the minimum of 125.
    EXPECT_EQ(f.tokens.back(), 1000);

    Fixture g;
    // Both hits score 0.8, so only the order of arrival can separate them. The delay makes "web"
    // answer first although "api" is listed first.
    g.api->delay = std::chrono::milliseconds(300);  // listed first, answers last
    g.api->hits = {hit(0.8f, {{"file", "slow.ts"}})};
    g.web->hits = {hit(0.8f, {{"file", "fast.ts"}})};
    auto tie = g.run(R"({"query":"zzz"})");
    ASSERT_EQ(tie.body["results"].size(), 2u);
    EXPECT_EQ(tie.body["results"][0]["file"], "fast.ts");
    EXPECT_EQ(tie.body["results"][1]["file"], "slow.ts");
}

TEST(AllProjectsSearchTest, RegistryFollowsTheSettingsProjectList) {
    Project web = Project::create("web", "/work/web", 3334);
    Project api = Project::create("api", "/work/api", 3333);
    Project unregistered = Project::create("docs", "/work/docs", 3335);
    // The registry is given ids only, so the names it reports come from this list. "docs" is in
    // the settings but never gets a store.
    AppSettings::modify([&](AppSettings& s) {
        s.addProject(web);
        s.addProject(unregistered);
        s.addProject(api);
    });
    auto registry = std::make_shared<ProjectStoreRegistry>();
    auto embedding = std::make_shared<vqtest::FakeEmbedding>();
    registry->registerProject(api.id, std::make_shared<vqtest::FakeStore>(), embedding);
    registry->registerProject(web.id, std::make_shared<vqtest::FakeStore>(), embedding);
    Strings names;
    for (const auto& s : registry->projectVectorStores()) names.push_back(s.projectName);
    // Settings order, not the order of registration, which was api and then web; "docs" is left
    // out because it has no store.
    EXPECT_EQ(names, (Strings{"web", "api"}));
    registry->unregisterProject(web.id);
    EXPECT_EQ(registry->projectVectorStores().size(), 1u);
    // The service outlives the removal of "web" because "api" was registered with it too.
    EXPECT_EQ(registry->embeddingServices().size(), 1u);
}

}  // namespace
}  // namespace vq
