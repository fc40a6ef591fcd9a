#include "server/Router.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/system/PathContainment.h"
#include "lsp/LspServerManager.h"
#include "net/HttpRequestAssembler.h"
#include "search/SearchResults.h"
#include "server/RouteArguments.h"
#include "server/ToolRegistry.h"
#include "tools/ToolErrors.h"

namespace vq {

const std::vector<Route>& routeTable() {
    static const std::vector<Route> table = [] {
        std::vector<Route> out{
            {{"GET"}, "/health", RouteKind::health, nullptr, false},
            {{"GET"}, "/tools", RouteKind::catalogue, nullptr, false},
        };
        for (const ToolRegistration& t : toolRegistrations()) {
            Route r;
            r.methods =
                t.alsoGet ? std::vector<std::string_view>{"POST", "GET"} : std::vector<std::string_view>{"POST"};
            r.path = t.path;
            r.handler = t.handler;
            r.takesBody = t.takesBody;
            r.lane = t.lane;
            r.tool = &t;
            out.push_back(std::move(r));
        }
        return out;
    }();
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

namespace {

// A path or name the caller gave that leads out of the project (or its memories folder), or to
// nothing there, is the caller's mistake, answered with the tool's own text: 403 where the tool
// says it may not go there, 404 where it says nothing is there (a path outside the project is
// answered so whether or not something is there), 400 for a memory name that names no memory
// file. Absent for every other failure.
std::optional<int> callerPathStatus(const std::exception& e) {
    if (const auto* file = dynamic_cast<const MCPFileError*>(&e)) {
        using K = MCPFileError::Kind;
        if (file->kind() == K::permissionDenied) return 403;
        if (file->kind() == K::fileNotFound || file->kind() == K::directoryNotFound) return 404;
    } else if (const auto* edit = dynamic_cast<const MCPSymbolEditError*>(&e)) {
        if (edit->kind() == MCPSymbolEditError::Kind::fileNotFound) return 404;
    } else if (const auto* pattern = dynamic_cast<const MCPPatternSearchError*>(&e)) {
        if (pattern->kind() == MCPPatternSearchError::Kind::pathNotFound) return 404;
    } else if (const auto* shell = dynamic_cast<const MCPShellError*>(&e)) {
        if (shell->kind() == MCPShellError::Kind::workingDirectoryNotFound) return 404;
    } else if (const auto* memory = dynamic_cast<const MCPMemoryError*>(&e)) {
        if (memory->kind() == MCPMemoryError::Kind::invalidName) return 400;
        if (memory->kind() == MCPMemoryError::Kind::memoryNotFound) return 404;
    } else if (dynamic_cast<const LSPPathError*>(&e)) {
        return 403;
    }
    return std::nullopt;
}

int mcpErrorStatus(const MCPError& e) {
    switch (e.kind()) {
        case MCPError::Kind::invalidArgument:  // a negative top_k
            return 400;
        case MCPError::Kind::fileNotFound:  // as above
            return 404;
        default:
            return 500;
    }
}

// The one place a handler's outcome becomes a reply.
template <class F>
RouteResult guarded(F&& run) {
    try {
        return run();
    } catch (const RouteError& e) {
        return {errorReply(e.status(), e.what()), std::nullopt};
    } catch (const PathLimitError& e) {
        // A path the system could not name is the caller's mistake, whichever tool was given it.
        return {errorReply(400, e.what()), std::nullopt};
    } catch (const MCPError& e) {
        // An argument or a file the search refuses is the caller's too; the rest is ours.
        return {errorReply(mcpErrorStatus(e), e.what()), std::nullopt};
    } catch (const std::bad_alloc&) {
        return {outOfMemoryReply(), std::nullopt};
    } catch (const std::exception& e) {
        return {errorReply(callerPathStatus(e).value_or(500), e.what()), std::nullopt};
    } catch (...) {
        return {errorReply(500, "Internal error"), std::nullopt};
    }
}

}  // namespace

RouteResult runHandler(RouteHandler handler, const RouteCall& call) {
    return guarded([&] { return handler(call); });
}

RouteResult runRoute(const Route& route, const ServerComponents& components, const std::optional<std::string>& body,
                     std::stop_token stop) {
    static const std::optional<std::string> noBody;
    if (stop.stop_requested()) return {errorReply(503, "Server is stopping"), std::nullopt};
    const RouteCall call{components, route.takesBody ? body : noBody, std::move(stop)};
    if (route.handler) return runHandler(route.handler, call);
    return guarded([&] {
        if (!route.tool || !route.tool->component) throw RouteError(500, "Internal error");
        return runComponentTool(*route.tool, call);
    });
}

std::string toolNameOf(std::string path) {
    static const std::string prefix = "/tools/";
    for (std::size_t at; (at = path.find(prefix)) != std::string::npos;) path.erase(at, prefix.size());
    return path;
}

bool isFileActivityTool(std::string_view toolName) {
    const ToolRegistration* tool = findToolRegistration(toolName);
    return tool && tool->fileActivity;
}

std::optional<std::string> fileArgument(const std::optional<std::string>& body) {
    try {
        return RouteArguments(body).firstString({"file_path", "path", "file"});
    } catch (const RouteError&) {
        return std::nullopt;  // a body that is not JSON names no file; its call was refused
    }
}

std::int64_t routeTokensSaved(std::int64_t characterCount) { return std::max<std::int64_t>(characterCount / 2, 300); }

std::optional<std::int64_t> searchTokensSaved(std::size_t resultCount, std::int64_t characterCount) {
    if (resultCount == 0) return std::nullopt;
    return routeTokensSaved(characterCount);
}

}  // namespace vq
