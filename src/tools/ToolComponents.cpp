#include "tools/ToolComponents.h"

#include <algorithm>

#include "tools/ToolErrors.h"

namespace vq {

namespace {

// The listing order of every tool a project can serve.
const std::vector<std::string>& listingOrder() {
    static const std::vector<std::string> order{
        "search_codebase", "search_documents", "get_file_context", "index_status", "find_symbol",
        "get_symbol_tree", "find_references", "get_symbols_overview", "search_for_pattern", "create_text_file",
        "replace_content", "replace_symbol_body", "insert_after_symbol", "insert_before_symbol", "rename_symbol",
        "find_definition", "get_type_info", "enhanced_find_references", "lsp_status", "find_referencing_symbols",
        "list_memories", "read_memory", "write_memory", "edit_memory", "delete_memory", "execute_shell_command",
        "get_current_config", "switch_modes", "activate_project", "check_onboarding_performed", "onboarding",
        "manage_exclude_patterns"};
    return order;
}

const std::vector<std::string> kSymbolEditingTools{"replace_symbol_body", "insert_after_symbol", "insert_before_symbol",
                                                   "rename_symbol"};
const std::vector<std::string> kLspTools{"find_definition", "get_type_info", "enhanced_find_references", "lsp_status",
                                         "find_referencing_symbols"};

bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

template <class R>
nlohmann::ordered_json encoded(const R& record) {
    nlohmann::ordered_json j;
    to_json(j, record);
    return j;
}

}  // namespace

ToolComponents::ToolComponents(ToolContext context)
    : context_(std::move(context)),
      files_(context_.projectPath),
      memories_(context_.projectPath),
      shell_(context_.projectPath),
      modes_(context_.projectPath, {}),
      onboarding_(context_.projectPath) {
    if (context_.indexer) symbolEditing_ = std::make_unique<MCPSymbolEditing>(context_.projectPath, context_.indexer);
    if (context_.indexer && context_.lspManager)
        lspTools_ = std::make_unique<MCPLSPTools>(context_.projectPath, context_.lspManager, context_.indexer);
    modes_.setServedTools(servedTools());
}

std::vector<std::string> ToolComponents::toolNames() const {
    std::vector<std::string> out;
    for (const auto& name : listingOrder()) {
        static const std::vector<std::string> ours{
            "search_for_pattern", "create_text_file", "replace_content", "list_memories", "read_memory",
            "write_memory", "edit_memory", "delete_memory", "execute_shell_command", "get_current_config",
            "switch_modes", "activate_project", "check_onboarding_performed", "onboarding"};
        if (contains(ours, name) || (symbolEditing_ && contains(kSymbolEditingTools, name)) ||
            (lspTools_ && contains(kLspTools, name)))
            out.push_back(name);
    }
    return out;
}

bool ToolComponents::serves(const std::string& name) const { return contains(toolNames(), name); }

std::vector<std::string> ToolComponents::servedTools() const {
    const auto own = toolNames();
    std::vector<std::string> out;
    for (const auto& name : listingOrder())
        if (contains(own, name) || contains(context_.routeTools, name)) out.push_back(name);
    for (const auto& name : context_.routeTools)
        if (!contains(out, name)) out.push_back(name);
    return out;
}

nlohmann::ordered_json ToolComponents::call(const std::string& name, const nlohmann::json& args) {
    if (name == "create_text_file") return encoded(files_.createTextFile(CreateTextFileRequest::fromJson(args)));
    if (name == "replace_content") return encoded(files_.replaceContent(ReplaceContentRequest::fromJson(args)));
    if (name == "search_for_pattern")
        return encoded(MCPPatternSearch(context_.projectPath).search(PatternSearchRequest::fromJson(args)));
    if (name == "list_memories") return encoded(memories_.listMemories());
    if (name == "read_memory") return encoded(memories_.readMemory(MemoryNameRequest::fromJson(args)));
    if (name == "write_memory") return encoded(memories_.writeMemory(WriteMemoryRequest::fromJson(args)));
    if (name == "edit_memory") return encoded(memories_.editMemory(EditMemoryRequest::fromJson(args)));
    if (name == "delete_memory") return encoded(memories_.deleteMemory(MemoryNameRequest::fromJson(args)));
    if (name == "execute_shell_command") return encoded(shell_.execute(ShellCommandRequest::fromJson(args)));
    if (name == "get_current_config") return encoded(modes_.getCurrentConfig());
    if (name == "switch_modes") return encoded(modes_.switchModes(SwitchModesRequest::fromJson(args)));
    if (name == "activate_project") return encoded(modes_.activateProject(ActivateProjectRequest::fromJson(args)));
    if (name == "check_onboarding_performed") return encoded(onboarding_.checkOnboardingPerformed());
    if (name == "onboarding") return encoded(onboarding_.onboarding());

    if (contains(kSymbolEditingTools, name)) {
        if (!symbolEditing_) throw ToolRequestError("Symbol editing not available", 500);
        if (name == "rename_symbol") return encoded(symbolEditing_->renameSymbol(RenameSymbolRequest::fromJson(args)));
        const auto request = SymbolBodyRequest::fromJson(args);
        if (name == "replace_symbol_body") return encoded(symbolEditing_->replaceSymbolBody(request));
        if (name == "insert_after_symbol") return encoded(symbolEditing_->insertAfterSymbol(request));
        return encoded(symbolEditing_->insertBeforeSymbol(request));
    }
    if (contains(kLspTools, name)) {
        if (!lspTools_) throw ToolRequestError("LSP tools not available", 500);
        if (name == "find_definition") return encoded(lspTools_->findDefinition(FindDefinitionRequest::fromJson(args)));
        if (name == "get_type_info") return encoded(lspTools_->getTypeInfo(TypeInfoRequest::fromJson(args)));
        if (name == "enhanced_find_references")
            return encoded(lspTools_->enhancedFindReferences(EnhancedReferencesRequest::fromJson(args)));
        if (name == "lsp_status") return encoded(lspTools_->lspStatus());
        return encoded(lspTools_->findReferencingSymbols(ReferencingSymbolsRequest::fromJson(args)));
    }
    throw ToolRequestError("Unknown tool: " + name, 404);
}

}  // namespace vq
