/*
 * Pins down how references to a name are found and labelled. A table checks the kind assigned to a
 * single line of text, then searches run over small projects written to temporary directories.
 * Each search combines dependency edges built by hand with a text scan of the files that the
 * symbol list mentions, so the tests can tell which source produced a result. The last test checks
 * that a path leading out of the project yields no file text.
 */
#include <gtest/gtest.h>

#include "indexing/ReferenceSearch.h"
#include "support/TestSupport.h"

using vq::ReferenceKind;

namespace {

// Ids are random, so tests can match results only by file, line and text. The end line is nominal:
// nothing ties it to the written file's length.
vq::SemanticSymbol symbol(const std::string& file, const std::string& name, int line) {
    vq::SemanticSymbol s;
    s.id = vq::Uuid::random();
    s.fileRelativePath = file;
    s.symbolName = name;
    s.startLine = line;
    s.endLine = line + 2;
    return s;
}

// The edge's file and line say where the reference sits. Its source id is random and matches no
// symbol in the list, so the searches here must work without that link.
vq::DependencyEdge edgeTo(const std::string& file, const std::string& target, vq::DependencyEdgeKind kind, int line) {
    vq::DependencyEdge e;
    e.id = vq::Uuid::random();
    e.sourceSymbolId = vq::Uuid::random();
    e.sourceSymbolName = "caller";
    e.sourceFile = file;
    e.targetName = target;
    e.kind = kind;
    e.line = line;
    return e;
}

}  // namespace

TEST(ReferenceSearch, LineClassifier) {
    struct Case {
        const char* line;
        const char* name;
        ReferenceKind kind;
    };
    // Several rows fix which clue wins when a line offers two. In "let y: Foo = z" the colon
    // before Foo beats the equals sign after it, giving type. In "label:run(value)" the colon also
    // beats the parenthesis, while "run (value)" is a call despite the space.
    const Case cases[] = {
        {"import Parser", "Parser", ReferenceKind::import},
        {"let t = Foo.self", "Foo", ReferenceKind::metatype},
        {"class Foo: Bar {", "Foo", ReferenceKind::write},
        {"class Foo: Bar {", "Bar", ReferenceKind::type},
        {"let x = makeFoo()", "makeFoo", ReferenceKind::call},
        {"    let y: Foo = z", "Foo", ReferenceKind::type},
        {"x.foo = 3", "foo", ReferenceKind::write},
        {"a = foo", "foo", ReferenceKind::read},
        {"if a == foo {", "foo", ReferenceKind::read},
        {"if foo == a {", "foo", ReferenceKind::write},
        {"func f() -> Item {", "Item", ReferenceKind::type},
        {"var items: [Item]", "Item", ReferenceKind::type},
        {"var item", "item", ReferenceKind::type},
        {"return total", "total", ReferenceKind::unknown},
        {"case .x: run(value)", "run", ReferenceKind::type},
        {"run (value)", "run", ReferenceKind::call},
        {"label:run(value)", "run", ReferenceKind::type},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vq::classifyReferenceLine(c.line, c.name), c.kind) << c.line << " / " << c.name;
    EXPECT_EQ(vq::referenceKindFromRaw("metatype"), ReferenceKind::metatype);
    // Raw names must match exactly: a capital letter gives an empty result, not a default kind.
    EXPECT_FALSE(vq::referenceKindFromRaw("Call").has_value());
}

TEST(ReferenceSearch, GraphThenScanEachLineOnce) {
    vqtest::TempDir proj;
    proj.write("a.swift", "struct Item {}\nlet list: ItemList = []\nfunc use() { make(Item()) }\n");
    proj.write("b.swift", "import Item\n// \xF0\x9F\x98\x80 Item here\n");
    proj.write("c.swift", "let x = Item()\n");  // no indexed symbol: never scanned
    // The symbol "other" is there only to get b.swift scanned; its name need not match the one
    // searched for.
    const std::vector<vq::SemanticSymbol> symbols = {symbol("a.swift", "Item", 1), symbol("b.swift", "other", 1)};
    vq::DependencyGraph graph({edgeTo("b.swift", "Item", vq::DependencyEdgeKind::imports, 1),
                               edgeTo("c.swift", "Item", vq::DependencyEdgeKind::instantiates, 1)});
    const auto refs = vq::findReferencesIn(proj.path(), symbols, graph, "Item", std::nullopt);
    const std::vector<vq::SymbolReference> expected = {
        {"b.swift", 1, 1, "import Item", ReferenceKind::import},
        {"c.swift", 1, 1, "let x = Item()", ReferenceKind::call},
        {"a.swift", 1, 8, "struct Item {}", ReferenceKind::write},
        {"a.swift", 2, 11, "let list: ItemList = []", ReferenceKind::type},
        {"a.swift", 3, 19, "func use() { make(Item()) }", ReferenceKind::call},
        {"b.swift", 2, 7, "// \xF0\x9F\x98\x80 Item here", ReferenceKind::unknown},
    };
    EXPECT_EQ(refs, expected);

    // The file filter applies to both sources, leaving one graph result and one scanned line.
    const auto onlyB = vq::findReferencesIn(proj.path(), symbols, graph, "Item", std::string("b.swift"));
    ASSERT_EQ(onlyB.size(), 2u);
    EXPECT_EQ(onlyB[0].column, 1);
    EXPECT_EQ(onlyB[1].line, 2);

    EXPECT_TRUE(vq::findReferencesIn(proj.path(), symbols, graph, "Nothing", std::nullopt).empty());
}

TEST(ReferenceSearch, NeverReadsOutsideTheProject) {
    vqtest::TempDir proj;
    vqtest::TempDir outside;
    outside.write("secret.txt", "Item = password\n");
    proj.write("a.swift", "struct Item {}\n");
    const std::vector<vq::SemanticSymbol> symbols = {symbol("a.swift", "Item", 1)};
    // Climbs from the project to its sibling temporary directory, which works as long as both
    // share a parent.
    const std::string escape = "../" + outside.path().filename().string() + "/secret.txt";
    vq::DependencyGraph graph({edgeTo(escape, "Item", vq::DependencyEdgeKind::calls, 1)});
    const auto refs = vq::findReferencesIn(proj.path(), symbols, graph, "Item", escape);
    ASSERT_EQ(refs.size(), 1u);  // the graph's own record, without the line's text
    EXPECT_EQ(refs[0].context, "");
    // With an empty graph, only the scan can contribute, and it stays within the listed file.
    const auto all = vq::findReferencesIn(proj.path(), symbols, {}, "Item", std::nullopt);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].file, "a.swift");
}
