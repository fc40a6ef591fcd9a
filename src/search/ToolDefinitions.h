#pragma once
// The advertised definitions of the code-context tools find_symbol, get_symbol_tree and
// find_references, as agents read them when choosing a tool. Built once, shared, read-only.

#include <nlohmann/json.hpp>

namespace vq {

const nlohmann::ordered_json& findSymbolToolDefinition();
const nlohmann::ordered_json& symbolTreeToolDefinition();
const nlohmann::ordered_json& findReferencesToolDefinition();

}  // namespace vq
