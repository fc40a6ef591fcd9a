/*
 * Turns the registration table into the JSON that describes tools to a client. The catalogue goes
 * through the table on each call, keeps the rows that have a schema and whose condition holds,
 * sorts them by rank and encodes them. The lookup of a single definition ignores those conditions
 * and answers from a map built on first use. Both encode a row through the same helper, so a tool
 * reads the same in either answer. The guide texts at the end are fixed strings with no link to
 * the table.
 */
#include "server/ToolCatalogue.h"

#include <algorithm>
#include <map>
#include <string>

#include "server/ToolRegistry.h"

namespace vq {
namespace {

using ordered_json = nlohmann::ordered_json;

// The row must have a schema, because the function pointer is called without a test; both callers
// check t.schema first. The ordered JSON type keeps the keys as written: name, description,
// inputSchema.
ordered_json definitionOf(const ToolRegistration& tool) {
    ToolSchema schema = tool.schema();
    return ordered_json{
        {"name", tool.name}, {"description", schema.description}, {"inputSchema", std::move(schema.inputSchema)}};
}

// Maps a row's advertising condition to the matching flag of the server. A new Advertised value
// needs a case of its own here, or its tools fall through to false and stay hidden.
bool shown(Advertised when, const CatalogueConditions& c) {
    switch (when) {
        case Advertised::never:
            return false;
        case Advertised::always:
            return true;
        case Advertised::withSearchService:
            return c.searchService;
        case Advertised::withProjectManager:
            return c.projectManager;
        case Advertised::withDocumentIndexer:
            return c.documentIndexer;
        case Advertised::withLspTools:
            return c.lspTools;
    }
    // Reached just for a value outside the cases above; such a tool is left out of the list.
    return false;
}

}  // namespace

// The pointer returned stays valid for the life of the process, since the static map is not
// changed after it is filled. Its initialisation is thread-safe by the language rules, so
// concurrent first calls build it once.
const ordered_json* toolDefinition(std::string_view name) {
    // std::less<> lets find() compare a string_view with the keys directly, without making a
    // std::string for each lookup.
    static const std::map<std::string, ordered_json, std::less<>> definitions = [] {
        std::map<std::string, ordered_json, std::less<>> out;
        for (const ToolRegistration& t : toolRegistrations())
            if (t.schema) out.emplace(t.name, definitionOf(t));
        return out;
    }();
    const auto it = definitions.find(name);
    return it == definitions.end() ? nullptr : &it->second;
}

ordered_json toolCatalogue(const CatalogueConditions& c) {
    // Pointers suffice because the rows live in the static table, which outlasts this call;
    // sorting then moves pointers and not whole registrations.
    std::vector<const ToolRegistration*> listed;
    for (const ToolRegistration& t : toolRegistrations())
        if (t.schema && shown(t.advertised, c)) listed.push_back(&t);
    // Sorting by rank parts the catalogue from the registration order: search_documents is
    // registered second but has rank 10, so it follows search_all_projects with rank 9. The stable
    // sort keeps registration order for equal ranks.
    std::stable_sort(listed.begin(), listed.end(), [](const ToolRegistration* a, const ToolRegistration* b) {
        return a->catalogueRank < b->catalogueRank;
    });
    // Starting from an explicit array makes an empty list encode as [] and not as null.
    ordered_json tools = ordered_json::array();
    for (const ToolRegistration* t : listed) tools.push_back(definitionOf(*t));
    // With all conditions false the six always-advertised tools remain, at ranks 0, 1, 2, 3, 7 and
    // 8. A search service adds ranks 4 to 6, and the other three flags add one tool each, which
    // gives twelve.
    return ordered_json{{"tools", std::move(tools)}};
}

// A const pointer at namespace scope has internal linkage by default. The extern declaration in
// the included header is what makes this one and kToolGuide visible to other translation units.
const char* const kToolGuideInstruction =
    "Update the 'Tool Preferences' section in your CLAUDE.md with the table from this guide to persist correct tool "
    "selection across sessions.";

// The adjacent literals join into one Markdown string, so each row needs its own \n or it runs
// into the next. Tool names are typed by hand here, and a renamed tool must be changed in both
// tables of the guide and in its examples.
const char* const kToolGuide =
    "# Velquarion Search Tool Guide\n"
    "\n"
    "## Which tool to use\n"
    "\n"
    "| You want to... | Use | Notes |\n"
    "|---|---|---|\n"
    "| Find a symbol by name | `find_symbol` | Returns full body in one call \u2014 no read_file needed |\n"
    "| Understand a concept or flow | `search_codebase` | Semantic/hybrid search, queries in English |\n"
    "| Find exact text, constant, or value | `search_for_pattern` | Regex supported, e.g. `768|embeddingDimension` |\n"
    "| All usages of a symbol | `find_references` | All call sites across the project |\n"
    "| Navigate a file before reading | `get_symbol_tree` | Always call before read_file |\n"
    "| Search across multiple repos | `search_all_projects` | Cross-project semantic search |\n"
    "\n"
    "## Decision rule\n"
    "\n"
    "1. **Known exact name?** \u2192 `find_symbol`\n"
    "2. **Known exact text/value/number?** \u2192 `search_for_pattern`\n"
    "3. **Want to understand something?** \u2192 `search_codebase`\n"
    "4. **Want all call sites?** \u2192 `find_references`\n"
    "\n"
    "## Anti-patterns\n"
    "\n"
    "- \u274c `search_codebase(\"768\")` \u2192 use `search_for_pattern(\"768\")`\n"
    "- \u274c `search_codebase(\"VectorStore\")` \u2192 use `find_symbol(\"VectorStore\")`\n"
    "- \u274c Reading an entire file \u2192 use `get_symbol_tree` + `read_file(start_line:limit:)`\n"
    "\n"
    "## CLAUDE.md Tool Preferences \u2014 copy this table\n"
    "\n"
    "| Task | MCP Tool | Instead of |\n"
    "|---|---|---|\n"
    "| Find function/class by name | `mcp__velquarion-mcp__find_symbol` | grep + read |\n"
    "| Understand file structure | `mcp__velquarion-mcp__get_symbol_tree` | reading entire file |\n"
    "| Conceptual/flow queries (\"how does X work\") | `mcp__velquarion-mcp__search_codebase` | multiple grep calls |\n"
    "| Exact value/constant/identifier | `mcp__velquarion-mcp__search_for_pattern` | built-in Grep |\n"
    "| Cross-repo semantic search | `mcp__velquarion-mcp__search_all_projects` | switching MCP servers |\n"
    "| All usages of a symbol | `mcp__velquarion-mcp__find_references` | grep for symbol name |";

}  // namespace vq
