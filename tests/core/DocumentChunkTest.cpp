/*
 * Checks how a file extension selects a document type, and the three forms a chunk is turned into:
 * the text for embedding, the payload and JSON. The chunks come from one helper with fixed text,
 * so the tests vary just the path, the page and the position.
 */
#include <gtest/gtest.h>

#include "core/model/DocumentChunk.h"

using namespace vq;
using nlohmann::json;

namespace {
// The type is pdf whatever the path says, which is why the payload of notes.md below is expected
// to say "pdf".
DocumentChunk chunk(std::string path, std::optional<int> page, int index, int total) {
    DocumentChunk c;
    c.id = Uuid::random();
    c.text = "Body text.";
    c.fileRelativePath = std::move(path);
    c.documentType = DocumentType::pdf;
    c.chunkIndex = index;
    c.totalChunks = total;
    c.pageNumber = page;
    c.tokenCount = 2;
    c.contentHash = std::string(64, '0');
    return c;
}
}  // namespace

TEST(DocumentType, FromFileExtension) {
    const std::pair<const char*, std::optional<DocumentType>> cases[] = {
        {"MD", DocumentType::markdown},
        {"Markdown", DocumentType::markdown},
        {"csv", DocumentType::plainText},
        {"PDF", DocumentType::pdf},
        {"docx", DocumentType::docx},
        {"log", DocumentType::plainText},
        {"doc", std::nullopt},
        {"rtf", std::nullopt},
        {"", std::nullopt},
        {".md", std::nullopt},
    };
    // Extensions are matched without regard to case and without their dot: "MD" is found, ".md" is
    // not.
    for (auto [ext, want] : cases) EXPECT_EQ(documentTypeFromFileExtension(ext), want) << ext;
    EXPECT_EQ(allDocumentExtensions().size(), 8u);
    EXPECT_EQ(documentTypeFromRaw("plainText"), DocumentType::plainText);
    EXPECT_EQ(documentTypeFromRaw("plaintext"), std::nullopt);
}

TEST(DocumentChunk, EmbeddingTextHeader) {
    struct Case {
        DocumentChunk c;
        std::string firstLine;
    };
    // chunkIndex counts from zero and the header from one, so index 2 of 7 reads "Chunk 3/7".
    // Folders are dropped from the path, and without a page the page part goes too.
    const Case cases[] = {
        {chunk("docs/guide.pdf", 4, 2, 7), "File: guide.pdf | Page: 4 | Chunk 3/7"},
        {chunk("docs/notes.md", std::nullopt, 0, 1), "File: notes.md | Chunk 1/1"},
        {chunk("README.md", std::nullopt, 1, 2), "File: README.md | Chunk 2/2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.c.embeddingText(), c.firstLine + "\n\nBody text.");
}

TEST(DocumentChunk, Payload) {
    auto p = chunk("docs/notes.md", std::nullopt, 0, 1).payload("/home/u/proj");
    // Nine keys without a page number; the chunk with a page below has ten.
    EXPECT_EQ(p.size(), 9u);
    EXPECT_FALSE(p.contains("page_number"));
    EXPECT_EQ(p["content_type"], "document");
    EXPECT_EQ(p["project"], "/home/u/proj");
    EXPECT_EQ(p["document_type"], "pdf");
    EXPECT_TRUE(p["chunk_index"].is_number_integer());
    auto q = chunk("a.pdf", 3, 0, 1).payload("p");
    EXPECT_EQ(q.size(), 10u);
    EXPECT_EQ(q["page_number"], 3);
}

TEST(DocumentChunk, JsonForm) {
    json j = chunk("a.pdf", std::nullopt, 0, 1);
    EXPECT_FALSE(j.contains("pageNumber"));
    EXPECT_EQ(j.size(), 8u);
    EXPECT_FALSE(j.get<DocumentChunk>().pageNumber.has_value());
    json withPage = chunk("a.pdf", 9, 0, 1);
    EXPECT_EQ(withPage.get<DocumentChunk>().pageNumber, 9);
    // tokenCount is required, unlike pageNumber, whose absence was accepted above.
    json noTokens = j;
    noTokens.erase("tokenCount");
    EXPECT_THROW(noTokens.get<DocumentChunk>(), DecodingError);
    json badType = j;
    // The raw value is "pdf". Upper case passes as a file extension but not here.
    badType["documentType"] = "PDF";
    EXPECT_THROW(badType.get<DocumentChunk>(), DecodingError);
}
