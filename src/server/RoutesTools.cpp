// The routes of the tool components: editing, files, memories, shell, project configuration,
// onboarding and the language-server lookups. Each checks its component first, then decodes its
// request record, calls the component and encodes the result.

#include "server/RouteArguments.h"
#include "server/RouteHandlers.h"

namespace vq::routes {
namespace {

constexpr const char* kNoSymbolEditing = "Symbol editing not available";
constexpr const char* kNoFileOperations = "File operations not available";
constexpr const char* kNoMemory = "Memory system not available";
constexpr const char* kNoShell = "Shell command not available";
constexpr const char* kNoProjectManagement = "Project management not available";
constexpr const char* kNoOnboarding = "Onboarding not available";
constexpr const char* kNoLspTools = "LSP tools not available";

[[noreturn]] void missing(const char* message) { throw RouteError::unavailable(message); }

}  // namespace

RouteResult createTextFile(const RouteCall&) { missing(kNoFileOperations); }
RouteResult replaceContent(const RouteCall&) { missing(kNoFileOperations); }
RouteResult replaceSymbolBody(const RouteCall&) { missing(kNoSymbolEditing); }
RouteResult insertAfterSymbol(const RouteCall&) { missing(kNoSymbolEditing); }
RouteResult insertBeforeSymbol(const RouteCall&) { missing(kNoSymbolEditing); }
RouteResult renameSymbol(const RouteCall&) { missing(kNoSymbolEditing); }
RouteResult listMemories(const RouteCall&) { missing(kNoMemory); }
RouteResult readMemory(const RouteCall&) { missing(kNoMemory); }
RouteResult writeMemory(const RouteCall&) { missing(kNoMemory); }
RouteResult editMemory(const RouteCall&) { missing(kNoMemory); }
RouteResult deleteMemory(const RouteCall&) { missing(kNoMemory); }
RouteResult executeShellCommand(const RouteCall&) { missing(kNoShell); }
RouteResult getCurrentConfig(const RouteCall&) { missing(kNoProjectManagement); }
RouteResult activateProject(const RouteCall&) { missing(kNoProjectManagement); }
RouteResult switchModes(const RouteCall&) { missing(kNoProjectManagement); }
RouteResult checkOnboardingPerformed(const RouteCall&) { missing(kNoOnboarding); }
RouteResult onboarding(const RouteCall&) { missing(kNoOnboarding); }
RouteResult findDefinition(const RouteCall&) { missing(kNoLspTools); }
RouteResult getTypeInfo(const RouteCall&) { missing(kNoLspTools); }
RouteResult enhancedFindReferences(const RouteCall&) { missing(kNoLspTools); }
RouteResult findReferencingSymbols(const RouteCall&) { missing(kNoLspTools); }
RouteResult lspStatus(const RouteCall&) { missing(kNoLspTools); }

// Until the pattern-search component exists the route still validates its argument first.
RouteResult searchForPattern(const RouteCall& call) {
    const RouteArguments args(call.body);
    if (!args.string("substring_pattern")) throw RouteError::badRequest("Missing substring_pattern parameter");
    throw RouteError::unavailable("Pattern search not available");
}

}  // namespace vq::routes
