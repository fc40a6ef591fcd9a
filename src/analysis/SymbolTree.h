#pragma once
// Nesting a file's flat symbol list: parent links by line ranges, trees of SymbolTreeNode, and
// lookup of symbols by name path ("Outer/Inner/method") or name pattern.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/SemanticSymbol.h"

namespace vq {

struct SymbolTreeNode {
    Uuid id;
    std::string name;
    SemanticSymbolKind kind = SemanticSymbolKind::unknown;
    int line = 0;
    int endLine = 0;
    std::optional<std::string> signature;
    SymbolVisibility visibility = SymbolVisibility::unknown;
    std::vector<SymbolTreeNode> children;

    friend bool operator==(const SymbolTreeNode&, const SymbolTreeNode&) = default;
};

void to_json(nlohmann::json& j, const SymbolTreeNode& n);
void from_json(const nlohmann::json& j, SymbolTreeNode& n);
void to_json(nlohmann::ordered_json& j, const SymbolTreeNode& n);
void from_json(const nlohmann::ordered_json& j, SymbolTreeNode& n);

// Kinds that can enclose other symbols (types, extensions, modules, namespaces).
bool isContainerKind(SemanticSymbolKind kind);

// Scope of a symbol from the kind of its parent (global without one).
SymbolScope scopeForParent(const SemanticSymbol* parent);

// One file's symbols sorted by start line (stable), each given the innermost open container as its
// parent, with depth, scope and namespace to match, and token count and content hash recomputed
// from the code. Idempotent.
std::vector<SemanticSymbol> assignParentSymbols(std::vector<SemanticSymbol> symbols);

// Symbols by fileRelativePath, each list in input order.
std::map<std::string, std::vector<SemanticSymbol>> groupSymbolsByFile(const std::vector<SemanticSymbol>& symbols);

// The names from the outermost ancestor down to the symbol itself, following stored parent links.
std::vector<std::string> symbolNamePath(const SemanticSymbol& symbol, const std::vector<SemanticSymbol>& symbols);

// Symbols whose name path ends with the components of `namePath` ("/"-separated), in input order.
std::vector<SemanticSymbol> findSymbolsByNamePath(std::string_view namePath,
                                                  const std::vector<SemanticSymbol>& symbols);

// Symbols matching a name pattern. Exact mode: the name, "parent/name", or a qualified name ending in
// "/" + pattern. Substring mode: the name contains the pattern, ignoring case. A kind set restricts
// the kinds (an empty set matches nothing).
std::vector<SemanticSymbol> findSymbols(std::string_view pattern, const std::vector<SemanticSymbol>& symbols,
                                        const std::optional<std::set<SemanticSymbolKind>>& kinds, bool substring);

// Builds symbol trees; holds no state, safe to use from any thread.
class SymbolTreeBuilder {
public:
    std::vector<SymbolTreeNode> buildTrees(const std::vector<SemanticSymbol>& symbols) const;
    SymbolTreeNode buildNode(const SemanticSymbol& symbol, const std::vector<SemanticSymbol>& group) const;
};

}  // namespace vq
