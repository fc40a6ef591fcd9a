#pragma once
// The handlers of the tool routes, one per route. Each runs on a worker thread with a copy of the
// server's components, reads its arguments, calls one service and returns the reply (throwing
// RouteError for its refusals). Internal to the server library.

#include "server/Router.h"

namespace vq::routes {

// Search, context and index.
RouteResult searchCodebase(const RouteCall& call);
RouteResult getFileContext(const RouteCall& call);
RouteResult indexStatus(const RouteCall& call);
RouteResult triggerReindex(const RouteCall& call);
RouteResult searchForPattern(const RouteCall& call);
RouteResult searchDocuments(const RouteCall& call);
RouteResult searchAllProjects(const RouteCall& call);

// Symbols and context of the search service; the tool guide.
RouteResult findSymbol(const RouteCall& call);
RouteResult getSymbolTree(const RouteCall& call);
RouteResult findReferences(const RouteCall& call);
RouteResult searchWithContext(const RouteCall& call);
RouteResult getSymbolsOverview(const RouteCall& call);
RouteResult getToolGuide(const RouteCall& call);

// Language-server lookups.
RouteResult findDefinition(const RouteCall& call);
RouteResult getTypeInfo(const RouteCall& call);
RouteResult enhancedFindReferences(const RouteCall& call);
RouteResult findReferencingSymbols(const RouteCall& call);
RouteResult lspStatus(const RouteCall& call);

// Editing, files, memories, shell.
RouteResult createTextFile(const RouteCall& call);
RouteResult replaceContent(const RouteCall& call);
RouteResult replaceSymbolBody(const RouteCall& call);
RouteResult insertAfterSymbol(const RouteCall& call);
RouteResult insertBeforeSymbol(const RouteCall& call);
RouteResult renameSymbol(const RouteCall& call);
RouteResult listMemories(const RouteCall& call);
RouteResult readMemory(const RouteCall& call);
RouteResult writeMemory(const RouteCall& call);
RouteResult editMemory(const RouteCall& call);
RouteResult deleteMemory(const RouteCall& call);
RouteResult executeShellCommand(const RouteCall& call);

// Project set-up.
RouteResult getCurrentConfig(const RouteCall& call);
RouteResult activateProject(const RouteCall& call);
RouteResult switchModes(const RouteCall& call);
RouteResult manageExcludePatterns(const RouteCall& call);
RouteResult manageSynonyms(const RouteCall& call);
RouteResult checkOnboardingPerformed(const RouteCall& call);
RouteResult onboarding(const RouteCall& call);

}  // namespace vq::routes
