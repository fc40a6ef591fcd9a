#pragma once
// Where a name is used in a project: the references the dependency graph recorded, joined with a
// plain text scan of the files that hold indexed symbols, each hit line classified by fixed text
// rules. Reads files only inside the project folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/DependencyGraph.h"
#include "core/model/SemanticSymbol.h"

namespace vq {

enum class ReferenceKind { call, read, write, import, type, metatype, unknown };
std::string_view rawValue(ReferenceKind kind);
std::optional<ReferenceKind> referenceKindFromRaw(std::string_view raw);
ReferenceKind referenceKindForEdge(DependencyEdgeKind kind);

struct SymbolReference {
    std::string file;     // relative to the project folder
    int line = 0;         // from 1
    int column = 1;       // from 1, in UTF-16 code units; 1 for graph references
    std::string context;  // first 100 characters of the line, untrimmed
    ReferenceKind kind = ReferenceKind::unknown;

    friend bool operator==(const SymbolReference&, const SymbolReference&) = default;
};

void to_json(nlohmann::json& j, const SymbolReference& r);
void from_json(const nlohmann::json& j, SymbolReference& r);

// How one line uses the name (the rules apply to the line trimmed of spaces and tabs, in order).
ReferenceKind classifyReferenceLine(std::string_view line, std::string_view name);

// Graph references first (graph order), then the scanned ones (file by file, lines ascending); a
// file and line are reported once. With `file` set only that file is scanned and only its graph
// edges count. A relative path that leads outside the project folder is not read.
std::vector<SymbolReference> findReferencesIn(const std::filesystem::path& projectPath,
                                              const std::vector<SemanticSymbol>& symbols, const DependencyGraph& graph,
                                              const std::string& name, const std::optional<std::string>& file);

}  // namespace vq
