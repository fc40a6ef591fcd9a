// The registration table's own rules (each tool once, every component tool registered, every
// route derived from it), and the definitions of single tools as agents read them, pinned exactly:
// those of the code-context tools, of the pattern search and of the language-server tools (only
// find_definition of which the catalogue shows; the catalogue as a whole is pinned by
// CatalogueGoldenTest).

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/text/UnicodeText.h"
#include "server/Router.h"
#include "server/ToolCatalogue.h"
#include "server/ToolRegistry.h"
#include "tools/ToolComponents.h"

namespace vq {
namespace {

using oj = nlohmann::ordered_json;

TEST(ToolRegistry, EachToolOnceWithOneHandlerAndItsRoute) {
    std::set<std::string> names;
    for (const ToolRegistration& t : toolRegistrations()) {
        EXPECT_TRUE(names.insert(t.name).second) << t.name << " registered twice";
        EXPECT_NE(t.handler == nullptr, t.component == nullptr)
            << t.name << ": a handler or a component tool, not both";
        EXPECT_EQ(t.path, "/tools/" + t.name);
        const Route* route = matchRoute("POST", t.path);
        ASSERT_NE(route, nullptr) << t.name;
        EXPECT_EQ(route->tool, &t);
        EXPECT_EQ(matchRoute("GET", t.path) != nullptr, t.alsoGet) << t.name;
        EXPECT_EQ(isFileActivityTool(t.name), t.fileActivity) << t.name;
    }
    EXPECT_EQ(routeTable().size(), toolRegistrations().size() + 2) << "health and the catalogue, then the tools";
    for (const ComponentTool* c : componentTools()) {
        const ToolRegistration* r = findToolRegistration(c->name);
        ASSERT_NE(r, nullptr) << c->name << " is answered by the components but has no route";
        EXPECT_EQ(r->component, c);
    }
    std::vector<std::string> fileActivity;
    for (const ToolRegistration& t : toolRegistrations())
        if (t.fileActivity) fileActivity.push_back(t.name);
    EXPECT_EQ(fileActivity, (std::vector<std::string>{"search_codebase", "get_file_context", "get_symbol_tree",
                                                      "find_references", "replace_content", "replace_symbol_body"}));
}

TEST(ToolDefinitionsTest, ExactDefinitions) {
    const std::
        vector<std::pair<const char*, const char*>>
            cases =
                {
                    {"find_symbol",
                     R"J({"name":"find_symbol","description":"Find and read code in one call. Returns symbol location, signature, and full code body by default — no need to call read_file after. This is your grep + read combined.","inputSchema":{"type":"object","properties":{"name_pattern":{"type":"string","description":"Name or partial name to search for"},"kind":{"type":"string","description":"Optional symbol kind filter (function, class, method, etc.)","enum":["function","method","classDeclaration","interface","structDeclaration","enumDeclaration","typeAlias","variable","constant","property"]},"include_body":{"type":"boolean","description":"Include full code body in results. Default true — set false for overview-only searches","default":true},"substring_match":{"type":"boolean","description":"If true, matches partial names","default":false},"limit":{"type":"integer","description":"Maximum results to return","default":20}},"required":["name_pattern"]}})J"},
                    {"get_symbol_tree",
                     R"J({"name":"get_symbol_tree","description":"Understand any file before reading it. Returns hierarchical symbol tree with line numbers — use these to read_file with start_line/limit instead of reading the whole file. Always call this first.","inputSchema":{"type":"object","properties":{"file_path":{"type":"string","description":"Relative path to the file"},"depth":{"type":"integer","description":"Maximum depth to return (-1 for unlimited)","default":-1}},"required":["file_path"]}})J"},
                    {"find_references", R"J({"name":"find_references","description":"Find all references to a symbol in the codebase. Returns location and context.","inputSchema":{"type":"object","properties":{"symbol_name":{"type":"string","description":"Name of the symbol to find references for"},"file":{"type":"string","description":"Optional file to limit search to"}},"required":["symbol_name"]}})J"},
                };
    for (const auto& [name, expected] : cases) {
        ASSERT_NE(toolDefinition(name), nullptr) << name;
        EXPECT_EQ(toolDefinition(name)->dump(), expected);
    }
    // The same object every time.
    EXPECT_EQ(toolDefinition("find_symbol"), toolDefinition("find_symbol"));
    EXPECT_EQ(toolDefinition("no_such_tool"), nullptr);
}

TEST(ToolDefinitions, PatternSearchAndLanguageServerTools) {
    ASSERT_NE(toolDefinition("search_for_pattern"), nullptr);
    const oj& pattern = *toolDefinition("search_for_pattern");
    EXPECT_EQ(pattern["name"], "search_for_pattern");
    EXPECT_EQ(pattern["inputSchema"]["required"], oj::array({"substring_pattern"}));
    EXPECT_EQ(pattern["inputSchema"]["properties"]["max_answer_chars"]["default"], -1);
    EXPECT_EQ(characterCount(pattern["description"].get<std::string>()), 362u);

    // The language-server tools: the registered tools of that component that have a definition.
    auto lspDefinitions = [] {
        oj list = oj::array();
        for (const ToolRegistration& t : toolRegistrations())
            if (t.component && t.component->need == ComponentNeed::lspTools && t.schema)
                list.push_back(*toolDefinition(t.name));
        return list;
    };
    const oj defs = lspDefinitions();
    ASSERT_EQ(defs.size(), 5u);
    std::vector<std::string> names;
    for (const auto& d : defs) names.push_back(d["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"find_definition", "get_type_info", "enhanced_find_references",
                                               "lsp_status", "find_referencing_symbols"}));
    EXPECT_EQ(defs[3]["inputSchema"].dump(), R"({"type":"object","properties":{}})");
    EXPECT_EQ(defs[4]["inputSchema"]["properties"]["include_info"]["default"], true);
    EXPECT_EQ(defs[4]["inputSchema"]["properties"]["max_results"]["default"], 50);
    EXPECT_EQ(defs[2]["inputSchema"]["properties"]["include_declaration"]["default"], true);
    EXPECT_EQ(defs[2]["inputSchema"]["required"], oj::array({"symbol_name"}));
    EXPECT_EQ(defs[0]["inputSchema"]["required"], oj::array({"file", "line", "column"}));
    for (int i : {0, 1})
        for (const auto& [k, v] : defs[i]["inputSchema"]["properties"].items())
            EXPECT_FALSE(v.contains("default")) << k;
    EXPECT_EQ(lspDefinitions(), defs);
}

}  // namespace
}  // namespace vq
