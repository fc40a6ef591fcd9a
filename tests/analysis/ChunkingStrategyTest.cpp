// Cutting symbols into chunks: thresholds, merging of small children, member and line splits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SymbolFactory.h"
#include "analysis/ChunkingStrategy.h"

using vq::ChunkingStrategy;
using vq::RAGChunk;
using vqtest::makeSymbol;
using K = vq::SemanticSymbolKind;

namespace {

// Runs handmade symbols through ChunkingStrategy and compares the chunks by name, text, line
// range, numbering, id and context prefix. Token counts choose the path: small symbols are dropped
// or merged with their siblings, middling ones become whole chunks, and those above 500 tokens are
// cut by members or by lines. Many tests set the count directly, while the splitting tests build
// text at about four characters a token to land on a known side of a limit. Parents are passed by
// address, so they are built before their children. Later tests call the static helpers for
// overlap, members, header and renumbering directly.
std::string repeatLine(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "\n" : "") + line;
    return out;
}

// Gives both kinds of dependency line something to match: callers are found by the name a call
// edge targets, imports by the file an import edge starts from. So `file` has to equal the
// symbol's own path for the imports line to appear.
vq::DependencyGraph graphFor(const std::string& callee, const std::string& file) {
    vq::DependencyGraph g;
    vq::DependencyEdge call;
    call.id = vq::Uuid::random();
    call.sourceSymbolName = "caller";
    call.sourceFile = "src/other.ts";
    call.targetName = callee;
    call.kind = vq::DependencyEdgeKind::calls;
    g.edges.push_back(call);
    vq::DependencyEdge imp = call;
    imp.kind = vq::DependencyEdgeKind::imports;
    imp.sourceFile = file;
    imp.targetName = "lodash";
    g.edges.push_back(imp);
    return g;
}

// True when both lines are present, so a chunk with just one of them counts as having none. The
// optional is tested first because a chunk may have no prefix to search.
bool hasDependencyLines(const RAGChunk& c) {
    return c.contextPrefix() && c.contextPrefix()->find("// Called by: caller") != std::string::npos &&
           c.contextPrefix()->find("// Imports: lodash") != std::string::npos;
}

}  // namespace

TEST(Chunking, TopLevelThresholds) {
    struct Row {
        int tokens;
        size_t chunks;
        bool dependencyLines;
    };
    // The rows sit on both sides of each limit: 29 tokens give no chunk and 30 give one; 80 still
    // gets dependency lines and 81 does not; 500 is still one whole chunk.
    const std::vector<Row> rows{{20, 0, false}, {29, 0, false}, {30, 1, true},
                                {80, 1, true},  {81, 1, false}, {500, 1, false}};
    const ChunkingStrategy strategy;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tokens);
        const auto s = makeSymbol({.name = "fn", .startLine = 7, .endLine = 9, .tokens = r.tokens});
        const auto graph = graphFor("fn", s.fileRelativePath);
        const auto chunks = strategy.chunk({s}, true, &graph);
        ASSERT_EQ(chunks.size(), r.chunks);
        if (chunks.empty()) continue;
        const auto& c = chunks[0];
        EXPECT_EQ(c.chunkIndex(), 0);
        EXPECT_EQ(c.totalChunks(), 1);
        EXPECT_TRUE(c.isCompleteSymbol());
        EXPECT_EQ(c.id(), RAGChunk::makeChunkId("src/a.ts", "fn", 7, 0));
        EXPECT_EQ(c.code(), s.code);
        EXPECT_EQ(c.sourceSymbolId(), s.id);
        EXPECT_EQ(hasDependencyLines(c), r.dependencyLines);
    }
}

// A class with children yields no chunk of its own, even at 300 tokens; a class without children
// is chunked like any other symbol.
TEST(Chunking, ContainersAreRepresentedByTheirChildren) {
    const auto cls =
        makeSymbol({.name = "C", .kind = K::classDeclaration, .startLine = 1, .endLine = 30, .tokens = 300});
    const auto a =
        makeSymbol({.name = "a", .kind = K::method, .startLine = 2, .endLine = 5, .tokens = 100, .parent = &cls});
    const auto b =
        makeSymbol({.name = "b", .kind = K::method, .startLine = 6, .endLine = 9, .tokens = 100, .parent = &cls});
    const auto c =
        makeSymbol({.name = "c", .kind = K::method, .startLine = 10, .endLine = 12, .tokens = 100, .parent = &cls});
    const auto lone =
        makeSymbol({.name = "Lone", .kind = K::classDeclaration, .startLine = 40, .endLine = 50, .tokens = 100});
    const auto chunks = ChunkingStrategy().chunk({cls, c, a, b, lone}, false);
    std::vector<std::string> names;
    for (const auto& ch : chunks) names.push_back(ch.sourceSymbolName());
    // Top-level symbols first, then the group in start-line order.
    EXPECT_EQ(names, (std::vector<std::string>{"Lone", "a", "b", "c"}));
    EXPECT_TRUE(ChunkingStrategy().chunk({}, true).empty());
}

// The children hold 10, 12 and 9 tokens. After two the sum is 22, still under 30; the third brings
// it to 31, which closes the merge with all three inside.
TEST(Chunking, SmallChildrenMerge) {
    const auto cls = makeSymbol({.name = "C", .kind = K::classDeclaration, .startLine = 1, .endLine = 30});
    const auto a = makeSymbol({.name = "a", .startLine = 2, .endLine = 3, .tokens = 10, .parent = &cls});
    const auto b = makeSymbol({.name = "b", .startLine = 4, .endLine = 5, .tokens = 12, .parent = &cls});
    const auto c = makeSymbol({.name = "c", .startLine = 6, .endLine = 8, .tokens = 9, .parent = &cls});
    // The children are passed in reverse, so the joined name and text show the sort by start line.
    const std::vector<vq::SemanticSymbol> symbols{cls, c, b, a};
    const auto first = ChunkingStrategy().chunk(symbols, true);
    ASSERT_EQ(first.size(), 1u);
    const auto& m = first[0];
    EXPECT_EQ(m.sourceSymbolName(), "a, b, c");
    // The source id and the prefix come from the first child, while the line range runs from the
    // first child's start to the last child's end, 2 to 8.
    EXPECT_EQ(m.sourceSymbolId(), a.id);
    EXPECT_EQ(m.code(), a.code + "\n\n" + b.code + "\n\n" + c.code);
    EXPECT_EQ(m.startLine(), 2);
    EXPECT_EQ(m.endLine(), 8);
    EXPECT_FALSE(m.isCompleteSymbol());
    EXPECT_EQ(m.totalChunks(), 1);
    ASSERT_TRUE(m.contextPrefix().has_value());
    EXPECT_EQ(m.contextPrefix(), ChunkingStrategy::buildContextPrefix(a, symbols));
    // A merged chunk stands for several symbols and gets a fresh id on every run.
    const auto second = ChunkingStrategy().chunk(symbols, true);
    EXPECT_NE(first[0].id(), second[0].id());
    EXPECT_NE(m.id(), RAGChunk::makeChunkId(m.fileRelativePath(), m.sourceSymbolName(), 2, 0));
}

// Small children wait in a pending group until their sum reaches 30 tokens, a large child arrives
// or the list ends. If just one is waiting then, it is emitted whole, even with 5 tokens, where a
// top-level symbol of that size would be dropped. A merged chunk gets no dependency lines; a
// single child gets them from 15 to 80 tokens.
TEST(Chunking, PendingChildrenAndDependencyWindow) {
    const auto cls = makeSymbol({.name = "C", .kind = K::classDeclaration, .startLine = 1, .endLine = 90});
    struct Row {
        std::string label;
        std::vector<int> tokens;
        // per resulting chunk: names, complete, dependency lines
        std::vector<std::tuple<std::string, bool, bool>> expected;
    };
    const std::vector<Row> rows{
        // A lone small child is a whole chunk; below 15 tokens it gets no dependency lines.
        {"10 tokens then large", {10, 200}, {{"m0", true, false}, {"m1", true, false}}},
        {"15 tokens then large", {15, 200}, {{"m0", true, true}, {"m1", true, false}}},
        {"a lone pending child of 5 tokens at the end", {100, 5}, {{"m0", true, false}, {"m1", true, false}}},
        {"a lone pending child of 20 tokens at the end", {100, 20}, {{"m0", true, false}, {"m1", true, true}}},
        {"60 tokens gets dependency lines, 81 not", {60, 81}, {{"m0", true, true}, {"m1", true, false}}},
        {"pending pair flushed by a large child", {10, 10, 100}, {{"m0, m1", false, false}, {"m2", true, false}}},
        {"sum reaching 30 closes the merge", {20, 10, 20}, {{"m0, m1", false, false}, {"m2", true, true}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        std::vector<vq::SemanticSymbol> symbols{cls};
        for (size_t i = 0; i < r.tokens.size(); ++i) {
            const int line = 2 + int(i) * 10;
            symbols.push_back(makeSymbol({.name = "m" + std::to_string(i),
                                          .startLine = line,
                                          .endLine = line + 5,
                                          .tokens = r.tokens[i],
                                          .parent = &cls}));
        }
        // Each child gets its own call edge, so missing dependency lines are due to the size rule
        // or the merge and not to an absent edge.
        vq::DependencyGraph graph;
        for (size_t i = 0; i < r.tokens.size(); ++i) {
            auto g = graphFor("m" + std::to_string(i), "src/a.ts");
            graph.edges.insert(graph.edges.end(), g.edges.begin(), g.edges.end());
        }
        const auto chunks = ChunkingStrategy().chunk(symbols, true, &graph);
        ASSERT_EQ(chunks.size(), r.expected.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].sourceSymbolName(), std::get<0>(r.expected[i]));
            EXPECT_EQ(chunks[i].isCompleteSymbol(), std::get<1>(r.expected[i]));
            EXPECT_EQ(hasDependencyLines(chunks[i]), std::get<2>(r.expected[i]))
                << chunks[i].contextPrefix().value_or("");
        }
    }
}

TEST(Chunking, WithoutContextThereIsNoPrefixButDependencyLinesStillApply) {
    // 40 tokens lies in the range that gets dependency lines, so the graph alone makes the
    // difference between the two runs.
    const auto s = makeSymbol({.name = "fn", .tokens = 40});
    const auto graph = graphFor("fn", s.fileRelativePath);
    const auto plain = ChunkingStrategy().chunk({s}, false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_FALSE(plain[0].contextPrefix().has_value());
    const auto withGraph = ChunkingStrategy().chunk({s}, false, &graph);
    EXPECT_EQ(withGraph[0].contextPrefix(), "// Called by: caller\n// Imports: lodash");
}

// Covers a split child, a whole child and a top-level symbol, and leaves out merging, whose ids
// change from run to run.
TEST(Chunking, RepeatedRunsGiveTheSameIds) {
    const auto cls = makeSymbol({.name = "C", .kind = K::classDeclaration, .startLine = 1, .endLine = 900});
    const auto big = makeSymbol(
        {.name = "big", .startLine = 2, .endLine = 200, .code = repeatLine(std::string(40, 'y'), 120), .parent = &cls});
    const auto mid = makeSymbol({.name = "mid", .startLine = 300, .endLine = 320, .tokens = 100, .parent = &cls});
    const auto top = makeSymbol({.name = "top", .startLine = 901, .endLine = 910, .tokens = 50});
    const auto a = ChunkingStrategy().chunk({cls, big, mid, top}, true);
    const auto b = ChunkingStrategy().chunk({cls, big, mid, top}, true);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 4u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id(), b[i].id());
        EXPECT_EQ(a[i].code(), b[i].code());
        EXPECT_EQ(a[i].contextPrefix(), b[i].contextPrefix());
    }
}

TEST(Chunking, OneLongLineIsOnePiece) {
    // 3000 characters are about 750 tokens, above the limit of 500, but the splitter cuts between
    // lines and here there is no line break to cut at.
    const auto s = makeSymbol({.name = "long", .startLine = 12, .endLine = 12, .code = std::string(3000, 'z')});
    const auto chunks = ChunkingStrategy().chunk({s}, false);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunkIndex(), 0);
    EXPECT_EQ(chunks[0].totalChunks(), 1);
    EXPECT_FALSE(chunks[0].isCompleteSymbol());
    EXPECT_EQ(chunks[0].startLine(), 12);
    EXPECT_EQ(chunks[0].endLine(), 12);
    EXPECT_EQ(chunks[0].id(), RAGChunk::makeChunkId("src/a.ts", "long", 12, 0));
}

TEST(Chunking, LineSplitOverlapsTheLastFiftyTokens) {
    // 60 lines of 10 tokens: 50 lines fill the first piece; the second starts 5 lines back.
    std::vector<std::string> lines;
    // The index makes each line unique and the padding brings it to 40 characters, 10 tokens, so a
    // shifted cut shows up as different text.
    for (int i = 0; i < 60; ++i) {
        std::string l = "line" + std::to_string(i) + " ";
        lines.push_back(l + std::string(40 - l.size(), 'q'));
    }
    std::string code;
    for (size_t i = 0; i < lines.size(); ++i) code += (i ? "\n" : "") + lines[i];
    const auto s = makeSymbol({.name = "f", .startLine = 100, .endLine = 159, .code = code});
    // The limit applies to the sum of the lines' own counts: 50 × 10 = 500 still fits. The joined
    // piece also holds 49 line breaks, 2049 characters in all, so its own token count comes out
    // above 500.
    const auto chunks = ChunkingStrategy().chunk({s}, true);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].startLine(), 100);
    EXPECT_EQ(chunks[0].endLine(), 149);
    EXPECT_EQ(chunks[1].startLine(), 100 + (50 - 5));
    EXPECT_EQ(chunks[1].endLine(), 159);
    // repeatLine with a count of 0 returns an empty string and adds nothing to the expected text.
    EXPECT_EQ(
        chunks[0].code(), repeatLine("", 0) + [&] {
            std::string t;
            for (int i = 0; i < 50; ++i) t += (i ? "\n" : "") + lines[size_t(i)];
            return t;
        }());
    EXPECT_EQ(chunks[1].code().substr(0, lines[45].size()), lines[45]);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(chunks[size_t(k)].chunkIndex(), k);
        EXPECT_EQ(chunks[size_t(k)].totalChunks(), 2);
        EXPECT_FALSE(chunks[size_t(k)].isCompleteSymbol());
        // The start line in the id is the piece's own (100, then 145), not the symbol's.
        EXPECT_EQ(chunks[size_t(k)].id(), RAGChunk::makeChunkId("src/a.ts", "f", chunks[size_t(k)].startLine(), k));
        EXPECT_EQ(chunks[size_t(k)].contextPrefix(), chunks[0].contextPrefix());
        EXPECT_EQ(chunks[size_t(k)].tokenCount(), vq::estimateTokenCount(chunks[size_t(k)].code()));
    }
}

TEST(Chunking, ASmallRestJoinsTheLastPiece) {
    // Eight 60-token lines (480) and a 25-token line that does not fit: no overlap (one line is
    // above 50) and a rest below 30, which the last piece absorbs up to the symbol's end line.
    const std::string wide(240, 'w'), tail(100, 't');
    // Eight wide lines, the tail and 8 line breaks make 2028 characters, about 507 tokens, just
    // enough to send the symbol to the line splitter.
    const std::string code = repeatLine(wide, 8) + "\n" + tail;
    const auto s = makeSymbol({.name = "f", .startLine = 10, .endLine = 18, .code = code});
    const auto chunks = ChunkingStrategy().chunk({s}, false);
    ASSERT_EQ(chunks.size(), 1u);
    // The rest is joined with its line break, so the piece equals the original text although its
    // lines sum to 505, above the usual limit.
    EXPECT_EQ(chunks[0].code(), code);
    EXPECT_EQ(chunks[0].startLine(), 10);
    EXPECT_EQ(chunks[0].endLine(), 18);
    EXPECT_FALSE(chunks[0].isCompleteSymbol());
}

TEST(Chunking, OverlapLines) {
    struct Row {
        std::vector<int> tokens;
        size_t kept;
    };
    // Lines are taken from the end while their sum stays at or below 50: {40, 1, 9} adds up to 9,
    // 10, 50 and keeps three, while {30, 30} would reach 60 at the second and keeps one.
    const std::vector<Row> rows{
        {{10, 10, 10, 10, 10, 10}, 5}, {{60}, 0}, {{20, 20}, 2}, {{30, 30}, 1}, {{}, 0}, {{40, 1, 9}, 3}};
    for (const auto& r : rows) {
        std::vector<std::string> lines;
        // The index makes lines of equal length differ. It does not raise the count, since the
        // estimate drops the remainder: 41 characters are still 10 tokens.
        for (int t : r.tokens) lines.push_back(std::string(size_t(t) * 4, 'a') + std::to_string(lines.size()));
        const auto overlap = ChunkingStrategy::overlapLines(lines);
        ASSERT_EQ(overlap.size(), r.kept);
        EXPECT_TRUE(std::equal(overlap.begin(), overlap.end(), lines.end() - long(r.kept)));
    }
}

TEST(Chunking, SplitKinds) {
    const std::string body = repeatLine("    let value = compute(alpha, beta, gamma);", 60);
    struct Row {
        K kind;
        std::string code;
        bool memberPieces;
    };
    // The symbol's kind decides as well as its text: the class and protocol bodies have the same
    // shape as the struct's but are cut by lines.
    const std::vector<Row> rows{
        {K::structDeclaration, "struct S {\n" + body + "\n}", true},
        {K::interface, "interface I {\n" + body + "\n}", true},
        {K::enumDeclaration, "enum E {\n" + body + "\n}", true},
        {K::typeAlias, "type T = {\n" + body + "\n}", true},
        {K::structDeclaration, "struct S\n" + body, false},  // no brace: no members, cut by lines
        {K::classDeclaration, "class C {\n" + body + "\n}", false},
        {K::protocolDeclaration, "protocol P {\n" + body + "\n}", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code.substr(0, 12));
        const auto s = makeSymbol({.name = "T", .kind = r.kind, .startLine = 1, .endLine = 62, .code = r.code});
        const auto chunks = ChunkingStrategy().chunk({s}, false);
        ASSERT_FALSE(chunks.empty());
        // rfind with position 0 tests the start of the text alone. The member split puts the `//
        // From T:` line there, which tells the two ways of cutting apart.
        EXPECT_EQ(chunks[0].code().rfind("// From T:\n", 0) == 0, r.memberPieces);
    }
}

TEST(Chunking, MemberSplitIntoOneGroup) {
    const std::string fields =
        "    let alphaBetaGammaDeltaEpsilon: Int = 1;\n"
        "    let zetaEtaThetaIotaKappaLambda: Int = 2;\n"
        "    let muNuXiOmicronPiRhoSigmaTau: Int = 3;\n";
    // Whitespace-only lines are no member text, so the struct is large while its members are small.
    const std::string code = "struct S {\n" + fields + std::string(2100, ' ') + "\n}";
    const auto s = makeSymbol({.name = "S", .kind = K::structDeclaration, .startLine = 3, .endLine = 8, .code = code});
    // The 2100 spaces alone are 525 tokens; without them the struct would stay one whole chunk and
    // the member split would not run.
    ASSERT_GT(s.tokenCount, 500);
    const auto members = ChunkingStrategy::extractMembers(code);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0], "struct S {\n    let alphaBetaGammaDeltaEpsilon: Int = 1;");
    const auto chunks = ChunkingStrategy().chunk({s}, false);
    ASSERT_EQ(chunks.size(), 1u);
    // The declaration line shows twice: as the header and at the start of the first member.
    EXPECT_EQ(chunks[0].code(),
              "// From S:\nstruct S {\n  ...\n" + members[0] + "\n" + members[1] + "\n" + members[2] + "\n  ...\n}");
    EXPECT_EQ(chunks[0].totalChunks(), 1);
    EXPECT_FALSE(chunks[0].isCompleteSymbol());
    // Member pieces carry the line range of the whole symbol, unlike line pieces, which have their
    // own.
    EXPECT_EQ(chunks[0].startLine(), 3);
    EXPECT_EQ(chunks[0].endLine(), 8);
}

TEST(Chunking, MemberSplitGroupsAndLargeMembers) {
    // Members of about 100 tokens group five at a time (at most 500); a member above 500 tokens
    // closes the open group and is cut by its own lines.
    std::string code = "enum E {\n";
    // The trailing comma ends each member, and the fill brings it to 398 characters once trimmed,
    // or 99 tokens.
    for (int i = 0; i < 7; ++i) code += "    case" + std::to_string(i) + "(" + std::string(390, 'p') + "),\n";
    // The inner lines end in `+` so that none of them ends the member; the closing `),` does. Each
    // holds 202 characters, 50 tokens, and twelve of them put the member above 500.
    code += "    case big(\n" + repeatLine("        " + std::string(192, 'b') + " +", 12) + "\n    ),\n";
    code += "}";
    const auto s = makeSymbol({.name = "E", .kind = K::enumDeclaration, .startLine = 1, .endLine = 30, .code = code});
    const auto chunks = ChunkingStrategy().chunk({s}, false);
    // Two groups and two pieces of the large member. A sixth case would bring group 1 to 597, so
    // case5 and case6 form group 2. In the large member, `case big(` (2) and nine lines of 50 make
    // 452; a tenth would make 502, so a second piece starts there, with one line of 50 repeated as
    // overlap.
    ASSERT_EQ(chunks.size(), 4u);
    // Group 1: the declaration line with case0 (102 tokens), then case1..case4 (99 each): 498.
    EXPECT_NE(chunks[0].code().find("case0"), std::string::npos);
    EXPECT_NE(chunks[0].code().find("case4"), std::string::npos);
    EXPECT_EQ(chunks[0].code().find("case5"), std::string::npos);
    EXPECT_NE(chunks[1].code().find("case5"), std::string::npos);
    EXPECT_NE(chunks[1].code().find("case6"), std::string::npos);
    // The large member's pieces carry the header frame too.
    EXPECT_EQ(chunks[2].code().rfind("// From E:\nenum E {\n  ...\ncase big(", 0), 0u);
    EXPECT_NE(chunks[3].code().find("    ),"), std::string::npos);
    EXPECT_EQ(chunks[3].code().substr(chunks[3].code().size() - 8), "\n  ...\n}");
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(chunks[size_t(k)].chunkIndex(), k);
        EXPECT_EQ(chunks[size_t(k)].totalChunks(), 4);
        EXPECT_EQ(chunks[size_t(k)].startLine(), 1);
        EXPECT_EQ(chunks[size_t(k)].endLine(), 30);
    }
}

// extractMembers looks at text alone, so `class C` yields members here even though the chunking
// call cuts classes by lines.
TEST(Chunking, ExtractMembers) {
    struct Row {
        std::string label, code;
        std::vector<std::string> members;
    };
    // A member ends at a line closing with `;` or `,`, at the brace that closes a nested body, at
    // a blank line or at the end of the outer body; the declaration line stays with the first
    // member. In the last row a carriage return follows the `;`, so it is not the last character
    // of its line and both fields stay in one member.
    const std::vector<Row> rows{
        {"no braces", "type T = A | B", {}},
        {"fields end with ; and ,", "struct S {\n  a: Int;\n  b,\n  c\n}", {"struct S {\n  a: Int;", "b,", "c"}},
        {"a nested body ends with its closing brace",
         "class C {\n  func f() {\n    x()\n  }\n  let y = 1;\n}",
         {"class C {\n  func f() {\n    x()\n  }", "let y = 1;"}},
        {"blank lines separate members", "enum E {\n  a\n\n  b\n}", {"enum E {\n  a", "b"}},
        {"comment lines ending in ; do not end a member",
         "struct S {\n  // note;\n  x: Int;\n}",
         {"struct S {\n  // note;\n  x: Int;"}},
        {"carriage returns keep the body together",
         "struct S {\r\n    int a;\r\n    int b;\r\n}",
         {"struct S {\r\n    int a;\r\n    int b;"}},
    };
    for (const auto& r : rows) EXPECT_EQ(ChunkingStrategy::extractMembers(r.code), r.members) << r.label;
    // The header is the text before the first brace, trimmed, with ` {` put back. Without a brace
    // the name passed in stands for it.
    EXPECT_EQ(ChunkingStrategy::extractHeader("  struct S: P \n{ x }", "S"), "struct S: P {");
    EXPECT_EQ(ChunkingStrategy::extractHeader("type T = A", "T"), "T");
}

TEST(Chunking, RenumberRebuildsIdsAndCounts) {
    const auto s = makeSymbol({.name = "f", .startLine = 5, .endLine = 9, .code = "abc"});
    // Both inputs are the same whole chunk with the same id, so what differs between the outputs
    // comes from their position in the list.
    const std::vector<RAGChunk> pieces{RAGChunk::fromSymbol(s), RAGChunk::fromSymbol(s)};
    const auto out = ChunkingStrategy::renumberChunks(pieces);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].chunkIndex(), 1);
    EXPECT_EQ(out[1].totalChunks(), 2);
    // Renumbering marks a chunk as a piece, even though this one was made from the whole symbol.
    EXPECT_FALSE(out[0].isCompleteSymbol());
    EXPECT_EQ(out[1].id(), RAGChunk::makeChunkId("src/a.ts", "f", 5, 1));
}
