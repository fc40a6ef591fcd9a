#pragma once
// The tool catalogue that GET /tools answers: the tools a client offers an agent, each with its
// exact description and argument schema. Advertises at most twelve tools; the server serves all
// of its routes whether listed or not. Pure data; any thread.

#include <nlohmann/json.hpp>

namespace vq {

// Which optional parts a project server has; each lengthens the list.
struct CatalogueConditions {
    bool searchService = false;     // find_symbol, get_symbol_tree, find_references
    bool projectManager = false;    // search_all_projects
    bool documentIndexer = false;   // search_documents
    bool lspTools = false;          // find_definition
};

// {"tools": [...]} in the advertised order.
nlohmann::ordered_json toolCatalogue(const CatalogueConditions& conditions);

// The single definitions that come from their own tools.
const nlohmann::ordered_json& patternSearchToolDefinition();
const nlohmann::ordered_json& documentSearchToolDefinition();
// The language-server tools' definitions, find_definition first.
nlohmann::ordered_json lspToolDefinitions();

// The tool guide of get_tool_guide.
extern const char* const kToolGuide;
extern const char* const kToolGuideInstruction;

}  // namespace vq
