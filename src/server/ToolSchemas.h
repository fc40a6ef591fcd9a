#pragma once
// What agents read when choosing a tool: each tool's description and the JSON schema of its
// arguments, exact to the character. The registration table (ToolRegistry.cpp) pairs each with
// its tool's name; the catalogue serves them. Pure data; any thread.

#include <nlohmann/json.hpp>

namespace vq {

struct ToolSchema {
    const char* description = "";
    nlohmann::ordered_json inputSchema;
};

namespace schemas {
ToolSchema searchCodebase();
ToolSchema getFileContext();
ToolSchema indexStatus();
ToolSchema triggerReindex();
ToolSchema findSymbol();
ToolSchema getSymbolTree();
ToolSchema findReferences();
ToolSchema searchForPattern();
ToolSchema getToolGuide();
ToolSchema searchAllProjects();
ToolSchema searchDocuments();
ToolSchema findDefinition();
ToolSchema getTypeInfo();
ToolSchema enhancedFindReferences();
ToolSchema lspStatus();
ToolSchema findReferencingSymbols();
}  // namespace schemas

}  // namespace vq
