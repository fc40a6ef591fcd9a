/*
 * Holds the table that says how each tool is reached and run, and the dispatch for the tools that
 * components implement. The binder appends one row per tool, and the calls chained to it fill in
 * that row's options. The finished table is stored in a function-local static, and lookups hand
 * out pointers into it. For a component tool the dispatch reads the row to decide the order of its
 * checks and the refusal texts, calls the component and translates its typed error.
 */
#include "server/ToolRegistry.h"

#include "server/RouteArguments.h"
#include "server/RouteHandlers.h"
#include "tools/ToolComponents.h"
#include "tools/ToolErrors.h"

namespace vq {
namespace {

// The lanes: one per tool component that serialises its calls with a lock of its own.
namespace Lane {
// Rows store these names as string_view, which owns nothing; string literals last for the whole
// process, so the views stay valid.
constexpr std::string_view files = "files";
constexpr std::string_view symbols = "symbols";
constexpr std::string_view memories = "memories";
constexpr std::string_view shell = "shell";
constexpr std::string_view modes = "modes";
}  // namespace Lane

// The rows keep the bare pointers to these texts, which is sound because literals have static
// storage.
constexpr const char* kNoSymbolEditing = "Symbol editing not available";
constexpr const char* kNoFileOperations = "File operations not available";
constexpr const char* kNoMemory = "Memory system not available";
constexpr const char* kNoShell = "Shell command not available";
constexpr const char* kNoProjectManagement = "Project management not available";
constexpr const char* kNoOnboarding = "Onboarding not available";
constexpr const char* kNoLspTools = "LSP tools not available";
constexpr const char* kNoPatternSearch = "Pattern search not available";

// Registers tools in listing order, one call per tool, in the manner of a method binder: the
// name (or the component tool) and handler first, then what else the tool has.
class ToolBinder {
public:
    // A handle on one row that lets options be chained. It refers to the binder's own vector, so
    // it must not be used after take() or once the binder is gone.
    class Entry {
    public:
        // Keeps the index and not the row's address, because a later push_back may reallocate the
        // vector and move the rows.
        Entry(std::vector<ToolRegistration>& table, std::size_t at) : table_(table), at_(at) {}
        Entry& alsoGet() {
            return set([](ToolRegistration& r) { r.alsoGet = true; });
        }
        Entry& noBody() {
            // Needed just to switch the body off, since a registration takes one by default.
            return set([](ToolRegistration& r) { r.takesBody = false; });
        }
        Entry& lane(std::string_view lane) {
            return set([lane](ToolRegistration& r) { r.lane = lane; });
        }
        Entry& fileActivity() {
            return set([](ToolRegistration& r) { r.fileActivity = true; });
        }
        Entry& fileActivityBeforeCall() {
            // Sets both flags in one go, so a row cannot get activityBeforeCall from the binder
            // without fileActivity.
            return set([](ToolRegistration& r) { r.fileActivity = r.activityBeforeCall = true; });
        }
        Entry& countsInMetrics() {
            return set([](ToolRegistration& r) { r.countsInMetrics = true; });
        }
        // Gives a schema without advertising: the row keeps Advertised::never, so toolDefinition
        // finds the tool while the catalogue leaves it out.
        Entry& schema(ToolSchema (*schema)()) {
            return set([schema](ToolRegistration& r) { r.schema = schema; });
        }
        // Sets schema, condition and rank together. The catalogue skips rows without a schema, so
        // a condition set alone would have no effect.
        Entry& advertise(int rank, Advertised when, ToolSchema (*schema)()) {
            return set([=](ToolRegistration& r) {
                r.schema = schema;
                r.advertised = when;
                r.catalogueRank = rank;
            });
        }
        // The keys and the message are kept as bare pointers, so callers must pass text that
        // outlives the table, such as literals. With first set, the strings are checked before the
        // component is looked up.
        Entry& requireStrings(std::vector<const char*> keys, const char* message, bool first = false) {
            // Capturing by reference works because set() runs the lambda at once, while the
            // parameters are still alive; this also lets keys be moved into the row.
            return set([&](ToolRegistration& r) {
                r.requiredStrings = std::move(keys);
                r.missingArguments = message;
                r.argumentsFirst = first;
            });
        }

    private:
        template <class F>
        Entry& set(F&& f) {
            // The row is looked up afresh for each option, which keeps a handle usable after the
            // vector has grown.
            f(table_[at_]);
            return *this;
        }
        std::vector<ToolRegistration>& table_;
        std::size_t at_;
    };

    // Makes a row with a handler and no component. The other kind, made by component(), is the
    // reverse, and runComponentTool accepts only that one.
    Entry route(std::string name, RouteResult (*handler)(const RouteCall&)) {
        ToolRegistration r;
        r.name = std::move(name);
        r.handler = handler;
        return add(std::move(r));
    }
    Entry component(const ComponentTool& tool, const char* missing) {
        ToolRegistration r;
        r.name = std::string(tool.name);
        // The row keeps the address of the descriptor, so the ComponentTool must live as long as
        // the table; a temporary would leave a dangling pointer.
        r.component = &tool;
        r.missing = missing;
        return add(std::move(r));
    }
    // Moves the rows out, so it has to be the last call on the binder.
    std::vector<ToolRegistration> take() { return std::move(table_); }

private:
    Entry add(ToolRegistration r) {
        // The path is derived before r is moved into the table: find_symbol becomes
        // /tools/find_symbol. A tool's name and path thus cannot drift apart here.
        r.path = "/tools/" + r.name;
        table_.push_back(std::move(r));
        return Entry(table_, table_.size() - 1);
    }
    std::vector<ToolRegistration> table_;
};

// The order of these statements is the listing order. The ranks passed to advertise() order the
// catalogue separately, so a row may be moved without changing the catalogue as long as ranks stay
// distinct.
std::vector<ToolRegistration> registrations() {
    using A = Advertised;
    namespace c = componenttool;
    ToolBinder b;
    // This row alone reports its file activity before the call; the other rows with file activity
    // use the plain flag.
    b.route("search_codebase", routes::searchCodebase)
        .fileActivityBeforeCall()
        .countsInMetrics()
        .advertise(0, A::always, schemas::searchCodebase);
    b.route("search_documents", routes::searchDocuments)
        .advertise(10, A::withDocumentIndexer, schemas::searchDocuments);
    b.route("get_file_context", routes::getFileContext)
        .fileActivity()
        .countsInMetrics()
        .advertise(1, A::always, schemas::getFileContext);
    b.route("index_status", routes::indexStatus).alsoGet().noBody().advertise(2, A::always, schemas::indexStatus);
    b.route("find_symbol", routes::findSymbol)
        .countsInMetrics()
        .advertise(4, A::withSearchService, schemas::findSymbol);
    b.route("get_symbol_tree", routes::getSymbolTree)
        .fileActivity()
        .countsInMetrics()
        .advertise(5, A::withSearchService, schemas::getSymbolTree);
    b.route("find_references", routes::findReferences)
        .fileActivity()
        .countsInMetrics()
        .advertise(6, A::withSearchService, schemas::findReferences);
    // Has no schema, so neither the catalogue nor toolDefinition knows it, though it is registered
    // as a route like the others.
    b.route("get_symbols_overview", routes::getSymbolsOverview);
    // Its argument is checked before the component: a project without one still names what is missing.
    b.component(c::searchForPattern, kNoPatternSearch)
        .requireStrings({"substring_pattern"}, "Missing substring_pattern parameter", true)
        .advertise(7, A::always, schemas::searchForPattern);
    // Shares the files lane with replace_content below, but unlike that row it does not report
    // file activity.
    b.component(c::createTextFile, kNoFileOperations).lane(Lane::files);
    b.component(c::replaceContent, kNoFileOperations).lane(Lane::files).fileActivity();
    b.component(c::replaceSymbolBody, kNoSymbolEditing).lane(Lane::symbols).fileActivity();
    b.component(c::insertAfterSymbol, kNoSymbolEditing).lane(Lane::symbols);
    b.component(c::insertBeforeSymbol, kNoSymbolEditing).lane(Lane::symbols);
    b.component(c::renameSymbol, kNoSymbolEditing).lane(Lane::symbols);
    // The one language-server tool the catalogue can show; the four after it have a schema for
    // lookup but stay unadvertised.
    b.component(c::findDefinition, kNoLspTools).advertise(11, A::withLspTools, schemas::findDefinition);
    b.component(c::getTypeInfo, kNoLspTools).schema(schemas::getTypeInfo);
    b.component(c::enhancedFindReferences, kNoLspTools).schema(schemas::enhancedFindReferences);
    b.component(c::lspStatus, kNoLspTools).alsoGet().noBody().schema(schemas::lspStatus);
    b.component(c::findReferencingSymbols, kNoLspTools).schema(schemas::findReferencingSymbols);
    b.component(c::listMemories, kNoMemory).alsoGet().noBody().lane(Lane::memories);
    b.component(c::readMemory, kNoMemory).lane(Lane::memories);
    // These two answer one text for any missing argument, whatever the component would say.
    b.component(c::writeMemory, kNoMemory)
        .lane(Lane::memories)
        .requireStrings({"memory_file_name", "content"}, "Missing required parameters");
    b.component(c::editMemory, kNoMemory)
        .lane(Lane::memories)
        .requireStrings({"memory_file_name", "needle", "repl"}, "Missing required parameters");
    b.component(c::deleteMemory, kNoMemory).lane(Lane::memories);
    // The lanes name component locks, so a row must carry the lane of the component it really
    // calls. Shell commands have one to themselves.
    b.component(c::executeShellCommand, kNoShell).lane(Lane::shell);
    b.component(c::getCurrentConfig, kNoProjectManagement).alsoGet().noBody().lane(Lane::modes);
    b.component(c::switchModes, kNoProjectManagement).lane(Lane::modes);
    b.component(c::activateProject, kNoProjectManagement).lane(Lane::modes);
    // The onboarding rows have no lane, so they may run side by side with other calls.
    b.component(c::checkOnboardingPerformed, kNoOnboarding).alsoGet().noBody();
    b.component(c::onboarding, kNoOnboarding).alsoGet().noBody();
    // Reachable by GET as well, yet the body stays enabled, unlike the GET rows that also call
    // noBody().
    b.route("manage_exclude_patterns", routes::manageExcludePatterns).alsoGet();
    // Takes no body but is not opened to GET, since the call starts work and is not a plain read.
    b.route("trigger_reindex", routes::triggerReindex).noBody().advertise(3, A::always, schemas::triggerReindex);
    b.route("search_with_context", routes::searchWithContext).countsInMetrics();
    b.route("manage_synonyms", routes::manageSynonyms).alsoGet();
    b.route("search_all_projects", routes::searchAllProjects)
        .countsInMetrics()
        .advertise(9, A::withProjectManager, schemas::searchAllProjects);
    b.route("get_tool_guide", routes::getToolGuide).alsoGet().noBody().advertise(8, A::always, schemas::getToolGuide);
    return b.take();
}

// Throws at the first required key without a string value, with the row's single text whichever
// key it was. A row with no required strings passes straight through.
void checkArguments(const ToolRegistration& tool, const RouteArguments& args) {
    for (const char* key : tool.requiredStrings)
        if (!args.string(key)) throw RouteError::badRequest(tool.missingArguments);
}

}  // namespace

const std::vector<ToolRegistration>& toolRegistrations() {
    // Built on the first call, with thread-safe initialisation, and const afterwards. Callers keep
    // pointers to its rows, which stay valid because the vector never grows again.
    static const std::vector<ToolRegistration> table = registrations();
    return table;
}

// A linear search for an exact, case-sensitive name; the first match wins and an unknown name
// gives null, which the caller must test.
const ToolRegistration* findToolRegistration(std::string_view name) {
    for (const ToolRegistration& r : toolRegistrations())
        if (r.name == name) return &r;
    return nullptr;
}

// The row must come from component(), because tool.component is dereferenced without a null test.
RouteResult runComponentTool(const ToolRegistration& tool, const RouteCall& call) {
    const RouteArguments args(call.body);
    // For search_for_pattern without a component, a missing pattern gives the 400 about
    // substring_pattern, while a request that has one goes on to the 501 below.
    if (tool.argumentsFirst) checkArguments(tool, args);
    ToolComponents* tools = call.components.tools.get();
    // The null test must stay on the left, as has() is called through the pointer. It asks for the
    // one tool, so a project with components but no symbol editing is refused here for
    // rename_symbol.
    if (!tools || !tools->has(*tool.component)) throw RouteError::unavailable(tool.missing);
    // For the other rows the refusal above comes first: write_memory without its component answers
    // 501 even if content is missing.
    if (!tool.argumentsFirst) checkArguments(tool, args);
    try {
        return {jsonReply(tools->call(*tool.component, args.object())), std::nullopt};
    } catch (const ToolRequestError& e) {
        // Carries the component's status and message over to the route layer's error type; other
        // exceptions leave unchanged.
        throw RouteError(e.status(), e.what());
    }
}

}  // namespace vq
