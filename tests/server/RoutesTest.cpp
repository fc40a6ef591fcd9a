// The router, the refusals of every route, the catalogue and the accounting of a project server
// that has none of its optional services: every answer here comes from the real server over a
// real socket.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServerFixture.h"
#include "search/SynonymManager.h"
#include "server/Router.h"
#include "server/ToolCatalogue.h"
#include "support/TestSupport.h"

namespace {

using namespace servertest;
using nlohmann::json;

// Callers extend the returned value before they start a LiveServer with it, for example with a
// configure hook or withProjectId = false. Only the path text is stored here, so the TempDir has
// to outlive the server; the tests get this by declaring dir first, since locals are destroyed in
// reverse order.
LiveServer::Setup bareSetup(const vqtest::TempDir& dir) {
    LiveServer::Setup s;
    s.projectPath = dir.path().string();
    s.options.withToolComponents = false;
    return s;
}

// One request and the answer it must get. The message is the bare text; the loops wrap it with
// errorBody before comparing. The fields are filled by position, so their order has to match the
// rows of the tables.
struct Refusal {
    const char* method;
    const char* path;
    // std::nullopt stands for a request without a body and is printed as "(none)" when a check
    // fails; it is a different case from a body such as "{}" or "[]".
    std::optional<std::string> body;
    int status;
    std::string message;
};

// One server answers the whole table, and the rows tell which check comes first when a request has
// several faults. A search_codebase call without a body gets 400 although there is no search
// server, while find_symbol without a body gets 501 and its missing argument is never mentioned.
TEST(Routes, RefusalsOfEveryRouteWithoutItsService) {
    vqtest::TempDir dir;
    // Declared before the server because the server is handed its address; the reverse order of
    // destruction then ends the server first. With a manager installed, the manage_synonyms rows
    // get as far as their argument checks and expect 400.
    vq::SynonymManager synonyms;
    auto setup = bareSetup(dir);
    setup.configure = [&](vq::MCPServerManager& s) { s.setSynonymManager(&synonyms); };
    LiveServer live(setup);
    // A well-formed JSON object without any parameter the routes ask for, so the 400 comes from
    // the missing field and not from a failed parse.
    const std::string body400 = "{\"unrelated\": 1}";
    // The action "LIST" on manage_exclude_patterns expects 501 here, because no callback is
    // installed. With a callback, the same body gets 400 "Invalid action" in
    // ExcludePatternActionsGoThroughTheProjectManager, so the service is checked before the
    // action. In the router rows the query string counts as part of the path, which is why "?x=1"
    // makes a known path unknown.
    const std::vector<Refusal> table{
        // Search, context, index, documents: the body is checked before the service.
        {"POST", "/tools/search_codebase", std::nullopt, 400, "Missing query parameter"},
        {"POST", "/tools/search_codebase", "[]", 400, "Missing query parameter"},
        {"POST", "/tools/search_codebase", "{\"query\": 7}", 400, "Missing query parameter"},
        {"POST", "/tools/search_codebase", "{\"query\": \"x\"}", 501, "No search server available"},
        {"POST", "/tools/get_file_context", body400, 400, "Missing file_path parameter"},
        {"POST", "/tools/get_file_context", "{\"file_path\": \"a.ts\"}", 501, "No context server available"},
        {"POST", "/tools/trigger_reindex", std::nullopt, 501, "Reindex not configured for this project"},
        {"POST", "/tools/search_documents", body400, 400, "Missing query parameter"},
        {"POST", "/tools/search_documents", "{\"query\": \"x\"}", 501, "Document indexing not available"},
        {"POST", "/tools/search_for_pattern", body400, 400, "Missing substring_pattern parameter"},
        // Symbol and context routes: the service is checked first.
        {"POST", "/tools/find_symbol", std::nullopt, 501, "Semantic indexing not enabled"},
        {"POST", "/tools/get_symbol_tree", std::nullopt, 501, "Semantic indexing not enabled"},
        {"POST", "/tools/find_references", std::nullopt, 501, "Semantic indexing not enabled"},
        {"POST", "/tools/search_with_context", std::nullopt, 501, "Semantic indexing not enabled"},
        {"POST", "/tools/get_symbols_overview", std::nullopt, 501, "Semantic indexing not enabled"},
        // Tool components: checked before the body.
        {"POST", "/tools/create_text_file", std::nullopt, 501, "File operations not available"},
        {"POST", "/tools/replace_content", std::nullopt, 501, "File operations not available"},
        {"POST", "/tools/replace_symbol_body", std::nullopt, 501, "Symbol editing not available"},
        {"POST", "/tools/insert_after_symbol", std::nullopt, 501, "Symbol editing not available"},
        {"POST", "/tools/insert_before_symbol", std::nullopt, 501, "Symbol editing not available"},
        {"POST", "/tools/rename_symbol", std::nullopt, 501, "Symbol editing not available"},
        {"GET", "/tools/list_memories", std::nullopt, 501, "Memory system not available"},
        {"POST", "/tools/list_memories", std::nullopt, 501, "Memory system not available"},
        {"POST", "/tools/read_memory", std::nullopt, 501, "Memory system not available"},
        {"POST", "/tools/write_memory", std::nullopt, 501, "Memory system not available"},
        {"POST", "/tools/edit_memory", std::nullopt, 501, "Memory system not available"},
        {"POST", "/tools/delete_memory", std::nullopt, 501, "Memory system not available"},
        {"POST", "/tools/execute_shell_command", std::nullopt, 501, "Shell command not available"},
        {"GET", "/tools/get_current_config", std::nullopt, 501, "Project management not available"},
        {"POST", "/tools/activate_project", std::nullopt, 501, "Project management not available"},
        {"POST", "/tools/switch_modes", std::nullopt, 501, "Project management not available"},
        {"GET", "/tools/check_onboarding_performed", std::nullopt, 501, "Onboarding not available"},
        {"POST", "/tools/onboarding", std::nullopt, 501, "Onboarding not available"},
        {"GET", "/tools/onboarding", std::nullopt, 501, "Onboarding not available"},
        {"POST", "/tools/find_definition", std::nullopt, 501, "LSP tools not available"},
        {"POST", "/tools/get_type_info", std::nullopt, 501, "LSP tools not available"},
        {"POST", "/tools/enhanced_find_references", std::nullopt, 501, "LSP tools not available"},
        {"POST", "/tools/find_referencing_symbols", std::nullopt, 501, "LSP tools not available"},
        {"GET", "/tools/lsp_status", std::nullopt, 501, "LSP tools not available"},
        // Project set-up.
        {"POST", "/tools/manage_exclude_patterns", "{\"action\": \"add\", \"patterns\": [\"x\"]}", 501,
         "Exclude patterns management not configured for this project"},
        {"POST", "/tools/manage_exclude_patterns", "{\"action\": \"LIST\"}", 501,
         "Exclude patterns management not configured for this project"},
        {"POST", "/tools/manage_synonyms", "{\"action\": \"add\"}", 400,
         "Missing 'synonyms' parameter. Expected: {\"synonyms\": {\"pattern\": [\"term1\", \"term2\"]}}"},
        {"POST", "/tools/manage_synonyms", "{\"action\": \"add\", \"synonyms\": {\"auth\": \"login\"}}", 400,
         "Missing 'synonyms' parameter. Expected: {\"synonyms\": {\"pattern\": [\"term1\", \"term2\"]}}"},
        {"POST", "/tools/manage_synonyms", "{\"action\": \"remove\"}", 400,
         "Missing 'patterns' parameter. Expected: {\"patterns\": [\"pattern1\"]}"},
        {"POST", "/tools/manage_synonyms", "{\"action\": \"List\"}", 400,
         "Invalid action: List. Use 'list', 'add', or 'remove'."},
        // The search across projects without a project manager.
        {"POST", "/tools/search_all_projects", "{\"query\": \"x\"}", 500, "ProjectManager not available"},
        // The router.
        {"POST", "/health", std::nullopt, 404, "Not found: /health"},
        {"POST", "/tools", std::nullopt, 404, "Not found: /tools"},
        {"GET", "/tools/search_codebase", std::nullopt, 404, "Not found: /tools/search_codebase"},
        {"POST", "/tools/Search_Codebase", "{}", 404, "Not found: /tools/Search_Codebase"},
        {"POST", "/tools/search_codebase/", "{}", 404, "Not found: /tools/search_codebase/"},
        {"POST", "/tools/get_tool_guide?x=1", std::nullopt, 404, "Not found: /tools/get_tool_guide?x=1"},
        {"DELETE", "/tools/index_status", std::nullopt, 404, "Not found: /tools/index_status"},
    };
    for (const auto& c : table) {
        const Reply r = call(live.port(), c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body.value_or("(none)") << "\n" << r.raw;
        // The reason phrase is the same for every status in the table, whether 400, 404, 500 or
        // 501; clients have to go by the number.
        EXPECT_EQ(r.reason, "Error");
        // The whole body is compared, so an extra field in an error answer fails the test as
        // surely as a changed message.
        EXPECT_EQ(r.body, errorBody(c.message)) << c.method << " " << c.path;
    }
}

// The setup leaves withToolComponents at its default, so routes that gave 501 on the bare server
// now reach their argument checks: read_memory without its name is 501 there and 400 here. The
// last rows have complete arguments and fail in the work itself, with 404 or 403.
TEST(Routes, RefusalsOfTheToolRoutes) {
    vqtest::TempDir dir;
    LiveServer::Setup setup;
    setup.projectPath = dir.path().string();
    LiveServer live(setup);  // tool components, but no indexer: no symbol editing, no language-server tools
    const std::string none = "{\"unrelated\": true}";
    // A parameter of the wrong type is reported as missing: the modes list [1] holds a number
    // instead of a string, and substring_pattern 3 is no string either. Both get the same 400 as
    // an absent field.
    const std::vector<Refusal> table{
        {"POST", "/tools/create_text_file", none, 400, "Missing required parameters"},
        {"POST", "/tools/create_text_file", "{\"relative_path\": \"a.txt\"}", 400, "Missing required parameters"},
        {"POST", "/tools/replace_content", "{\"relative_path\": \"a\", \"needle\": \"x\"}", 400,
         "Missing required parameters"},
        {"POST", "/tools/read_memory", none, 400, "Missing memory_file_name parameter"},
        {"POST", "/tools/delete_memory", std::nullopt, 400, "Missing memory_file_name parameter"},
        {"POST", "/tools/write_memory", "{\"memory_file_name\": \"n\"}", 400, "Missing required parameters"},
        {"POST", "/tools/edit_memory", "{\"memory_file_name\": \"n\", \"needle\": \"x\"}", 400,
         "Missing required parameters"},
        {"POST", "/tools/execute_shell_command", none, 400, "Missing command parameter"},
        {"POST", "/tools/activate_project", none, 400, "Missing project parameter"},
        {"POST", "/tools/switch_modes", "{\"modes\": [1]}", 400, "Missing modes parameter"},
        {"POST", "/tools/search_for_pattern", "{\"substring_pattern\": 3}", 400, "Missing substring_pattern parameter"},
        {"POST", "/tools/search_for_pattern", "{\"substring_pattern\": \"(\"}", 500, ""},
        {"POST", "/tools/replace_symbol_body", none, 501, "Symbol editing not available"},
        {"POST", "/tools/rename_symbol", none, 501, "Symbol editing not available"},
        {"POST", "/tools/find_definition", none, 501, "LSP tools not available"},
        {"GET", "/tools/lsp_status", std::nullopt, 501, "LSP tools not available"},
        {"POST", "/tools/read_memory", "{\"memory_file_name\": \"nothing\"}", 404, "Memory not found: nothing"},
        {"POST", "/tools/execute_shell_command", "{\"command\": \"ls\", \"cwd\": \"../..\"}", 404,
         "Working directory not found: ../.."},
        {"POST", "/tools/create_text_file", "{\"relative_path\": \"../escape.txt\", \"content\": \"x\"}", 403,
         "Permission denied: ../escape.txt"},
    };
    for (const auto& c : table) {
        const Reply r = call(live.port(), c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body.value_or("(none)") << "\n" << r.raw;
        // An empty message means that only the status is pinned. The row with the pattern "(", a
        // group that is never closed, uses this.
        if (!c.message.empty()) {
            EXPECT_EQ(r.body, errorBody(c.message)) << c.path;
        }
    }
    // The 403 alone would not show that nothing was written. "../escape.txt" seen from the project
    // folder lies beside that folder, so this is where a stray file would turn up.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.txt"));

    // Arguments nested past the bound are refused before any tool copies or writes them out, a
    // level of stack each: the server goes on answering.
    for (const char* tool : {"create_text_file", "write_memory", "switch_modes", "execute_shell_command"}) {
        for (const std::size_t depth : {100'000, 1'000'000}) {
            // The brackets are balanced, so the text is valid JSON and only its depth can be the
            // reason for the refusal. At depth 100,000 the body has 200,010 bytes: 9 for the key
            // part, twice 100,000 brackets and the closing brace. Tools that have no use for
            // "modes" must give the same answer, which shows that the depth is judged before the
            // arguments are looked at.
            const std::string body = "{\"modes\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
            const Reply r = call(live.port(), "POST", std::string("/tools/") + tool, body);
            EXPECT_EQ(r.status, 400) << tool << " at depth " << depth;
            EXPECT_EQ(r.body, errorBody("The JSON body nests deeper than 64 levels of arrays and objects")) << tool;
        }
    }
    // A stack overflow would have ended the process, so a plain 200 after the eight deep bodies
    // shows that the server survived them all.
    EXPECT_EQ(call(live.port(), "GET", "/health", std::nullopt).status, 200);
}

// Pattern search over the real server: a file name that is not UTF-8 no longer fails the whole
// answer, and a file where the regex engine gave up is named in the answer with the reason.
TEST(Routes, PatternSearchAnswersForEveryFileNameAndNamesSkippedFiles) {
    vqtest::TempDir dir;
    // The byte FF occurs in no valid UTF-8 text, while a file name on Linux may hold it. JSON text
    // has to be UTF-8, so the name cannot go into the answer as it stands.
    dir.write("bad\xFF.txt", "needle\n");
    dir.write("good.txt", "needle\n");
    // Made for the pattern (a+)+$ below. The line "aaa" matches at once. The long line ends in
    // "!", so no run of its letters reaches the line end, and the nested repeats leave a
    // backtracking engine a huge number of ways to split 5000 letters before it could give up by
    // itself.
    dir.write("big.txt", "aaa\n" + std::string(5000, 'a') + "!\n");
    LiveServer::Setup setup;
    setup.projectPath = dir.path().string();
    LiveServer live(setup);

    const Reply found = call(live.port(), "POST", "/tools/search_for_pattern", R"({"substring_pattern": "needle"})");
    ASSERT_EQ(found.status, 200) << found.body;
    const json f = json::parse(found.body);
    // One match each from the badly named file and from good.txt; big.txt has no "needle".
    EXPECT_EQ(f["total_matches"], 2);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The single bad byte becomes
    // one such character, and the key and the "file" field must use the same spelling so that a
    // client can relate them.
    ASSERT_TRUE(f["matches"].contains("bad\xEF\xBF\xBD.txt")) << found.body;
    EXPECT_EQ(f["matches"]["bad\xEF\xBF\xBD.txt"][0]["file"], "bad\xEF\xBF\xBD.txt");
    // The field is left out when no file was skipped, so clients must not count on an empty array.
    EXPECT_FALSE(f.contains("skipped_files"));

    const Reply limited = call(live.port(), "POST", "/tools/search_for_pattern", R"({"substring_pattern": "(a+)+$"})");
    ASSERT_EQ(limited.status, 200) << limited.body;
    const json l = json::parse(limited.body);
    // The match on the first line is kept although the engine gave up further on. The same file
    // therefore appears both among the matches and among the skipped files.
    EXPECT_EQ(l["matches"]["big.txt"].size(), 1u);
    ASSERT_EQ(l["skipped_files"].size(), 1u) << limited.body;
    EXPECT_EQ(l["skipped_files"][0]["file"], "big.txt");
    // Calling rfind with position 0 tests for a prefix, so the wording after "limit" may change
    // without breaking this check.
    EXPECT_EQ(
        l["skipped_files"][0]["reason"].get<std::string>().rfind("The pattern reached the regex engine's limit", 0),
        0u);
    const std::vector<std::string> keys{"matches", "total_matches", "files_searched", "skipped_files"};
    std::vector<std::string> order;
    // Parsed a second time as ordered_json because the plain json type sorts its keys, so the
    // order in which the server wrote them cannot be seen through l.
    const auto inOrder = nlohmann::ordered_json::parse(limited.body);
    for (const auto& [key, value] : inOrder.items()) order.push_back(key);
    EXPECT_EQ(order, keys) << "the added field comes after the existing ones";
}

// Opening a FIFO for reading normally blocks until a writer opens the other end, so a tool that
// treats it as a file could wait forever, and keep its lock while it waits. The search passes over
// the FIFO and succeeds; tools told to work on that one file report an error.
TEST(Routes, AFifoNeitherHangsAToolNorHoldsItsLock) {
    vqtest::TempDir dir;
    LiveServer::Setup setup;
    setup.projectPath = dir.path().string();
    LiveServer live(setup);  // its memory store has made .velquarion/memories
    ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    // The memory called "fifo" in the requests below is the file fifo.md in this folder, so the
    // extension is not part of the name a client gives.
    ASSERT_EQ(::mkfifo((dir / ".velquarion/memories/fifo.md").c_str(), 0600), 0);
    // A tool that waits on a FIFO is handed "needle" by these instead of hanging the test.
    const vqtest::FifoFeeder pipe(dir / "pipe.txt", "needle\n");
    const vqtest::FifoFeeder memory(dir / ".velquarion/memories/fifo.md", "needle\n");
    const Reply search = call(live.port(), "POST", "/tools/search_for_pattern",
                              R"({"substring_pattern": "needle", "relative_path": "pipe.txt"})");
    ASSERT_EQ(search.status, 200) << search.raw;
    // The feeder offers "needle" to whoever reads the pipe, so a search that did open it would
    // count a match. Zero shows that the FIFO was left unread.
    EXPECT_EQ(json::parse(search.body)["total_matches"], 0);
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"/tools/replace_content", R"({"relative_path": "pipe.txt", "needle": "needle", "repl": "x"})"},
             {"/tools/read_memory", R"({"memory_file_name": "fifo"})"},
             {"/tools/edit_memory", R"({"memory_file_name": "fifo", "needle": "needle", "repl": "x"})"}}) {
        const Reply r = call(live.port(), "POST", path, body);
        EXPECT_EQ(r.status, 500) << path << "\n" << r.raw;
        EXPECT_NE(r.body.find("isn't a regular file"), std::string::npos) << path << "\n" << r.body;
    }
    // The next call of the same component answers.
    const Reply created =
        call(live.port(), "POST", "/tools/create_text_file", R"({"relative_path": "after.txt", "content": "x"})");
    // A lock still held after the refused replace_content would keep this call from finishing. A
    // 200 and the new file show that the error path released it.
    EXPECT_EQ(created.status, 200) << created.raw;
    EXPECT_TRUE(std::filesystem::exists(dir / "after.txt"));
}

// The counterpart to the refusal tables: these routes answer 200 on a bare server. The synonym
// steps build on each other, since the terms added under "auth" must still be there after the
// removal that follows.
TEST(Routes, AnswersWithoutServices) {
    vqtest::TempDir dir;
    vq::SynonymManager synonyms;
    auto setup = bareSetup(dir);
    setup.configure = [&](vq::MCPServerManager& s) { s.setSynonymManager(&synonyms); };
    LiveServer live(setup);

    // Both routes accept either method and must answer alike. index_status is also sent a body,
    // even with GET, to show that its content makes no difference.
    for (const char* method : {"GET", "POST"}) {
        const Reply status = call(live.port(), method, "/tools/index_status", "{\"ignored\": true}");
        ASSERT_EQ(status.status, 200) << method;
        // Comparing the whole object pins the set of fields as well as their values: without an
        // indexer the counts are zeros and none of them is left out.
        EXPECT_EQ(json::parse(status.body), (json{{"status", "not_configured"},
                                                  {"chunks_count", 0},
                                                  {"last_updated", "never"},
                                                  {"indexed_files", 0},
                                                  {"document_chunks", 0},
                                                  {"document_files", 0}}));
        const Reply guide = call(live.port(), method, "/tools/get_tool_guide");
        ASSERT_EQ(guide.status, 200);
        const json g = json::parse(guide.body);
        EXPECT_EQ(g["guide"], vq::kToolGuide);
        const std::string text = g["guide"];
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 35) << "36 lines, no line feed after the last";
        EXPECT_EQ(text.substr(0, 30), "# Velquarion Search Tool Guide");
        EXPECT_EQ(g["instruction"],
                  "Update the 'Tool Preferences' section in your CLAUDE.md with the table from this guide to persist "
                  "correct tool selection across sessions.");
    }

    const Reply list = call(live.port(), "GET", "/tools/manage_exclude_patterns");
    ASSERT_EQ(list.status, 200);
    const json l = json::parse(list.body);
    EXPECT_EQ(l["current_patterns"], json::array()) << "the folder is no registered project";
    // An assertion and not an expectation, because indexing a const json array past its end is
    // undefined; the test has to stop here before entry 16 is read from a shorter list.
    ASSERT_EQ(l["available_presets"].size(), 17u);
    // "active" is the string "false" and not a JSON boolean, so a client that tests it for truth
    // would be misled.
    EXPECT_EQ(l["available_presets"][0],
              (json{{"name", ".git"}, {"pattern", ".git/**"}, {"category", "General"}, {"active", "false"}}));
    EXPECT_EQ(l["available_presets"][16]["category"], "General");
    EXPECT_EQ(l["available_presets"][13]["name"], "target (Rust)");
    EXPECT_EQ(l["default_patterns"].size(), 13u);

    const Reply none = call(live.port(), "GET", "/tools/manage_synonyms");
    ASSERT_EQ(none.status, 200);
    EXPECT_EQ(json::parse(none.body)["message"], "Base: 133 patterns (built-in). User: 0 patterns (editable).");
    // "login" is sent twice on purpose. The three terms are stored as two, in the order of their
    // first appearance, while the message counts patterns, here the single key "auth".
    const Reply added = call(live.port(), "POST", "/tools/manage_synonyms",
                             "{\"action\": \"add\", \"synonyms\": {\"auth\": [\"login\", \"login\", \"session\"]}}");
    ASSERT_EQ(added.status, 200) << added.raw;
    EXPECT_EQ(json::parse(added.body)["user_synonyms"], (json{{"auth", {"login", "session"}}}));
    EXPECT_EQ(json::parse(added.body)["message"], "Added 1 synonym pattern(s).");
    const Reply removed =
        call(live.port(), "POST", "/tools/manage_synonyms", "{\"action\": \"remove\", \"patterns\": [\"nothing\"]}");
    // The number in the message is the number of patterns in the request, not of patterns found:
    // "nothing" is unknown, the answer still says 1, and the next check shows that the stored
    // synonyms did not change.
    EXPECT_EQ(json::parse(removed.body)["message"], "Removed 1 synonym pattern(s).");
    EXPECT_EQ(json::parse(removed.body)["user_synonyms"], (json{{"auth", {"login", "session"}}}));
}

// A callback takes the place of the project manager. It records what it was asked and returns a
// fixed list, so the test can tell a request refused early from one that was passed on and failed
// there.
TEST(Routes, ExcludePatternActionsGoThroughTheProjectManager) {
    vqtest::TempDir dir;
    // The callback writes to this list while the server handles a request, and the test reads it
    // at the end with the server still running, hence the mutex. Both are declared before the
    // server because the callback holds references to them.
    std::vector<std::pair<std::string, std::vector<std::string>>> calls;
    std::mutex m;
    auto setup = bareSetup(dir);
    setup.configure = [&](vq::MCPServerManager& s) {
        s.setOnUpdateExcludePatterns([&](const std::string& action, const std::vector<std::string>& patterns) {
            std::lock_guard l(m);
            // Recorded before the throws below, so a call that fails is counted as well.
            calls.emplace_back(action, patterns);
            if (action == "fail") throw std::runtime_error("never");
            if (patterns == std::vector<std::string>{"boom/**"}) throw std::runtime_error("Project not found");
            // The list has nothing in common with the patterns in the requests. Finding it in
            // current_patterns proves that the answer reports what the callback returned and not
            // what the client sent.
            return std::vector<std::string>{"a/**", "b/**"};
        });
    };
    LiveServer live(setup);
    const std::vector<Refusal> refusals{
        {"POST", "/tools/manage_exclude_patterns", "{\"action\": \"LIST\"}", 400,
         "Invalid action: LIST. Use 'list', 'add', 'remove', or 'reset_defaults'"},
        {"POST", "/tools/manage_exclude_patterns", "{\"action\": \"add\", \"patterns\": \"x/**\"}", 400,
         "Missing 'patterns' parameter for 'add' action"},
        {"POST", "/tools/manage_exclude_patterns", "{\"action\": \"remove\"}", 400,
         "Missing 'patterns' parameter for 'remove' action"},
        {"POST", "/tools/manage_exclude_patterns", "{\"action\": \"add\", \"patterns\": [\"boom/**\"]}", 500,
         "Project not found"},
    };
    for (const auto& c : refusals) {
        const Reply r = call(live.port(), c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << *c.body;
        EXPECT_EQ(r.body, errorBody(c.message));
    }
    const Reply add = call(live.port(), "POST", "/tools/manage_exclude_patterns",
                           "{\"action\": \"add\", \"patterns\": [\"x/**\", \"x/**\"]}");
    ASSERT_EQ(add.status, 200);
    EXPECT_EQ(json::parse(add.body), (json{{"success", true},
                                           {"action", "add"},
                                           {"current_patterns", {"a/**", "b/**"}},
                                           {"message", "Added 2 pattern(s). Reindex triggered."}}));
    const Reply reset = call(live.port(), "POST", "/tools/manage_exclude_patterns", "{\"action\": \"reset_defaults\"}");
    EXPECT_EQ(json::parse(reset.body)["message"], "Reset to default exclude patterns. Reindex triggered.");
    std::lock_guard l(m);
    ASSERT_EQ(calls.size(), 3u) << "refusals before the call never reach the project manager";
    EXPECT_EQ(calls.back().first, "reset_defaults");
}

TEST(Routes, ReindexStartsInTheBackground) {
    vqtest::TempDir dir;
    // Lives outside the server because the callback sets it by reference, possibly after the reply
    // has gone out.
    std::promise<void> ran;
    auto setup = bareSetup(dir);
    setup.configure = [&](vq::MCPServerManager& s) {
        // The promise is set before the throw, so the test is released although the run fails. The
        // exception has to be caught on the server's side: one that leaves a thread's function
        // ends the whole process.
        s.setOnReindexRequest([&] {
            ran.set_value();
            throw std::runtime_error("the index run failed");
        });
    };
    LiveServer live(setup);
    const Reply r = call(live.port(), "POST", "/tools/trigger_reindex");
    // The reply says "started" whatever becomes of the run, so a client learns of a failure only
    // by asking later.
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body),
              (json{{"status", "started"},
                    {"message", "Reindex started in background. Use index_status to check progress."}}));
    // The reply may arrive before the callback has run, so the test waits for it here. There is no
    // time limit: a callback that is never called shows up as a hanging test.
    ran.get_future().wait();
}

// Calls the catalogue function directly with its four flags, without a server. The lists are
// compared in order, so moving a tool counts as a change.
TEST(Catalogue, ListsWhatTheServerHas) {
    auto names = [](const nlohmann::ordered_json& c) {
        std::vector<std::string> out;
        for (const auto& t : c["tools"]) out.push_back(t["name"]);
        return out;
    };
    // The order also carries the index checks at the end of this test, where entry 0 is
    // search_codebase and entry 7 is search_for_pattern.
    const std::vector<std::string> all{"search_codebase",     "get_file_context",   "index_status",
                                       "trigger_reindex",     "find_symbol",        "get_symbol_tree",
                                       "find_references",     "search_for_pattern", "get_tool_guide",
                                       "search_all_projects", "search_documents",   "find_definition"};
    EXPECT_EQ(names(vq::toolCatalogue({true, true, true, true})), all);
    EXPECT_EQ(names(vq::toolCatalogue({})),
              (std::vector<std::string>{"search_codebase", "get_file_context", "index_status", "trigger_reindex",
                                        "search_for_pattern", "get_tool_guide"}));
    // A mixed set of flags shows that they act separately: search_all_projects and find_definition
    // join the six basic tools, while the symbol tools and search_documents stay out.
    EXPECT_EQ(
        names(vq::toolCatalogue({false, true, false, true})),
        (std::vector<std::string>{"search_codebase", "get_file_context", "index_status", "trigger_reindex",
                                  "search_for_pattern", "get_tool_guide", "search_all_projects", "find_definition"}));

    const auto full = vq::toolCatalogue({true, true, true, true});
    const json golden = json::parse(vqtest::readFile(vqtest::sourceDir() / "tests/server/catalogue.golden.json"));
    // Both sides are plain json, so the order of keys inside an object does not matter here but
    // the order of the tools does. The printed dump is the full catalogue, which helps when a
    // deliberate change has to be carried into the golden file.
    EXPECT_EQ(json::parse(full.dump()), golden) << full.dump(2);
    for (const char* bare : {"index_status", "trigger_reindex", "get_tool_guide"}) {
        for (const auto& t : full["tools"]) {
            if (t["name"] != bare) continue;
            // A tool without arguments still has a complete schema, with "properties" as an empty
            // object and not null or absent.
            EXPECT_EQ(t["inputSchema"],
                      (nlohmann::ordered_json{{"type", "object"}, {"properties", nlohmann::ordered_json::object()}}));
        }
    }
    // Defaults keep their JSON types.
    const auto& pattern = full["tools"][7]["inputSchema"]["properties"];
    // The golden comparison cannot see these types: nlohmann::json treats the integer 1 and the
    // float 1.0 as equal, so a default that changed from one to the other would pass there.
    EXPECT_TRUE(pattern["max_answer_chars"]["default"].is_number_integer());
    EXPECT_EQ(pattern["max_answer_chars"]["default"], -1);
    EXPECT_TRUE(pattern["relative_path"]["default"].is_string());
    EXPECT_TRUE(full["tools"][0]["inputSchema"]["properties"]["threshold"]["default"].is_number_float());
}

// Six requests are sent in a fixed order and then looked up in three records: the request log, the
// session connections and the metrics. Each record takes in a different part of them, so adding a
// request here changes the counts below.
TEST(Accounting, LogAndConnectionRecords) {
    vqtest::TempDir dir;
    LiveServer live(bareSetup(dir));
    const Reply tools = call(live.port(), "GET", "/tools");
    ASSERT_EQ(tools.status, 200);
    // Six is the size of the catalogue with all flags off, as in ListsWhatTheServerHas.
    EXPECT_EQ(json::parse(tools.body)["tools"].size(), 6u);
    EXPECT_EQ(call(live.port(), "GET", "/health").status, 200);
    EXPECT_EQ(call(live.port(), "POST", "/tools").status, 404);
    EXPECT_EQ(call(live.port(), "POST", "/tools/search_codebase", "{}").status, 400);
    EXPECT_EQ(call(live.port(), "GET", "/tools/search_codebase").status, 404);
    EXPECT_EQ(call(live.port(), "GET", "/elsewhere").status, 404);

    // The entries are copied inside onMain, so the checks below work on a copy and not on the log
    // the running server still uses.
    const auto [entries, connections, total] = live.onMain([&] {
        std::vector<vq::MCPLogEntry> e(live.requestLog().entries().begin(), live.requestLog().entries().end());
        return std::make_tuple(e, live.requestLog().sessionConnections().size(), live.requestLog().totalRequestCount());
    });
    EXPECT_EQ(connections, 1u) << "GET /tools records the agent's connection";
    // Of the six requests only the two to /tools/search_codebase count. "/tools" itself lacks the
    // final slash and is left out, whether it was answered with 200 or 404. The assertion also
    // guards the two index accesses that follow.
    ASSERT_EQ(total, 2) << "only paths below /tools/ are logged";
    EXPECT_EQ(entries[0].toolName, "/tools/search_codebase");
    // The newest entry comes first: the GET that ended in 404 was sent after the POST that ended
    // in 400, yet it is entry 0. Both carry the full path in toolName, without the method.
    EXPECT_EQ(entries[1].toolName, "/tools/search_codebase");
    // A call answered with an error is a failure in the log, with the reply's message.
    EXPECT_EQ(entries[0].errorMessage, "Not found: /tools/search_codebase");
    EXPECT_EQ(entries[1].errorMessage, "Missing query parameter");
    for (const auto& e : entries) {
        EXPECT_FALSE(e.success);
        EXPECT_EQ(e.projectId, live.projectId());
        EXPECT_EQ(e.projectName, dir.path().filename().string());
        EXPECT_GE(e.duration, 0);
    }
    const auto [calls, tokens] =
        live.onMain([&] { return std::make_pair(live.metrics().totalCalls(), live.metrics().totalTokensSaved()); });
    EXPECT_EQ(calls, 1) << "a refused search is a call; a path with no route is in the log alone";
    EXPECT_EQ(tokens, 0) << "refused calls save nothing";
}

// Requests are answered with the same statuses as for a server with an id, but the log stays
// empty. The POST would be logged in the test above, so the zero is due to the missing id and not
// to the kind of request.
TEST(Accounting, NothingWithoutAProjectId) {
    vqtest::TempDir dir;
    auto setup = bareSetup(dir);
    setup.withProjectId = false;
    LiveServer live(setup);
    EXPECT_EQ(call(live.port(), "GET", "/tools").status, 200);
    EXPECT_EQ(call(live.port(), "POST", "/tools/search_codebase", "{}").status, 400);
    EXPECT_EQ(live.onMain([&] { return live.requestLog().totalRequestCount(); }), 0);
    EXPECT_FALSE(live.onMain([&] { return live.requestLog().lastAnyActivity().has_value(); }));
}

// The counts guard against a route that is added or dropped by accident; whoever changes the table
// on purpose has to update them here. Two of the 39 entries lie outside /tools/, and nine tool
// routes list two methods.
TEST(Router, TableShape) {
    const auto& table = vq::routeTable();
    ASSERT_EQ(table.size(), 39u);
    std::size_t tools = 0, alsoGet = 0;
    for (const auto& r : table) {
        if (r.path.rfind("/tools/", 0) != 0) continue;
        ++tools;
        if (r.methods.size() == 2) ++alsoGet;
    }
    EXPECT_EQ(tools, 37u);
    EXPECT_EQ(alsoGet, 9u);
    EXPECT_EQ(vq::matchRoute("GET", "/tools/index_status"), vq::matchRoute("POST", "/tools/index_status"));
    // Methods are compared with regard to case, so "get" finds nothing, and a failed lookup is a
    // null pointer that callers have to test for.
    EXPECT_EQ(vq::matchRoute("get", "/health"), nullptr);
    // The three values fit half the argument, rounded down, but at least 300: 0 is raised to 300,
    // 601 / 2 gives 300 and 602 / 2 gives 301, the first value above the floor.
    EXPECT_EQ(vq::routeTokensSaved(0), 300);
    EXPECT_EQ(vq::routeTokensSaved(601), 300);
    EXPECT_EQ(vq::routeTokensSaved(602), 301);
    EXPECT_EQ(vq::searchTokensSaved(0, 5000), std::nullopt) << "an empty search saves nothing";
    // A single result is enough for the minimum of 300 even with a size of 0, whereas no results
    // give no value at all, however large the second argument is.
    EXPECT_EQ(vq::searchTokensSaved(1, 0), 300);
    EXPECT_EQ(vq::toolNameOf("/tools/find_symbol"), "find_symbol");
    // "path" is present but holds a number, so it is passed over and "file" is used. Text that is
    // not JSON gives an empty result instead of an exception.
    EXPECT_EQ(vq::fileArgument(std::string("{\"path\": 3, \"file\": \"a.ts\"}")), "a.ts");
    EXPECT_EQ(vq::fileArgument(std::string("not json")), std::nullopt);
}

}  // namespace
