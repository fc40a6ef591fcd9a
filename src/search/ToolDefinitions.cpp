/*
 * Builds three tool descriptions as ordered JSON, so keys are written out in the order they are
 * inserted here. Each public function collects its arguments through the small helpers, wraps them
 * with a name, a description and one required argument, and keeps the result in a local static.
 * That static is initialised once even if several threads arrive together, and the returned
 * reference stays valid until the program exits. The defaults are only advertised: nothing here
 * applies them to a call.
 */
#include "search/ToolDefinitions.h"

namespace vq {

namespace {

using ordered_json = nlohmann::ordered_json;

// Each inner brace pair starts with a string and has two items, so the library reads the whole as
// an object, not as an array of arrays.
ordered_json property(const char* type, const char* description) {
    return ordered_json{{"type", type}, {"description", description}};
}

ordered_json withDefault(ordered_json p, ordered_json value) {
    p["default"] = std::move(value);
    return p;
}

// The inner braces around required make a one-element array, such as ["file_path"], because JSON
// Schema wants a list there even for a single name.
ordered_json tool(const char* name, const char* description, ordered_json properties, const char* required) {
    return ordered_json{{"name", name},
                        {"description", description},
                        {"inputSchema",
                         {{"type", "object"}, {"properties", std::move(properties)}, {"required", {required}}}}};
}

}  // namespace

const ordered_json& findSymbolToolDefinition() {
    static const ordered_json definition = [] {
        ordered_json kind = property("string", "Optional symbol kind filter (function, class, method, etc.)");
        // A list of plain strings rather than pairs, so it becomes a JSON array; a schema-checking
        // client accepts only these exact spellings.
        kind["enum"] = {"function",        "method",    "classDeclaration", "interface", "structDeclaration",
                        "enumDeclaration", "typeAlias", "variable",         "constant",  "property"};
        ordered_json props = ordered_json::object();
        props["name_pattern"] = property("string", "Name or partial name to search for");
        props["kind"] = std::move(kind);
        props["include_body"] = withDefault(
            property("boolean", "Include full code body in results. Default true \u2014 set false for overview-only searches"),
            true);
        props["substring_match"] = withDefault(property("boolean", "If true, matches partial names"), false);
        props["limit"] = withDefault(property("integer", "Maximum results to return"), 20);
        return tool("find_symbol",
                    "Find and read code in one call. Returns symbol location, signature, and full code body by default "
                    "\u2014 no need to call read_file after. This is your grep + read combined.",
                    std::move(props), "name_pattern");
    }();
    return definition;
}

const ordered_json& symbolTreeToolDefinition() {
    static const ordered_json definition = [] {
        ordered_json props = ordered_json::object();
        props["file_path"] = property("string", "Relative path to the file");
        // -1 is the value that SemanticMCPServer::getSymbolTree reads as the whole tree.
        props["depth"] = withDefault(property("integer", "Maximum depth to return (-1 for unlimited)"), -1);
        return tool("get_symbol_tree",
                    "Understand any file before reading it. Returns hierarchical symbol tree with line numbers \u2014 use "
                    "these to read_file with start_line/limit instead of reading the whole file. Always call this first.",
                    std::move(props), "file_path");
    }();
    return definition;
}

const ordered_json& findReferencesToolDefinition() {
    static const ordered_json definition = [] {
        ordered_json props = ordered_json::object();
        props["symbol_name"] = property("string", "Name of the symbol to find references for");
        // Neither required nor given a default, which matches the optional file parameter of
        // SemanticMCPServer::findReferences: absent means no restriction to one file.
        props["file"] = property("string", "Optional file to limit search to");
        return tool("find_references", "Find all references to a symbol in the codebase. Returns location and context.",
                    std::move(props), "symbol_name");
    }();
    return definition;
}

}  // namespace vq
