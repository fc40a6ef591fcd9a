/*
 * Finds a tool's static entry by name and runs it against the components of one project. A call
 * checks that the component the entry needs was built, then goes through the entry's function
 * pointer, which turns the JSON arguments into a request record and the component's result record
 * back into ordered JSON. The constructor settles once which of the two optional components exist,
 * and has(), serves() and call() read that from whether their pointers are null. Lookup by name
 * and listing share one table, so the two cannot disagree.
 */
#include "tools/ToolComponents.h"

#include <algorithm>

#include "tools/ToolErrors.h"

namespace vq {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;
using Need = ComponentNeed;

// The unqualified to_json call selects the overload for R by argument-dependent lookup, so a new
// result record needs its own encoder in its namespace. Writing into an ordered_json keeps the
// keys in the order the encoder assigns them.
template <class R>
ordered_json encoded(const R& record) {
    ordered_json j;
    to_json(j, record);
    return j;
}

// Scans the table in listing order and compares names exactly, case included. Returns null for an
// unknown name, which serves() turns into false and call() into a 404 error.
const ComponentTool* findTool(std::string_view name) {
    for (const ComponentTool* t : componentTools())
        if (t->name == name) return t;
    return nullptr;
}

}  // namespace

// Each entry decodes its request record, calls one component and encodes the result record. The
// symbol-editing and language-server entries run only once call() has seen their component.
namespace componenttool {
// The lambda captures nothing, which is what lets it convert to the plain function pointer in run;
// state can reach an entry only through t. The searcher is built anew for each call, so it keeps
// nothing between searches.
const ComponentTool searchForPattern{
    "search_for_pattern", Need::none, [](ToolComponents& t, const json& a) {
        return encoded(MCPPatternSearch(t.projectPath()).search(PatternSearchRequest::fromJson(a)));
    }};
const ComponentTool createTextFile{
    "create_text_file", Need::none, [](ToolComponents& t, const json& a) {
        return encoded(t.fileOperations().createTextFile(CreateTextFileRequest::fromJson(a)));
    }};
const ComponentTool replaceContent{
    "replace_content", Need::none, [](ToolComponents& t, const json& a) {
        return encoded(t.fileOperations().replaceContent(ReplaceContentRequest::fromJson(a)));
    }};
// The entry dereferences symbolEditing() unchecked, and that pointer is null without an indexer.
// The need given here must therefore match the component used: with Need::none, call() would let
// it through to a null pointer.
const ComponentTool replaceSymbolBody{
    "replace_symbol_body", Need::symbolEditing, [](ToolComponents& t, const json& a) {
        return encoded(t.symbolEditing()->replaceSymbolBody(SymbolBodyRequest::fromJson(a)));
    }};
const ComponentTool insertAfterSymbol{
    "insert_after_symbol", Need::symbolEditing, [](ToolComponents& t, const json& a) {
        return encoded(t.symbolEditing()->insertAfterSymbol(SymbolBodyRequest::fromJson(a)));
    }};
const ComponentTool insertBeforeSymbol{
    "insert_before_symbol", Need::symbolEditing, [](ToolComponents& t, const json& a) {
        return encoded(t.symbolEditing()->insertBeforeSymbol(SymbolBodyRequest::fromJson(a)));
    }};
const ComponentTool renameSymbol{"rename_symbol", Need::symbolEditing, [](ToolComponents& t, const json& a) {
                                     return encoded(t.symbolEditing()->renameSymbol(RenameSymbolRequest::fromJson(a)));
                                 }};
// lspTools() returns a pointer to const, so the entries with this need can call only const methods
// of the component.
const ComponentTool findDefinition{"find_definition", Need::lspTools, [](ToolComponents& t, const json& a) {
                                       return encoded(t.lspTools()->findDefinition(FindDefinitionRequest::fromJson(a)));
                                   }};
const ComponentTool getTypeInfo{"get_type_info", Need::lspTools, [](ToolComponents& t, const json& a) {
                                    return encoded(t.lspTools()->getTypeInfo(TypeInfoRequest::fromJson(a)));
                                }};
const ComponentTool enhancedFindReferences{
    "enhanced_find_references", Need::lspTools, [](ToolComponents& t, const json& a) {
        return encoded(t.lspTools()->enhancedFindReferences(EnhancedReferencesRequest::fromJson(a)));
    }};
// The arguments are never decoded here, so superfluous or odd keys cannot make the call fail.
const ComponentTool lspStatus{"lsp_status", Need::lspTools,
                              [](ToolComponents& t, const json&) { return encoded(t.lspTools()->lspStatus()); }};
const ComponentTool findReferencingSymbols{
    "find_referencing_symbols", Need::lspTools, [](ToolComponents& t, const json& a) {
        return encoded(t.lspTools()->findReferencingSymbols(ReferencingSymbolsRequest::fromJson(a)));
    }};
const ComponentTool listMemories{"list_memories", Need::none,
                                 [](ToolComponents& t, const json&) { return encoded(t.memories().listMemories()); }};
// Shares MemoryNameRequest with delete_memory, so a change to that record's keys alters both
// tools.
const ComponentTool readMemory{"read_memory", Need::none, [](ToolComponents& t, const json& a) {
                                   return encoded(t.memories().readMemory(MemoryNameRequest::fromJson(a)));
                               }};
const ComponentTool writeMemory{"write_memory", Need::none, [](ToolComponents& t, const json& a) {
                                    return encoded(t.memories().writeMemory(WriteMemoryRequest::fromJson(a)));
                                }};
const ComponentTool editMemory{"edit_memory", Need::none, [](ToolComponents& t, const json& a) {
                                   return encoded(t.memories().editMemory(EditMemoryRequest::fromJson(a)));
                               }};
const ComponentTool deleteMemory{"delete_memory", Need::none, [](ToolComponents& t, const json& a) {
                                     return encoded(t.memories().deleteMemory(MemoryNameRequest::fromJson(a)));
                                 }};
const ComponentTool executeShellCommand{"execute_shell_command", Need::none, [](ToolComponents& t, const json& a) {
                                            return encoded(t.shell().execute(ShellCommandRequest::fromJson(a)));
                                        }};
const ComponentTool getCurrentConfig{"get_current_config", Need::none, [](ToolComponents& t, const json&) {
                                         return encoded(t.projectManagement().getCurrentConfig());
                                     }};
const ComponentTool switchModes{"switch_modes", Need::none, [](ToolComponents& t, const json& a) {
                                    return encoded(t.projectManagement().switchModes(SwitchModesRequest::fromJson(a)));
                                }};
const ComponentTool activateProject{
    "activate_project", Need::none, [](ToolComponents& t, const json& a) {
        return encoded(t.projectManagement().activateProject(ActivateProjectRequest::fromJson(a)));
    }};
const ComponentTool checkOnboardingPerformed{
    "check_onboarding_performed", Need::none,
    [](ToolComponents& t, const json&) { return encoded(t.onboarding().checkOnboardingPerformed()); }};
const ComponentTool onboarding{"onboarding", Need::none,
                               [](ToolComponents& t, const json&) { return encoded(t.onboarding().onboarding()); }};
}  // namespace componenttool

// A tool needs its definition above, its extern declaration in the header and its address here.
// Left out of this list, it would still run through call(tool, args), but call(name, args) would
// answer 404 and serves() false.
const std::vector<const ComponentTool*>& componentTools() {
    using namespace componenttool;
    // Built on the first call, which C++ makes thread-safe, and not changed afterwards. The
    // pointers refer to namespace-scope constants, so callers may keep them.
    static const std::vector<const ComponentTool*> list{&searchForPattern,  &createTextFile,
                                                        &replaceContent,    &replaceSymbolBody,
                                                        &insertAfterSymbol, &insertBeforeSymbol,
                                                        &renameSymbol,      &findDefinition,
                                                        &getTypeInfo,       &enhancedFindReferences,
                                                        &lspStatus,         &findReferencingSymbols,
                                                        &listMemories,      &readMemory,
                                                        &writeMemory,       &editMemory,
                                                        &deleteMemory,      &executeShellCommand,
                                                        &getCurrentConfig,  &switchModes,
                                                        &activateProject,   &checkOnboardingPerformed,
                                                        &onboarding};
    return list;
}

// Members are initialised in the order the class declares them, so context_ must stay declared
// first: the others read its projectPath. The parameter has been moved from by then, so the body
// reads context_ and not context.
ToolComponents::ToolComponents(ToolContext context)
    : context_(std::move(context)),
      files_(context_.projectPath),
      memories_(context_.projectPath),
      shell_(context_.projectPath),
      modes_(context_.projectPath),
      onboarding_(context_.projectPath) {
    if (context_.indexer) symbolEditing_ = std::make_unique<MCPSymbolEditing>(context_.projectPath, context_.indexer);
    // With an indexer but no manager, a project gets symbol editing alone; with a manager but no
    // indexer, it gets neither.
    if (context_.indexer && context_.lspManager)
        lspTools_ = std::make_unique<MCPLSPTools>(context_.projectPath, context_.lspManager, context_.indexer);
}

bool ToolComponents::has(const ComponentTool& tool) const {
    switch (tool.need) {
        case ComponentNeed::none:
            return true;
        case ComponentNeed::symbolEditing:
            return symbolEditing_ != nullptr;
        case ComponentNeed::lspTools:
            return lspTools_ != nullptr;
    }
    // Reached only for a value outside the enumerators. A new ComponentNeed needs a case above, or
    // its tools count as absent.
    return false;
}

// False both for an unknown name and for a known tool whose component is absent; call() tells the
// two apart by status, 404 against 500.
bool ToolComponents::serves(const std::string& name) const {
    const ComponentTool* t = findTool(name);
    return t && has(*t);
}

ordered_json ToolComponents::call(const std::string& name, const json& args) {
    const ComponentTool* t = findTool(name);
    if (!t) throw ToolRequestError("Unknown tool: " + name, 404);
    return call(*t, args);
}

// Availability is tested before the entry decodes anything, so a call with missing arguments to an
// absent component gets 500, not 400. Nothing is caught here: errors from decoding and from the
// component reach the caller unchanged. A new ComponentNeed needs its own test here as well as in
// has().
ordered_json ToolComponents::call(const ComponentTool& tool, const json& args) {
    if (tool.need == ComponentNeed::symbolEditing && !symbolEditing_)
        throw ToolRequestError("Symbol editing not available", 500);
    if (tool.need == ComponentNeed::lspTools && !lspTools_) throw ToolRequestError("LSP tools not available", 500);
    return tool.run(*this, args);
}

}  // namespace vq
