/*
 * Answers queries over a list of edges by name or file, and converts edges and graphs to and from
 * JSON. Each query hands a predicate to one shared linear scan. The graph converters build on the
 * edge converters, and the overloads at the end forward to these templates for both JSON types.
 * Decoding works on a local value that is moved out last, so one bad edge that throws leaves the
 * caller's whole graph unchanged.
 */
#include "core/model/DependencyGraph.h"

namespace vq {

namespace {
// The position is the enumerator's value: conformsTo is 2 and takes the third entry. These names
// are also the stored form, so a renamed entry stops matching graphs already written.
constexpr std::string_view kEdgeKinds[] = {"calls",    "imports",       "conformsTo",
                                           "inherits", "typeReference", "instantiates"};

// Returns copies, so results stay valid after the graph changes or is destroyed. Duplicate edges
// are kept, and no match gives an empty vector.
template <class Pred>
std::vector<DependencyEdge> select(const std::vector<DependencyEdge>& edges, Pred pred) {
    std::vector<DependencyEdge> out;
    for (const auto& e : edges)
        if (pred(e)) out.push_back(e);
    return out;
}

template <class J>
void encodeEdge(J& j, const DependencyEdge& e) {
    j = J::object();
    j["id"] = e.id.string();
    j["sourceSymbolId"] = e.sourceSymbolId.string();
    j["sourceSymbolName"] = e.sourceSymbolName;
    j["sourceFile"] = e.sourceFile;
    j["targetName"] = e.targetName;
    if (e.targetFile) j["targetFile"] = *e.targetFile;
    j["kind"] = std::string(rawValue(e.kind));
    j["line"] = e.line;
}

template <class J>
void decodeEdge(const J& j, DependencyEdge& out) {
    using namespace jsonf;
    requireObject(j, "a dependency edge");
    DependencyEdge e;
    e.id = reqUuid(j, "id");
    e.sourceSymbolId = reqUuid(j, "sourceSymbolId");
    e.sourceSymbolName = reqString(j, "sourceSymbolName");
    e.sourceFile = reqString(j, "sourceFile");
    e.targetName = reqString(j, "targetName");
    e.targetFile = optString(j, "targetFile");
    e.kind = asEnum<DependencyEdgeKind>(need(j, "kind"), "kind", dependencyEdgeKindFromRaw);
    e.line = reqInt32(j, "line");
    out = std::move(e);
}

template <class J>
void encodeGraph(J& j, const DependencyGraph& g) {
    // Created as an array so that a graph without edges writes [], not null, which decodeGraph
    // would refuse.
    J edges = J::array();
    for (const auto& e : g.edges) {
        J one;
        encodeEdge(one, e);
        edges.push_back(std::move(one));
    }
    j = J::object();
    j["edges"] = std::move(edges);
}

template <class J>
void decodeGraph(const J& j, DependencyGraph& out) {
    using namespace jsonf;
    requireObject(j, "a dependency graph");
    const J& edges = need(j, "edges");
    // Needed before the loop because a JSON object also has a size and can be iterated, so its
    // values would be taken for edges.
    if (!edges.is_array()) wrongType("edges", "an array");
    DependencyGraph g;
    g.edges.reserve(edges.size());
    for (const auto& e : edges) {
        DependencyEdge edge;
        decodeEdge(e, edge);
        g.edges.push_back(std::move(edge));
    }
    out = std::move(g);
}
}  // namespace

std::string_view rawValue(DependencyEdgeKind k) { return kEdgeKinds[std::size_t(k)]; }
// The comparison is exact, letter case included: "imports" matches at index 1 and gives imports,
// while "Imports" gives nullopt.
std::optional<DependencyEdgeKind> dependencyEdgeKindFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < std::size(kEdgeKinds); ++i)
        if (kEdgeKinds[i] == raw) return DependencyEdgeKind(i);
    return std::nullopt;
}

// Matches the target's name only, not its file, so same-named functions in different files share
// one result. If run calls load and App has a typeReference to load, this returns the first edge
// for "load", while incomingEdges returns both.
std::vector<DependencyEdge> DependencyGraph::callersOf(std::string_view name) const {
    return select(edges,
                  [&](const DependencyEdge& e) { return e.kind == DependencyEdgeKind::calls && e.targetName == name; });
}
// Takes edges of every kind. Passing kFileLevelSymbolName gathers the edges with that source name
// from all files together.
std::vector<DependencyEdge> DependencyGraph::outgoingEdges(std::string_view name) const {
    return select(edges, [&](const DependencyEdge& e) { return e.sourceSymbolName == name; });
}
// Paths are compared as plain text without normalizing: "./a.cpp" does not find edges stored under
// "a.cpp".
std::vector<DependencyEdge> DependencyGraph::importsOfFile(std::string_view path) const {
    return select(
        edges, [&](const DependencyEdge& e) { return e.kind == DependencyEdgeKind::imports && e.sourceFile == path; });
}
// Direct supertypes only: if C inherits B and B inherits A, asking for C returns just the edge to
// B. A caller that wants the whole chain must ask again for each targetName and guard against
// cycles.
std::vector<DependencyEdge> DependencyGraph::supertypesOf(std::string_view name) const {
    return select(edges, [&](const DependencyEdge& e) {
        return (e.kind == DependencyEdgeKind::conformsTo || e.kind == DependencyEdgeKind::inherits) &&
               e.sourceSymbolName == name;
    });
}
std::vector<DependencyEdge> DependencyGraph::incomingEdges(std::string_view name) const {
    return select(edges, [&](const DependencyEdge& e) { return e.targetName == name; });
}

void to_json(nlohmann::json& j, const DependencyEdge& e) { encodeEdge(j, e); }
void from_json(const nlohmann::json& j, DependencyEdge& e) { decodeEdge(j, e); }
void to_json(nlohmann::ordered_json& j, const DependencyEdge& e) { encodeEdge(j, e); }
void from_json(const nlohmann::ordered_json& j, DependencyEdge& e) { decodeEdge(j, e); }
void to_json(nlohmann::json& j, const DependencyGraph& g) { encodeGraph(j, g); }
void from_json(const nlohmann::json& j, DependencyGraph& g) { decodeGraph(j, g); }
void to_json(nlohmann::ordered_json& j, const DependencyGraph& g) { encodeGraph(j, g); }
void from_json(const nlohmann::ordered_json& j, DependencyGraph& g) { decodeGraph(j, g); }

}  // namespace vq
