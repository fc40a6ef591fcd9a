// Parent links by line ranges, symbol trees, and lookup by name path and pattern.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SymbolFactory.h"
#include "analysis/SymbolTree.h"

using vq::SemanticSymbolKind;
using vq::SymbolScope;
using vqtest::makeSymbol;
using K = SemanticSymbolKind;

namespace {

// Keeps the order of the list, so comparing the result with a literal checks the order as well as
// the names.
std::vector<std::string> names(const std::vector<vq::SemanticSymbol>& symbols) {
    std::vector<std::string> out;
    for (const auto& s : symbols) out.push_back(s.symbolName);
    return out;
}

// Returns a reference into the given list, which must outlive it. With duplicate names the first
// one wins, and an absent name throws, which fails the test instead of comparing against nothing.
const vq::SemanticSymbol& byName(const std::vector<vq::SemanticSymbol>& symbols, const std::string& name) {
    for (const auto& s : symbols) {
        if (s.symbolName == name) return s;
    }
    throw std::runtime_error("no symbol " + name);
}

}  // namespace

TEST(AssignParentSymbols, ParentsDepthScopeAndNamespaceByLineRanges) {
    struct Row {
        std::string name;
        K kind;
        int start, end;
    };
    const std::vector<Row> input{
        {"Mod", K::module, 1, 40},
        {"Klass", K::classDeclaration, 2, 10},
        {"method", K::method, 3, 6},
        {"closure", K::function, 4, 5},       // inside a method: the class is its parent
        {"onLastLine", K::function, 10, 10},  // starts on the class's last line: still inside
        {"after", K::function, 11, 12},
        {"Kind", K::enumDeclaration, 13, 15},
        {"member", K::function, 14, 14},
        {"Ext", K::extensionDeclaration, 16, 18},
        {"extended", K::function, 17, 17},
        {"outside", K::function, 41, 42},
    };
    std::vector<vq::SemanticSymbol> symbols;
    for (const auto& r : input)
        symbols.push_back(makeSymbol({.name = r.name, .kind = r.kind, .startLine = r.start, .endLine = r.end}));
    std::reverse(symbols.begin(), symbols.end());  // input order does not matter, start lines do

    const auto out = vq::assignParentSymbols(symbols);
    struct Want {
        std::string name, parent;
        int depth;
        SymbolScope scope;
    };
    // Rows stand in start-line order, the order the result must come back in. The scope follows
    // the parent's kind: module under a module, classLevel under a class, blockLocal under an enum
    // or an extension, and global without a parent.
    const std::vector<Want> want{
        {"Mod", "", 0, SymbolScope::global},
        {"Klass", "Mod", 1, SymbolScope::module},
        {"method", "Klass", 2, SymbolScope::classLevel},
        {"closure", "Klass", 2, SymbolScope::classLevel},
        {"onLastLine", "Klass", 2, SymbolScope::classLevel},
        {"after", "Mod", 1, SymbolScope::module},
        {"Kind", "Mod", 1, SymbolScope::module},
        {"member", "Kind", 2, SymbolScope::blockLocal},
        {"Ext", "Mod", 1, SymbolScope::module},
        {"extended", "Ext", 2, SymbolScope::blockLocal},
        {"outside", "", 0, SymbolScope::global},
    };
    // Stops the test here on a mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(out[i].symbolName, want[i].name);
        EXPECT_EQ(out[i].parentSymbolName.value_or(""), want[i].parent);
        EXPECT_EQ(out[i].depth, want[i].depth);
        EXPECT_EQ(out[i].scope, want[i].scope);
        // The namespace is the direct parent's name alone, not a joined path: method gets "Klass",
        // without "Mod". Symbols without a parent are left out because their namespace is not
        // replaced by one.
        if (!want[i].parent.empty()) {
            EXPECT_EQ(out[i].parentSymbolId, byName(out, want[i].parent).id);
            EXPECT_EQ(out[i].namespace_, want[i].parent);
        }
    }
    // Idempotent.
    const auto again = vq::assignParentSymbols(out);
    // The second pass starts from symbols that already carry a parent and a depth. These must be
    // worked out anew and not added to: closure stays at depth 2.
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(again[i].parentSymbolId, out[i].parentSymbolId);
        EXPECT_EQ(again[i].depth, out[i].depth);
        EXPECT_EQ(again[i].scope, out[i].scope);
    }
}

// A function cannot be a parent, even when its range (1-5) encloses another (2-3). The old link
// must therefore be cleared, not merely left alone, and depth and scope go back to those of a
// top-level symbol.
TEST(AssignParentSymbols, NestedFunctionLosesItsParentButKeepsItsNamespace) {
    auto outer = makeSymbol({.name = "outer", .startLine = 1, .endLine = 5});
    // Passing the parent makes inner arrive with a link to outer and depth 1, the outdated values
    // that the call has to remove.
    auto inner = makeSymbol({.name = "inner", .startLine = 2, .endLine = 3, .parent = &outer});
    inner.namespace_ = "outer";
    inner.scope = SymbolScope::classLevel;
    const auto out = vq::assignParentSymbols({outer, inner});
    EXPECT_FALSE(out[1].parentSymbolId.has_value());
    EXPECT_FALSE(out[1].parentSymbolName.has_value());
    EXPECT_EQ(out[1].depth, 0);
    EXPECT_EQ(out[1].scope, SymbolScope::global);
    // With no parent found there is no name to overwrite the namespace with, so the one set
    // beforehand stays.
    EXPECT_EQ(out[1].namespace_, "outer");
}

TEST(AssignParentSymbols, EqualStartLinesKeepInputOrder) {
    const auto a = makeSymbol({.name = "A", .kind = K::classDeclaration, .startLine = 3, .endLine = 9});
    const auto b = makeSymbol({.name = "b", .startLine = 3, .endLine = 3});
    const auto out = vq::assignParentSymbols({b, a});
    EXPECT_EQ(names(out), (std::vector<std::string>{"b", "A"}));
    EXPECT_FALSE(out[0].parentSymbolId.has_value());
    const auto swapped = vq::assignParentSymbols({a, b});
    EXPECT_EQ(swapped[1].parentSymbolName, "A");
}

TEST(AssignParentSymbols, RecomputesTokenCountAndHash) {
    struct Row {
        std::string code;
        int tokens;
    };
    // The estimate is the length divided by four, rounded down, but at least 1: 11 characters give
    // 2, 12 give 3, and both 3 characters and an empty text give 1.
    for (const auto& r : std::vector<Row>{{"abc", 1}, {"abcdefghijk", 2}, {"abcdefghijkl", 3}, {"", 1}}) {
        auto s = makeSymbol({.name = "f", .code = "x"});
        // makeSymbol has already computed a matching count and hash for "x". Replacing the code
        // and both values afterwards shows that they are derived from the current text and not
        // carried over.
        s.code = r.code;
        s.tokenCount = 99;
        s.contentHash = "stale";
        const auto out = vq::assignParentSymbols({s});
        EXPECT_EQ(out[0].tokenCount, r.tokens) << r.code;
        EXPECT_EQ(out[0].contentHash, vq::sha256Hex(r.code));
    }
}

// The symbols go in unordered and without parent links, so the nesting has to come from their
// lines: a (6-7) lies in Inner (5-10), and Inner in Outer (1-20). Siblings are ordered by start
// line, which puts Inner before b, and Outer before helper although helper is listed first.
TEST(SymbolTreeBuilder, NestsByParentLinksInFileOrder) {
    std::vector<vq::SemanticSymbol> symbols{
        makeSymbol({.name = "helper", .startLine = 30, .endLine = 31}),
        makeSymbol({.name = "Outer", .kind = K::classDeclaration, .startLine = 1, .endLine = 20}),
        makeSymbol({.name = "Inner", .kind = K::structDeclaration, .startLine = 5, .endLine = 10}),
        makeSymbol({.name = "b", .kind = K::method, .startLine = 12, .endLine = 13}),
        makeSymbol({.name = "a", .kind = K::method, .startLine = 6, .endLine = 7}),
    };
    symbols[1].signature = "class Outer";
    const auto trees = vq::SymbolTreeBuilder().buildTrees(symbols);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].name, "Outer");
    EXPECT_EQ(trees[0].signature, "class Outer");
    ASSERT_EQ(trees[0].children.size(), 2u);
    EXPECT_EQ(trees[0].children[0].name, "Inner");
    ASSERT_EQ(trees[0].children[0].children.size(), 1u);
    EXPECT_EQ(trees[0].children[0].children[0].name, "a");
    EXPECT_EQ(trees[0].children[1].name, "b");
    EXPECT_EQ(trees[1].name, "helper");
    EXPECT_TRUE(trees[1].children.empty());
    EXPECT_EQ(trees[0].line, 1);
    EXPECT_EQ(trees[0].endLine, 20);

    // JSON form: signature left out when absent, read back whole.
    const nlohmann::json j = trees;
    // Only Outer was given a signature, so helper, the second tree, shows the absent case.
    EXPECT_FALSE(j[1].contains("signature"));
    EXPECT_EQ(j[0]["kind"], "classDeclaration");
    EXPECT_EQ(j[0]["visibility"], "internal");
    EXPECT_EQ(j.get<std::vector<vq::SymbolTreeNode>>(), trees);
    // Unlike the signature, the children key is required when reading: even a leaf must carry it,
    // and a node without it throws.
    nlohmann::json missing = j[0];
    missing.erase("children");
    EXPECT_ANY_THROW(missing.get<vq::SymbolTreeNode>());
}

TEST(SymbolTreeBuilder, EmptyAndFlatInputs) {
    EXPECT_TRUE(vq::SymbolTreeBuilder().buildTrees({}).empty());
    const auto flat = vq::SymbolTreeBuilder().buildTrees(
        {makeSymbol({.name = "b", .startLine = 5}), makeSymbol({.name = "a", .startLine = 1})});
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0].name, "a");
    EXPECT_EQ(flat[1].name, "b");
}

TEST(SymbolLookup, ByNamePath) {
    const auto outer = makeSymbol({.name = "Outer", .kind = K::classDeclaration});
    const auto inner = makeSymbol({.name = "Inner", .kind = K::classDeclaration, .parent = &outer});
    const auto method = makeSymbol({.name = "method", .parent = &inner});
    const auto other = makeSymbol({.name = "Other", .kind = K::classDeclaration});
    const auto otherInner = makeSymbol({.name = "Inner", .kind = K::classDeclaration, .parent = &other});
    const auto otherMethod = makeSymbol({.name = "method", .parent = &otherInner});
    const auto loose = makeSymbol({.name = "method"});
    const auto unnamed = makeSymbol({.name = ""});
    const std::vector<vq::SemanticSymbol> all{outer, inner, method, other, otherInner, otherMethod, loose, unnamed};

    struct Row {
        std::string path;
        std::vector<vq::Uuid> expected;
    };
    // A path matches the end of a symbol's chain of names, and matches come in list order.
    // "Inner/method" fits under both Outer and Other, while "X/Outer/Inner/method" is longer than
    // any chain. Empty parts count as names: "/method" would need a parent with an empty name, and
    // "" finds the unnamed symbol.
    const std::vector<Row> rows{
        {"method", {method.id, otherMethod.id, loose.id}},
        {"Inner/method", {method.id, otherMethod.id}},
        {"Outer/Inner/method", {method.id}},
        {"Other/Inner/method", {otherMethod.id}},
        {"X/Outer/Inner/method", {}},
        {"Inner/", {}},
        {"/method", {}},
        {"", {unnamed.id}},
    };
    for (const auto& r : rows) {
        std::vector<vq::Uuid> got;
        for (const auto& s : vq::findSymbolsByNamePath(r.path, all)) got.push_back(s.id);
        EXPECT_EQ(got, r.expected) << r.path;
    }
    // The path is built by following parent ids upwards through the list and is given outermost
    // first.
    EXPECT_EQ(vq::symbolNamePath(method, all), (std::vector<std::string>{"Outer", "Inner", "method"}));
    // A parent that is not in the list ends the path early.
    EXPECT_EQ(vq::symbolNamePath(method, {method, inner}), (std::vector<std::string>{"Inner", "method"}));
}

// Unlike a name path, a pattern can also match part of a name and be limited to certain kinds.
// Only fooInBar has a parent, which separates it from the free function of the same name.
TEST(SymbolLookup, ByPattern) {
    const auto bar = makeSymbol({.name = "Bar", .kind = K::classDeclaration});
    const auto fooInBar = makeSymbol({.name = "Foo", .kind = K::method, .parent = &bar});
    const auto foo = makeSymbol({.name = "Foo", .kind = K::function});
    const auto fooBar = makeSymbol({.name = "FooBar", .kind = K::function});
    const auto myFoo = makeSymbol({.name = "myFOO", .kind = K::variable});
    const std::vector<vq::SemanticSymbol> all{bar, fooInBar, foo, fooBar, myFoo};
    using Kinds = std::optional<std::set<K>>;

    struct Row {
        std::string label, pattern;
        Kinds kinds;
        bool substring;
        std::vector<vq::Uuid> expected;
    };
    // For the kinds, nullopt means no filter, whereas an empty set admits no kind and so finds
    // nothing, even with substring matching on. Ignoring case comes only with substring matching:
    // "foo" then finds Foo, FooBar and myFOO, but finds nothing as an exact name.
    const std::vector<Row> rows{
        {"exact name", "Foo", std::nullopt, false, {fooInBar.id, foo.id}},
        {"parent and name", "Bar/Foo", std::nullopt, false, {fooInBar.id}},
        {"only one parent level", "X/Bar/Foo", std::nullopt, false, {}},
        {"exact is case-sensitive", "foo", std::nullopt, false, {}},
        {"substring ignores case", "foo", std::nullopt, true, {fooInBar.id, foo.id, fooBar.id, myFoo.id}},
        {"kinds filter", "Foo", Kinds{{K::method}}, false, {fooInBar.id}},
        {"empty kind set matches nothing", "Foo", Kinds{std::set<K>{}}, true, {}},
    };
    for (const auto& r : rows) {
        std::vector<vq::Uuid> got;
        for (const auto& s : vq::findSymbols(r.pattern, all, r.kinds, r.substring)) got.push_back(s.id);
        EXPECT_EQ(got, r.expected) << r.label;
    }
}
