#include "server/Router.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/system/PathContainment.h"
#include "net/HttpRequestAssembler.h"
#include "search/SearchResults.h"
#include "server/RouteArguments.h"
#include "server/ToolRegistry.h"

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
        // An argument the search refuses (a negative top_k) is the caller's too; the rest is ours.
        return {errorReply(e.kind() == MCPError::Kind::invalidArgument ? 400 : 500, e.what()), std::nullopt};
    } catch (const std::bad_alloc&) {
        return {outOfMemoryReply(), std::nullopt};
    } catch (const std::exception& e) {
        return {errorReply(500, e.what()), std::nullopt};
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
