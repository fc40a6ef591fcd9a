// The routes of the tool components: editing, files, memories, shell, project configuration,
// onboarding and the language-server lookups. Each checks its component first, then hands the
// body to the component's entry point, which decodes the request record (a missing argument is
// its 400 with the route's text) and answers the result record or its typed error.

#include "server/RouteArguments.h"
#include "server/RouteHandlers.h"
#include "tools/ToolComponents.h"
#include "tools/ToolErrors.h"

namespace vq::routes {
namespace {

// These refusal texts go to the client when the project lacks the component. Several routes share
// one text, so a change here shows in the whole group.
constexpr const char* kNoSymbolEditing = "Symbol editing not available";
constexpr const char* kNoFileOperations = "File operations not available";
constexpr const char* kNoMemory = "Memory system not available";
constexpr const char* kNoShell = "Shell command not available";
constexpr const char* kNoProjectManagement = "Project management not available";
constexpr const char* kNoOnboarding = "Onboarding not available";
constexpr const char* kNoLspTools = "LSP tools not available";

// What must exist before the call: components asks just for the ToolComponents object, while the
// other two also ask that its symbolEditing() or lspTools() yield something.
enum class Needs { components, symbolEditing, lspTools };

// The reference returned points into the object that call.components.tools shares ownership of, so
// it must not be kept beyond the call.
ToolComponents& componentOrRefuse(const RouteCall& call, Needs needs, const char* missing) {
    ToolComponents* tools = call.components.tools.get();
    // The null test comes first because the accessors on the right dereference tools. With
    // Needs::lspTools, a project that has components but no language-server tools ends up false
    // here and is refused like one with no components at all.
    const bool present = tools && (needs == Needs::components ||
                                   (needs == Needs::symbolEditing && tools->symbolEditing()) ||
                                   (needs == Needs::lspTools && tools->lspTools()));
    if (!present) throw RouteError::unavailable(missing);
    return *tools;
}

// Decodes the body, runs the named component tool and wraps its record as a JSON reply. The name
// must match the component's own spelling, since it is passed on as plain text.
RouteResult callTool(ToolComponents& tools, const char* name, const std::optional<std::string>& body) {
    // Decoding stands outside the try block, so an error thrown here leaves as it is and is not
    // rewritten by the catch below.
    const RouteArguments args(body);
    try {
        return {jsonReply(tools.call(name, args.object())), std::nullopt};
    } catch (const ToolRequestError& e) {
        // The component's typed error keeps its status and text and only changes type to the route
        // layer's. Other exceptions pass through untouched.
        throw RouteError(e.status(), e.what());
    }
}

// Decodes the body on its own, apart from callTool, and stops at the first key without a string
// value. For edit_memory with just memory_file_name and needle given, the third key, repl, fails
// and the answer is a 400 with the common text.
void requireStrings(const RouteCall& call, std::initializer_list<const char*> keys) {
    const RouteArguments args(call.body);
    for (const char* key : keys)
        if (!args.string(key)) throw RouteError::badRequest("Missing required parameters");
}

// The component check is an argument of callTool and so finishes before callTool starts decoding.
// A request with both a missing component and a bad body is therefore answered with the
// component's refusal.
RouteResult tool(const RouteCall& call, const char* name, Needs needs, const char* missing) {
    return callTool(componentOrRefuse(call, needs, missing), name, call.body);
}

}  // namespace

RouteResult createTextFile(const RouteCall& c) { return tool(c, "create_text_file", Needs::components, kNoFileOperations); }
RouteResult replaceContent(const RouteCall& c) { return tool(c, "replace_content", Needs::components, kNoFileOperations); }
// Symbol edits ask for more than the file edits above: a project can have tool components and
// still be refused here because symbolEditing() yields nothing.
RouteResult replaceSymbolBody(const RouteCall& c) {
    return tool(c, "replace_symbol_body", Needs::symbolEditing, kNoSymbolEditing);
}
RouteResult insertAfterSymbol(const RouteCall& c) {
    return tool(c, "insert_after_symbol", Needs::symbolEditing, kNoSymbolEditing);
}
RouteResult insertBeforeSymbol(const RouteCall& c) {
    return tool(c, "insert_before_symbol", Needs::symbolEditing, kNoSymbolEditing);
}
RouteResult renameSymbol(const RouteCall& c) { return tool(c, "rename_symbol", Needs::symbolEditing, kNoSymbolEditing); }
RouteResult listMemories(const RouteCall& c) { return tool(c, "list_memories", Needs::components, kNoMemory); }
RouteResult readMemory(const RouteCall& c) { return tool(c, "read_memory", Needs::components, kNoMemory); }
// These two routes answer one text for any missing argument, whatever the component says.
RouteResult writeMemory(const RouteCall& c) {
    // The component is looked up before the arguments are checked, so a project without memories
    // answers with kNoMemory even when content is missing too. Swapping these two lines would
    // change which error the client sees.
    ToolComponents& tools = componentOrRefuse(c, Needs::components, kNoMemory);
    requireStrings(c, {"memory_file_name", "content"});
    return callTool(tools, "write_memory", c.body);
}
RouteResult editMemory(const RouteCall& c) {
    ToolComponents& tools = componentOrRefuse(c, Needs::components, kNoMemory);
    // All three strings are tested before the component runs, so an incomplete edit never reaches
    // it.
    requireStrings(c, {"memory_file_name", "needle", "repl"});
    return callTool(tools, "edit_memory", c.body);
}
RouteResult deleteMemory(const RouteCall& c) { return tool(c, "delete_memory", Needs::components, kNoMemory); }
RouteResult executeShellCommand(const RouteCall& c) {
    return tool(c, "execute_shell_command", Needs::components, kNoShell);
}
RouteResult getCurrentConfig(const RouteCall& c) {
    return tool(c, "get_current_config", Needs::components, kNoProjectManagement);
}
RouteResult activateProject(const RouteCall& c) {
    return tool(c, "activate_project", Needs::components, kNoProjectManagement);
}
RouteResult switchModes(const RouteCall& c) { return tool(c, "switch_modes", Needs::components, kNoProjectManagement); }
RouteResult checkOnboardingPerformed(const RouteCall& c) {
    return tool(c, "check_onboarding_performed", Needs::components, kNoOnboarding);
}
RouteResult onboarding(const RouteCall& c) { return tool(c, "onboarding", Needs::components, kNoOnboarding); }
// The language-server routes from here on need lspTools() to be present, not just the components
// object.
RouteResult findDefinition(const RouteCall& c) { return tool(c, "find_definition", Needs::lspTools, kNoLspTools); }
RouteResult getTypeInfo(const RouteCall& c) { return tool(c, "get_type_info", Needs::lspTools, kNoLspTools); }
RouteResult enhancedFindReferences(const RouteCall& c) {
    return tool(c, "enhanced_find_references", Needs::lspTools, kNoLspTools);
}
RouteResult findReferencingSymbols(const RouteCall& c) {
    return tool(c, "find_referencing_symbols", Needs::lspTools, kNoLspTools);
}
RouteResult lspStatus(const RouteCall& c) { return tool(c, "lsp_status", Needs::lspTools, kNoLspTools); }

// The pattern search has no refusal of its own for a missing component: its argument is checked first.
RouteResult searchForPattern(const RouteCall& call) {
    // The body is decoded here only when there is no component. With one present, a missing
    // pattern is left to the component, whose error callTool translates.
    if (!call.components.tools) {
        if (!RouteArguments(call.body).string("substring_pattern"))
            throw RouteError::badRequest("Missing substring_pattern parameter");
        // Reached only when the pattern was given, so a client sees this refusal once its request
        // is otherwise complete.
        throw RouteError::unavailable("Pattern search not available");
    }
    return callTool(*call.components.tools, "search_for_pattern", call.body);
}

}  // namespace vq::routes
