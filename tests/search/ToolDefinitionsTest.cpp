/*
 * Pins the serialized form of three tool definitions byte for byte, so that a changed name,
 * description, default or key order makes the test fail.
 */
#include <gtest/gtest.h>

#include "search/ToolDefinitions.h"

namespace vq {
namespace {

TEST(ToolDefinitionsTest, ExactDefinitions) {
    // Each pair holds a pointer, so the definition itself is compared and no copy is made. The raw
    // strings need the J delimiter because the descriptions contain a closing parenthesis followed
    // by a quote, as in "(-1 for unlimited)", which would end a plain R"( string early.
    const std::vector<std::pair<const nlohmann::ordered_json*, const char*>> cases = {
        {&findSymbolToolDefinition(),
         R"J({"name":"find_symbol","description":"Find and read code in one call. Returns symbol location, signature, and full code body by default — no need to call read_file after. This is your grep + read combined.","inputSchema":{"type":"object","properties":{"name_pattern":{"type":"string","description":"Name or partial name to search for"},"kind":{"type":"string","description":"Optional symbol kind filter (function, class, method, etc.)","enum":["function","method","classDeclaration","interface","structDeclaration","enumDeclaration","typeAlias","variable","constant","property"]},"include_body":{"type":"boolean","description":"Include full code body in results. Default true — set false for overview-only searches","default":true},"substring_match":{"type":"boolean","description":"If true, matches partial names","default":false},"limit":{"type":"integer","description":"Maximum results to return","default":20}},"required":["name_pattern"]}})J"},
        {&symbolTreeToolDefinition(),
         R"J({"name":"get_symbol_tree","description":"Understand any file before reading it. Returns hierarchical symbol tree with line numbers — use these to read_file with start_line/limit instead of reading the whole file. Always call this first.","inputSchema":{"type":"object","properties":{"file_path":{"type":"string","description":"Relative path to the file"},"depth":{"type":"integer","description":"Maximum depth to return (-1 for unlimited)","default":-1}},"required":["file_path"]}})J"},
        {&findReferencesToolDefinition(),
         R"J({"name":"find_references","description":"Find all references to a symbol in the codebase. Returns location and context.","inputSchema":{"type":"object","properties":{"symbol_name":{"type":"string","description":"Name of the symbol to find references for"},"file":{"type":"string","description":"Optional file to limit search to"}},"required":["symbol_name"]}})J"},
    };
    // ordered_json keeps keys in insertion order, and dump() without arguments writes no extra
    // whitespace, so moving a key is enough to fail.
    for (const auto& [definition, expected] : cases) EXPECT_EQ(definition->dump(), expected);
    // The same object every time.
    EXPECT_EQ(&findSymbolToolDefinition(), &findSymbolToolDefinition());
}

}  // namespace
}  // namespace vq
