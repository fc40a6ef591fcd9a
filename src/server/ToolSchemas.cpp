/*
 * Builds the description and argument schema of the tools that agents can be told about. Small
 * helpers make one property each, and every public function collects its properties in an ordered
 * object and closes with a helper that adds the object wrapper and the list of required arguments.
 * Insertion order is the output order throughout, so the order of statements is part of the
 * result. Defaults and limits are only published here; nothing in these functions checks or
 * applies them.
 */
#include "server/ToolSchemas.h"

#include <initializer_list>

namespace vq::schemas {
namespace {

using ordered_json = nlohmann::ordered_json;

// The JSON library reads a braced list of string-and-value pairs as an object, so this gives
// {"type": "integer"} and not an array.
ordered_json prop(const char* type) { return ordered_json{{"type", type}}; }

ordered_json prop(const char* type, const char* description) {
    return ordered_json{{"type", type}, {"description", description}};
}

// A default written after the description.
ordered_json withDefault(ordered_json p, ordered_json value) {
    // A new key goes to the end of an ordered object, so prop("integer") with 5 becomes {"type":
    // "integer", "default": 5}. Taking p by value lets callers pass a temporary and leaves any
    // original alone.
    p["default"] = std::move(value);
    return p;
}

// A default written before the description, as the pattern-search and language-server schemas are.
ordered_json defaultFirst(const char* type, ordered_json value, const char* description) {
    // Has the same three keys as withDefault over a described prop, but in the order type,
    // default, description. Swapping the helpers would change the text of the schema, though not
    // its meaning.
    return ordered_json{{"type", type}, {"default", std::move(value)}, {"description", description}};
}

// Meant for a property of type array: it states that the elements are strings. The helper does not
// check the type it is given.
ordered_json stringItems(ordered_json p) {
    p["items"] = ordered_json{{"type", "string"}};
    return p;
}

// {"type": "object", "properties": …, "required": […]}; no "required" when none is.
ToolSchema schema(const char* description, ordered_json properties, std::initializer_list<const char*> required = {}) {
    // The properties are moved in as they are, so they must already be a JSON object; a null value
    // would be published as null.
    ordered_json s{{"type", "object"}, {"properties", std::move(properties)}};
    // The key is left out when nothing is required. index_status therefore publishes just type and
    // an empty properties object.
    if (required.size() > 0) {
        // The names are plain text and are not compared with the properties, so renaming an
        // argument means changing it in both places.
        ordered_json list = ordered_json::array();
        for (const char* r : required) list.push_back(r);
        s["required"] = std::move(list);
    }
    return ToolSchema{description, std::move(s)};
}

}  // namespace

ToolSchema searchCodebase() {
    ordered_json p = ordered_json::object();
    p["query"] = prop("string", "Natural language query");
    // The count and the threshold carry no description, so their type and default are all the
    // agent is told: 5 results and 0.5.
    p["top_k"] = withDefault(prop("integer"), 5);
    p["threshold"] = withDefault(prop("number"), 0.5);
    // The keys come out as type, description, items, because items is added to the finished
    // property.
    p["kinds"] = stringItems(prop("array", "Filter by symbol kinds"));
    p["language"] = prop("string", "Filter by programming language");
    // Only query is required; the other four arguments may be left out. The description also
    // steers exact lookups to search_for_pattern, so that name must follow a rename.
    return schema(
        "Searches the indexed codebase using hybrid semantic + keyword search. Best for conceptual queries "
        "('how does X work', 'where is Y implemented'). NOT suitable for finding exact values, constants, or "
        "specific identifiers \u2014 use search_for_pattern for those. IMPORTANT: queries must be in English.",
        std::move(p), {"query"});
}

ToolSchema getFileContext() {
    ordered_json p = ordered_json::object();
    p["file_path"] = prop("string", "Relative path to the file");
    return schema("Returns full content and metadata for a file.", std::move(p), {"file_path"});
}

// A tool without arguments passes an explicit empty object, since a default-made JSON value would
// be null and not {}.
ToolSchema indexStatus() { return schema("Returns the current indexing status.", ordered_json::object()); }

ToolSchema triggerReindex() {
    return schema("Triggers a full reindex. Use when search results are stale.", ordered_json::object());
}

ToolSchema findSymbol() {
    // Built apart from the other properties so that the list of values can be added after the
    // description.
    ordered_json kind = prop("string", "Optional symbol kind filter (function, class, method, etc.)");
    // A braced list of plain strings becomes a JSON array, as its elements are not pairs. These
    // ten spellings are the values a client is offered for the filter.
    kind["enum"] = {"function",        "method",    "classDeclaration", "interface", "structDeclaration",
                    "enumDeclaration", "typeAlias", "variable",         "constant",  "property"};
    ordered_json p = ordered_json::object();
    p["name_pattern"] = prop("string", "Name or partial name to search for");
    p["kind"] = std::move(kind);
    // The default of true means bodies come back unless the agent declines them, which matches the
    // promise in the description that no further read is needed.
    p["include_body"] = withDefault(
        prop("boolean", "Include full code body in results. Default true \u2014 set false for overview-only searches"),
        true);
    p["substring_match"] = withDefault(prop("boolean", "If true, matches partial names"), false);
    p["limit"] = withDefault(prop("integer", "Maximum results to return"), 20);
    return schema(
        "Find and read code in one call. Returns symbol location, signature, and full code body by default "
        "\u2014 no need to call read_file after. This is your grep + read combined.",
        std::move(p), {"name_pattern"});
}

ToolSchema getSymbolTree() {
    ordered_json p = ordered_json::object();
    p["file_path"] = prop("string", "Relative path to the file");
    // Here -1 is both the default and the documented way to ask for the whole tree.
    p["depth"] = withDefault(prop("integer", "Maximum depth to return (-1 for unlimited)"), -1);
    return schema(
        "Understand any file before reading it. Returns hierarchical symbol tree with line numbers \u2014 use "
        "these to read_file with start_line/limit instead of reading the whole file. Always call this first.",
        std::move(p), {"file_path"});
}

ToolSchema findReferences() {
    ordered_json p = ordered_json::object();
    p["symbol_name"] = prop("string", "Name of the symbol to find references for");
    p["file"] = prop("string", "Optional file to limit search to");
    return schema("Find all references to a symbol in the codebase. Returns location and context.", std::move(p),
                  {"symbol_name"});
}

// The defaults in this schema stand before the descriptions, which is why its optional arguments
// use defaultFirst and not withDefault.
ToolSchema searchForPattern() {
    ordered_json p = ordered_json::object();
    p["substring_pattern"] = prop("string", "Regex pattern to search for. Use .*? for non-greedy matching.");
    p["relative_path"] = defaultFirst("string", "", "Directory or file to search in (empty for whole project)");
    p["paths_include_glob"] = defaultFirst(
        "string", "",
        "Glob pattern for files to include (e.g., '*.py', 'src/**/*.ts'). Supports comma-separated patterns (e.g., "
        "'*.ts,*.tsx') and brace expansion (e.g., '*.{ts,tsx}')");
    p["paths_exclude_glob"] = defaultFirst(
        "string", "",
        "Glob pattern for files to exclude (e.g., '*test*', '**/*_generated.py'). Supports comma-separated patterns. "
        "Note: node_modules, dist, build, .next are always excluded");
    p["restrict_search_to_code_files"] = defaultFirst("boolean", false, "Only search in recognized code files");
    // With 2 lines before and 2 after, a match on a single line is shown with up to 5 lines in
    // all.
    p["context_lines_before"] = defaultFirst("integer", 2, "Lines of context before each match");
    p["context_lines_after"] = defaultFirst("integer", 2, "Lines of context after each match");
    // The -1 stands for the default size, not for no limit, unlike the depth of get_symbol_tree,
    // where it means unlimited.
    p["max_answer_chars"] = defaultFirst("integer", -1, "Maximum characters in response (-1 for default)");
    return schema(
        "Exact text, regex, and keyword search across the codebase. Use this \u2014 not search_codebase \u2014 "
        "when you know the exact string, constant, identifier, or value (e.g. a number like 768, an error "
        "code, a specific string literal, a known variable name). Returns matches with context lines. Common "
        "directories (node_modules, dist, .next, etc.) are automatically excluded.",
        std::move(p), {"substring_pattern"});
}

ToolSchema getToolGuide() {
    return schema(
        "Returns the authoritative guide for when to use each search tool. Call this when unsure which tool "
        "fits your query, then update your CLAUDE.md Tool Preferences section with the result.",
        ordered_json::object());
}

ToolSchema searchAllProjects() {
    ordered_json p = ordered_json::object();
    p["query"] = prop("string", "Natural language search query");
    // Twice the 5 that search_codebase publishes, while the threshold is the same 0.5.
    p["top_k"] = withDefault(prop("integer"), 10);
    p["threshold"] = withDefault(prop("number"), 0.5);
    // The filter is by project name and optional; it has no default entry in the schema.
    p["projects"] = stringItems(prop("array", "Filter to specific project names"));
    // This filter and the language one below are published by type alone, without the descriptions
    // they have in search_codebase.
    p["kinds"] = stringItems(prop("array"));
    p["language"] = prop("string");
    return schema(
        "Semantic search across all indexed projects simultaneously. Use when finding code across multiple "
        "repos. IMPORTANT: queries must be in English.",
        std::move(p), {"query"});
}

ToolSchema searchDocuments() {
    ordered_json p = ordered_json::object();
    p["query"] = prop("string", "Natural language query to search for");
    p["top_k"] = withDefault(prop("integer", "Maximum number of results"), 5);
    p["threshold"] = withDefault(prop("number", "Minimum similarity score"), 0.5);
    // Kept in a variable of its own for the same reason as the symbol kind: the allowed values are
    // appended last.
    ordered_json type = prop("string", "Optional filter by document type");
    type["enum"] = {"pdf", "markdown", "plainText", "docx"};
    p["document_type"] = std::move(type);
    return schema(
        "Searches indexed documents (PDF, Markdown, TXT, DOCX) using semantic search. Use this to find "
        "information in non-code files like documentation, reports, and knowledge base articles. "
        "IMPORTANT: queries must be in English \u2014 the embedding model does not support other languages.",
        std::move(p), {"query"});
}

// The position is required and the name is not: file, line and column locate the symbol, and
// symbol_name serves the fallback search when no language server can answer.
ToolSchema findDefinition() {
    ordered_json p = ordered_json::object();
    p["file"] = prop("string", "Relative path to the file containing the symbol reference");
    p["line"] = prop("integer", "1-based line number of the symbol");
    p["column"] = prop("integer", "1-based column number of the symbol");
    p["symbol_name"] = prop("string", "Optional: Name of the symbol (used for fallback search when LSP unavailable)");
    return schema(
        "Find the definition location of a symbol. Uses LSP for accurate results when available, falls back "
        "to indexed symbols otherwise.",
        std::move(p), {"file", "line", "column"});
}

// Takes the same three required position arguments as find_definition but offers no symbol name.
ToolSchema getTypeInfo() {
    ordered_json p = ordered_json::object();
    p["file"] = prop("string", "Relative path to the file");
    p["line"] = prop("integer", "1-based line number");
    p["column"] = prop("integer", "1-based column number");
    return schema(
        "Get type signature and documentation for a symbol at a position. Returns hover information from LSP "
        "or indexed symbol data.",
        std::move(p), {"file", "line", "column"});
}

// The reverse of find_definition: the name is required and the position optional. Giving file,
// line and column points at a known occurrence.
ToolSchema enhancedFindReferences() {
    ordered_json p = ordered_json::object();
    p["symbol_name"] = prop("string", "Name of the symbol to find references for");
    p["file"] = prop("string", "Optional: File containing a known occurrence (enables LSP search)");
    p["line"] = prop("integer", "Optional: Line number of known occurrence");
    p["column"] = prop("integer", "Optional: Column number of known occurrence");
    // The declaration counts among the results by default, so a caller who wants uses alone has to
    // pass false.
    p["include_declaration"] = defaultFirst("boolean", true, "Include the declaration in results");
    return schema(
        "Find all references to a symbol with LSP accuracy when available. More accurate than basic "
        "find_references, especially for distinguishing between symbols with the same name.",
        std::move(p), {"symbol_name"});
}

ToolSchema lspStatus() {
    return schema(
        "Get the status of LSP servers for all supported languages. Shows which language servers are "
        "available and connected.",
        ordered_json::object());
}

// Names the symbol by path and defining file and not by position; both are required, as the same
// name path may occur in more than one file.
ToolSchema findReferencingSymbols() {
    ordered_json p = ordered_json::object();
    p["name_path"] = prop(
        "string", "Name path of the symbol to find references for (e.g., 'MyClass/myMethod' or just 'myFunction')");
    p["relative_path"] = prop("string", "Relative path to the file containing the symbol definition");
    p["include_info"] = defaultFirst(
        "boolean", true, "Whether to include additional hover info (type signature, docs) for each reference");
    // Published as a ceiling of 50 referencing symbols, with the default before the description
    // like include_info above.
    p["max_results"] = defaultFirst("integer", 50, "Maximum number of referencing symbols to return");
    return schema(
        "Finds symbols that reference a given symbol, returning full symbolic context for each reference. "
        "Unlike basic find_references which only returns locations, this tool provides information about the "
        "containing symbol (class, function, method) for each reference, making it easier to understand how "
        "a symbol is used across the codebase.",
        std::move(p), {"name_path", "relative_path"});
}

}  // namespace vq::schemas
