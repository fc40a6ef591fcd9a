/*
 * Checks what the indexer keeps on disk for a project: the dependency graph as JSON and the last
 * indexed commit as plain text, both in a cache folder named after the project id. The tests go
 * through the save and load functions and also read or plant the raw files, which pins the format
 * as well as the round trip. Tests that touch the disk use ids with a random part, so leftovers of
 * another run cannot be picked up. Graph failures are expected as a line on stderr and an empty
 * result, not as exceptions, which is why stderr is captured.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/system/AtomicFile.h"
#include "indexing/IndexerFiles.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The source name goes into both the symbol name and the file path, so an odd name tests the
// writing of two fields at once; the ids are random on each call.
vq::DependencyEdge edge(const std::string& source, const std::string& target, std::optional<std::string> targetFile,
                        vq::DependencyEdgeKind kind, int line) {
    vq::DependencyEdge e;
    e.id = vq::Uuid::random();
    e.sourceSymbolId = vq::Uuid::random();
    e.sourceSymbolName = source;
    e.sourceFile = "src/" + source + ".ts";
    e.targetName = target;
    e.targetFile = std::move(targetFile);
    e.kind = kind;
    e.line = line;
    return e;
}

// Captures stderr from construction until finish(). GoogleTest allows one such capture at a time,
// so the destructor ends it even when an ASSERT leaves the test early.
struct CapturedOut {
    std::string text;
    bool done = false;
    CapturedOut() { testing::internal::CaptureStderr(); }
    ~CapturedOut() { finish(); }
    const std::string& finish() {
        // Only the first call ends the capture; later ones, the destructor's included, return the
        // stored text.
        if (!done) text = testing::internal::GetCapturedStderr();
        done = true;
        return text;
    }
};

fs::path home() { return std::getenv("HOME"); }

}  // namespace

TEST(IndexerFiles, CacheFolderPerProjectAndBranch) {
    // The branch is no separate argument: it is part of the id, which becomes the folder name
    // unchanged.
    EXPECT_EQ(vq::indexerCacheDirectory("ABC_main"), home() / ".velquarion/cache/ABC_main");
    EXPECT_NE(vq::indexerCacheDirectory("ABC_main"), vq::indexerCacheDirectory("ABC_feature_x"));
}

TEST(IndexerFiles, DependencyGraphRoundTrip) {
    const std::string id = "graph-" + vq::Uuid::random().string();
    CapturedOut out;
    EXPECT_FALSE(vq::loadDependencyGraphFile(id).has_value());  // no file yet, and no line about it
    const std::vector<vq::DependencyEdge> edges = {
        edge("a", "b", "src/b.ts", vq::DependencyEdgeKind::calls, 3),
        edge("b", "Base", std::nullopt, vq::DependencyEdgeKind::inherits, 7),
        edge("c", "fs", std::nullopt, vq::DependencyEdgeKind::imports, 1),
    };
    vq::saveDependencyGraphFile(id, edges);  // creates the folder
    const auto raw = vq::readWholeFile(vq::indexerCacheDirectory(id) / "dependency_graph.json");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->front(), '[');
    EXPECT_EQ(raw->find('\n'), std::string::npos);  // compact
    // An edge without a target file leaves the key out instead of writing null.
    EXPECT_EQ(raw->find("\"targetFile\":null"), std::string::npos);
    const auto loaded = vq::loadDependencyGraphFile(id);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->size(), 3u);
    // Comparing index by index also requires the order of the edges to survive.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*loaded)[i].id, edges[i].id);
        EXPECT_EQ((*loaded)[i].targetFile, edges[i].targetFile);
        EXPECT_EQ((*loaded)[i].kind, edges[i].kind);
        EXPECT_EQ((*loaded)[i].line, edges[i].line);
    }
    // An empty list is saved as a graph of its own: loading it gives a value with no edges, unlike
    // the missing file above, which gives no value.
    vq::saveDependencyGraphFile(id, {});
    EXPECT_EQ(vq::loadDependencyGraphFile(id)->size(), 0u);
    const std::string log = out.finish();
    // The id begins with "graph-", so this fails if a message names the folder, as a complaint
    // about the missing file might. The "[DependencyGraph]" tag does not match it.
    EXPECT_EQ(log.find("graph-"), std::string::npos);
    EXPECT_NE(log.find("[DependencyGraph] Saved 3 edges to disk"), std::string::npos);
    EXPECT_NE(log.find("[DependencyGraph] Loaded 3 edges from disk"), std::string::npos);
    EXPECT_NE(log.find("[DependencyGraph] Loaded 0 edges from disk"), std::string::npos);
}

TEST(IndexerFiles, GraphFileIsTheJsonLibrarysDumpOfTheEdges) {
    // Names that need escaping, text beyond ASCII, every kind, with and without a target file;
    // one edge of a file whose name is not UTF-8 is left out.
    std::vector<vq::DependencyEdge> edges;
    // The name with a NUL inside is given its length, 9 = 3 + 1 + 4 + 1, because a string built
    // from the bare literal would end at the NUL.
    const std::string names[] = {"plain",
                                 "quote\"d",
                                 "back\\slash",
                                 "tab\tnew\nline\r",
                                 std::string("nul\0bell\x07", 9),
                                 "\x7f",
                                 "caf\xC3\xA9 \xE2\x9C\x93",
                                 "\xF0\x9F\x98\x80",
                                 ""};
    int line = 0;
    for (const auto& name : names)
        for (auto kind : {vq::DependencyEdgeKind::calls, vq::DependencyEdgeKind::imports,
                          vq::DependencyEdgeKind::conformsTo, vq::DependencyEdgeKind::inherits,
                          vq::DependencyEdgeKind::typeReference, vq::DependencyEdgeKind::instantiates}) {
            // Nine names times six kinds give 54 edges, with line values from -5 to 52995, so a
            // negative number is written too. As six is even, the parity of the counter follows
            // the kind: imports, inherits and instantiates get a target file, the other three do
            // not.
            auto e = edge(name, name + "Target", line % 2 ? std::optional<std::string>("lib/" + name) : std::nullopt,
                          kind, line * 1000 - 5);
            ++line;
            edges.push_back(e);
        }
    auto broken = edge("ok", "t", std::nullopt, vq::DependencyEdgeKind::calls, 1);
    broken.sourceFile = "bad\xFF.ts";
    // Placed between good edges, not at an end, so leaving it out must not upset the separators
    // around it.
    edges.insert(edges.begin() + 3, broken);

    const std::string id = "graph-" + vq::Uuid::random().string();
    {
        // The inner scope ends this capture before the second one further down begins.
        CapturedOut out;
        vq::saveDependencyGraphFile(id, edges);
    }
    nlohmann::json expected = nlohmann::json::array();
    for (const auto& e : edges)
        if (e.sourceFile != broken.sourceFile) expected.push_back(e);
    // Compares the bytes of the file, so key order, escaping and spacing must match the library. A
    // missing file reads as "" and fails the comparison.
    EXPECT_EQ(vq::readWholeFile(vq::indexerCacheDirectory(id) / "dependency_graph.json").value_or(""), expected.dump());

    // A target file that is not UTF-8 fails the save as the library's dump did, keeping the old file.
    auto badTarget = edge("x", "y", std::string("lib/\xFE"), vq::DependencyEdgeKind::calls, 2);
    CapturedOut out;
    vq::saveDependencyGraphFile(id, {badTarget});
    EXPECT_NE(out.finish().find("[DependencyGraph] Failed to save: "), std::string::npos) << out.text;
    EXPECT_EQ(vq::readWholeFile(vq::indexerCacheDirectory(id) / "dependency_graph.json").value_or(""), expected.dump());
}

TEST(IndexerFiles, BrokenGraphFilesAreRejectedWhole) {
    // Has no "targetFile", which is optional. The same text serves as the valid edge in a broken
    // file and, at the end, as the one that loads.
    const std::string good =
        R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sourceSymbolId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5E","sourceSymbolName":"a","sourceFile":"a.ts","targetName":"b","kind":"calls","line":2})";
    struct Case {
        const char* name;
        std::string content;
    };
    // The "unknown kind" file begins with a valid edge, so it shows that one bad entry discards
    // the good ones with it.
    const Case cases[] = {
        {"not json", "{{{"},
        {"unknown kind",
         "[" + good + "," +
             std::string(
                 R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sourceSymbolId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5E","sourceSymbolName":"a","sourceFile":"a.ts","targetName":"b","kind":"uses","line":2})") +
             "]"},
        {"missing line",
         "[" +
             std::string(
                 R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","sourceSymbolId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5E","sourceSymbolName":"a","sourceFile":"a.ts","targetName":"b","kind":"calls"})") +
             "]"},
        {"object instead of array", good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "broken-" + vq::Uuid::random().string();
        // An ofstream does not create folders, so this has to come first. The temporary stream
        // below is closed at the end of its statement, before the load.
        fs::create_directories(vq::indexerCacheDirectory(id));
        std::ofstream(vq::indexerCacheDirectory(id) / "dependency_graph.json") << c.content;
        CapturedOut out;
        EXPECT_FALSE(vq::loadDependencyGraphFile(id).has_value());
        EXPECT_NE(out.finish().find("[DependencyGraph] Failed to load: "), std::string::npos);
    }
    const std::string id = "ok-" + vq::Uuid::random().string();
    fs::create_directories(vq::indexerCacheDirectory(id));
    // The counterpart to the cases above: the same edge inside an array loads, so the last case
    // was refused for its missing brackets alone.
    std::ofstream(vq::indexerCacheDirectory(id) / "dependency_graph.json") << "[" << good << "]";
    const auto loaded = vq::loadDependencyGraphFile(id);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE((*loaded)[0].targetFile.has_value());
}

TEST(IndexerFiles, LastIndexedCommit) {
    const std::string id = "commit-" + vq::Uuid::random().string();
    const fs::path file = vq::indexerCacheDirectory(id) / "last_indexed_commit.txt";
    vq::writeLastIndexedCommit(id, "abc123");  // no folder yet: nothing is written
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(vq::readLastIndexedCommit(id).has_value());
    // Unlike saving the graph, writing the commit does not create the folder, so the test makes it
    // before the write that should succeed.
    fs::create_directories(file.parent_path());
    vq::writeLastIndexedCommit(id, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(vq::readWholeFile(file).value(), "0123456789abcdef0123456789abcdef01234567");
    struct Case {
        std::string content;
        std::optional<std::string> expected;
    };
    // White space around the text is trimmed. An empty file gives an empty string, while bytes
    // that are not UTF-8 give no value, just as a missing file does.
    const Case cases[] = {{"deadbeef\n", "deadbeef"}, {"  cafe \r\n", "cafe"}, {"", ""}, {"\xff\xfe", std::nullopt}};
    for (const auto& c : cases) {
        // Binary mode keeps "\r\n" as written, and trunc removes what the case before left.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(vq::readLastIndexedCommit(id), c.expected) << c.content;
    }
}
