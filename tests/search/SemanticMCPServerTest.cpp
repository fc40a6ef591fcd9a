/*
 * Queries a semantic search service over one small indexed repository and checks its ranked
 * search, symbol trees, references, file context, index status and a search across two projects.
 * The repository and its index are built once per process, and each test makes its own service
 * over that shared store. Expected names, counts and paths come from the repository that the
 * fixture writes, so a change there has to be matched here. Tests that put extra files into the
 * shared project take them out again before they end.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "SearchFixture.h"
#include "core/settings/AppSettings.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"
#include "search/AllProjectsSearch.h"
#include "search/SemanticMCPServer.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// One indexed fixture project and its search service, shared by the tests of this file.
class SearchServiceTest : public testing::Test {
protected:
    // Built on first use and kept for the rest of the process; a failure fails every test that
    // needs it instead of being reported as a skip.
    void SetUp() override {
        // Function statics remember a failed build: later tests do not try again, find project_
        // still null and fail with the same message.
        static std::string error;
        static bool tried = false;
        if (!tried) {
            tried = true;
            try {
                // Destroyed at exit, so the server processes end with the test binary.
                static auto servers = std::make_unique<searchtest::Servers>();
                // Statics are destroyed in reverse order of construction, so at exit the project
                // goes first, then the directory it was indexed from, then the servers it uses.
                static auto repo = std::make_unique<vqtest::TempDir>();
                servers_ = servers.get();
                repo_ = repo.get();
                searchtest::writeAppRepository(*repo_);
                static auto project =
                    std::make_unique<searchtest::IndexedProject>(searchtest::indexProject(*servers_, repo_->path()));
                // Assigned last, so a non-null project_ means that every earlier step succeeded;
                // this one pointer is what the check below relies on.
                project_ = project.get();
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests may use
        // the pointers without checking them.
        ASSERT_TRUE(project_) << "fixture: " << error;
    }

    // Each call builds a new service over the shared store and indexer, but hands it this test's
    // own synonyms_ and feedback_, which the test can then change or read directly.
    SemanticMCPServer service() {
        return SemanticMCPServer(servers_->embedding, project_->store, project_->indexer, project_->path.string(),
                                 nullptr, synonyms_, feedback_);
    }
    const fs::path& root() const { return project_->path; }

    // Static because gtest makes a new fixture object for each test while the built project has to
    // outlive them. The pointers only borrow; the statics in SetUp own the objects.
    static inline searchtest::Servers* servers_ = nullptr;
    static inline vqtest::TempDir* repo_ = nullptr;
    static inline searchtest::IndexedProject* project_ = nullptr;
    SynonymManager synonyms_;
    SearchFeedbackTracker feedback_;
};

// Pins just the file of the best hit, not its score or line, so the ranking below first place may
// change freely.
TEST_F(SearchServiceTest, NaturalLanguageQueriesFindTheRightFileFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"refresh the user session token", "src/auth/session.ts"},
        {"calculate the invoice total with tax", "src/payments/invoice.ts"},
        {"resize an image to a thumbnail", "tools/resize_image.py"},
        {"save and remove stored tokens", "src/storage/tokenStore.ts"},
    };
    auto s = service();
    for (const auto& [query, file] : cases) {
        auto results = s.search(query, 5, std::nullopt, std::nullopt, 0.0f);
        // Calling front() on an empty vector is undefined, so an empty answer must end the test
        // here.
        ASSERT_FALSE(results.empty()) << query;
        EXPECT_EQ(results.front().file, file) << query;
        for (const auto& r : results) EXPECT_NE(r.file, "README.md") << "documents never appear";
    }
}

// The tree call nests children, the overview call lists them flat. Depth 0 gives the roots alone
// in both. For the tree -1 means unlimited while -5 acts like 0; the overview gives -1 no special
// meaning and still counts 2.
TEST_F(SearchServiceTest, TreesByDepth) {
    auto s = service();
    const auto whole = s.getSymbolTree("src/auth/session.ts", -1);
    ASSERT_EQ(whole.symbols.size(), 2u) << ordered_json(whole).dump();
    EXPECT_EQ(whole.symbols[0].name, "SessionManager");
    EXPECT_EQ(whole.symbols[0].kind, "classDeclaration");
    EXPECT_EQ(whole.symbols[1].name, "renewToken");
    Strings methods;
    for (const auto& c : whole.symbols[0].children) methods.push_back(c.name);
    EXPECT_NE(std::find(methods.begin(), methods.end(), "refreshSession"), methods.end());
    EXPECT_NE(std::find(methods.begin(), methods.end(), "logout"), methods.end());

    const auto roots = s.getSymbolTree("src/auth/session.ts", 0);
    ASSERT_EQ(roots.symbols.size(), 2u);
    EXPECT_TRUE(roots.symbols[0].children.empty());
    EXPECT_EQ(s.getSymbolTree("src/auth/session.ts", 1).symbols[0].children, whole.symbols[0].children);
    EXPECT_TRUE(s.getSymbolTree("src/auth/session.ts", -5).symbols[0].children.empty());

    const auto flat = s.getSymbolsOverview("src/auth/session.ts", 0);
    EXPECT_EQ(flat.total_count, 2);
    // children_count is filled in even at depth 0, where the children themselves are left out.
    EXPECT_EQ(flat.symbols[0].children_count, static_cast<std::int64_t>(whole.symbols[0].children.size()));
    EXPECT_EQ(flat.language, "typescript");
    const auto unfolded = s.getSymbolsOverview("src/auth/session.ts", 1);
    // The flat list puts a parent directly before its children: SessionManager, its n members,
    // then renewToken, which makes 2 + n entries.
    EXPECT_EQ(unfolded.total_count, 2 + flat.symbols[0].children_count);
    EXPECT_EQ(unfolded.symbols[0].name, "SessionManager");
    EXPECT_EQ(unfolded.symbols[1].name, whole.symbols[0].children[0].name);
    EXPECT_EQ(unfolded.symbols.back().name, "renewToken");
    EXPECT_EQ(s.getSymbolsOverview("src/auth/session.ts", -1).total_count, 2);

    // A file the index does not know: no symbols, language from the extension.
    const auto readme = s.getSymbolsOverview("README.md", 0);
    EXPECT_EQ(readme.total_count, 0);
    EXPECT_EQ(readme.language, "md");
    // The "./" form passes the check that the file exists but matches no indexed path, so callers
    // must spell a path as the index stores it.
    EXPECT_TRUE(s.getSymbolTree("./src/auth/session.ts", -1).symbols.empty());
}

TEST_F(SearchServiceTest, PathsThatNameNothingOrLeaveTheProjectAreNotFound) {
    vqtest::TempDir outside;
    // The text mentions TokenStore on purpose: if the references search below read this file, it
    // would have a hit to report.
    outside.write("secret.ts", "export const secret = new TokenStore();\n");
    fs::create_symlink(outside.path() / "secret.ts", root() / "link.ts");
    fs::create_symlink(outside.path(), root() / "linked");
    auto s = service();
    // Covers a missing file, steps above the root, links that lead outside (to a file and through
    // a directory) and an absolute path. The last entry names a sibling that shares the root's
    // prefix: for a root /tmp/app it resolves to /tmp/appx/y.ts, which a plain string prefix test
    // would take for a path inside.
    const Strings refused = {"src/missing.ts",
                             "../" + root().parent_path().filename().string(),
                             "../x/secret.ts",
                             "link.ts",
                             "linked/secret.ts",
                             outside.path().string() + "/secret.ts",
                             "src/../../" + root().filename().string() + "x/y.ts"};
    for (const auto& path : refused) {
        // One call per try block, so a throw from one operation does not keep the others from
        // running. ADD_FAILURE is not fatal, and the loop goes on to the next path.
        for (int op = 0; op < 3; ++op) {
            try {
                if (op == 0) s.getSymbolTree(path, -1);
                if (op == 1) s.getSymbolsOverview(path, 0);
                if (op == 2) s.getFileContext(path);
                ADD_FAILURE() << "accepted " << path << " in operation " << op;
            } catch (const MCPError& e) {
                EXPECT_EQ(std::string(e.what()), "File not found: " + path);
            }
        }
        // The references search makes no such check: it finds nothing there, and reads nothing
        // outside the project.
        EXPECT_TRUE(s.findReferences("TokenStore", path).empty()) << path;
    }
    // Later tests share this directory. fs::remove deletes the link itself and leaves its target
    // alone.
    fs::remove(root() / "link.ts");
    fs::remove(root() / "linked");
}

TEST_F(SearchServiceTest, ReferencesWithTheirKinds) {
    auto s = service();
    const auto refs = s.findReferences("renewToken", std::nullopt);
    ASSERT_FALSE(refs.empty());
    bool sawCall = false;
    for (const auto& r : refs) {
        EXPECT_EQ(r.file, "src/auth/session.ts");
        if (r.kind == "call") sawCall = true;
    }
    EXPECT_TRUE(sawCall) << ordered_json(refs).dump();

    const auto tokenStore = s.findReferences("TokenStore", std::nullopt);
    // Keyed by the trimmed source line, so indentation does not matter; of several references with
    // the same text the last one's kind stays. Looking up a line that was not found yields an
    // empty kind, which shows as a mismatch.
    std::map<std::string, std::string> kindByContext;
    for (const auto& r : tokenStore) kindByContext[std::string(text::trimBlanks(r.context))] = r.kind;
    EXPECT_EQ(kindByContext["import { TokenStore } from \"../storage/tokenStore\";"], "import");
    EXPECT_EQ(kindByContext["private store: TokenStore;"], "type");

    // Restricted to one file.
    for (const auto& r : s.findReferences("TokenStore", "src/storage/tokenStore.ts"))
        EXPECT_EQ(r.file, "src/storage/tokenStore.ts");
    EXPECT_TRUE(s.findReferences("NoSuchSymbol", std::nullopt).empty());
}

TEST_F(SearchServiceTest, FileContext) {
    auto s = service();
    const auto ctx = s.getFileContext("src/payments/invoice.ts");
    EXPECT_EQ(ctx.full_content, vqtest::readFile(root() / "src/payments/invoice.ts"));
    EXPECT_EQ(ctx.functions, Strings{"computeInvoiceTotal"});
    EXPECT_EQ(ctx.interfaces, Strings{"LineItem"});
    // An interface is listed twice, under interfaces and under types.
    EXPECT_EQ(ctx.types, Strings{"LineItem"});
    EXPECT_TRUE(ctx.classes.empty());
    EXPECT_EQ(ctx.language, "typescript");
    EXPECT_EQ(ctx.symbol_tree.size(), 2u);

    const auto readme = s.getFileContext("README.md");
    // The overview call answers "md" for this same file; the file context says "unknown" for it
    // instead.
    EXPECT_EQ(readme.language, "unknown");
    EXPECT_TRUE(readme.symbol_tree.empty());
    EXPECT_TRUE(readme.functions.empty());

    { std::ofstream(root() / "blob.bin", std::ios::binary) << std::string("\xff\xfe\x00\x81", 4); }
    // The stream above is a temporary, closed at the end of its statement, so the bytes are on
    // disk by now. They include 0xff, which never occurs in UTF-8.
    EXPECT_THROW(s.getFileContext("blob.bin"), std::runtime_error);
    EXPECT_THROW(s.getFileContext("src"), std::runtime_error);
    fs::remove(root() / "blob.bin");
}

TEST_F(SearchServiceTest, ContextualSearchPlacesHitsInTheGraph) {
    auto s = service();
    const auto results = s.contextualSearch("refresh the user session token", 3, 0.0f);
    ASSERT_FALSE(results.empty());
    const auto plain = s.search("refresh the user session token", 3, std::nullopt, std::nullopt, 0.0f);
    // Contextual search must return the hits of a plain search in the same order and only add to
    // them. The sizes have to agree before both lists are indexed together.
    ASSERT_EQ(results.size(), plain.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].file, plain[i].file);
        EXPECT_EQ(results[i].line, plain[i].line);
    }
    // Some hit of session.ts lists what its file imports.
    bool sawImport = false;
    for (const auto& r : results)
        for (const auto& imp : r.imports)
            if (imp.file == "src/auth/session.ts" && imp.kind == "imports") sawImport = true;
    EXPECT_TRUE(sawImport) << nlohmann::ordered_json(results).dump();
}

TEST_F(SearchServiceTest, FeedbackSignalsAndHeat) {
    auto s = service();
    const std::string query = "stored tokens";
    const auto first = s.search(query, 5, std::nullopt, std::nullopt, 0.0f);
    ASSERT_GE(first.size(), 2u);
    const MCPSearchResult target = first[1];
    // The agent reads the second result: a positive signal, and that file becomes the hottest.
    feedback_.recordToolCall("get_file_context", target.file, root().string());
    // Taking the signals also clears them: the second take further down sees only the negative
    // one.
    auto signals = feedback_.takePendingSignals(root().string());
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].signal, "positive");
    EXPECT_EQ(signals[0].resultFile, target.file);
    EXPECT_EQ(feedback_.fileHeat(target.file, root().string()), 1.0f);

    const auto second = s.search(query, 5, std::nullopt, std::nullopt, 0.0f);
    bool found = false;
    for (const auto& r : second) {
        // Matched by file and line, since the raised score can move the hit and one file may give
        // several.
        if (r.file != target.file || r.line != target.line) continue;
        found = true;
        // Heat 1.0 adds 0.05, so a hit that scored 0.60 before is expected at 0.65.
        EXPECT_FLOAT_EQ(r.score, target.score + 0.05f);
    }
    EXPECT_TRUE(found);

    // A new search soon after marks the previous one as a miss.
    feedback_.recordToolCall("search_codebase", std::nullopt, root().string());
    signals = feedback_.takePendingSignals(root().string());
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].signal, "negative");
}

TEST_F(SearchServiceTest, IndexStatusFromTheSettings) {
    auto s = service();
    // The fixture's store is already indexed, yet the counts are zero: they are read from the
    // project's entry in the settings, which is added below.
    auto status = s.getIndexStatus();
    EXPECT_EQ(
        ordered_json(status).dump(),
        R"({"status":"idle","chunks_count":0,"last_updated":"never","indexed_files":0,"document_chunks":0,"document_files":0})");
    Project p = Project::create("app", root().string(), 3333);
    p.chunkCount = 12;
    p.fileCount = 4;
    p.lastIndexed = *decodeISO8601Date("2025-03-01T14:07:09Z");
    AppSettings::modify([&](AppSettings& settings) { settings.addProject(p); });
    EXPECT_EQ(
        ordered_json(s.getIndexStatus()).dump(),
        R"({"status":"ready","chunks_count":12,"last_updated":"2025-03-01T14:07:09Z","indexed_files":4,"document_chunks":0,"document_files":0})");
}

TEST_F(SearchServiceTest, SearchAcrossTwoProjects) {
    vqtest::TempDir feedRepo;
    searchtest::writeFeedRepository(feedRepo);
    auto feed = searchtest::indexProject(*servers_, feedRepo.path());

    Project app = Project::create("app", root().string(), 3333);
    Project feedProject = Project::create("feeds", feed.path.string(), 3334);
    AppSettings::modify([&](AppSettings& settings) {
        settings.addProject(app);
        settings.addProject(feedProject);
    });
    auto registry = std::make_shared<ProjectStoreRegistry>();
    registry->registerProject(app.id, project_->store, servers_->embedding);
    registry->registerProject(feedProject.id, feed.store, servers_->embedding);

    auto reply = searchAllProjects(registry, R"({"query":"cached feed entries","threshold":0.0})", synonyms_);
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body["projects_searched"].dump(), R"(["app","feeds"])");
    ASSERT_FALSE(reply.body["results"].empty());
    // The best hit belongs to the project searched second, so results are ranked across projects
    // and not listed project by project.
    EXPECT_EQ(reply.body["results"][0]["project"], "feeds");
    EXPECT_EQ(reply.body["results"][0]["file"], "feed/cache.py");

    // "APP" selects the project "app": names match without regard to case, and the reply uses the
    // stored spelling.
    reply = searchAllProjects(registry, R"({"query":"invoice total","projects":["APP"],"threshold":0.0})", synonyms_);
    EXPECT_EQ(reply.body["projects_searched"].dump(), R"(["app"])");
    ASSERT_FALSE(reply.body["results"].empty());
    EXPECT_EQ(reply.body["results"][0]["file"], "src/payments/invoice.ts");
}

}  // namespace
}  // namespace vq
