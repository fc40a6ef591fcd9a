#pragma once
// References found in source code (calls, imports, supertypes, type uses, instantiations) and the
// project-wide list of them. The graph is a plain list searched by linear scans: it is written
// once per indexing run and queried a handful of times, so it keeps no index.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/JsonFields.h"
#include "core/text/Uuid.h"

namespace vq {

enum class DependencyEdgeKind : std::uint8_t { calls, imports, conformsTo, inherits, typeReference, instantiates };
std::string_view rawValue(DependencyEdgeKind k);
std::optional<DependencyEdgeKind> dependencyEdgeKindFromRaw(std::string_view raw);

// Name used as the source of a reference that lies outside every symbol of its file.
inline constexpr std::string_view kFileLevelSymbolName = "<file-level>";

struct DependencyEdge {
    Uuid id;
    Uuid sourceSymbolId;
    std::string sourceSymbolName;
    std::string sourceFile;
    std::string targetName;
    std::optional<std::string> targetFile;
    DependencyEdgeKind kind = DependencyEdgeKind::calls;
    int line = 0;
};

struct DependencyGraph {
    std::vector<DependencyEdge> edges;

    DependencyGraph() = default;
    explicit DependencyGraph(std::vector<DependencyEdge> e) : edges(std::move(e)) {}

    // Each returns the matching edges in stored order (exact string comparison).
    std::vector<DependencyEdge> callersOf(std::string_view symbolName) const;
    std::vector<DependencyEdge> outgoingEdges(std::string_view symbolName) const;
    std::vector<DependencyEdge> importsOfFile(std::string_view filePath) const;
    std::vector<DependencyEdge> supertypesOf(std::string_view symbolName) const;
    std::vector<DependencyEdge> incomingEdges(std::string_view symbolName) const;
};

// Name of the graph file in a project's cache folder; it holds one graph as compact JSON.
inline constexpr std::string_view kDependencyGraphFileName = "dependency_graph.json";

template <class J>
void to_json(J& j, DependencyEdgeKind v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, DependencyEdgeKind& v) {
    v = jsonf::asEnum<DependencyEdgeKind>(j, "kind", dependencyEdgeKindFromRaw);
}

void to_json(nlohmann::json& j, const DependencyEdge& e);
void from_json(const nlohmann::json& j, DependencyEdge& e);
void to_json(nlohmann::ordered_json& j, const DependencyEdge& e);
void from_json(const nlohmann::ordered_json& j, DependencyEdge& e);
void to_json(nlohmann::json& j, const DependencyGraph& g);
void from_json(const nlohmann::json& j, DependencyGraph& g);
void to_json(nlohmann::ordered_json& j, const DependencyGraph& g);
void from_json(const nlohmann::ordered_json& j, DependencyGraph& g);

}  // namespace vq
