// Symbols the parser finds per language, with the kinds of each language's declarations.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/Grammars.h"
#include "analysis/TreeSitterParser.h"
#include "core/crypto/Sha256.h"
#include "core/model/IndexingErrors.h"
#include "support/TestSupport.h"

using vq::ProgrammingLanguage;
using vq::SemanticSymbolKind;
using vq::SymbolVisibility;

namespace {

// Checks the symbols TreeSitterParser returns, mostly by comparing them in order with hand-written
// tables. One table holds short inline sources and pins every position, parent and visibility; a
// second names fixture files on disk and pins the full list of kinds, names, parents and start
// lines. Later tests feed the parser what the tables leave out: characters of several bytes,
// syntax errors, very deep nesting, unreadable files and use from many threads. The order of table
// rows matters, since a parent is expected before its members.
struct Expected {
    SemanticSymbolKind kind;
    std::string name;
    // Lines count from 1. Columns are twice the number of UTF-16 units before the position on its
    // own line, and the end is exclusive. For "export function f(a) { return g(a); }" the function
    // starts after 7 units and ends after 37, giving 14 and 74.
    int startLine, endLine, startColumn, endColumn;
    // Compared with both the parent's name and the symbol's namespace, and it decides the expected
    // scope too.
    std::string parent;  // "" for none
    int depth;
    // Also decides the expected export flag: a symbol counts as exported exactly when this is
    // public.
    SymbolVisibility visibility;
};

struct LanguageCase {
    std::string label;
    ProgrammingLanguage language;
    std::string path;
    std::string source;
    // Listed in the order the parser returns them: by position in the source, with an enclosing
    // symbol ahead of what it contains.
    std::vector<Expected> expected;
};

using K = SemanticSymbolKind;
using V = SymbolVisibility;

// Each string literal in a source is one line, so the n-th literal is line n; inserting one shifts
// the expected lines of all that follow. Default visibility differs by language: a declaration
// without a modifier is expected internal in Swift, private in Rust and public in Kotlin. In
// Python the text decides: top holds "def _inner" and is therefore expected protected, while plain
// is public.
std::vector<LanguageCase> cases() {
    return {
        {"JavaScript",
         ProgrammingLanguage::javascript,
         "src/a.js",
         "import { readFile } from 'fs';\n"
         "export function f(a) { return g(a); }\n"
         "class A extends B {\n"
         "  m() { const o = new Foo(); return this.x.y(z(1)); }\n"
         "}\n"
         "const h = function named() {};\n"
         "const k = x => x;\n"
         "const q = (a, b) => { function inner() {} };\n",
         {
             // The export keyword wraps the declaration, so the function's own text is not exported.
             {K::function, "f", 2, 2, 14, 74, "", 0, V::internalVis},
             {K::classDeclaration, "A", 3, 5, 0, 2, "", 0, V::internalVis},
             {K::method, "m", 4, 4, 4, 106, "A", 1, V::internalVis},
             // The grammar has named function expressions; they are functions like declarations.
             {K::function, "named", 6, 6, 20, 58, "", 0, V::internalVis},
             // A bare parameter is the arrow function's only identifier child.
             {K::arrowFunction, "x", 7, 7, 20, 32, "", 0, V::internalVis},
             // The unnamed arrow function yields nothing; what it holds keeps the outer enclosing symbol.
             {K::function, "inner", 8, 8, 44, 82, "", 0, V::internalVis},
         }},
        {"TypeScript",
         ProgrammingLanguage::typescript,
         "src/a.ts",
         "import { A } from './a';\n"
         "export interface I { x: number; }\n"
         "type T = string;\n"
         "enum E { A, B }\n"
         "class C extends Base.Inner implements I {\n"
         "    private m(): void { foo.bar(); }\n"
         "}\n"
         "const v = function named() {};\n",
         {
             {K::interface, "I", 2, 2, 14, 66, "", 0, V::internalVis},
             {K::typeAlias, "T", 3, 3, 0, 32, "", 0, V::internalVis},
             {K::enumDeclaration, "E", 4, 4, 0, 30, "", 0, V::internalVis},
             {K::classDeclaration, "C", 5, 7, 0, 2, "", 0, V::internalVis},
             {K::method, "m", 6, 6, 8, 72, "C", 1, V::internalVis},
             {K::function, "named", 8, 8, 20, 58, "", 0, V::internalVis},
         }},
        {"TSX through the TypeScript grammar",
         ProgrammingLanguage::typescript,
         "src/App.tsx",
         "export function App(props: Props) {\n"
         "  const handle = () => { save(); };\n"
         "  return <div onClick={handle}><Child name=\"x\" /></div>;\n"
         "}\n"
         "class Store { load() { return 1; } }\n",
         {
             {K::function, "App", 1, 4, 14, 2, "", 0, V::internalVis},
             {K::classDeclaration, "Store", 5, 5, 0, 72, "", 0, V::internalVis},
             {K::method, "load", 5, 5, 28, 68, "Store", 1, V::internalVis},
         }},
        {"Python",
         ProgrammingLanguage::python,
         "pkg/a.py",
         "import os\n"
         "class A:\n"
         "    def __init__(self):\n"
         "        self.x = f(g(1))\n"
         "    def _p(self):\n"
         "        pass\n"
         "def top():\n"
         "    def _inner():\n"
         "        pass\n"
         "    return os.path.join('a')\n"
         "def plain():\n"
         "    return 1\n",
         {
             // Any "def __" in the class body makes the class private.
             {K::classDeclaration, "A", 2, 6, 0, 24, "", 0, V::privateVis},
             {K::function, "__init__", 3, 4, 8, 48, "A", 1, V::privateVis},
             {K::function, "_p", 5, 6, 8, 24, "A", 1, V::protectedVis},
             {K::function, "top", 7, 10, 0, 56, "", 0, V::protectedVis},
             {K::function, "_inner", 8, 9, 8, 24, "top", 1, V::protectedVis},
             {K::function, "plain", 11, 12, 0, 24, "", 0, V::publicVis},
         }},
        {"Swift",
         ProgrammingLanguage::swift,
         "Sources/a.swift",
         "import Foundation\n"
         "public struct S: P {\n"
         "    func m() { print(\"x\") }\n"
         "}\n"
         "enum E { case a }\n"
         "actor Ac {}\n"
         "extension S { private func e() {} }\n"
         "protocol P { func p() }\n"
         "fileprivate class C: Base { init() {} }\n",
         {
             // The grammar writes structs, enums, actors and extensions as class_declaration nodes;
             // their keyword gives the kind.
             {K::structDeclaration, "S", 2, 4, 0, 2, "", 0, V::publicVis},
             {K::function, "m", 3, 3, 8, 54, "S", 1, V::internalVis},
             {K::enumDeclaration, "E", 5, 5, 0, 34, "", 0, V::internalVis},
             {K::actorDeclaration, "Ac", 6, 6, 0, 22, "", 0, V::internalVis},
             {K::extensionDeclaration, "S", 7, 7, 0, 70, "", 0, V::internalVis},
             {K::function, "e", 7, 7, 28, 66, "S", 1, V::privateVis},
             {K::protocolDeclaration, "P", 8, 8, 0, 46, "", 0, V::internalVis},
             {K::classDeclaration, "C", 9, 9, 0, 78, "", 0, V::fileprivateVis},
         }},
        {"Go",
         ProgrammingLanguage::go,
         "cmd/a.go",
         "package main\n"
         "\n"
         "import \"fmt\"\n"
         "\n"
         "type T struct{ x int }\n"
         "\n"
         "func (t *T) M() { fmt.Println(t) }\n"
         "\n"
         "func main() { t := T{}; t.M() }\n",
         {
             // Named by its type_spec child; the code is the whole declaration.
             {K::structDeclaration, "T", 5, 5, 0, 44, "", 0, V::internalVis},
             {K::method, "M", 7, 7, 0, 68, "", 0, V::internalVis},
             {K::function, "main", 9, 9, 0, 62, "", 0, V::internalVis},
         }},
        {"Rust",
         ProgrammingLanguage::rust,
         "src/lib.rs",
         "use std::collections::HashMap;\n"
         "pub struct S { x: i32 }\n"
         "enum E { A }\n"
         "trait Tr { fn t(&self); }\n"
         "impl Tr for S { fn t(&self) { foo::bar(); } }\n"
         "pub fn f() { let m = HashMap::new(); }\n",
         {
             {K::structDeclaration, "S", 2, 2, 0, 46, "", 0, V::publicVis},
             {K::enumDeclaration, "E", 3, 3, 0, 24, "", 0, V::privateVis},
             {K::trait, "Tr", 4, 4, 0, 50, "", 0, V::privateVis},
             // Named after the first type identifier among its children: the trait.
             {K::extensionDeclaration, "Tr", 5, 5, 0, 90, "", 0, V::privateVis},
             {K::function, "t", 5, 5, 32, 86, "Tr", 1, V::privateVis},
             {K::function, "f", 6, 6, 0, 76, "", 0, V::publicVis},
         }},
        {"Kotlin",
         ProgrammingLanguage::kotlin,
         "app/a.kt",
         "package a.b\n"
         "import kotlin.math.max\n"
         "class K { fun f() { println(max(1, 2)) }\n"
         "  companion object Named {} }\n"
         "private object O {}\n"
         "interface I {}\n"
         "fun top() {}\n",
         {
             // Functions are named by a simple_identifier child; interfaces by their keyword.
             {K::classDeclaration, "K", 3, 4, 0, 58, "", 0, V::publicVis},
             {K::function, "f", 3, 3, 20, 80, "K", 1, V::publicVis},
             {K::classDeclaration, "Named", 4, 4, 4, 54, "K", 1, V::publicVis},
             {K::classDeclaration, "O", 5, 5, 0, 38, "", 0, V::privateVis},
             {K::interface, "I", 6, 6, 0, 28, "", 0, V::publicVis},
             {K::function, "top", 7, 7, 0, 24, "", 0, V::publicVis},
         }},
    };
}

}  // namespace

TEST(SymbolExtraction, EachLanguageYieldsItsDeclarations) {
    // One parser instance serves all languages in turn, so nothing left from one parse may
    // influence the next.
    const vq::TreeSitterParser parser;
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.label);
        const auto symbols = parser.parseSource(c.source, c.language, c.path);
        // Fatal on purpose: the loop below uses one index for both lists and would run past the
        // end of the shorter one.
        ASSERT_EQ(symbols.size(), c.expected.size());
        for (size_t i = 0; i < symbols.size(); ++i) {
            const auto& s = symbols[i];
            const auto& e = c.expected[i];
            SCOPED_TRACE("symbol " + std::to_string(i) + " " + s.symbolName);
            EXPECT_EQ(s.symbolKind, e.kind);
            EXPECT_EQ(s.symbolName, e.name);
            EXPECT_EQ(s.startLine, e.startLine);
            EXPECT_EQ(s.endLine, e.endLine);
            EXPECT_EQ(s.startColumn, e.startColumn);
            EXPECT_EQ(s.endColumn, e.endColumn);
            EXPECT_EQ(s.parentSymbolName.value_or(""), e.parent);
            // The namespace is expected to be the direct parent's name and not a joined path of
            // all enclosing names.
            EXPECT_EQ(s.namespace_.value_or(""), e.parent);
            EXPECT_EQ(s.depth, e.depth);
            // Any symbol with a parent gets the class-level scope, even when the parent is a
            // function, as with Python's _inner inside top.
            EXPECT_EQ(s.scope, e.parent.empty() ? vq::SymbolScope::global : vq::SymbolScope::classLevel);
            EXPECT_EQ(s.visibility, e.visibility);
            EXPECT_EQ(s.isExported, e.visibility == V::publicVis);
            EXPECT_EQ(s.fileRelativePath, c.path);
            EXPECT_EQ(s.language, c.language);
            // Token count and hash are recomputed from the returned code, so they fail if the
            // parser derived them from some other stretch of text.
            EXPECT_EQ(s.tokenCount, vq::estimateTokenCount(s.code));
            EXPECT_EQ(s.contentHash, vq::sha256Hex(s.code));
            if (!e.parent.empty()) {
                ASSERT_TRUE(s.parentSymbolId.has_value());
                // The search stops before the symbol itself, so a parent listed later counts as
                // not found. The cast to long gives the iterator offset a signed type.
                const auto parent = std::find_if(symbols.begin(), symbols.begin() + long(i),
                                                 [&](const auto& p) { return p.id == *s.parentSymbolId; });
                ASSERT_NE(parent, symbols.begin() + long(i)) << "parent must come before its member";
                // The id must lead to a symbol of the expected name. In the Swift source two
                // symbols are called S, a struct and an extension, so the name alone would not
                // identify the parent.
                EXPECT_EQ(parent->symbolName, e.parent);
            } else {
                EXPECT_FALSE(s.parentSymbolId.has_value());
            }
        }
    }
}

namespace {

// A reduced form of Expected for sources kept in files: columns, end lines and visibility are left
// to the inline cases.
struct FixtureSymbol {
    SemanticSymbolKind kind;
    std::string name;
    std::string parent;  // "" at top level
    int startLine;
};

struct FixtureCase {
    std::string file;  // under tests/analysis/fixtures/symbols
    ProgrammingLanguage language;
    // Compared for equality with the kinds found, so a missing kind fails and so does an
    // unexpected one. It must agree with the kinds used in the expected rows.
    std::set<SemanticSymbolKind> kinds;  // what the language's node types map to
    std::vector<FixtureSymbol> expected;
};

// Start lines refer to the fixture files, so adding a line there means updating each row below it.
// The parent is the nearest enclosing symbol: in Kotlin, origin belongs to Factory, which in turn
// belongs to Point. Go methods have no parent, since they are written outside their type.
std::vector<FixtureCase> fixtureCases() {
    return {
        // JavaScript has no interface, type alias or enum syntax.
        {"kinds.js",
         ProgrammingLanguage::javascript,
         {K::function, K::arrowFunction, K::method, K::classDeclaration},
         {
             {K::function, "load", "", 4},
             {K::function, "parseText", "", 8},
             {K::arrowFunction, "n", "", 12},  // named after its bare parameter
             {K::classDeclaration, "Store", "", 14},
             {K::method, "constructor", "Store", 15},
             {K::method, "total", "Store", 19},
         }},
        {"kinds.ts",
         ProgrammingLanguage::typescript,
         {K::function, K::arrowFunction, K::method, K::classDeclaration, K::interface, K::typeAlias,
          K::enumDeclaration},
         {
             {K::interface, "Shape", "", 2},
             {K::typeAlias, "Point", "", 6},
             {K::enumDeclaration, "Color", "", 8},
             {K::function, "distance", "", 13},
             {K::function, "scaleBy", "", 17},
             {K::arrowFunction, "v", "", 21},
             {K::classDeclaration, "Circle", "", 23},
             {K::method, "constructor", "Circle", 24},
             {K::method, "area", "Circle", 26},
         }},
        {"kinds.py",
         ProgrammingLanguage::python,
         {K::function, K::classDeclaration},
         {
             {K::function, "greet", "", 4},
             {K::classDeclaration, "Greeter", "", 8},
             {K::function, "__init__", "Greeter", 9},
             {K::function, "greet", "Greeter", 12},
         }},
        {"kinds.swift",
         ProgrammingLanguage::swift,
         {K::function, K::classDeclaration, K::structDeclaration, K::actorDeclaration, K::enumDeclaration,
          K::protocolDeclaration, K::extensionDeclaration},
         {
             {K::protocolDeclaration, "Shape", "", 4},
             {K::structDeclaration, "Point", "", 8},
             {K::enumDeclaration, "Direction", "", 13},
             {K::actorDeclaration, "Counter", "", 18},
             {K::function, "increment", "Counter", 20},
             {K::classDeclaration, "Circle", "", 25},
             {K::function, "area", "Circle", 30},
             {K::extensionDeclaration, "Point", "", 35},
             {K::function, "length", "Point", 36},
             {K::function, "origin", "", 41},
         }},
        {"kinds.go",
         ProgrammingLanguage::go,
         {K::function, K::method, K::structDeclaration},
         {
             {K::structDeclaration, "Point", "", 6},
             // A grouped declaration: each of its types is a declaration of its own.
             {K::structDeclaration, "Shape", "", 11},
             {K::structDeclaration, "Meters", "", 14},
             {K::method, "Length", "", 17},
             {K::function, "Origin", "", 21},
         }},
        {"kinds.rs",
         ProgrammingLanguage::rust,
         {K::function, K::structDeclaration, K::enumDeclaration, K::trait, K::extensionDeclaration},
         {
             {K::structDeclaration, "Point", "", 4},
             {K::enumDeclaration, "Direction", "", 9},
             {K::trait, "Shape", "", 14},
             {K::extensionDeclaration, "Point", "", 18},
             {K::function, "length", "Point", 19},
             {K::function, "origin", "", 24},
         }},
        {"kinds.kt",
         ProgrammingLanguage::kotlin,
         {K::function, K::classDeclaration, K::interface},
         {
             {K::interface, "Shape", "", 6},
             {K::function, "area", "Shape", 7},
             {K::classDeclaration, "Point", "", 10},
             {K::function, "length", "Point", 11},
             {K::classDeclaration, "Factory", "Point", 13},  // the named companion object
             {K::function, "origin", "Factory", 14},
             {K::classDeclaration, "Registry", "", 18},
             {K::function, "scaled", "", 22},  // an extension function, named after the function
             {K::function, "main", "", 24},
         }},
    };
}

}  // namespace

TEST(SymbolExtraction, EveryLanguageFixtureYieldsEachKindOfItsTable) {
    const vq::TreeSitterParser parser;
    // Resolved from the source tree, so the test does not depend on the directory it is started
    // from.
    const std::filesystem::path folder = vqtest::sourceDir() / "tests/analysis/fixtures/symbols";
    for (const auto& c : fixtureCases()) {
        SCOPED_TRACE(c.file);
        // The first argument says what to read, the second is the relative path given to the
        // symbols. No language is passed, so the check below also covers its detection from the
        // file name.
        const auto symbols = parser.parseFile(folder / c.file, c.file);
        std::set<SemanticSymbolKind> kinds;
        for (const auto& s : symbols) {
            kinds.insert(s.symbolKind);
            EXPECT_EQ(s.language, c.language);
        }
        EXPECT_EQ(kinds, c.kinds);
        // Both lists are turned into text so that a mismatch prints readable lines ending like
        // "increment in 'Counter' at 20". Comparing whole vectors covers length and order as well,
        // so no separate size check is needed.
        std::vector<std::string> got, want;
        for (const auto& s : symbols) {
            got.push_back(std::string(vq::rawValue(s.symbolKind)) + " " + s.symbolName + " in '" +
                          s.parentSymbolName.value_or("") + "' at " + std::to_string(s.startLine));
        }
        for (const auto& e : c.expected) {
            want.push_back(std::string(vq::rawValue(e.kind)) + " " + e.name + " in '" + e.parent + "' at " +
                           std::to_string(e.startLine));
        }
        EXPECT_EQ(got, want);
    }
}

TEST(SymbolExtraction, CodeIsTheDeclarationsWholeText) {
    const auto symbols = vq::TreeSitterParser().parseSource("class A:\n    def go(self):\n        return 1\n",
                                                            ProgrammingLanguage::python, "a.py");
    ASSERT_EQ(symbols.size(), 2u);
    // The final line feed is not part of the class, while the indentation inside it is kept. The
    // method's code begins at "def", without the spaces before it, and is contained in the class's
    // code as well.
    EXPECT_EQ(symbols[0].code, "class A:\n    def go(self):\n        return 1");
    EXPECT_EQ(symbols[1].code, "def go(self):\n        return 1");
}

TEST(SymbolExtraction, ColumnsCountUtf16UnitsTwiceEach) {
    // "/* " (3) + "é" (1) + an emoji outside the BMP (2 units) + " */ " (4) = 10 units before the
    // declaration; the declaration itself is 15 units.
    const auto symbols =
        vq::TreeSitterParser().parseSource("/* é😀 */ function u() {}\n", ProgrammingLanguage::javascript, "u.js");
    ASSERT_EQ(symbols.size(), 1u);
    // 10 units * 2 = 20. The same prefix is 13 bytes or 9 code points, so counting either of those
    // would give 26 or 18.
    EXPECT_EQ(symbols[0].startColumn, 20);
    // (10 + 15) * 2 = 50.
    EXPECT_EQ(symbols[0].endColumn, 50);
    // The text must be cut by byte offset although columns are given in units; mixing the two
    // would shift this slice.
    EXPECT_EQ(symbols[0].code, "function u() {}");
}

TEST(SymbolExtraction, NonAsciiNamesAndCodeAreSlicedWhole) {
    const auto symbols =
        vq::TreeSitterParser().parseSource("def grüße():\n    return '😀'\n", ProgrammingLanguage::python, "g.py");
    ASSERT_EQ(symbols.size(), 1u);
    // The letters ü and ß take two bytes each in UTF-8, so a slice measured in characters would
    // lose the end of the name.
    EXPECT_EQ(symbols[0].symbolName, "grüße");
    EXPECT_EQ(symbols[0].code, "def grüße():\n    return '😀'");
    // Counted from the start of the last line and not from the start of the declaration.
    EXPECT_EQ(symbols[0].endColumn, 2 * 15);  // "    return '" 12 units + emoji 2 + "'" 1
}

TEST(SymbolExtraction, SyntaxErrorsKeepTheDeclarationsAroundThem) {
    const auto symbols = vq::TreeSitterParser().parseSource("function ok() {}\nconst = ;\nclass Later { m() {} }\n",
                                                            ProgrammingLanguage::javascript, "e.js");
    std::vector<std::string> names;
    for (const auto& s : symbols) names.push_back(s.symbolName);
    // Only the presence of the two names is checked. What the parser makes of the broken line
    // between them is left open.
    EXPECT_NE(std::find(names.begin(), names.end(), "ok"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Later"), names.end());
}

TEST(SymbolExtraction, DeepNestingDoesNotExhaustTheStack) {
    // Thousands of nested blocks would overflow a recursive walk.
    std::string src = "function outer() {";
    // The 5000 opening braces are matched by as many closing ones further down, so the source is
    // valid and deep is really nested that far.
    for (int i = 0; i < 5000; ++i) src += "{";
    src += "function deep() {}";
    for (int i = 0; i < 5000; ++i) src += "}";
    src += "}\n";
    const auto symbols = vq::TreeSitterParser().parseSource(src, ProgrammingLanguage::javascript, "deep.js");
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[1].symbolName, "deep");
    // The blocks in between are not symbols, so the parent is still outer despite 5000 levels.
    // Comparing the optional directly also fails if there is no parent at all.
    EXPECT_EQ(symbols[1].parentSymbolName, "outer");
}

TEST(SymbolExtraction, FileErrorsCarryTheirFixedTexts) {
    vqtest::TempDir dir;
    // 0xE9 opens a three-byte sequence in UTF-8, but a plain "t" follows, so the file cannot be
    // decoded. The escape ends before that "t" because it is no hex digit.
    const auto latin1 = dir.write("latin1.py", std::string("x = '\xe9t\xe9'\n"));
    const auto noGrammar = dir.write("notes.json", "{}");
    const auto empty = dir.write("empty.go", "");
    // A directory with a known extension passes both the existence and the language check and
    // fails only when it is read, which gives the encoding message.
    std::filesystem::create_directories(dir / "folder.ts");
    const vq::TreeSitterParser parser;

    struct Row {
        std::filesystem::path file;
        std::string message;
    };
    // Each row fails at a different point: the path does not exist, the bytes do not decode, the
    // path is no regular file, or the extension has no grammar.
    const std::vector<Row> rows{
        {dir / "missing.ts", "File not found: " + (dir / "missing.ts").string()},
        {latin1, "Could not read file encoding: " + latin1.string()},
        {dir / "folder.ts", "Could not read file encoding: " + (dir / "folder.ts").string()},
        {noGrammar, "Unsupported language for tree-sitter: unknown"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file.string());
        // Written out by hand because the message is compared as well as the type. The added
        // failure is not fatal, so the remaining rows still run.
        try {
            parser.parseFile(r.file, r.file.filename().string());
            ADD_FAILURE() << "expected an error";
        } catch (const vq::ParserError& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
    // An empty file is no error; it simply has no symbols.
    EXPECT_TRUE(parser.parseFile(empty, "empty.go").empty());
}

TEST(SymbolExtraction, ParseFileUsesTheExtensionsLanguage) {
    vqtest::TempDir dir;
    // The extension is in capitals on purpose: it must be recognised regardless of case.
    const auto file = dir.write("Main.TS", "export class Upper {}\n");
    const auto symbols = vq::TreeSitterParser().parseFile(file, "src/Main.TS");
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].language, ProgrammingLanguage::typescript);
    // The relative path is taken as passed in. The file lies directly in the temporary folder, so
    // "src/" cannot have come from its location.
    EXPECT_EQ(symbols[0].fileRelativePath, "src/Main.TS");
}

TEST(SymbolExtraction, ParsersRunInParallel) {
    // A single const parser is shared by all threads, so parseSource must not keep state in it
    // that one call could change under another.
    const vq::TreeSitterParser parser;
    std::vector<std::thread> threads;
    // Atomic because all threads add to it.
    std::atomic<int> total{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                total +=
                    int(parser.parseSource("class A { m() {} }\n", ProgrammingLanguage::typescript, "a.ts").size());
            }
        });
    }
    for (auto& th : threads) th.join();
    // Each parse yields the class and its method: 8 threads * 20 parses * 2 symbols = 320. A lost
    // or extra symbol in any parse changes the sum.
    EXPECT_EQ(total.load(), 8 * 20 * 2);
}

TEST(Grammars, EveryLinkedGrammarFitsTheLibrary) {
    // The problem list and the throwing check are two ways to ask the same question, and both must
    // agree that every grammar fits.
    EXPECT_TRUE(vq::grammarAbiProblems().empty());
    EXPECT_NO_THROW(vq::verifyGrammars());
    // A fixed count makes the test fail when a grammar is dropped from the link, which an empty
    // problem list would not reveal. Adding a grammar means raising it.
    EXPECT_EQ(vq::linkedGrammars().size(), 8u);
}

TEST(SymbolExtraction, ColumnsOnALongMixedLine) {
    // A minified-style line: many declarations, multi-byte characters between them, past many
    // internal checkpoints; each column must equal twice the UTF-16 units before it on its line.
    std::string line = "/* ü */";
    // The comment in front has 7 units and "function f0(){g('é😀')}" has 23, so f0 spans columns 14
    // to 60 and f1 starts at 60. Errors in counting add up along the line and show in the later
    // functions.
    for (int i = 0; i < 400; ++i) line += "function f" + std::to_string(i) + "(){g('é😀')}";
    // The first line holds a multi-byte character as well, so a count that does not restart at the
    // line feed gives wrong columns.
    const std::string src = "// first line ✓\n" + line + "\n";
    const auto symbols = vq::TreeSitterParser().parseSource(src, ProgrammingLanguage::javascript, "min.js");
    ASSERT_EQ(symbols.size(), 400u);
    auto utf16Units = [](std::string_view s) {
        long units = 0;
        // Works on UTF-8 bytes: continuation bytes add nothing, a lead byte from 0xF0 upwards
        // starts a character outside the BMP and adds 2, any other byte adds 1. So é (two bytes)
        // gives 1 and the emoji (four bytes) gives 2.
        for (unsigned char b : s) units += (b & 0xC0) == 0x80 ? 0 : b >= 0xF0 ? 2 : 1;
        return units;
    };
    for (const auto& s : symbols) {
        // The opening parenthesis is part of the search text so that f1 does not match f10 or
        // f100.
        const size_t at = line.find("function " + s.symbolName + "(");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(s.startLine, 2);
        EXPECT_EQ(s.startColumn, 2 * utf16Units(line.substr(0, at))) << s.symbolName;
        // Both the position and the code size are in bytes, so the substring ends exactly where
        // the declaration does before it is converted to units.
        EXPECT_EQ(s.endColumn, 2 * utf16Units(line.substr(0, at + s.code.size()))) << s.symbolName;
    }
    const auto analysis = vq::TreeSitterParser().analyzeSource(src, ProgrammingLanguage::javascript, "min.js");
    // Each of the 400 functions calls g once, and these calls must stay separate edges although
    // they share a line and a target name.
    ASSERT_EQ(analysis.edges.size(), 400u);
    // Attribution goes by line: every call on the line belongs to the first declaration on it.
    for (const auto& e : analysis.edges) EXPECT_EQ(e.sourceSymbolName, "f0");
}
