/*
 * Builds small dependency graphs by hand and checks the queries on them and their JSON form. Each
 * edge of the query test carries its own line number, which serves as its label: lines() turns a
 * query result into a list of numbers, so one comparison covers both which edges came back and in
 * what order. The JSON tests fix what a missing, null or wrong field does to an edge and to the
 * graph around it.
 */
#include <gtest/gtest.h>

#include "core/model/DependencyGraph.h"

using namespace vq;
using nlohmann::json;

namespace {

// Both ids are random, so two calls with equal arguments still give different edges. targetFile
// stays unset, which the JSON tests rely on.
DependencyEdge edge(std::string source, std::string file, std::string target, DependencyEdgeKind kind, int line = 1) {
    DependencyEdge e;
    e.id = Uuid::random();
    e.sourceSymbolId = Uuid::random();
    e.sourceSymbolName = std::move(source);
    e.sourceFile = std::move(file);
    e.targetName = std::move(target);
    e.kind = kind;
    e.line = line;
    return e;
}

std::vector<int> lines(const std::vector<DependencyEdge>& edges) {
    std::vector<int> out;
    for (const auto& e : edges) out.push_back(e.line);
    return out;
}

}  // namespace

TEST(DependencyGraph, QueriesReturnMatchesInStoredOrder) {
    using K = DependencyEdgeKind;
    // The line numbers 1 to 8 follow the stored order, so a wanted list that rises also proves
    // that a query does not reorder.
    DependencyGraph g({
        edge("main", "src/app.ts", "save", K::calls, 1),
        edge("main", "src/app.ts", "save", K::typeReference, 2),
        edge("Store", "src/store.ts", "Base", K::inherits, 3),
        edge("Store", "src/store.ts", "Codable", K::conformsTo, 4),
        edge("Store", "src/store.ts", "save", K::calls, 5),
        edge("<file-level>", "src/app.ts", "./store", K::imports, 6),
        edge("<file-level>", "src/b.ts", "lodash", K::imports, 7),
        edge("helper", "src/app.ts", "save", K::calls, 8),
    });
    struct Case {
        const char* what;
        std::vector<DependencyEdge> got;
        std::vector<int> want;
    };
    // "save" is the target of edges 1, 2, 5 and 8, but 2 is a type reference, so callersOf leaves
    // it out and incomingEdges keeps it. Names and paths are compared exactly: another case or a
    // leading "./" finds nothing.
    const Case cases[] = {
        {"callersOf save", g.callersOf("save"), {1, 5, 8}},
        {"incomingEdges save", g.incomingEdges("save"), {1, 2, 5, 8}},
        {"supertypesOf Store", g.supertypesOf("Store"), {3, 4}},
        {"outgoingEdges Store", g.outgoingEdges("Store"), {3, 4, 5}},
        {"outgoingEdges file-level", g.outgoingEdges(kFileLevelSymbolName), {6, 7}},
        {"importsOfFile exact", g.importsOfFile("src/app.ts"), {6}},
        {"importsOfFile dot-slash", g.importsOfFile("./src/app.ts"), {}},
        {"importsOfFile case", g.importsOfFile("src/App.ts"), {}},
        {"callersOf Save", g.callersOf("Save"), {}},
        {"empty graph", DependencyGraph().incomingEdges("save"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(c.got), c.want) << c.what;
}

TEST(DependencyGraph, DuplicatesAreKept) {
    auto e = edge("a", "f", "b", DependencyEdgeKind::calls);
    // The two edges are equal even in their id, and the graph still must not merge them.
    DependencyGraph g({e, e});
    EXPECT_EQ(g.callersOf("b").size(), 2u);
}

TEST(DependencyGraphJson, EdgeAndGraphForms) {
    auto e = edge("main", "src/app.ts", "save", DependencyEdgeKind::instantiates, 12);
    json j = e;
    EXPECT_FALSE(j.contains("targetFile"));
    // Seven keys are the fields that edge() sets; an unset targetFile is left out and not written
    // as null.
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(j["kind"], "instantiates");
    EXPECT_FALSE(j.get<DependencyEdge>().targetFile.has_value());
    e.targetFile = "src/store.ts";
    auto back = json(e).get<DependencyEdge>();
    EXPECT_EQ(back.targetFile, "src/store.ts");
    EXPECT_EQ(back.id, e.id);

    DependencyGraph g({e});
    json gj = g;
    EXPECT_EQ(gj.size(), 1u);
    EXPECT_EQ(gj["edges"].size(), 1u);
    EXPECT_EQ(json::parse(gj.dump()).get<DependencyGraph>().edges.at(0).line, 12);
}

TEST(DependencyGraphJson, DecodingFailsWhole) {
    // One sound edge is the base, and each variant changes a single field, so a failure can come
    // from that field alone.
    json good = edge("a", "f", "b", DependencyEdgeKind::calls);
    json badKind = good;
    badKind["kind"] = "Calls";
    // Null is read like a missing targetFile, although encoding does not write it.
    json nullTarget = good;
    nullTarget["targetFile"] = nullptr;
    struct Case {
        const char* what;
        json value;
        bool ok;
        std::size_t edges;
    };
    // A braced list of edges becomes a JSON array, while a bare edge stays an object; that is the
    // difference between "capitalised kind" and "edges not array". One bad edge fails the whole
    // graph, even beside a good one.
    const Case cases[] = {
        {"empty edges", json::parse(R"({"edges":[]})"), true, 0},
        {"empty object", json::object(), false, 0},
        {"bare array", json::array({good}), false, 0},
        {"capitalised kind", json{{"edges", {good, badKind}}}, false, 0},
        {"null targetFile", json{{"edges", {nullTarget}}}, true, 1},
        {"edges not array", json{{"edges", good}}, false, 0},
    };
    for (const auto& c : cases) {
        if (c.ok)
            EXPECT_EQ(c.value.get<DependencyGraph>().edges.size(), c.edges) << c.what;
        else
            EXPECT_THROW(c.value.get<DependencyGraph>(), DecodingError) << c.what;
    }
    EXPECT_EQ(dependencyEdgeKindFromRaw("typeReference"), DependencyEdgeKind::typeReference);
    EXPECT_EQ(dependencyEdgeKindFromRaw("TypeReference"), std::nullopt);
}
