// The read-side routes: semantic search, file context, index status, re-index, documents, the
// search across projects, the symbol and context routes of the search service, the tool guide.

#include <cstdint>
#include <exception>
#include <set>

#include "analysis/SymbolTree.h"
#include "base/Log.h"
#include "base/ThreadPool.h"
#include "core/model/SemanticSymbol.h"
#include "core/text/UnicodeText.h"
#include "indexing/DocumentIndexer.h"
#include "indexing/SemanticProjectIndexer.h"
#include "search/AllProjectsSearch.h"
#include "search/SearchResults.h"
#include "search/SemanticMCPServer.h"
#include "search/SynonymManager.h"
#include "server/RouteArguments.h"
#include "server/RouteHandlers.h"
#include "server/ToolCatalogue.h"

namespace vq::routes {
namespace {

using ordered_json = nlohmann::ordered_json;

// Refusal texts for the handlers below. Those about a missing parameter go out with status 400,
// the others with 501, because they report a component this server does not have.
constexpr const char* kMissingQuery = "Missing query parameter";
constexpr const char* kNoSearchServer = "No search server available";
constexpr const char* kNoContextServer = "No context server available";
constexpr const char* kMissingFilePath = "Missing file_path parameter";
constexpr const char* kReindexNotConfigured = "Reindex not configured for this project";
constexpr const char* kNoDocuments = "Document indexing not available";
constexpr const char* kSemanticNotEnabled = "Semantic indexing not enabled";

// The size of a record as compact JSON, or `fallback` when it cannot be written.
template <class T>
std::int64_t compactSize(const T& record, std::int64_t fallback) {
    // Conversion and writing are both inside the try: dump() throws on text that is not valid
    // UTF-8, and an estimate for the metrics should not turn into a failed request.
    try {
        ordered_json j = record;
        // This counts bytes of JSON, field names and punctuation included, while the search routes
        // add up the characters of the returned text.
        return static_cast<std::int64_t>(j.dump().size());
    } catch (const std::exception&) {
        return fallback;
    }
}

template <class T>
ordered_json resultsObject(const std::vector<T>& results) {
    // An explicit array, so a search that finds nothing answers {"results": []} and not null.
    ordered_json list = ordered_json::array();
    for (const auto& r : results) list.push_back(r);
    return ordered_json{{"results", std::move(list)}};
}

// Gives a reference, so callers need no null check of their own. Where a handler calls it decides
// which refusal wins when both the service and an argument are missing: the handlers that call it
// first answer 501, the others 400.
const SemanticMCPServer& searchServiceOrRefuse(const RouteCall& call, const char* message) {
    if (!call.components.semanticServer) throw RouteError::unavailable(message);
    return *call.components.semanticServer;
}

// A re-index lasts as long as the whole index run, so it gets threads of its own: a route worker
// would be held for minutes, and the shared pool runs the very tasks the run waits for. The pool
// is owned here and joined when the program ends (a run still going is seen through, not cut off);
// nothing of a run is detached.
ThreadPool& reindexWorkers() {
    // Created by the first re-index request, so a program that never gets one starts no extra
    // threads. Initialisation of a local static is thread-safe, so two first requests at once
    // still share one pool.
    static ThreadPool pool(2);
    return pool;
}

// The completion of a re-index nobody awaits: clients read index_status, so a failure is only logged.
void reindexFinished(const std::exception_ptr& failure) {
    // An empty exception pointer means the run ended normally.
    if (!failure) return;
    try {
        // Rethrowing is the way to get at the text of a stored exception; the second catch covers
        // those that carry none.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        logError("MCPServer", std::string("Reindex failed: ") + e.what());
    } catch (...) {
        logError("MCPServer", "Reindex failed");
    }
}

// Shared by the search handlers so that they agree on the default of 0.5.
float thresholdOf(const RouteArguments& args) { return static_cast<float>(args.number("threshold").value_or(0.5)); }

}  // namespace

// The arguments are checked before the service, so a request without a query gets 400 even on a
// server that has no search service.
RouteResult searchCodebase(const RouteCall& call) {
    const RouteArguments args(call.body);
    const auto query = args.string("query");
    if (!query) throw RouteError::badRequest(kMissingQuery);
    // The value is passed on without a range check; a negative one is refused by the search
    // itself, and Router.cpp turns that error into a 400.
    const std::int64_t topK = args.integer("top_k").value_or(5);
    const float threshold = thresholdOf(args);
    const auto kinds = args.strings("kinds");
    const auto language = args.string("language");
    const auto& service = searchServiceOrRefuse(call, kNoSearchServer);
    const auto results = service.search(*query, topK, kinds, language, threshold);
    std::int64_t characters = 0;
    // Only the code of each result counts towards the saving. A total of 2000 characters gives
    // 1000 tokens, 400 characters give the minimum of 300, and no results give no entry at all.
    for (const auto& r : results) characters += static_cast<std::int64_t>(characterCount(r.code));
    return {jsonReply(resultsObject(results)), searchTokensSaved(results.size(), characters)};
}

RouteResult getFileContext(const RouteCall& call) {
    const RouteArguments args(call.body);
    const auto path = args.string("file_path");
    if (!path) throw RouteError::badRequest(kMissingFilePath);
    const auto& service = searchServiceOrRefuse(call, kNoContextServer);
    const MCPEnhancedFileContext context = service.getFileContext(*path);
    // If the context cannot be measured, the size of 1000 stands in and gives 500 tokens.
    return {jsonReply(ordered_json(context)), routeTokensSaved(compactSize(context, 1000))};
}

// Never refuses for a missing component: a client can ask for the status at any time and reads
// "not_configured" where there is no search service.
RouteResult indexStatus(const RouteCall& call) {
    MCPIndexStatus status;
    if (call.components.semanticServer) {
        status = call.components.semanticServer->getIndexStatus();
    } else {
        status.status = "not_configured";
        status.chunks_count = 0;
        status.last_updated = "never";
        status.indexed_files = 0;
    }
    // The document counts come from the document indexer in both cases, so they are set after the
    // branch, replace whatever the service filled in, and stay 0 without an indexer.
    status.document_chunks = 0;
    status.document_files = 0;
    if (const auto& documents = call.components.documentIndexer) {
        status.document_chunks = documents->indexedChunkCount();
        status.document_files = documents->indexedDocumentCount();
    }
    return {jsonReply(ordered_json(status)), std::nullopt};
}

RouteResult triggerReindex(const RouteCall& call) {
    if (!call.components.onReindexRequest) throw RouteError::unavailable(kReindexNotConfigured);
    // The re-index outlives the request: the reply says it started, the completion logs how it ended.
    reindexWorkers().submit([reindex = call.components.onReindexRequest] {
        // The failure is caught inside the task, because the request has long been answered and
        // nobody is left to receive an exception.
        std::exception_ptr failure;
        try {
            reindex();
        } catch (...) {
            failure = std::current_exception();
        }
        reindexFinished(failure);
    });
    // "started" means that the run was handed to the re-index pool, not that it succeeded. A later
    // failure appears only in the log.
    return {jsonReply(ordered_json{{"status", "started"},
                                   {"message", "Reindex started in background. Use index_status to check progress."}}),
            std::nullopt};
}

RouteResult searchDocuments(const RouteCall& call) {
    const RouteArguments args(call.body);
    const auto query = args.string("query");
    if (!query) throw RouteError::badRequest(kMissingQuery);
    const std::int64_t topK = args.integer("top_k").value_or(5);
    const float threshold = thresholdOf(args);
    const auto documentType = args.string("document_type");
    if (!call.components.documentIndexer) throw RouteError::unavailable(kNoDocuments);
    // The indexer takes an int; larger requests are as good as "all".
    const int limit = static_cast<int>(std::clamp<std::int64_t>(topK, INT32_MIN, INT32_MAX));
    // The type filter is passed on as an optional, absent when the caller named none.
    const auto results = call.components.documentIndexer->searchDocuments(*query, limit, documentType, threshold);
    return {jsonReply(resultsObject(results)), std::nullopt};
}

RouteResult searchAllProjects(const RouteCall& call) {
    const RouteArguments checked(call.body);  // a body that is not JSON is refused as such, as on every route
    // Filled by the callback below, and left empty if the search reports no saving. The callback
    // holds a reference to this local, so it must not be called after the search has returned.
    std::optional<std::int64_t> tokens;
    const SynonymManager& synonyms = call.components.synonyms ? *call.components.synonyms : SynonymManager::shared();
    // The qualification is needed: inside this namespace the plain name would find this handler.
    // The search gets the raw body and reads its own arguments from it.
    ToolReply reply = vq::searchAllProjects(call.components.projectManager, call.body, synonyms,
                                            [&tokens](std::int64_t t) { tokens = t; });
    // The service reports failure by status and not by exception, so its reply is rebuilt as an
    // error reply here. The type is checked before the text is taken, since get would throw on a
    // value that is not a string. Any saving reported is dropped.
    if (reply.status != 200) {
        const auto message = reply.body.contains("error") && reply.body["error"].is_string()
                                 ? reply.body["error"].get<std::string>()
                                 : std::string("Search failed");
        return {errorReply(reply.status, message), std::nullopt};
    }
    return {jsonReply(reply.body), tokens};
}

// Filters the indexed symbols in memory, then cuts the matches to the limit before building
// results, so bodies are prepared only for what is returned.
RouteResult findSymbol(const RouteCall& call) {
    const auto& service = searchServiceOrRefuse(call, kSemanticNotEnabled);
    const RouteArguments args(call.body);
    const auto pattern = args.string("name_pattern");
    if (!pattern) throw RouteError::badRequest("Missing name_pattern parameter");
    // Stays unset when no kind is given, and also when the text names no known kind: such a
    // request is searched without a kind filter, not refused.
    std::optional<std::set<SemanticSymbolKind>> kinds;
    if (const auto kindText = args.string("kind"))
        if (const auto kind = semanticSymbolKindFromRaw(*kindText)) kinds = std::set<SemanticSymbolKind>{*kind};
    const bool includeBody = args.boolean("include_body").value_or(true);
    const bool substring = args.boolean("substring_match").value_or(false);
    const std::int64_t limit = args.integer("limit").value_or(20);

    std::vector<SemanticSymbol> symbols;
    // A service without an indexer leaves the list empty, which leads to an empty result with
    // status 200 and not to a refusal.
    if (const auto& indexer = service.indexer()) symbols = indexer->indexedSymbols();
    const auto matches = findSymbols(*pattern, symbols, kinds, substring);
    // The sign is tested before the cast, since -1 as a size_t would be a huge number and lift the
    // limit. With 50 matches and a limit of 20 this keeps 20, with 7 matches it keeps 7, and a
    // limit of 0 or less keeps none.
    const std::size_t keep = limit <= 0 ? 0 : std::min<std::size_t>(matches.size(), static_cast<std::size_t>(limit));

    std::vector<MCPSymbolResult> results;
    std::int64_t characters = 0;
    for (std::size_t i = 0; i < keep; ++i) {
        results.push_back(makeSymbolResult(matches[i], includeBody));
        // Without bodies each result counts as a flat 100 characters: 20 results make 2000 and so
        // 1000 tokens, while 5 make 500 and get the minimum of 300.
        characters += includeBody ? static_cast<std::int64_t>(characterCount(matches[i].code)) : 100;
    }
    // The saving depends on the results returned, not on the matches found, so a limit of 0
    // records none even where symbols matched.
    return {jsonReply(resultsObject(results)), searchTokensSaved(keep, characters)};
}

RouteResult getSymbolTree(const RouteCall& call) {
    const auto& service = searchServiceOrRefuse(call, kSemanticNotEnabled);
    const RouteArguments args(call.body);
    const auto path = args.string("file_path");
    if (!path) throw RouteError::badRequest(kMissingFilePath);
    // An absent depth is passed as -1, whereas getSymbolsOverview passes 0.
    const auto tree = service.getSymbolTree(*path, args.integer("depth").value_or(-1));
    // A tree that cannot be measured counts as 500 characters; half of that is below the minimum,
    // so 300 tokens are recorded.
    return {jsonReply(ordered_json(tree)), routeTokensSaved(compactSize(tree, 500))};
}

RouteResult findReferences(const RouteCall& call) {
    const auto& service = searchServiceOrRefuse(call, kSemanticNotEnabled);
    const RouteArguments args(call.body);
    const auto name = args.string("symbol_name");
    if (!name) throw RouteError::badRequest("Missing symbol_name parameter");
    // "file" is optional and goes to the service as it is, absent included.
    const auto references = service.findReferences(*name, args.string("file"));
    std::int64_t characters = 0;
    // What the reply carries for a reference is its surrounding text, so that is what counts here,
    // not the code of a whole symbol.
    for (const auto& r : references) characters += static_cast<std::int64_t>(characterCount(r.context));
    return {jsonReply(resultsObject(references)), searchTokensSaved(references.size(), characters)};
}

RouteResult searchWithContext(const RouteCall& call) {
    const auto& service = searchServiceOrRefuse(call, kSemanticNotEnabled);
    const RouteArguments args(call.body);
    const auto query = args.string("query");
    if (!query) throw RouteError::badRequest(kMissingQuery);
    // The defaults are those of searchCodebase, 5 results and a threshold of 0.5, but this route
    // reads no kind or language filter.
    const auto results = service.contextualSearch(*query, args.integer("top_k").value_or(5), thresholdOf(args));
    std::int64_t characters = 0;
    for (const auto& r : results) characters += static_cast<std::int64_t>(characterCount(r.code));
    return {jsonReply(resultsObject(results)), searchTokensSaved(results.size(), characters)};
}

RouteResult getSymbolsOverview(const RouteCall& call) {
    const auto& service = searchServiceOrRefuse(call, kSemanticNotEnabled);
    const RouteArguments args(call.body);
    const auto path = args.string("relative_path");
    if (!path) throw RouteError::badRequest("Missing relative_path parameter");
    // No depth: the service's own default, the roots only.
    const auto overview = service.getSymbolsOverview(*path, args.integer("depth").value_or(0));
    // No saving is recorded for an overview, unlike for the symbol tree.
    return {jsonReply(ordered_json(overview)), std::nullopt};
}

// The reply is built from constants, so it needs no component and ignores the request, even a body
// that is not JSON.
RouteResult getToolGuide(const RouteCall&) {
    return {jsonReply(ordered_json{{"guide", kToolGuide}, {"instruction", kToolGuideInstruction}}), std::nullopt};
}

}  // namespace vq::routes
