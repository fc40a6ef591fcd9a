#include "server/ToolCatalogue.h"

#include "search/ToolDefinitions.h"
#include "tools/LspTools.h"
#include "tools/PatternSearch.h"

namespace vq {
namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json prop(const char* type) { return ordered_json{{"type", type}}; }

ordered_json prop(const char* type, const char* description) {
    return ordered_json{{"type", type}, {"description", description}};
}

template <class V>
ordered_json withDefault(ordered_json p, V value) {
    p["default"] = value;
    return p;
}

ordered_json stringItems(ordered_json p) {
    p["items"] = ordered_json{{"type", "string"}};
    return p;
}

ordered_json tool(const char* name, const char* description, ordered_json properties,
                  std::initializer_list<const char*> required) {
    ordered_json schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (required.size() > 0) {
        ordered_json list = ordered_json::array();
        for (const char* r : required) list.push_back(r);
        schema["required"] = std::move(list);
    }
    return ordered_json{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

ordered_json searchCodebaseDefinition() {
    ordered_json p = ordered_json::object();
    p["query"] = prop("string", "Natural language query");
    p["top_k"] = withDefault(prop("integer"), 5);
    p["threshold"] = withDefault(prop("number"), 0.5);
    p["kinds"] = stringItems(prop("array", "Filter by symbol kinds"));
    p["language"] = prop("string", "Filter by programming language");
    return tool("search_codebase",
                "Searches the indexed codebase using hybrid semantic + keyword search. Best for conceptual queries "
                "('how does X work', 'where is Y implemented'). NOT suitable for finding exact values, constants, or "
                "specific identifiers \u2014 use search_for_pattern for those. IMPORTANT: queries must be in English.",
                std::move(p), {"query"});
}

ordered_json fileContextDefinition() {
    ordered_json p = ordered_json::object();
    p["file_path"] = prop("string", "Relative path to the file");
    return tool("get_file_context", "Returns full content and metadata for a file.", std::move(p), {"file_path"});
}

ordered_json searchAllProjectsDefinition() {
    ordered_json p = ordered_json::object();
    p["query"] = prop("string", "Natural language search query");
    p["top_k"] = withDefault(prop("integer"), 10);
    p["threshold"] = withDefault(prop("number"), 0.5);
    p["projects"] = stringItems(prop("array", "Filter to specific project names"));
    p["kinds"] = stringItems(prop("array"));
    p["language"] = prop("string");
    return tool("search_all_projects",
                "Semantic search across all indexed projects simultaneously. Use when finding code across multiple "
                "repos. IMPORTANT: queries must be in English.",
                std::move(p), {"query"});
}

}  // namespace

const ordered_json& patternSearchToolDefinition() {
    // The component answers its definitions as a list; the catalogue takes its one entry.
    static const ordered_json definition = [] {
        const ordered_json d = MCPPatternSearch::toolDefinition();
        return d.is_array() ? d.at(0) : d;
    }();
    return definition;
}

const ordered_json& documentSearchToolDefinition() {
    static const ordered_json definition = [] {
        ordered_json p = ordered_json::object();
        p["query"] = prop("string", "Natural language query to search for");
        p["top_k"] = withDefault(prop("integer", "Maximum number of results"), 5);
        p["threshold"] = withDefault(prop("number", "Minimum similarity score"), 0.5);
        ordered_json type = prop("string", "Optional filter by document type");
        type["enum"] = {"pdf", "markdown", "plainText", "docx"};
        p["document_type"] = std::move(type);
        return tool("search_documents",
                    "Searches indexed documents (PDF, Markdown, TXT, DOCX) using semantic search. Use this to find "
                    "information in non-code files like documentation, reports, and knowledge base articles. "
                    "IMPORTANT: queries must be in English \u2014 the embedding model does not support other languages.",
                    std::move(p), {"query"});
    }();
    return definition;
}

ordered_json lspToolDefinitions() { return MCPLSPTools::toolDefinitions(); }

ordered_json toolCatalogue(const CatalogueConditions& c) {
    ordered_json tools = ordered_json::array();
    tools.push_back(searchCodebaseDefinition());
    tools.push_back(fileContextDefinition());
    tools.push_back(tool("index_status", "Returns the current indexing status.", ordered_json::object(), {}));
    tools.push_back(
        tool("trigger_reindex", "Triggers a full reindex. Use when search results are stale.", ordered_json::object(), {}));
    if (c.searchService) {
        tools.push_back(findSymbolToolDefinition());
        tools.push_back(symbolTreeToolDefinition());
        tools.push_back(findReferencesToolDefinition());
    }
    tools.push_back(patternSearchToolDefinition());
    tools.push_back(tool("get_tool_guide",
                         "Returns the authoritative guide for when to use each search tool. Call this when unsure which "
                         "tool fits your query, then update your CLAUDE.md Tool Preferences section with the result.",
                         ordered_json::object(), {}));
    if (c.projectManager) tools.push_back(searchAllProjectsDefinition());
    if (c.documentIndexer) tools.push_back(documentSearchToolDefinition());
    if (c.lspTools) {
        for (const auto& d : lspToolDefinitions()) {
            if (d.contains("name") && d["name"] == "find_definition") {
                tools.push_back(d);
                break;
            }
        }
    }
    return ordered_json{{"tools", std::move(tools)}};
}

const char* const kToolGuideInstruction =
    "Update the 'Tool Preferences' section in your CLAUDE.md with the table from this guide to persist correct tool "
    "selection across sessions.";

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
