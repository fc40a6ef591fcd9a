#pragma once
// The handlers of the tools the route layer answers itself (the tools of the components go
// through runComponentTool, ToolRegistry.h). Each runs on a worker thread with a copy of the
// server's components, reads its arguments, calls one service and returns the reply (throwing
// RouteError for its refusals). Registered in ToolRegistry.cpp; internal to the server library.

#include "server/Router.h"

namespace vq::routes {

// Search, context and index.
RouteResult searchCodebase(const RouteCall& call);
RouteResult getFileContext(const RouteCall& call);
RouteResult indexStatus(const RouteCall& call);
RouteResult triggerReindex(const RouteCall& call);
RouteResult searchDocuments(const RouteCall& call);
RouteResult searchAllProjects(const RouteCall& call);

// Symbols and context of the search service; the tool guide.
RouteResult findSymbol(const RouteCall& call);
RouteResult getSymbolTree(const RouteCall& call);
RouteResult findReferences(const RouteCall& call);
RouteResult searchWithContext(const RouteCall& call);
RouteResult getSymbolsOverview(const RouteCall& call);
RouteResult getToolGuide(const RouteCall& call);

// Project set-up.
RouteResult manageExcludePatterns(const RouteCall& call);
RouteResult manageSynonyms(const RouteCall& call);

}  // namespace vq::routes
