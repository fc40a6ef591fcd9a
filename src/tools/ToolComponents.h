#pragma once
// The tool components of one project, and the tools they answer: each a ComponentTool written
// once below (its name, what it needs, and an entry that decodes the request record, calls the
// component and encodes the result record), which the server's registration table
// (server/ToolRegistry.h) refers to. call() runs one: a tool (or its name) and its JSON arguments
// in, the result record's JSON out, or a typed error whose what() is the reply's text
// (ToolRequestError carries its own status; every other error is answered with status 500).
//
// Created once per project when its server configures its tools. Symbol editing exists only with
// an indexer, the language-server tools only with an indexer and a language-server manager.
// Thread-safe: call() may run on any worker thread, concurrently; each component serialises
// itself where it must. It blocks (processes, language servers, the indexer): never call it on
// the main thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/FileOperations.h"
#include "tools/LspTools.h"
#include "tools/MemoryStore.h"
#include "tools/Onboarding.h"
#include "tools/PatternSearch.h"
#include "tools/ProjectManagement.h"
#include "tools/ShellCommand.h"
#include "tools/SymbolEditing.h"

namespace vq {

struct ToolContext {
    std::string projectPath;
    std::shared_ptr<SemanticProjectIndexer> indexer;  // may be null
    std::shared_ptr<LSPServerManager> lspManager;     // may be null
};

class ToolComponents;

// What a component tool needs beyond the components every project has.
enum class ComponentNeed { none, symbolEditing, lspTools };

// One tool the components answer: its name, what it needs, and its entry, which decodes the
// request record from the JSON arguments, calls the component and encodes the result record.
// The entry may assume the component it needs exists (call() checks it first).
struct ComponentTool {
    std::string_view name;
    ComponentNeed need = ComponentNeed::none;
    nlohmann::ordered_json (*run)(ToolComponents& tools, const nlohmann::json& args) = nullptr;
};

// The tools of the components, each written once here; the server's registration table refers
// to them, and componentTools() lists them in listing order.
namespace componenttool {
extern const ComponentTool searchForPattern;
extern const ComponentTool createTextFile;
extern const ComponentTool replaceContent;
extern const ComponentTool replaceSymbolBody;
extern const ComponentTool insertAfterSymbol;
extern const ComponentTool insertBeforeSymbol;
extern const ComponentTool renameSymbol;
extern const ComponentTool findDefinition;
extern const ComponentTool getTypeInfo;
extern const ComponentTool enhancedFindReferences;
extern const ComponentTool lspStatus;
extern const ComponentTool findReferencingSymbols;
extern const ComponentTool listMemories;
extern const ComponentTool readMemory;
extern const ComponentTool writeMemory;
extern const ComponentTool editMemory;
extern const ComponentTool deleteMemory;
extern const ComponentTool executeShellCommand;
extern const ComponentTool getCurrentConfig;
extern const ComponentTool switchModes;
extern const ComponentTool activateProject;
extern const ComponentTool checkOnboardingPerformed;
extern const ComponentTool onboarding;
}  // namespace componenttool

const std::vector<const ComponentTool*>& componentTools();

class ToolComponents {
public:
    explicit ToolComponents(ToolContext context);

    bool serves(const std::string& name) const;
    bool has(const ComponentTool& tool) const;

    // Throws ToolRequestError (missing arguments: 400; unknown tool: 404; a component this
    // project lacks: 500) or the component's own error.
    nlohmann::ordered_json call(const std::string& name, const nlohmann::json& args);
    nlohmann::ordered_json call(const ComponentTool& tool, const nlohmann::json& args);

    MCPFileOperations& fileOperations() { return files_; }
    MCPMemoryStore& memories() { return memories_; }
    MCPShellCommand& shell() { return shell_; }
    MCPProjectManagement& projectManagement() { return modes_; }
    const MCPOnboarding& onboarding() const { return onboarding_; }
    MCPSymbolEditing* symbolEditing() { return symbolEditing_.get(); }
    const MCPLSPTools* lspTools() const { return lspTools_.get(); }
    const std::string& projectPath() const { return context_.projectPath; }

private:
    ToolContext context_;
    MCPFileOperations files_;
    MCPMemoryStore memories_;
    MCPShellCommand shell_;
    MCPProjectManagement modes_;
    MCPOnboarding onboarding_;
    std::unique_ptr<MCPSymbolEditing> symbolEditing_;
    std::unique_ptr<MCPLSPTools> lspTools_;
};

}  // namespace vq
