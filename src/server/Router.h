#pragma once
// The route table of a project server: every method and path it answers, in matching order, with
// the handler behind each. Health and the catalogue, then one route per tool, derived from the
// registration table (ToolRegistry.h); the transport and the server object only look routes up.
// A handler reads its arguments, calls one service and returns its reply; it never writes bytes
// and never throws past runHandler, which turns its typed error into the status and message.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "server/HttpReply.h"
#include "server/ServerComponents.h"

namespace vq {

// A refusal with a fixed status and message: 400 for missing arguments, 501 for a missing
// component. Any other exception out of a handler is a failing service: 500 with its text.
class RouteError : public std::runtime_error {
public:
    RouteError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    static RouteError badRequest(const std::string& message) { return {400, message}; }
    static RouteError unavailable(const std::string& message) { return {501, message}; }
    int status() const { return status_; }

private:
    int status_;
};

struct RouteCall {
    const ServerComponents& components;
    const std::optional<std::string>& body;
    // Requested when the server stops: a handler with a long loop checks it and gives up.
    std::stop_token stop = {};
};

struct RouteResult {
    HttpReply reply;
    // Estimated tokens the reply saved the agent, recorded in the usage metrics after the reply.
    std::optional<std::int64_t> tokensSaved;
};

using RouteHandler = RouteResult (*)(const RouteCall&);

enum class RouteKind {
    health,     // answered by the server on the main thread
    catalogue,  // the same
    handler,    // a handler on a worker thread
};

struct ToolRegistration;

struct Route {
    std::vector<std::string_view> methods;
    std::string_view path;
    RouteKind kind = RouteKind::handler;
    RouteHandler handler = nullptr;  // a tool the route layer answers
    bool takesBody = true;
    // The tool component whose lock the handler takes: the server runs the handlers of one lane
    // one after the other (RouteScheduler.h). Empty for handlers that may run side by side.
    std::string_view lane{};
    const ToolRegistration* tool = nullptr;  // the tool's registration; none for health and the catalogue
};

// The table, in matching order: health, the catalogue, then a route per registered tool.
const std::vector<Route>& routeTable();

// The first route whose methods hold the method and whose path equals the path, both compared as
// exact text (no case folding, no query splitting); none for anything else (404).
const Route* matchRoute(std::string_view method, std::string_view path);

// Runs a handler and turns its outcome into a reply: RouteError gives its status and message,
// running out of memory 503 (outOfMemoryReply), any other exception 500 with its text. Never throws.
RouteResult runHandler(RouteHandler handler, const RouteCall& call);

// 503: no memory for this request; the server goes on with the others.
HttpReply outOfMemoryReply();

// A handler route's reply to a request with this body (dropped for a route that takes none), as
// the server's workers answer it; 503 without running it once `stop` is requested. Never throws.
RouteResult runRoute(const Route& route, const ServerComponents& components, const std::optional<std::string>& body,
                     std::stop_token stop = {});

// The tool a request path names: "/tools/find_symbol" gives "find_symbol".
std::string toolNameOf(std::string path);

// The tools whose calls tell the search-feedback tracker which search result was used (registered
// with their file activity).
bool isFileActivityTool(std::string_view toolName);
// The file argument of such a call: the first of "file_path", "path", "file" holding a string.
std::optional<std::string> fileArgument(const std::optional<std::string>& body);

// Tokens saved for the metrics: the larger of characterCount / 2 and 300.
std::int64_t routeTokensSaved(std::int64_t characterCount);
// A search's tokens saved: none when it found nothing (the agent still has to look elsewhere),
// else routeTokensSaved of the characters it returned.
std::optional<std::int64_t> searchTokensSaved(std::size_t resultCount, std::int64_t characterCount);

}  // namespace vq
