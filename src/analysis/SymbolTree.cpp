/*
 * Turns flat symbol lists into nested trees, converts those trees to and from JSON, and searches
 * the lists by name. Nesting starts in assignParentSymbols, which sorts by start line and links
 * symbols to containers with a stack; buildTrees then groups the result by file, indexes children
 * by parent id and expands the depth-zero symbols recursively. buildNode and the name lookups skip
 * that first step and rely on parent links already stored in the symbols. The child index holds
 * pointers into a group, so it is used only while that group is alive.
 */
#include "analysis/SymbolTree.h"

#include <algorithm>
#include <unordered_map>

#include "core/crypto/Sha256.h"
#include "core/model/JsonFields.h"
#include "core/text/UnicodeText.h"

namespace vq {

namespace {

// One template serves both json and ordered_json. The latter keeps insertion order, so the order
// of these assignments is the order of keys in its output.
template <class J>
void nodeToJson(J& j, const SymbolTreeNode& n) {
    j = J::object();
    j["id"] = n.id;
    j["name"] = n.name;
    j["kind"] = n.kind;
    j["line"] = n.line;
    j["endLine"] = n.endLine;
    // An absent signature leaves the key out instead of writing null; the reader accepts both
    // forms.
    if (n.signature) j["signature"] = *n.signature;
    j["visibility"] = n.visibility;
    J children = J::array();
    for (const auto& c : n.children) {
        J cj;
        nodeToJson(cj, c);
        children.push_back(std::move(cj));
    }
    j["children"] = std::move(children);
}

// Fields read with at() are required and throw when missing, "children" included, which the writer
// emits even for a leaf.
template <class J>
void nodeFromJson(const J& j, SymbolTreeNode& n) {
    n.id = j.at("id").template get<Uuid>();
    n.name = j.at("name").template get<std::string>();
    n.kind = j.at("kind").template get<SemanticSymbolKind>();
    n.line = j.at("line").template get<int>();
    n.endLine = j.at("endLine").template get<int>();
    // The target may already hold data, so the optional field and the child list are cleared
    // before filling.
    n.signature.reset();
    if (auto it = j.find("signature"); it != j.end() && !it->is_null()) n.signature = it->template get<std::string>();
    n.visibility = j.at("visibility").template get<SymbolVisibility>();
    n.children.clear();
    for (const auto& c : j.at("children")) {
        SymbolTreeNode child;
        nodeFromJson(c, child);
        n.children.push_back(std::move(child));
    }
}

}  // namespace

void to_json(nlohmann::json& j, const SymbolTreeNode& n) { nodeToJson(j, n); }
void from_json(const nlohmann::json& j, SymbolTreeNode& n) { nodeFromJson(j, n); }
void to_json(nlohmann::ordered_json& j, const SymbolTreeNode& n) { nodeToJson(j, n); }
void from_json(const nlohmann::ordered_json& j, SymbolTreeNode& n) { nodeFromJson(j, n); }

// Decides what assignParentSymbols may push on its stack, so adding a kind here shifts the parent,
// depth and scope of whatever lies inside such symbols. Functions and methods are not containers.
bool isContainerKind(SemanticSymbolKind kind) {
    using K = SemanticSymbolKind;
    switch (kind) {
        case K::classDeclaration:
        case K::structDeclaration:
        case K::actorDeclaration:
        case K::interface:
        case K::protocolDeclaration:
        case K::trait:
        case K::enumDeclaration:
        case K::extensionDeclaration:
        case K::module:
        case K::namespace_:
            return true;
        default:
            return false;
    }
}

SymbolScope scopeForParent(const SemanticSymbol* parent) {
    using K = SemanticSymbolKind;
    if (!parent) return SymbolScope::global;
    switch (parent->symbolKind) {
        case K::function:
        case K::method:
        case K::arrowFunction:
        case K::asyncFunction:
        case K::constructor:
            return SymbolScope::functionLocal;
        case K::classDeclaration:
        case K::structDeclaration:
        case K::actorDeclaration:
        case K::interface:
        case K::protocolDeclaration:
        case K::trait:
            return SymbolScope::classLevel;
        case K::module:
        case K::namespace_:
            return SymbolScope::module;
        // Enum and extension parents end up here too, so their members get blockLocal.
        default:
            return SymbolScope::blockLocal;
    }
}

std::vector<SemanticSymbol> assignParentSymbols(std::vector<SemanticSymbol> symbols) {
    // Stability matters for symbols that start on the same line: input order decides, so an outer
    // container must come before its contents to become their parent.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const SemanticSymbol& a, const SemanticSymbol& b) { return a.startLine < b.startLine; });
    std::vector<size_t> open;  // indices of open containers; a container encloses up to its end line
    for (size_t i = 0; i < symbols.size(); ++i) {
        SemanticSymbol& s = symbols[i];
        while (!open.empty() && symbols[open.back()].endLine < s.startLine) open.pop_back();
        const SemanticSymbol* parent = open.empty() ? nullptr : &symbols[open.back()];
        if (parent) {
            s.parentSymbolId = parent->id;
            s.parentSymbolName = parent->symbolName;
            s.namespace_ = parent->symbolName;
        } else {
            // Links from an earlier pass, such as those taken from the syntax tree, must not
            // survive on a symbol that no container encloses.
            s.parentSymbolId.reset();
            s.parentSymbolName.reset();
        }
        s.depth = int(open.size());
        s.scope = scopeForParent(parent);
        s.tokenCount = estimateTokenCount(s.code);
        s.contentHash = sha256Hex(s.code);
        // Pushed only after its own parent is set, so a symbol cannot enclose itself. A function
        // nested in a method gets the surrounding container as parent, not the method.
        if (isContainerKind(s.symbolKind)) open.push_back(i);
    }
    return symbols;
}

std::map<std::string, std::vector<SemanticSymbol>> groupSymbolsByFile(const std::vector<SemanticSymbol>& symbols) {
    std::map<std::string, std::vector<SemanticSymbol>> groups;
    for (const auto& s : symbols) groups[s.fileRelativePath].push_back(s);
    return groups;
}

std::vector<std::string> symbolNamePath(const SemanticSymbol& symbol, const std::vector<SemanticSymbol>& symbols) {
    std::vector<std::string> path{symbol.symbolName};
    const SemanticSymbol* current = &symbol;
    // A parent chain that loops back on itself (hand-made or corrupted data) ends the walk; a real
    // chain cannot be longer than the list.
    size_t steps = 0;
    while (current->parentSymbolId && steps++ < symbols.size()) {
        const auto it = std::find_if(symbols.begin(), symbols.end(),
                                     [&](const SemanticSymbol& s) { return s.id == *current->parentSymbolId; });
        // A parent id that is not in the list ends the walk, and the path then starts at the last
        // ancestor found.
        if (it == symbols.end()) break;
        path.insert(path.begin(), it->symbolName);
        current = &*it;
    }
    return path;
}

std::vector<SemanticSymbol> findSymbolsByNamePath(std::string_view namePath,
                                                  const std::vector<SemanticSymbol>& symbols) {
    std::vector<std::string> components;
    // Empty components are kept: "a//b" yields "a", "" and "b", and a leading slash yields an
    // empty first component that an ancestor's name would have to equal.
    for (size_t from = 0;;) {
        const size_t slash = namePath.find('/', from);
        components.emplace_back(
            namePath.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from));
        if (slash == std::string_view::npos) break;
        from = slash + 1;
    }
    std::vector<SemanticSymbol> result;
    // A single component needs no ancestors, so the parent walk is skipped.
    if (components.size() == 1) {
        for (const auto& s : symbols) {
            if (s.symbolName == namePath) result.push_back(s);
        }
        return result;
    }
    for (const auto& s : symbols) {
        if (s.symbolName != components.back()) continue;  // cheap test before walking the ancestors
        const auto path = symbolNamePath(s, symbols);
        // Without this check the subtraction below would reach before the start of the path.
        if (path.size() < components.size()) continue;
        // Compares the tail only: "Inner/run" matches the path Outer, Inner, run by its last two
        // names, while "Outer/run" does not, because ancestors cannot be skipped.
        if (std::equal(components.begin(), components.end(), path.end() - long(components.size()))) result.push_back(s);
    }
    return result;
}

std::vector<SemanticSymbol> findSymbols(std::string_view pattern, const std::vector<SemanticSymbol>& symbols,
                                        const std::optional<std::set<SemanticSymbolKind>>& kinds, bool substring) {
    std::vector<SemanticSymbol> result;
    const std::string lowerPattern = substring ? lowercased(pattern) : std::string();
    // The leading slash makes a suffix match start at a component boundary, so "run" does not
    // match "Outer/prerun".
    const std::string suffix = "/" + std::string(pattern);
    for (const auto& s : symbols) {
        if (kinds && !kinds->count(s.symbolKind)) continue;
        if (substring) {
            if (lowercased(s.symbolName).find(lowerPattern) != std::string::npos) result.push_back(s);
            continue;
        }
        if (s.symbolName == pattern) {
            result.push_back(s);
            continue;
        }
        // Holds one parent level at most. With parent Inner, "Inner/run" matches, but
        // "Outer/Inner/run" does not; findSymbolsByNamePath handles deeper paths.
        const std::string qualified = s.parentSymbolName ? *s.parentSymbolName + "/" + s.symbolName : s.symbolName;
        // The size test keeps the unsigned subtraction from wrapping when the qualified name is
        // shorter than the suffix.
        if (qualified == pattern || (qualified.size() >= suffix.size() &&
                                     qualified.compare(qualified.size() - suffix.size(), suffix.size(), suffix) == 0)) {
            result.push_back(s);
        }
    }
    return result;
}

namespace {

// Children by parent id, each list in group order, so a tree is built in one pass over the group.
using ChildMap = std::unordered_map<Uuid, std::vector<const SemanticSymbol*>>;

// The stored pointers refer to elements of the group, which must stay alive and unmodified while
// the map is in use.
ChildMap childrenByParent(const std::vector<SemanticSymbol>& group) {
    ChildMap children;
    for (const auto& s : group) {
        if (s.parentSymbolId) children[*s.parentSymbolId].push_back(&s);
    }
    return children;
}

// Links set by assignParentSymbols point to an earlier symbol in the sorted list, so with unique
// ids the recursion ends at symbols that have no entry in the map.
SymbolTreeNode nodeWithChildren(const SemanticSymbol& symbol, const ChildMap& children) {
    // Initialised by position, so the values must follow the field order of SymbolTreeNode.
    SymbolTreeNode node{symbol.id,      symbol.symbolName, symbol.symbolKind, symbol.startLine,
                        symbol.endLine, symbol.signature,  symbol.visibility, {}};
    if (auto it = children.find(symbol.id); it != children.end()) {
        for (const SemanticSymbol* c : it->second) node.children.push_back(nodeWithChildren(*c, children));
    }
    return node;
}

}  // namespace

std::vector<SymbolTreeNode> SymbolTreeBuilder::buildTrees(const std::vector<SemanticSymbol>& symbols) const {
    std::vector<SymbolTreeNode> roots;
    // The loop keeps the returned map alive, and with it the symbols that the child pointers refer
    // to. Roots come out in file path order, then by start line.
    for (const auto& [file, group] : groupSymbolsByFile(assignParentSymbols(symbols))) {
        const ChildMap children = childrenByParent(group);
        for (const auto& s : group) {
            if (s.depth == 0) roots.push_back(nodeWithChildren(s, children));
        }
    }
    return roots;
}

// Uses the group's parent links as stored, without recomputing them, and ignores depth, so any
// symbol can be the root of the result.
SymbolTreeNode SymbolTreeBuilder::buildNode(const SemanticSymbol& symbol,
                                            const std::vector<SemanticSymbol>& group) const {
    return nodeWithChildren(symbol, childrenByParent(group));
}

}  // namespace vq
