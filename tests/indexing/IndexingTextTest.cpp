/*
 * Checks the texts built around a chunk: a summary reply split into summary and search queries,
 * the header and summary line put before the chunk's text for embedding, and the payload that goes
 * with its vector. It works in memory, with no files or services. Chunks come from one helper, and
 * a chunk's content hash is the key under which its summary is found.
 */
#include <gtest/gtest.h>

#include "indexing/IndexingText.h"

using vq::ProgrammingLanguage;
using vq::RAGChunk;
using vq::SemanticSymbolKind;

namespace {

RAGChunk makeChunk(std::string file, SemanticSymbolKind kind, std::string name, int index, int total,
                   ProgrammingLanguage lang, std::optional<std::string> prefix = std::nullopt) {
    return RAGChunk(vq::Uuid::random(), std::move(name), kind, "function onClick() { go(); }", index, total,
                    std::move(file), 10, 12, std::move(prefix), lang, total == 1);
}

}  // namespace

TEST(IndexingText, SummaryReplies) {
    struct Case {
        std::string reply;
        std::string summary;
        std::optional<std::string> queries;
    };
    // Labels match in any letter case, and the values keep theirs. A reply without labels is taken
    // whole as the summary, a repeated label replaces the earlier value, and queries stay unset,
    // not empty, when their label is absent.
    const Case cases[] = {
        {"Summary: Adds two numbers.\nQUERIES: add two, sum", "Adds two numbers.", "add two, sum"},
        {"just one line", "just one line", std::nullopt},
        {"", "", std::nullopt},
        {"summary: a\nsummary: b", "b", std::nullopt},
        {"\t SUMMARY:\t Keeps Case \n\nqueries:   x  ", "Keeps Case", "x"},
    };
    for (const auto& c : cases) {
        const auto r = vq::parseSummaryReply(c.reply);
        EXPECT_EQ(r.summary, c.summary) << c.reply;
        EXPECT_EQ(r.searchQueries, c.queries) << c.reply;
    }
}

TEST(IndexingText, EmbeddingTextHeader) {
    const auto part =
        makeChunk("src/ui/a.ts", SemanticSymbolKind::closure, "onClick", 1, 3, ProgrammingLanguage::typescript);
    // The index counts from 0 and the header from 1, so index 1 of 3 reads "Part: 2/3". Only the
    // file name of the path is shown.
    EXPECT_EQ(vq::makeEmbeddingText(part, {}),
              "File: a.ts | Type: Closure | Name: onClick | Lang: typescript | Part: 2/3\n\n" + part.embeddingText());
    const auto whole =
        makeChunk("notes/x.zz", SemanticSymbolKind::enumMember, "Red", 0, 1, ProgrammingLanguage::unknown);
    // A single-part chunk gets no "Part" field, and an unknown language no "Lang" field.
    EXPECT_EQ(vq::makeEmbeddingText(whole, {}),
              "File: x.zz | Type: Enum Member | Name: Red\n\n" + whole.embeddingText());

    vq::ChunkTextMap summaries{{whole.contentHash(), "Colour of the stop light"}};
    EXPECT_EQ(vq::makeEmbeddingText(whole, summaries),
              "File: x.zz | Type: Enum Member | Name: Red\n\n// AI Summary: Colour of the stop light\n" +
                  whole.embeddingText());
    // An empty summary counts as none: the whole line is left out, not just its text.
    summaries[whole.contentHash()] = "";
    EXPECT_EQ(vq::makeEmbeddingText(whole, summaries).find("AI Summary"), std::string::npos);
}

TEST(IndexingText, PointPayload) {
    // The prefix is given but empty, which is not the same as absent: its key is still written, as
    // the count of 17 below requires.
    const auto chunk =
        makeChunk("src/a.ts", SemanticSymbolKind::closure, "onClick", 0, 1, ProgrammingLanguage::unknown, "");
    const auto point = vq::makePointPayload(chunk, {0.5f, -0.25f}, "/home/me/proj", std::nullopt, std::nullopt);
    EXPECT_EQ(point.id, chunk.id().string());
    // Both numbers have exact float values, so comparing with == is sound.
    EXPECT_EQ(point.vector, (std::vector<float>{0.5f, -0.25f}));
    const auto& p = point.payload;
    EXPECT_EQ(p.size(), 17u);  // sixteen fixed keys plus the (empty) context prefix
    EXPECT_EQ(*p.at("type").string(), "closure");
    EXPECT_EQ(*p.at("language").string(), "unknown");
    EXPECT_EQ(*p.at("file").string(), "src/a.ts");
    EXPECT_EQ(*p.at("project").string(), "/home/me/proj");
    EXPECT_EQ(*p.at("chunk_id").string(), chunk.id().string());
    EXPECT_EQ(*p.at("symbol_name").string(), "onClick");
    EXPECT_EQ(*p.at("source_symbol_name").string(), "onClick");
    EXPECT_EQ(p.at("line").intValue(), 10);
    EXPECT_EQ(p.at("end_line").intValue(), 12);
    EXPECT_EQ(p.at("is_complete_symbol").boolValue(), true);
    EXPECT_EQ(*p.at("context_prefix").string(), "");
    EXPECT_FALSE(p.count("content_type"));
    EXPECT_FALSE(p.count("search_tags"));
    EXPECT_FALSE(p.count("summary"));

    const auto bare = makeChunk("a.go", SemanticSymbolKind::function, "f", 0, 1, ProgrammingLanguage::go);
    // The reverse case: no prefix, so no key for it, while the summary and queries are given and
    // appear. The vector may be empty here because only the payload is looked at.
    const auto withExtras = vq::makePointPayload(bare, {}, "/p", std::string("sum"), std::string("q1, q2"));
    EXPECT_FALSE(withExtras.payload.count("context_prefix"));
    EXPECT_EQ(*withExtras.payload.at("summary").string(), "sum");
    EXPECT_EQ(*withExtras.payload.at("search_queries").string(), "q1, q2");
}
