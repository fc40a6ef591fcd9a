// A project server on an indexed fixture project, driven with curl: our embedding server and our
// vector database as child processes, a real indexer, the real search service.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ClaudeCodeAgent.h"
#include "SearchFixture.h"
#include "ServerFixture.h"
#include "core/settings/AppSettings.h"
#include "core/state/MetricsStore.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "indexing/DocumentChunker.h"
#include "indexing/DocumentIndexer.h"
#include "integrations/AgentConfiguration.h"
#include "lsp/LspServerManager.h"
#include "search/AllProjectsSearch.h"
#include "search/SearchFeedbackTracker.h"
#include "search/SemanticMCPServer.h"
#include "support/Programs.h"

namespace {

namespace fs = std::filesystem;
using namespace servertest;
using nlohmann::json;

// The catalogue as served, pinned by CatalogueGoldenTest.
std::string catalogueGolden(const char* name) {
    return vqtest::readFile(vqtest::sourceDir() / "tests/server/catalogue" / name);
}

class ServerOnIndexedProject : public testing::Test {
protected:
    // The servers and the index are built once and kept for every test of the binary.
    static void SetUpTestSuite() {
        try {
            // Destroyed at exit, so the server processes end with the test binary.
            static auto servers = std::make_unique<searchtest::Servers>();
            static auto repo = std::make_unique<vqtest::TempDir>();
            servers_ = servers.get();
            repo_ = repo.get();
            searchtest::writeAppRepository(*repo_);
            static auto project =
                std::make_unique<searchtest::IndexedProject>(searchtest::indexProject(*servers_, repo_->path()));
            project_ = project.get();
            documents_ = std::make_shared<vq::DocumentIndexer>(servers_->embedding, project_->store,
                                                               vq::DocumentChunker(), project_->path.string());
            documents_->indexDocuments({project_->path / "README.md"}, project_->path, true, {});
            // Registered in the settings, as the project manager keeps it: the search across
            // projects reads the project list from there.
            vq::Project p = vq::Project::create("app", project_->path.string(), 3333);
            projectId_ = p.id;
            vq::AppSettings::modify([&](vq::AppSettings& s) { s.addProject(p); });
            stores_ = std::make_shared<vq::ProjectStoreRegistry>();
            stores_->registerProject(p.id, project_->store, servers_->embedding);
        } catch (const std::exception& e) {
            error_ = e.what();
        }
    }

    void SetUp() override {
        ASSERT_TRUE(project_ && error_.empty()) << "fixture: " << error_;
        LiveServer::Setup s;
        s.projectPath = project_->path.string();
        s.indexer = project_->indexer;
        s.search = std::make_shared<vq::SemanticMCPServer>(servers_->embedding, project_->store, project_->indexer,
                                                           project_->path.string());
        // The tracker the search service records in, as the application wires it.
        s.options.feedback = &vq::SearchFeedbackTracker::shared();
        s.configure = [&](vq::MCPServerManager& server) {
            server.setDocumentIndexer(documents_);
            server.setProjectManager(stores_);
        };
        live_ = std::make_unique<LiveServer>(s);
    }
    void TearDown() override { live_.reset(); }

    json post(const std::string& tool, const json& body, int status = 200) {
        const Reply r = curl(live_->port(), "POST", "/tools/" + tool, body.dump());
        EXPECT_EQ(r.status, status) << tool << " " << body.dump() << "\n" << r.raw;
        EXPECT_TRUE(r.complete) << r.raw;
        return r.body.empty() ? json() : json::parse(r.body);
    }
    json curl_json(const std::string& method, const std::string& path) {
        const Reply r = curl(live_->port(), method, path);
        EXPECT_EQ(r.status, 200) << path << "\n" << r.raw;
        return r.body.empty() ? json() : json::parse(r.body);
    }
    std::int64_t metric(std::int64_t (vq::MetricsStore::*field)() const) {
        return live_->onMain([&] { return (live_->metrics().*field)(); });
    }

    static inline searchtest::Servers* servers_ = nullptr;
    static inline vqtest::TempDir* repo_ = nullptr;
    static inline searchtest::IndexedProject* project_ = nullptr;
    static inline std::shared_ptr<vq::DocumentIndexer> documents_;
    static inline std::shared_ptr<vq::ProjectStoreRegistry> stores_;
    static inline vq::Uuid projectId_;
    static inline std::string error_;
    std::unique_ptr<LiveServer> live_;
};

TEST_F(ServerOnIndexedProject, HealthAndCatalogue) {
    const Reply health = curl(live_->port(), "GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(json::parse(health.body), (json{{"status", "ok"}}));
    const Reply tools = curl(live_->port(), "GET", "/tools");
    ASSERT_EQ(tools.status, 200);
    std::vector<std::string> names;
    const json catalogue = json::parse(tools.body);
    for (const auto& t : catalogue["tools"]) names.push_back(t["name"]);
    ASSERT_GE(names.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 11),
              (std::vector<std::string>{"search_codebase", "get_file_context", "index_status", "trigger_reindex",
                                        "find_symbol", "get_symbol_tree", "find_references", "search_for_pattern",
                                        "get_tool_guide", "search_all_projects", "search_documents"}));
    EXPECT_EQ(tools.body, catalogueGolden("search+projects+documents.json")) << "served byte for byte";
    // A browser page cannot reach it.
    const Reply fromPage = curl(live_->port(), "GET", "/tools", std::nullopt, {"Origin: https://example.com"});
    EXPECT_EQ(fromPage.status, 403);
    const Reply rebound = curl(live_->port(), "GET", "/tools", std::nullopt, {"Host: attacker.example"});
    EXPECT_EQ(rebound.status, 403);
}

TEST_F(ServerOnIndexedProject, SearchFindsTheRightFileAndRecordsMetrics) {
    const json reply = post("search_codebase", {{"query", "refresh the user session token"}, {"threshold", 0}});
    ASSERT_FALSE(reply["results"].empty());
    EXPECT_EQ(reply["results"][0]["file"], "src/auth/session.ts");
    for (const char* key : {"file", "line", "code", "type", "score"})
        EXPECT_TRUE(reply["results"][0].contains(key)) << key;
    EXPECT_EQ(metric(&vq::MetricsStore::totalCalls), 1);
    EXPECT_GE(metric(&vq::MetricsStore::totalTokensSaved), 300);

    // Mistyped optional keys take their defaults: "top_k" as text is 5.
    const json loose = post("search_codebase", {{"query", "token"}, {"top_k", "1"}, {"threshold", 0}});
    const json unset = post("search_codebase", {{"query", "token"}, {"threshold", 0}});
    EXPECT_FALSE(unset["results"].empty());
    EXPECT_EQ(loose, unset);
    const json one = post("search_codebase", {{"query", "invoice total with tax"}, {"top_k", 1}, {"threshold", 0}});
    ASSERT_EQ(one["results"].size(), 1u);
    EXPECT_EQ(one["results"][0]["file"], "src/payments/invoice.ts");
    EXPECT_EQ(metric(&vq::MetricsStore::totalCalls), 4);
    const auto perProject = live_->onMain([&] { return live_->metrics().callsPerProject().at(live_->projectId()); });
    EXPECT_EQ(perProject, 4);

    // A search that finds nothing is answered (logged as a success) and saves nothing.
    const auto tokens = metric(&vq::MetricsStore::totalTokensSaved);
    const json empty = post("search_codebase", {{"query", "token"}, {"threshold", 2}});
    EXPECT_TRUE(empty["results"].empty()) << empty.dump();
    EXPECT_EQ(metric(&vq::MetricsStore::totalTokensSaved), tokens);
    EXPECT_EQ(metric(&vq::MetricsStore::totalCalls), 5);
    EXPECT_TRUE(live_->onMain([&] { return live_->requestLog().entries().front().success; }));
}

TEST_F(ServerOnIndexedProject, ContextRoutes) {
    const json context = post("get_file_context", {{"file_path", "src/payments/invoice.ts"}});
    EXPECT_NE(context["full_content"].get<std::string>().find("LineItem"), std::string::npos);
    const auto tokens = metric(&vq::MetricsStore::totalTokensSaved);
    EXPECT_EQ(tokens, std::max<std::int64_t>(json(context).dump().size() / 2, 300));

    const json missing = post("get_file_context", {{"file_path", "src/nothing.ts"}}, 404);
    EXPECT_EQ(missing["error"], "File not found: src/nothing.ts");
    const json outside = post("get_symbol_tree", {{"file_path", "../../etc/passwd"}}, 404);
    EXPECT_EQ(outside["error"].get<std::string>().rfind("File not found: ", 0), 0u);
    EXPECT_EQ(metric(&vq::MetricsStore::totalCalls), 3) << "failed calls are calls";
    EXPECT_EQ(metric(&vq::MetricsStore::totalTokensSaved), tokens) << "failed calls save nothing";

    const json tree = post("get_symbol_tree", {{"file_path", "src/auth/session.ts"}});
    EXPECT_EQ(tree["file"], "src/auth/session.ts");
    EXPECT_FALSE(tree["symbols"].empty());

    const json found =
        post("find_symbol", {{"name_pattern", "tokenstore"}, {"substring_match", true}, {"include_body", false}});
    ASSERT_FALSE(found["results"].empty());
    for (const auto& r : found["results"]) EXPECT_FALSE(r.contains("code"));
    const json exact = post("find_symbol", {{"name_pattern", "TokenStore"}, {"kind", "Function"}});
    ASSERT_FALSE(exact["results"].empty()) << "a kind that names no kind filters nothing";
    EXPECT_TRUE(exact["results"][0].contains("code"));
    const auto beforeNone = metric(&vq::MetricsStore::totalTokensSaved);
    const json none = post("find_symbol", {{"name_pattern", "TokenStore"}, {"limit", 0}});
    EXPECT_TRUE(none["results"].empty());
    EXPECT_EQ(metric(&vq::MetricsStore::totalTokensSaved), beforeNone) << "an empty lookup saves nothing";

    const json refs = post("find_references", {{"symbol_name", "TokenStore"}});
    EXPECT_FALSE(refs["results"].empty());
    // A file that does not exist narrows the search to nothing; it is no error.
    const json nowhere = post("find_references", {{"symbol_name", "TokenStore"}, {"file", "src/nothing.ts"}});
    EXPECT_TRUE(nowhere["results"].empty());
    const json overview = post("get_symbols_overview", {{"relative_path", "src/payments/invoice.ts"}});
    EXPECT_EQ(overview["file"], "src/payments/invoice.ts");
    const json contextual =
        post("search_with_context", {{"query", "refresh the user session token"}, {"threshold", 0}});
    EXPECT_FALSE(contextual["results"].empty());
    EXPECT_EQ(metric(&vq::MetricsStore::totalCalls), 10)
        << "context, two failures, tree, three symbol lookups, two reference searches, search; not the overview";
    EXPECT_EQ(live_->onMain([&] { return live_->requestLog().totalRequestCount(); }), 11) << "the overview is logged";
}

TEST_F(ServerOnIndexedProject, DocumentsIndexStatusAndAllProjects) {
    const json docs = post("search_documents", {{"query", "how to install and run the app"}, {"threshold", 0}});
    ASSERT_FALSE(docs["results"].empty());
    EXPECT_EQ(docs["results"][0]["file"], "README.md");
    const json typed = post("search_documents", {{"query", "install"}, {"threshold", 0}, {"document_type", "pdf"}});
    EXPECT_TRUE(typed["results"].empty());

    const Reply status = curl(live_->port(), "GET", "/tools/index_status");
    ASSERT_EQ(status.status, 200);
    const json s = json::parse(status.body);
    EXPECT_GT(s["document_chunks"].get<int>(), 0);
    EXPECT_EQ(s["document_files"], 1);

    const json all = post("search_all_projects", {{"query", "resize an image to a thumbnail"}, {"threshold", 0}});
    ASSERT_FALSE(all["results"].empty()) << all.dump();
    EXPECT_EQ(all["results"][0]["file"], "tools/resize_image.py");
    EXPECT_EQ(metric(&vq::MetricsStore::totalCalls), 1) << "of these, only the search across projects is counted";
    EXPECT_EQ(live_->onMain([&] { return live_->requestLog().totalRequestCount(); }), 4) << "all four are logged";
    EXPECT_GE(metric(&vq::MetricsStore::totalTokensSaved), 125);
}

TEST_F(ServerOnIndexedProject, FollowUpCallsMarkTheSearchThatFoundTheFile) {
    auto& tracker = vq::SearchFeedbackTracker::shared();
    tracker.takePendingSignals(project_->path.string());
    post("search_codebase", {{"query", "calculate the invoice total with tax"}, {"threshold", 0}});
    post("get_file_context", {{"file_path", "src/payments/invoice.ts"}});
    // The report of a follow-up tool is made after its reply; wait for it.
    std::vector<vq::FeedbackSignal> signals;
    for (int i = 0; i < 200 && signals.empty(); ++i) {
        signals = tracker.takePendingSignals(project_->path.string());
        if (signals.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Earlier searches of this binary may be judged negative by the search call; one positive
    // signal comes from the follow-up.
    std::size_t positives = 0;
    for (const auto& s : signals) {
        if (s.signal != "positive") continue;
        ++positives;
        EXPECT_EQ(s.followUpAction, "get_file_context");
        EXPECT_EQ(s.resultFile, "src/payments/invoice.ts");
    }
    EXPECT_EQ(positives, 1u);
}

TEST_F(ServerOnIndexedProject, FileMemoryAndShellRoutes) {
    const fs::path root = project_->path;
    const json created =
        post("create_text_file", {{"relative_path", "notes/plan.txt"}, {"content", "caf\u00e9 one\ntwo\n"}});
    EXPECT_EQ(created["success"], true);
    EXPECT_EQ(vqtest::readFile(root / "notes/plan.txt"), "caf\u00e9 one\ntwo\n");
    const json replaced =
        post("replace_content", {{"relative_path", "notes/plan.txt"}, {"needle", "two"}, {"repl", "2"}});
    EXPECT_EQ(replaced["replacements_made"], 1);
    EXPECT_EQ(vqtest::readFile(root / "notes/plan.txt"), "caf\u00e9 one\n2\n");
    const json nomatch =
        post("replace_content", {{"relative_path", "notes/plan.txt"}, {"needle", "zzz"}, {"repl", "y"}});
    EXPECT_EQ(nomatch["success"], false) << "no match is still a 200 reply";
    const json escape = post("create_text_file", {{"relative_path", "../outside.txt"}, {"content", "x"}}, 403);
    EXPECT_FALSE(fs::exists(root.parent_path() / "outside.txt"));

    post("write_memory", {{"memory_file_name", "decisions"}, {"content", "Use tokens."}});
    EXPECT_EQ(vqtest::readFile(root / ".velquarion/memories/decisions.md"), "Use tokens.");
    const json listed = curl_json("GET", "/tools/list_memories");
    EXPECT_EQ(listed["count"], 1);
    post("edit_memory", {{"memory_file_name", "decisions"}, {"needle", "tokens"}, {"repl", "sessions"}});
    EXPECT_EQ(post("read_memory", {{"memory_file_name", "decisions"}})["content"], "Use sessions.");
    post("delete_memory", {{"memory_file_name", "decisions"}});
    EXPECT_EQ(post("read_memory", {{"memory_file_name", "decisions"}}, 404)["error"], "Memory not found: decisions");

    const json shell = post("execute_shell_command", {{"command", "printf hello; printf oops >&2; exit 2"}});
    EXPECT_EQ(shell["success"], false);
    EXPECT_EQ(shell["exit_code"], 2);
    EXPECT_EQ(shell["stdout"], "hello");
    EXPECT_EQ(shell["stderr"], "oops");
    const json quiet = post("execute_shell_command", {{"command", "pwd"}, {"capture_stderr", false}, {"cwd", "notes"}});
    EXPECT_FALSE(quiet.contains("stderr"));
    EXPECT_EQ(quiet["stdout"], (root / "notes").string() + "\n");
    const json pattern = post("search_for_pattern", {{"substring_pattern", "caf\u00e9"}, {"max_answer_chars", -1}});
    EXPECT_EQ(pattern["total_matches"], 1);
    const json config = curl_json("GET", "/tools/get_current_config");
    EXPECT_TRUE(config.contains("available_tools"));
    fs::remove_all(root / "notes");
    // None of these hands code to the agent: the request log has them all, the usage metrics none.
    EXPECT_EQ(live_->onMain([&] { return live_->requestLog().totalRequestCount(); }), 14);
    EXPECT_EQ(metric(&vq::MetricsStore::totalCalls), 0);
}

// A path that leads out of the project, or to nothing in it, is the caller's mistake, not a fault
// of the server: a 4xx with the tool's own text, and nothing outside is touched.
TEST_F(ServerOnIndexedProject, PathsOutsideTheProjectAreRefusedAsTheCallersMistake) {
    const fs::path root = project_->path;
    const vqtest::TempDir elsewhere;
    elsewhere.write("secret.txt", "secret\n");
    fs::create_symlink(elsewhere.path(), root / "out");
    const struct {
        const char* tool;
        const char* key;
        std::string path;
        int status;
        std::string error;
    } table[] = {
        // Climbing out with "..".
        {"get_file_context", "file_path", "../../etc/passwd", 404, "File not found: ../../etc/passwd"},
        {"get_symbol_tree", "file_path", "../../etc/passwd", 404, "File not found: ../../etc/passwd"},
        {"replace_content", "relative_path", "../outside.txt", 403, "Permission denied: ../outside.txt"},
        {"create_text_file", "relative_path", "../outside.txt", 403, "Permission denied: ../outside.txt"},
        {"search_for_pattern", "relative_path", "../..", 404, "Path not found: ../.."},
        {"execute_shell_command", "cwd", "../..", 404, "Working directory not found: ../.."},
        {"read_memory", "memory_file_name", "../../../../etc/passwd", 400,
         "Invalid memory name: ../../../../etc/passwd"},
        // An absolute path names a file below the project, which is not there.
        {"get_file_context", "file_path", "/etc/passwd", 404, "File not found: /etc/passwd"},
        {"replace_content", "relative_path", "/etc/passwd", 404, "File not found: /etc/passwd"},
        {"search_for_pattern", "relative_path", "/etc", 404, "Path not found: /etc"},
        {"execute_shell_command", "cwd", "/etc", 404, "Working directory not found: /etc"},
        // A link inside the project to a folder outside it.
        {"get_file_context", "file_path", "out/secret.txt", 404, "File not found: out/secret.txt"},
        {"get_symbol_tree", "file_path", "out/secret.txt", 404, "File not found: out/secret.txt"},
        {"replace_content", "relative_path", "out/secret.txt", 403, "Permission denied: out/secret.txt"},
        {"create_text_file", "relative_path", "out/new.txt", 403, "Permission denied: out/new.txt"},
        {"search_for_pattern", "relative_path", "out", 404, "Path not found: out"},
        {"execute_shell_command", "cwd", "out", 404, "Working directory not found: out"},
    };
    for (const auto& c : table) {
        const json body = {{c.key, c.path},   {"content", "x"},   {"needle", "secret"},
                           {"repl", "taken"}, {"command", "pwd"}, {"substring_pattern", "secret"}};
        EXPECT_EQ(post(c.tool, body, c.status), json({{"error", c.error}})) << c.tool << " " << c.path;
    }
    EXPECT_EQ(vqtest::readFile(elsewhere.path() / "secret.txt"), "secret\n");
    EXPECT_FALSE(fs::exists(elsewhere.path() / "new.txt"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "outside.txt"));
    fs::remove(root / "out");
}

std::string repeated(const std::string& part, std::size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

// Paths as long and deep as a request allows once pinned a worker for minutes (resolving cost the
// square of the depth), and the files lane with it. Each is refused at once with the limit it
// breaks, and the next call of the lane is served.
TEST_F(ServerOnIndexedProject, PathsPastTheSystemsLimitsAreRefusedWithAClearError) {
    const std::string tooLong = "Path is too long: the system allows at most 4095 bytes";
    const struct {
        const char* tool;
        const char* key;
        std::string path;
        std::string error;
    } table[] = {
        {"get_file_context", "file_path", repeated("a/", 60000) + "x", tooLong},
        {"create_text_file", "relative_path", repeated("a/", 100000) + "x", tooLong},
        {"create_text_file", "relative_path", repeated("a/", 10 * 1000 * 1000), tooLong},  // 20 MB
        {"replace_content", "relative_path", repeated("../", 50000) + "etc/passwd", tooLong},
        {"get_symbols_overview", "relative_path", repeated("a/", 60000) + "x", tooLong},
        {"get_file_context", "file_path", "src/" + std::string(300, 'n') + ".ts",
         "Path has a name that is too long: the system allows at most 255 bytes per name"},
    };
    for (const auto& c : table) {
        const json body = {{c.key, c.path}, {"content", "x"}, {"needle", "a"}, {"repl", "b"}};
        EXPECT_EQ(post(c.tool, body, 400), json({{"error", c.error}})) << c.tool << " " << c.path.size();
    }
    const json created = post("create_text_file", {{"relative_path", "/elsewhere/new2.txt"}, {"content", "x"}});
    EXPECT_EQ(created["message"], "File created: elsewhere/new2.txt") << "the file written, inside the project";
    EXPECT_EQ(vqtest::readFile(project_->path / "elsewhere/new2.txt"), "x");
    fs::remove_all(project_->path / "elsewhere");
}

// What a caller sends wrong is answered as what it is: a body that is not JSON, a number that is
// not a usable count.
TEST_F(ServerOnIndexedProject, MalformedArgumentsAreAnsweredAsSuch) {
    for (const char* tool : {"search_codebase", "get_file_context", "create_text_file", "search_all_projects"}) {
        const Reply r = curl(live_->port(), "POST", std::string("/tools/") + tool, "1e400");
        EXPECT_EQ(r.status, 400) << tool;
        EXPECT_EQ(r.body, errorBody("Request body is not valid JSON")) << tool;
    }
    for (const json& topK : {json(-1), json(-7.0)}) {
        const Reply r = curl(live_->port(), "POST", "/tools/search_codebase",
                             json({{"query", "invoice total"}, {"top_k", topK}}).dump());
        EXPECT_EQ(r.status, 400) << topK.dump() << " " << r.body;
        EXPECT_EQ(r.body, errorBody("top_k must be 0 or greater (got " + std::to_string(topK.get<int>()) + ")"));
    }
    // None wanted is a search that finds nothing, not a mistake. (The search across projects reads
    // only an integer: -0.0 there is no top_k at all.)
    const std::vector<std::pair<const char*, json>> none{{"search_codebase", json(0)},
                                                         {"search_codebase", json(-0.0)},
                                                         {"search_with_context", json(0)},
                                                         {"search_all_projects", json(0)}};
    for (const auto& [tool, topK] : none) {
        const Reply r = curl(live_->port(), "POST", std::string("/tools/") + tool,
                             json({{"query", "invoice total"}, {"top_k", topK}, {"threshold", 0}}).dump());
        EXPECT_EQ(r.status, 200) << tool << " " << topK.dump() << " " << r.body;
        EXPECT_EQ(json::parse(r.body)["results"], json::array()) << tool << " " << topK.dump();
    }
}

TEST_F(ServerOnIndexedProject, McpSdkClientThroughTheBridge) {
    EXPECT_TRUE(
        vqtest::runMcpSdkClient(live_->port(), "calculate the invoice total with tax", "src/payments/invoice.ts"));
}

// The real Claude Code, set up the two ways the connect step and the guide tell people to: the
// copied block merged into the file they name, and the copied commands run in a shell. Each time it
// must report every project's server connected; then, in print mode against a scripted model, it
// calls our search through the bridge and hands the answer back.
TEST_F(ServerOnIndexedProject, ClaudeCodeConnectsAsTheStepSaysAndSearchesThroughTheBridge) {
    const auto claude = claudecode::binary();
    if (!claude) GTEST_SKIP() << "Claude Code is not in node_modules: scripts/setup.sh installs it (npm ci)";
    // Both projects name this server; the bridge sits where a quote and a blank must survive the shell.
    const std::vector<vq::Project> projects = {vq::Project::create("app", "/srv/app", live_->port()),
                                               vq::Project::create("it's billing", "/srv/b", live_->port())};
    vqtest::TempDir tools, work;
    const fs::path bridge = tools / "o'neil's tools/velquarion-mcp";
    fs::create_directories(bridge.parent_path());
    fs::create_symlink(vqtest::builtProgram("velquarion-mcp"), bridge);
    const auto expectConnected = [&](const fs::path& home, const std::vector<std::string>& names) {
        const vq::RunResult list = claudecode::run(home, work.path(), {"mcp", "list"});
        ASSERT_TRUE(list.success()) << list.out << list.err;
        for (const std::string& name : names)
            EXPECT_NE(claudecode::listedServer(list.out, name).find("\u2714 Connected"), std::string::npos)
                << name << " in:\n"
                << list.out;
    };

    // The file as Claude Code leaves it after a first run, with the block's servers merged in.
    const fs::path home = vq::homeDirectory();
    const vq::RunResult first = claudecode::run(home, work.path(), {"mcp", "list"});
    ASSERT_NE(first.out.find("No MCP servers configured"), std::string::npos) << first.out << first.err;
    // Opened from the guide ("Open File" makes it only when missing), then edited by hand.
    const fs::path file = vq::integrations::configurationFile(vq::IntegrationTool::claudeCode);
    ASSERT_TRUE(vq::integrations::ensureConfigurationFile(file));
    json state = json::parse(vqtest::readFile(file));
    const json copied =
        json::parse(vq::integrations::configurationText(vq::IntegrationTool::claudeCode, bridge.string(), projects));
    for (const auto& [name, server] : copied.at("mcpServers").items()) state["mcpServers"][name] = server;
    std::ofstream(file) << state.dump(2);
    expectConnected(home, vq::integrations::mcpServerNames(projects));

    const std::string tool = "mcp__app__search_codebase";
    claudecode::ModelStandIn model(tool, {{"query", "calculate the invoice total with tax"}, {"top_k", 3}},
                                   "The total is computed in src/payments/invoice.ts.");
    const vq::RunResult asked = claudecode::run(
        home, work.path(),
        {"-p", "Where is the invoice total with tax calculated?", "--allowedTools", tool, "--output-format", "json"},
        {{"ANTHROPIC_BASE_URL", model.baseUrl()}, {"ANTHROPIC_API_KEY", "sk-ant-standin"}});
    ASSERT_TRUE(asked.success()) << asked.out << asked.err;
    EXPECT_TRUE(model.toolCalled()) << "Claude Code never offered " << tool;
    const auto result = model.toolResult();
    ASSERT_TRUE(result) << "no tool_result came back:\n" << asked.out;
    EXPECT_FALSE(result->value("is_error", false)) << result->dump();
    EXPECT_NE(result->dump().find("src/payments/invoice.ts"), std::string::npos) << result->dump();
    EXPECT_EQ(json::parse(asked.out).value("result", ""), "The total is computed in src/payments/invoice.ts.");

    // The commands, pasted into a shell in a home of their own.
    vqtest::TempDir commandHome;
    vq::RunOptions shell;
    shell.process.argv = {"/bin/sh", "-ec", vq::integrations::claudeCodeAddCommands(bridge.string(), projects)};
    shell.process.workingDirectory = work.path();
    shell.process.environment = {{"HOME", commandHome.path().string()},
                                 {"PATH", claude->parent_path().string() + ":/usr/bin:/bin"},
                                 {"DISABLE_TELEMETRY", "1"},
                                 {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    shell.process.unsetEnvironment = {"CLAUDE_CONFIG_DIR"};
    shell.timeout = std::chrono::seconds(90);
    const vq::RunResult added = vq::runProcess(shell);
    ASSERT_TRUE(added.success()) << added.out << added.err;
    expectConnected(commandHome.path(), vq::integrations::claudeCodeServerNames(projects));
}

TEST_F(ServerOnIndexedProject, ServeVerbServesARegisteredFolderUntilInterrupted) {
    // The settings name the fixture's vector database; the verb uses the embedding server running.
    vq::AppSettings::modify([&](vq::AppSettings& s) { s.qdrantHost = servers_->dbURL(); });
    vq::ProcessOptions o;
    o.argv = {vqtest::builtProgram("velquarion-dev").string(), "serve", project_->path.string(), "--port", "0"};
    o.environment = {{"VQ_EMBEDDING_PORT", std::to_string(servers_->manager->port())}};
    vq::ChildProcess serve(o, {vq::Stdio::Null, vq::Stdio::Pipe, vq::Stdio::Inherit});
    // Standard output carries one line once the server listens.
    std::string out;
    vqtest::readUntil(serve.stdoutFd(), out, "\n", std::chrono::seconds(60));
    const std::string prefix = "serving " + project_->path.string() + " on http://127.0.0.1:";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const int port = std::stoi(out.substr(prefix.size()));

    EXPECT_EQ(curl(port, "GET", "/health").status, 200);
    const Reply tools = curl(port, "GET", "/tools");
    ASSERT_EQ(tools.status, 200);
    const json catalogue = json::parse(tools.body);
    ASSERT_EQ(catalogue["tools"].size(), 12u) << "search service, project manager, documents and language servers";
    EXPECT_EQ(catalogue["tools"][11]["name"], "find_definition");
    EXPECT_EQ(tools.body, catalogueGolden("search+projects+documents+lsp.json")) << "served byte for byte";
    const Reply status = curl(port, "GET", "/tools/index_status");
    EXPECT_EQ(status.status, 200);
    const Reply memories = curl(port, "GET", "/tools/list_memories");
    EXPECT_EQ(memories.status, 200);

    serve.signalGroup(SIGINT);
    const vq::ExitStatus exit = serve.wait();
    EXPECT_TRUE(exit.success()) << "exit " << exit.exitCode << " signal " << exit.signal;
    EXPECT_LT(connectTo(port), 0) << "nothing listens once the verb has ended";
}

// SIGTERM ends the verb even after calls that once kept a worker busy for minutes (and the program's
// exit with it, which joins the workers): the deep paths are answered at once, the stop goes through.
TEST_F(ServerOnIndexedProject, ServeVerbEndsOnSigtermAfterDeepPathCalls) {
    vq::AppSettings::modify([&](vq::AppSettings& s) { s.qdrantHost = servers_->dbURL(); });
    vq::ProcessOptions o;
    o.argv = {vqtest::builtProgram("velquarion-dev").string(), "serve", project_->path.string(), "--port", "0"};
    o.environment = {{"VQ_EMBEDDING_PORT", std::to_string(servers_->manager->port())}};
    vq::ChildProcess serve(o, {vq::Stdio::Null, vq::Stdio::Pipe, vq::Stdio::Inherit});
    std::string out;
    vqtest::readUntil(serve.stdoutFd(), out, "\n", std::chrono::seconds(60));
    const std::string prefix = "serving " + project_->path.string() + " on http://127.0.0.1:";
    ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
    const int port = std::stoi(out.substr(prefix.size()));

    const std::string deep = repeated("a/", 100000) + "x";
    EXPECT_EQ(
        curl(port, "POST", "/tools/create_text_file", json({{"relative_path", deep}, {"content", "x"}}).dump()).status,
        400);
    EXPECT_EQ(curl(port, "POST", "/tools/get_file_context", json({{"file_path", deep}}).dump()).status, 400);
    EXPECT_EQ(
        curl(port, "POST", "/tools/create_text_file", json({{"relative_path", "later.txt"}, {"content", "x"}}).dump())
            .status,
        200)
        << "the files lane is free";
    fs::remove(project_->path / "later.txt");

    serve.signalGroup(SIGTERM);
    const vq::ExitStatus exit = serve.wait();
    EXPECT_TRUE(exit.success()) << "exit " << exit.exitCode << " signal " << exit.signal;
}

// In cloud mode the verb serves the account's cloud index, as the application does: given an
// account it signs in first, and an account it cannot sign in to serves nothing (rather than the
// local collection in its place).
TEST_F(ServerOnIndexedProject, ServeVerbInCloudModeSignsInToTheAccount) {
    vq::AppSettings::modify([&](vq::AppSettings& s) {
        s.qdrantHost = servers_->dbURL();
        s.storageMode = vq::StorageMode::cloud;
    });
    vq::RunOptions o;
    o.process.argv = {vqtest::builtProgram("velquarion-dev").string(), "serve", project_->path.string(), "--port", "0"};
    o.process.environment = {
        {"VQ_EMBEDDING_PORT", std::to_string(servers_->manager->port())},
        {"VELQUARION_CLOUD_URL", "http://127.0.0.1:" + std::to_string(vqtest::freePort()) + "/api/v1"},
        {"VELQUARION_DEV_CLOUD_EMAIL", "dev@example.com"}};
    o.input = "a password\n";
    o.timeout = std::chrono::seconds(60);
    const vq::RunResult r = vq::runProcess(o);
    EXPECT_EQ(r.status.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "nothing served";
    EXPECT_NE(r.err.find("velquarion-dev serve: "), std::string::npos) << r.err;
}

TEST_F(ServerOnIndexedProject, LanguageServerRoutes) {
    LiveServer::Setup setup;
    setup.projectPath = project_->path.string();
    setup.indexer = project_->indexer;
    setup.lsp = std::make_shared<vq::LSPServerManager>(project_->path.string());
    LiveServer withLsp(setup);
    const Reply tools = curl(withLsp.port(), "GET", "/tools");
    const json catalogue = json::parse(tools.body);
    EXPECT_EQ(catalogue["tools"].back()["name"], "find_definition");
    EXPECT_EQ(tools.body, catalogueGolden("lsp.json")) << "served byte for byte";

    const Reply missing =
        curl(withLsp.port(), "POST", "/tools/find_definition", R"({"file": "src/auth/session.ts", "line": "23"})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, errorBody("Missing required parameters: file, line, column"));
    // "TokenStore" in "  private store: TokenStore;": its definition is in the token store file,
    // from the language server or, without one, from the index.
    const Reply found =
        curl(withLsp.port(), "POST", "/tools/find_definition",
             R"({"file": "src/auth/session.ts", "line": 23, "column": 18, "symbol_name": "TokenStore"})");
    ASSERT_EQ(found.status, 200) << found.raw;
    const json definition = json::parse(found.body);
    EXPECT_EQ(definition["success"], true) << found.body;
    ASSERT_FALSE(definition["definitions"].empty()) << found.body;
    EXPECT_EQ(definition["definitions"][0]["file"], "src/storage/tokenStore.ts");
    const Reply status = curl(withLsp.port(), "GET", "/tools/lsp_status");
    ASSERT_EQ(status.status, 200);
    EXPECT_TRUE(json::parse(status.body).contains("available_languages"));
    setup.lsp->stopAll();
}

TEST_F(ServerOnIndexedProject, RequestLogOfToolCalls) {
    curl(live_->port(), "GET", "/tools");
    post("search_codebase", {{"query", "save stored tokens"}});
    post("search_codebase", {}, 400);
    const auto [total, first, connections] = live_->onMain([&] {
        const auto& log = live_->requestLog();
        return std::make_tuple(log.totalRequestCount(), log.entries().front().toolName,
                               log.sessionConnections().size());
    });
    EXPECT_EQ(total, 2);
    EXPECT_EQ(first, "/tools/search_codebase");
    EXPECT_EQ(connections, 1u);
}

}  // namespace
