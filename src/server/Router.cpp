#include "server/Router.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>

#include "net/HttpRequestAssembler.h"
#include "server/RouteArguments.h"
#include "server/RouteHandlers.h"

namespace vq {

namespace {

// The lanes: one per tool component that serialises its calls with a lock of its own.
namespace L {
constexpr std::string_view files = "files";
constexpr std::string_view symbols = "symbols";
constexpr std::string_view memories = "memories";
constexpr std::string_view shell = "shell";
constexpr std::string_view modes = "modes";
}  // namespace L

}  // namespace

const std::vector<Route>& routeTable() {
    using K = RouteKind;
    static const std::vector<Route> table{
        {{"GET"}, "/health", K::health, nullptr, false},
        {{"GET"}, "/tools", K::catalogue, nullptr, false},
        {{"POST"}, "/tools/search_codebase", K::handler, routes::searchCodebase},
        {{"POST"}, "/tools/get_file_context", K::handler, routes::getFileContext},
        {{"POST", "GET"}, "/tools/index_status", K::handler, routes::indexStatus, false},
        {{"POST"}, "/tools/trigger_reindex", K::handler, routes::triggerReindex, false},
        {{"POST"}, "/tools/find_symbol", K::handler, routes::findSymbol},
        {{"POST"}, "/tools/get_symbol_tree", K::handler, routes::getSymbolTree},
        {{"POST"}, "/tools/find_references", K::handler, routes::findReferences},
        {{"POST"}, "/tools/get_symbols_overview", K::handler, routes::getSymbolsOverview},
        {{"POST"}, "/tools/search_with_context", K::handler, routes::searchWithContext},
        {{"POST"}, "/tools/create_text_file", K::handler, routes::createTextFile, true, L::files},
        {{"POST"}, "/tools/replace_content", K::handler, routes::replaceContent, true, L::files},
        {{"POST"}, "/tools/replace_symbol_body", K::handler, routes::replaceSymbolBody, true, L::symbols},
        {{"POST"}, "/tools/insert_after_symbol", K::handler, routes::insertAfterSymbol, true, L::symbols},
        {{"POST"}, "/tools/insert_before_symbol", K::handler, routes::insertBeforeSymbol, true, L::symbols},
        {{"POST"}, "/tools/rename_symbol", K::handler, routes::renameSymbol, true, L::symbols},
        {{"GET", "POST"}, "/tools/list_memories", K::handler, routes::listMemories, false, L::memories},
        {{"POST"}, "/tools/read_memory", K::handler, routes::readMemory, true, L::memories},
        {{"POST"}, "/tools/write_memory", K::handler, routes::writeMemory, true, L::memories},
        {{"POST"}, "/tools/edit_memory", K::handler, routes::editMemory, true, L::memories},
        {{"POST"}, "/tools/delete_memory", K::handler, routes::deleteMemory, true, L::memories},
        {{"POST"}, "/tools/execute_shell_command", K::handler, routes::executeShellCommand, true, L::shell},
        {{"GET", "POST"}, "/tools/get_current_config", K::handler, routes::getCurrentConfig, false, L::modes},
        {{"POST"}, "/tools/activate_project", K::handler, routes::activateProject, true, L::modes},
        {{"POST"}, "/tools/switch_modes", K::handler, routes::switchModes, true, L::modes},
        {{"POST", "GET"}, "/tools/manage_exclude_patterns", K::handler, routes::manageExcludePatterns},
        {{"GET", "POST"}, "/tools/check_onboarding_performed", K::handler, routes::checkOnboardingPerformed, false},
        {{"GET", "POST"}, "/tools/onboarding", K::handler, routes::onboarding, false},
        {{"POST"}, "/tools/find_definition", K::handler, routes::findDefinition},
        {{"POST"}, "/tools/get_type_info", K::handler, routes::getTypeInfo},
        {{"POST"}, "/tools/enhanced_find_references", K::handler, routes::enhancedFindReferences},
        {{"POST"}, "/tools/find_referencing_symbols", K::handler, routes::findReferencingSymbols},
        {{"GET", "POST"}, "/tools/lsp_status", K::handler, routes::lspStatus, false},
        {{"POST"}, "/tools/search_documents", K::handler, routes::searchDocuments},
        {{"POST", "GET"}, "/tools/manage_synonyms", K::handler, routes::manageSynonyms},
        {{"POST"}, "/tools/search_all_projects", K::handler, routes::searchAllProjects},
        {{"POST"}, "/tools/search_for_pattern", K::handler, routes::searchForPattern},
        {{"GET", "POST"}, "/tools/get_tool_guide", K::handler, routes::getToolGuide, false},
    };
    return table;
}

const Route* matchRoute(std::string_view method, std::string_view path) {
    for (const Route& r : routeTable()) {
        if (r.path != path) continue;
        if (std::find(r.methods.begin(), r.methods.end(), method) != r.methods.end()) return &r;
    }
    return nullptr;
}

HttpReply outOfMemoryReply() {
    const net::FramingRefusal refusal = net::framingRefusal(net::FramingError::outOfMemory);
    return errorReply(refusal.status, refusal.message);
}

RouteResult runHandler(RouteHandler handler, const RouteCall& call) {
    try {
        return handler(call);
    } catch (const RouteError& e) {
        return {errorReply(e.status(), e.what()), std::nullopt};
    } catch (const std::bad_alloc&) {
        return {outOfMemoryReply(), std::nullopt};
    } catch (const std::exception& e) {
        return {errorReply(500, e.what()), std::nullopt};
    } catch (...) {
        return {errorReply(500, "Internal error"), std::nullopt};
    }
}

RouteResult runRoute(const Route& route, const ServerComponents& components, const std::optional<std::string>& body) {
    static const std::optional<std::string> noBody;
    return runHandler(route.handler, RouteCall{components, route.takesBody ? body : noBody});
}

bool isFileActivityTool(std::string_view toolName) {
    static constexpr std::array<std::string_view, 6> tools{"search_codebase",  "get_symbol_tree",     "get_file_context",
                                                           "replace_content",  "replace_symbol_body", "find_references"};
    return std::find(tools.begin(), tools.end(), toolName) != tools.end();
}

std::optional<std::string> fileArgument(const std::optional<std::string>& body) {
    return RouteArguments(body).firstString({"file_path", "path", "file"});
}

std::int64_t routeTokensSaved(std::int64_t characterCount) { return std::max<std::int64_t>(characterCount / 2, 300); }

}  // namespace vq
