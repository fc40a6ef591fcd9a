#pragma once
// The tool catalogue that GET /tools answers: the tools a client offers an agent, each with its
// exact description and argument schema, taken from the registration table (ToolRegistry.h) with
// the order and conditions written there. Advertises at most twelve tools; the server serves all
// of its routes whether listed or not. Pure data; any thread.

#include <string_view>

#include <nlohmann/json.hpp>

namespace vq {

// Which optional parts a project server has; each lengthens the list.
struct CatalogueConditions {
    bool searchService = false;    // find_symbol, get_symbol_tree, find_references
    bool projectManager = false;   // search_all_projects
    bool documentIndexer = false;  // search_documents
    bool lspTools = false;         // find_definition
};

// {"tools": [...]} in the advertised order.
nlohmann::ordered_json toolCatalogue(const CatalogueConditions& conditions);

// {"name", "description", "inputSchema"} of a registered tool that has a schema, whether the
// catalogue shows it or not; null for any other name. Built once: the same object every time.
const nlohmann::ordered_json* toolDefinition(std::string_view name);

// The tool guide of get_tool_guide.
extern const char* const kToolGuide;
extern const char* const kToolGuideInstruction;

}  // namespace vq
