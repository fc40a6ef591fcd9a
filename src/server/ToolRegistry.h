#pragma once
// The one table of a project server's tools. Each registration gives a tool's name, how it is
// reached (POST, or GET too; whether the body is read), its handler (decode the request, call one
// service, encode the result), what it needs (a tool component and the refusal when the project
// lacks it, the scheduler lane of the component lock it takes), whether its file argument tells
// search feedback which result was used, whether its calls count in the usage metrics, and its
// schema and where the catalogue shows it.
//
// Everything that names tools derives from it: the route table (Router.cpp), the catalogue
// (ToolCatalogue.cpp), the file-activity list, the calls the usage metrics count and the dispatch
// (the project's configuration reports a fixed list of names of its own,
// tools/ProjectManagement.h). A tool's name is written once: here for the tools the route layer
// answers, in tools/ToolComponents.cpp for the tools of the components (the table refers to those
// by their ComponentTool). Built once, read-only; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Router.h"
#include "server/ToolSchemas.h"

namespace vq {

struct ComponentTool;

// When GET /tools lists a tool (CatalogueConditions says what the server has).
enum class Advertised { never, always, withSearchService, withProjectManager, withDocumentIndexer, withLspTools };

struct ToolRegistration {
    std::string name;
    std::string path;  // "/tools/" + name
    // A tool the route layer answers (server/RouteHandlers.h) …
    RouteResult (*handler)(const RouteCall&) = nullptr;
    // … or one of the components, refused 501 with `missing` when the project lacks its component.
    const ComponentTool* component = nullptr;
    const char* missing = "";
    // Arguments checked with one refusal text for any of them missing or not a string, after the
    // component (or before it, with `argumentsFirst`).
    std::vector<const char*> requiredStrings;
    const char* missingArguments = "";
    bool argumentsFirst = false;

    bool alsoGet = false;
    bool takesBody = true;
    std::string_view lane;  // RouteScheduler.h; empty: runs side by side with the others
    bool fileActivity = false;
    // Its calls count in the usage metrics (the tools that hand code to the agent and so may save it
    // reading files); every other call goes to the request log alone.
    bool countsInMetrics = false;
    // Its file activity is reported before the call runs, not after: a search is judged by the calls
    // that follow it, and its own report must come first.
    bool activityBeforeCall = false;

    ToolSchema (*schema)() = nullptr;  // none for tools agents are never shown
    Advertised advertised = Advertised::never;
    int catalogueRank = 0;  // the order of the catalogue, which is not the listing order
};

// Every tool, in listing order.
const std::vector<ToolRegistration>& toolRegistrations();
const ToolRegistration* findToolRegistration(std::string_view name);

// A component tool's route: refuse without the component, check the arguments, call, encode.
RouteResult runComponentTool(const ToolRegistration& tool, const RouteCall& call);

}  // namespace vq
