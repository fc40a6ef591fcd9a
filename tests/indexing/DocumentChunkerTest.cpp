#include <gtest/gtest.h>

#include <string>

#include "core/crypto/Sha256.h"
#include "core/text/Text.h"
#include "core/text/UnicodeText.h"
#include "indexing/DocumentChunker.h"

using vq::DocumentChunk;
using vq::DocumentChunker;
using vq::DocumentType;

namespace {

// n characters of running words without sentence ends.
std::string words(std::size_t n, char seed = 'a') {
    std::string s;
    while (s.size() < n) {
        s += static_cast<char>(seed + (s.size() / 7) % 26);
        if (s.size() % 9 == 8) s += ' ';
    }
    s.resize(n);
    if (s.back() == ' ') s.back() = 'z';
    if (s.front() == ' ') s.front() = 'z';
    return s;
}

std::string last(const std::string& s, std::size_t n) { return s.size() <= n ? s : s.substr(s.size() - n); }

std::vector<DocumentChunk> chunk(const std::string& text) {
    return DocumentChunker().chunkText(text, "docs/a.md", DocumentType::markdown, std::nullopt);
}

void expectNumbered(const std::vector<DocumentChunk>& chunks) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].chunkIndex, static_cast<int>(i));
        EXPECT_EQ(chunks[i].totalChunks, static_cast<int>(chunks.size()));
        EXPECT_EQ(chunks[i].contentHash, vq::sha256Hex(chunks[i].text));
        const auto n = vq::characterCount(chunks[i].text);
        EXPECT_EQ(chunks[i].tokenCount, n < 4 ? 1 : static_cast<int>(n / 4));
        EXPECT_EQ(chunks[i].fileRelativePath, "docs/a.md");
    }
}

}  // namespace

TEST(DocumentChunker, ParagraphWalk) {
    const std::string p1500a = words(1500, 'a'), p1500b = words(1500, 'k');
    const std::string p100 = words(100, 'c'), p5000 = words(5000, 'e');
    const std::string exact = words(2000);
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"only blanks and line breaks", " \n\n\t \r\n ", {}},
        {"trimmed text of exactly 2000", "\n  " + exact + "  \n", {exact}},
        {"2001 goes through the walk as one sentence", words(2001), {words(2001)}},
        {"two long paragraphs overlap by 200", p1500a + "\n\n" + p1500b, {p1500a, last(p1500a, 200) + "\n\n" + p1500b}},
        {"carriage returns do not separate paragraphs", p1500a + "\r\n\r\n" + p1500b, {p1500a + "\r\n\r\n" + p1500b}},
        {"one paragraph without sentence ends", p5000, {p5000}},
        {"short paragraph then an unsplittable one", p100 + "\n\n" + p5000, {p100, p100, p100 + " " + p5000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunks = chunk(c.text);
        ASSERT_EQ(chunks.size(), c.expected.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].text, c.expected[i]) << "chunk " << i;
        expectNumbered(chunks);
        for (const auto& ch : chunks) EXPECT_FALSE(ch.pageNumber.has_value());
    }
    EXPECT_EQ(chunk(p1500a + "\n\n" + p1500b)[1].text.size(), 1702u);
}

TEST(DocumentChunker, SentenceCutCarriesOverlap) {
    std::string paragraph;
    for (int i = 0; paragraph.size() < 4500; ++i) paragraph += "Sentence number " + std::to_string(i) + " is here. ";
    paragraph += "Final words";
    const auto chunks = chunk(paragraph);
    ASSERT_GE(chunks.size(), 3u);
    expectNumbered(chunks);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].text, std::string(vq::text::trimWhitespaceAndNewlines(chunks[i].text))) << i;
        EXPECT_NE(chunks[i].text.find(".  Sentence"), std::string::npos) << i;
        if (i > 0) {
            // The carried text is the previous chunk's last 200 characters, trimmed with the chunk.
            const std::string carried(vq::text::trimWhitespaceAndNewlines(last(chunks[i - 1].text, 200)));
            EXPECT_EQ(chunks[i].text.rfind(carried + " ", 0), 0u) << i;
        }
    }
    EXPECT_NE(chunks.back().text.find("Final words"), std::string::npos);
}

TEST(DocumentChunker, ShortRemainderJoinsTheLastChunk) {
    vq::DocumentChunkerConfig noOverlap;
    noOverlap.overlapChars = 0;
    const std::string big = words(1990), tail = words(50, 'q');
    const auto chunks =
        DocumentChunker(noOverlap).chunkText(big + "\n\n" + tail, "docs/a.md", DocumentType::markdown, {});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, big + "\n\n" + tail);
    EXPECT_EQ(chunks[0].contentHash, vq::sha256Hex(big + "\n\n" + tail));
}

TEST(DocumentChunker, PagesKeepTheirNumbers) {
    const std::vector<std::string> pages = {"  page one text  ", words(3000, 'b') + "\n\n" + words(900, 'm'), "\n \n",
                                            "page four"};
    const auto chunks = DocumentChunker().chunkPages(pages, "docs/a.md", DocumentType::pdf);
    ASSERT_EQ(chunks.size(), 4u);
    const int expectedPages[] = {1, 2, 2, 4};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_TRUE(chunks[i].pageNumber.has_value());
        EXPECT_EQ(*chunks[i].pageNumber, expectedPages[i]);
        EXPECT_EQ(chunks[i].documentType, DocumentType::pdf);
    }
    expectNumbered(chunks);
    EXPECT_EQ(chunks[0].text, "page one text");
    EXPECT_TRUE(DocumentChunker().chunkPages({" ", "\n\n"}, "docs/a.md", DocumentType::pdf).empty());
}

TEST(DocumentChunker, CountsCharactersNotBytes) {
    // 1999 two-byte characters plus one four-byte emoji: 2000 characters, one chunk.
    std::string text;
    for (int i = 0; i < 1999; ++i) text += "\xc3\xa9";
    text += "\xf0\x9f\x98\x80";
    const auto one = chunk(text);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].tokenCount, 500);
    const auto tiny = chunk("abc");
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny[0].tokenCount, 1);
}

TEST(DocumentChunker, SameTextSameChunksFreshIds) {
    const std::string text = words(1500) + "\n\n" + words(1500, 'x');
    const auto a = chunk(text), b = chunk(text);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].text, b[i].text);
        EXPECT_EQ(a[i].contentHash, b[i].contentHash);
        EXPECT_EQ(a[i].chunkIndex, b[i].chunkIndex);
        EXPECT_NE(a[i].id, b[i].id);
    }
}
