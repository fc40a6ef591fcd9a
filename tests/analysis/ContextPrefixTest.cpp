// The comment lines before a chunk's code: structure from the symbol list, callers and imports
// from the dependency graph.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SymbolFactory.h"
#include "analysis/ChunkingStrategy.h"

using vq::ChunkingStrategy;
using vqtest::makeSymbol;
using K = vq::SemanticSymbolKind;

namespace {

// Builds symbol lists and dependency edges by hand and compares the resulting prefixes as exact
// text. buildContextPrefix works on the symbol list and yields the file, parent, sibling, kind,
// namespace and doc lines, in that order; addDependencyContext then appends callers and imports
// from a graph. The chunking call runs the same steps, so its chunks are checked against the same
// texts. Names are listed in input order, which makes the order of the lists and of the push_back
// calls part of the expected result.
vq::DependencyEdge edge(vq::DependencyEdgeKind kind, std::string source, std::string file, std::string target) {
    vq::DependencyEdge e;
    e.id = vq::Uuid::random();
    e.sourceSymbolName = std::move(source);
    e.sourceFile = std::move(file);
    e.targetName = std::move(target);
    e.kind = kind;
    return e;
}

}  // namespace

TEST(ContextPrefix, StructureLines) {
    const auto cls = makeSymbol({.name = "Store", .kind = K::classDeclaration, .signature = "class Store<T>"});
    const auto bare = makeSymbol({.name = "Bare", .kind = K::structDeclaration});
    const auto m = makeSymbol({.name = "load", .kind = K::method, .parent = &cls});
    const auto s1 = makeSymbol({.name = "save", .kind = K::method, .parent = &cls});
    const auto s2 = makeSymbol({.name = "drop", .kind = K::method, .parent = &cls});
    const auto onlyChild = makeSymbol({.name = "only", .kind = K::method, .parent = &bare});
    // Renaming the parent afterwards leaves the rest of the link to cls in place. No parent of the
    // new name is found, yet the symbol still shows up among the siblings of load.
    auto orphan = makeSymbol({.name = "orphan", .parent = &cls});
    orphan.parentSymbolName = "Elsewhere";
    // Shares the parent but not its file. The parent is looked up by name within the symbol's own
    // file, so this one falls back to `In:`, while siblings are gathered across files.
    auto otherFile = makeSymbol({.name = "x", .file = "src/b.ts", .parent = &cls});
    auto documented = makeSymbol({.name = "doc", .namespaceName = "Outer", .docComment = "Loads it.\nTwice."});
    auto sameNamespace = makeSymbol({.name = "ns", .kind = K::method, .parent = &cls, .namespaceName = "Store"});
    // An empty doc comment adds no line, unlike an empty signature, which leaves `Interface: `
    // with nothing after it. A parent with no signature at all, such as Bare, is shown by its
    // name.
    auto emptyDoc = makeSymbol({.name = "e", .docComment = ""});
    auto emptySignature = makeSymbol({.name = "Sig", .kind = K::interface, .signature = ""});
    auto underEmptySignature = makeSymbol({.name = "u", .parent = &emptySignature});
    const std::vector<vq::SemanticSymbol> all{cls,
                                              bare,
                                              m,
                                              s1,
                                              s2,
                                              onlyChild,
                                              orphan,
                                              otherFile,
                                              documented,
                                              sameNamespace,
                                              emptyDoc,
                                              emptySignature,
                                              underEmptySignature};

    struct Row {
        // Points at the local symbol, while `all` holds a copy, so a symbol has to be left out of
        // its own siblings by comparing values, not addresses.
        const vq::SemanticSymbol* symbol;
        std::string expected;
    };
    const std::vector<Row> rows{
        {&m, "// File: src/a.ts\n// Class: class Store<T>\n// Siblings: save, drop, orphan, x, ns\n// Method"},
        {&onlyChild, "// File: src/a.ts\n// Struct: Bare\n// Method"},
        // No parent of that name in the same file.
        {&orphan, "// File: src/a.ts\n// In: Elsewhere\n// Function"},
        {&otherFile, "// File: src/b.ts\n// In: Store\n// Function"},
        {&documented, "// File: src/a.ts\n// Function\n// Namespace: Outer\n// Doc: Loads it.\nTwice."},
        // A namespace equal to the parent's name adds nothing.
        {&sameNamespace,
         "// File: src/a.ts\n// Class: class Store<T>\n// Siblings: load, save, drop, orphan, x\n// Method"},
        {&emptyDoc, "// File: src/a.ts\n// Function"},
        // An empty signature is still a signature.
        {&underEmptySignature, "// File: src/a.ts\n// Interface: \n// Function"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ChunkingStrategy::buildContextPrefix(*r.symbol, all), r.expected) << r.symbol->symbolName;
    }
    // The chunking call builds the same prefixes through its lookup tables.
    for (const auto& c : ChunkingStrategy().chunk(all, true)) {
        // The source id leads from a chunk back to its symbol; for a merged chunk that is the
        // first child, whose prefix it carries. The end check has to come before the iterator is
        // read.
        const auto it = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.id == c.sourceSymbolId(); });
        ASSERT_NE(it, all.end());
        EXPECT_EQ(c.contextPrefix(), ChunkingStrategy::buildContextPrefix(*it, all)) << it->symbolName;
    }
}

TEST(ContextPrefix, FirstParentByNameDecidesAndSiblingsStopAtEight) {
    const auto first = makeSymbol({.name = "Dup", .kind = K::classDeclaration, .signature = "class Dup /* first */"});
    const auto second = makeSymbol({.name = "Dup", .kind = K::classDeclaration, .signature = "class Dup /* second */"});
    std::vector<vq::SemanticSymbol> all{first, second};
    // Eleven members leave ten siblings for each of them, more than the limit of eight.
    for (int i = 0; i < 11; ++i)
        all.push_back(makeSymbol({.name = "m" + std::to_string(i), .kind = K::method, .parent = &first}));
    // As z is no child of the first class, nothing is skipped for it and its eight siblings start
    // at m0.
    const auto underSecond = makeSymbol({.name = "z", .kind = K::method, .parent = &second});
    all.push_back(underSecond);
    // all[2] is m0, right after the two classes. It leaves itself out and takes the next eight, m1
    // to m8, so m9 and m10 are cut.
    EXPECT_EQ(
        ChunkingStrategy::buildContextPrefix(all[2], all),
        "// File: src/a.ts\n// Class: class Dup /* first */\n// Siblings: m1, m2, m3, m4, m5, m6, m7, m8\n// Method");
    // A member of the second class of that name is described by the first one: the parent is found
    // by name and file, and the siblings are that first class's members.
    EXPECT_EQ(
        ChunkingStrategy::buildContextPrefix(underSecond, all),
        "// File: src/a.ts\n// Class: class Dup /* first */\n// Siblings: m0, m1, m2, m3, m4, m5, m6, m7\n// Method");
}

TEST(ContextPrefix, DependencyLines) {
    using E = vq::DependencyEdgeKind;
    vq::DependencyGraph graph;
    // Four callers, one more than the line shows, so c3 is cut.
    for (int i = 0; i < 4; ++i) graph.edges.push_back(edge(E::calls, "c" + std::to_string(i), "x.ts", "target"));
    graph.edges.push_back(edge(E::instantiates, "n", "x.ts", "target"));
    graph.edges.push_back(edge(E::calls, "other", "x.ts", "notTarget"));
    // Six imports against a limit of five, so i5 is cut.
    for (int i = 0; i < 6; ++i)
        graph.edges.push_back(edge(E::imports, "<file-level>", "src/a.ts", "i" + std::to_string(i)));
    // Imports are matched by source file, so this edge stays out of the row for src/a.ts.
    graph.edges.push_back(edge(E::imports, "<file-level>", "src/b.ts", "elsewhere"));

    struct Row {
        std::string label;
        std::optional<std::string> prefix;
        std::string name, file;
        std::optional<std::string> expected;
    };
    // With no prefix the first line starts without a line break, and with nothing to add the input
    // comes back unchanged: none stays none and does not become an empty string. The file none.ts
    // matches no import edge, which leaves the callers alone in the second row.
    const std::vector<Row> rows{
        {"first three callers, first five imports", "// File: src/a.ts", "target", "src/a.ts",
         "// File: src/a.ts\n// Called by: c0, c1, c2\n// Imports: i0, i1, i2, i3, i4"},
        {"callers alone without a prefix", std::nullopt, "target", "none.ts", "// Called by: c0, c1, c2"},
        {"no matching edges keeps the prefix", "// File: z", "nobody", "none.ts", "// File: z"},
        {"no prefix and no edges stays none", std::nullopt, "nobody", "none.ts", std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ChunkingStrategy::addDependencyContext(r.prefix, r.name, r.file, graph), r.expected) << r.label;
    }
}

TEST(ContextPrefix, MethodWithCallersAndImportsInAChunk) {
    const auto cls = makeSymbol({.name = "C", .kind = K::classDeclaration});
    // 40 tokens lies within the 15 to 80 that get dependency lines; b and c, with 200 each, are
    // above it.
    const auto a = makeSymbol({.name = "a", .kind = K::method, .startLine = 2, .tokens = 40, .parent = &cls});
    const auto b = makeSymbol({.name = "b", .kind = K::method, .startLine = 3, .tokens = 200, .parent = &cls});
    const auto c = makeSymbol({.name = "c", .kind = K::method, .startLine = 4, .tokens = 200, .parent = &cls});
    vq::DependencyGraph graph;
    graph.edges.push_back(edge(vq::DependencyEdgeKind::calls, "run", "src/main.ts", "a"));
    graph.edges.push_back(edge(vq::DependencyEdgeKind::calls, "main", "src/main.ts", "a"));
    graph.edges.push_back(edge(vq::DependencyEdgeKind::imports, "<file-level>", "src/a.ts", "./util"));
    const auto chunks = ChunkingStrategy().chunk({cls, a, b, c}, true, &graph);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(
        chunks[0].contextPrefix(),
        "// File: src/a.ts\n// Class: C\n// Siblings: b, c\n// Method\n// Called by: run, main\n// Imports: ./util");
    // The import edge matches b's file as well, so the missing imports line here comes from b's
    // size.
    EXPECT_EQ(chunks[1].contextPrefix(), "// File: src/a.ts\n// Class: C\n// Siblings: a, c\n// Method");
}
