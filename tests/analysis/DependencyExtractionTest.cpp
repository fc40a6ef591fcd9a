// Dependency edges per language: kind, target text, attributed source and line.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/SymbolTree.h"
#include "analysis/TreeSitterParser.h"

using vq::DependencyEdgeKind;
using vq::ProgrammingLanguage;

namespace {

// Runs the dependency extractor over one short source text per language and compares the edges it
// returns, index by index, with a hand-written table. The table from cases() feeds two tests: one
// extracts edges with the symbols of parseSource, the other checks that a single analyzeSource
// call agrees with running the parse, parent and extraction steps in turn. The other tests pass in
// hand-made or empty symbol lists to pin how an edge finds its source. Since each parse gives
// symbols their own ids, results of two parses are compared by list position.
struct Edge {
    DependencyEdgeKind kind;
    std::string target;
    std::string source;  // "<file-level>" outside every symbol
    // Counted from 1, by the newlines in the source text. In the JavaScript row the method m()
    // stands on the fifth line, so all three of its edges carry 5.
    int line;
};

// The expected list must be complete and in the extractor's order, because the tests check its
// size first and then pair the edges by index.
struct Case {
    std::string label;
    ProgrammingLanguage language;
    std::string source;
    std::vector<Edge> expected;
};

using D = DependencyEdgeKind;

std::vector<Case> cases() {
    return {
        {"JavaScript",
         ProgrammingLanguage::javascript,
         "import { readFile } from 'fs';\n"
         "import x from \"./y\";\n"
         "export function f(a) { return g(a); }\n"
         "class A extends B {\n"
         "  m() { const o = new Foo(); return this.x.y(z(1)); }\n"
         "}\n"
         "const p = new ns.Widget(1);\n",
         {
             {D::imports, "fs", "<file-level>", 1},
             {D::imports, "./y", "<file-level>", 2},
             {D::calls, "g", "f", 3},
             // The JavaScript grammar has no extends_clause: no inherits edge for A.
             {D::instantiates, "Foo", "m", 5},
             // A call whose argument is a call: the outer one first; a dotted callee gives its last name.
             {D::calls, "y", "m", 5},
             {D::calls, "z", "m", 5},
             {D::instantiates, "Widget", "<file-level>", 7},
         }},
        {"TypeScript",
         ProgrammingLanguage::typescript,
         "import { A } from './a';\n"
         "class C extends Base.Inner {\n"
         "  m(): void { foo.bar(); }\n"
         "}\n"
         "class D extends Base {}\n",
         {
             {D::imports, "./a", "<file-level>", 1},
             // No identifier child under a dotted superclass: the whole clause, keyword included.
             {D::inherits, "extends Base.Inner", "C", 2},
             {D::calls, "bar", "m", 3},
             {D::inherits, "Base", "D", 5},
         }},
        {"Python",
         ProgrammingLanguage::python,
         "import os\n"
         "from . import sibling\n"
         "from a.b import c\n"
         "class A:\n"
         "    def __init__(self):\n"
         "        self.x = f(g(1))\n"
         "def top():\n"
         "    return os.path.join('a')\n",
         {
             {D::imports, "os", "<file-level>", 1},
             {D::imports, "sibling", "<file-level>", 2},
             {D::imports, "c", "<file-level>", 3},
             {D::calls, "f", "__init__", 6},
             {D::calls, "g", "__init__", 6},
             {D::calls, "join", "top", 8},
         }},
        {"Swift",
         ProgrammingLanguage::swift,
         "import Foundation\n"
         "@testable import Utilities\n"
         "struct S: P, Q {\n"
         "    func m() { print(\"x\") }\n"
         "}\n",
         {
             {D::imports, "Foundation", "<file-level>", 1},
             // The attribute before the keyword stays in the target.
             {D::imports, "@testable Utilities", "<file-level>", 2},
             // Conformances yield nothing: the grammar has no inheritance_type node.
             {D::calls, "print", "m", 4},
         }},
        {"Go",
         ProgrammingLanguage::go,
         "package main\n"
         "\n"
         "import (\n"
         "\t\"fmt\"\n"
         "\t\"os\"\n"
         ")\n"
         "\n"
         "func main() { fmt.Println(os.Args) }\n",
         {
             // A parenthesised import list gives one edge, for its first path.
             {D::imports, "fmt", "<file-level>", 3},
             {D::calls, "Println", "main", 8},
         }},
        {"Rust",
         ProgrammingLanguage::rust,
         "use std::collections::HashMap;\n"
         "impl Tr for S { fn t(&self) { foo::bar(); self.baz(); } }\n",
         {
             // The last space-separated piece, semicolon included.
             {D::imports, "std::collections::HashMap;", "<file-level>", 1},
             // "::" paths stay whole; a method call gives the name after the dot.
             {D::calls, "foo::bar", "t", 2},
             {D::calls, "baz", "t", 2},
         }},
        {"Kotlin",
         ProgrammingLanguage::kotlin,
         "import kotlin.math.max\n"
         "class K {\n"
         "  fun f() { println(max(1, 2)) }\n"
         "}\n",
         {
             {D::imports, "kotlin.math.max", "<file-level>", 1},
             {D::calls, "println", "f", 3},
             {D::calls, "max", "f", 3},
         }},
    };
}

}  // namespace

TEST(DependencyExtraction, EachLanguageYieldsItsEdges) {
    const vq::TreeSitterParser parser;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.label);
        // The name given here differs from the one given to the extraction below, so the
        // sourceFile check shows that an edge takes its path from the second call.
        const auto symbols = parser.parseSource(c.source, c.language, "f");
        const auto edges = parser.extractDependencies(c.source, c.language, "dir/f", symbols);
        // Fatal on purpose: the loop indexes c.expected with the positions of edges and would run
        // past its end if there were more edges than expected.
        ASSERT_EQ(edges.size(), c.expected.size());
        for (size_t i = 0; i < edges.size(); ++i) {
            SCOPED_TRACE("edge " + std::to_string(i));
            const auto& e = edges[i];
            EXPECT_EQ(e.kind, c.expected[i].kind);
            EXPECT_EQ(e.targetName, c.expected[i].target);
            EXPECT_EQ(e.sourceSymbolName, c.expected[i].source);
            EXPECT_EQ(e.line, c.expected[i].line);
            EXPECT_EQ(e.sourceFile, "dir/f");
            // Extraction only names a target; it does not resolve it to a file.
            EXPECT_FALSE(e.targetFile.has_value());
            // Looks the source up by id, because a matching name alone would not show that the id
            // belongs to a symbol of this parse.
            const auto src =
                std::find_if(symbols.begin(), symbols.end(), [&](const auto& s) { return s.id == e.sourceSymbolId; });
            if (c.expected[i].source == "<file-level>") {
                EXPECT_EQ(src, symbols.end()) << "a file-level edge has a fresh source id";
            } else {
                // Must stop the test here, since the next check dereferences the iterator.
                ASSERT_NE(src, symbols.end());
                EXPECT_EQ(src->symbolName, e.sourceSymbolName);
            }
        }
    }
}

// With no symbols at all both imports are file-level. They share a source name but not a source
// id, so code that groups edges by sourceSymbolId alone will not bring a file's top-level edges
// together.
TEST(DependencyExtraction, FileLevelEdgesGetDistinctSourceIds) {
    const std::string src = "import a\nimport b\n";
    const auto edges = vq::TreeSitterParser().extractDependencies(src, ProgrammingLanguage::python, "m.py", {});
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_NE(edges[0].sourceSymbolId, edges[1].sourceSymbolId);
    EXPECT_NE(edges[0].id, edges[1].id);
}

// Pins the choice among symbols whose line ranges overlap: the greatest depth wins, and at equal
// depth the symbol that starts first. Both ends of a range count as inside.
TEST(DependencyExtraction, InnermostSymbolWinsAndTiesGoToTheEarlierStart) {
    // Sets the range and depth that decide the choice, plus the id and name that the edge takes
    // over.
    auto symbol = [](std::string name, int start, int end, int depth) {
        vq::SemanticSymbol s;
        s.id = vq::Uuid::random();
        s.symbolName = std::move(name);
        s.startLine = start;
        s.endLine = end;
        s.depth = depth;
        return s;
    };
    // Line 3 lies in the class (depth 0), in first (ends on 3) and in second (starts on 3).
    // Symbols are given out of order: the extraction sorts by start line itself.
    const std::vector<vq::SemanticSymbol> symbols{symbol("second", 3, 4, 1), symbol("Klass", 1, 5, 0),
                                                  symbol("first", 2, 3, 1)};
    const std::string src = "\n\nfoo()\nbar()\n\nbaz()\n";
    const auto edges = vq::TreeSitterParser().extractDependencies(src, ProgrammingLanguage::python, "t.py", symbols);
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].sourceSymbolName, "first");
    EXPECT_EQ(edges[1].sourceSymbolName, "second");
    EXPECT_EQ(edges[2].sourceSymbolName, "<file-level>");
}

// The text does contain a call, so the empty result comes from the language and not from a lack of
// anything to find.
TEST(DependencyExtraction, UnknownLanguageGivesNoEdgesAndNoError) {
    EXPECT_TRUE(vq::TreeSitterParser().extractDependencies("call()", ProgrammingLanguage::unknown, "x", {}).empty());
}

TEST(DependencyExtraction, OneParseGivesWhatTheThreeStepsGive) {
    const vq::TreeSitterParser parser;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.label);
        // analyzeSource returns symbols with their parents already linked, so the separate route
        // needs this step before the two can be compared.
        const auto symbols = vq::assignParentSymbols(parser.parseSource(c.source, c.language, "f"));
        const auto edges = parser.extractDependencies(c.source, c.language, "f", symbols);
        const auto once = parser.analyzeSource(c.source, c.language, "f");
        ASSERT_EQ(once.symbols.size(), symbols.size());
        ASSERT_EQ(once.edges.size(), edges.size());
        // Turns an id into a position that can be compared across parses. An id that is not in the
        // list gives the list's size, so two file-level edges also compare equal, the sizes having
        // been asserted above.
        auto indexOf = [](const std::vector<vq::SemanticSymbol>& list, const vq::Uuid& id) {
            return std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == id; }) - list.begin();
        };
        for (size_t i = 0; i < symbols.size(); ++i) {
            nlohmann::json a = symbols[i], b = once.symbols[i];
            // Both ids differ from parse to parse and would make equal symbols unequal. The parent
            // link is checked by position further down instead.
            for (auto* j : {&a, &b}) j->erase("id"), j->erase("parentSymbolId");
            EXPECT_EQ(a, b);
            EXPECT_EQ(symbols[i].parentSymbolId.has_value(), once.symbols[i].parentSymbolId.has_value());
            if (symbols[i].parentSymbolId) {
                EXPECT_EQ(indexOf(symbols, *symbols[i].parentSymbolId),
                          indexOf(once.symbols, *once.symbols[i].parentSymbolId));
            }
        }
        for (size_t i = 0; i < edges.size(); ++i) {
            EXPECT_EQ(edges[i].kind, once.edges[i].kind);
            EXPECT_EQ(edges[i].targetName, once.edges[i].targetName);
            EXPECT_EQ(edges[i].sourceSymbolName, once.edges[i].sourceSymbolName);
            EXPECT_EQ(edges[i].line, once.edges[i].line);
            // Equal names could still hide a wrong choice between two symbols of the same name;
            // equal positions cannot.
            EXPECT_EQ(indexOf(symbols, edges[i].sourceSymbolId), indexOf(once.symbols, once.edges[i].sourceSymbolId));
        }
    }
}
