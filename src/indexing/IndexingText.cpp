/*
 * Builds the strings and key-value payloads that go with a code chunk, and splits a generated
 * reply into a summary and search queries. Summaries reach the embedding text through a map keyed
 * by content hash, while the payload takes summary and queries directly as optionals. Each
 * function works on its arguments alone, so the caller decides the order and carries results from
 * one to the next.
 */
#include "indexing/IndexingText.h"

#include "core/text/Text.h"
#include "core/text/UnicodeText.h"

namespace vq {

namespace {

// The views point into the given text, which must outlive them. "a\n\nb" gives "a" and "b".
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    // Ends for every input: without a further newline nl becomes the size, and pos then steps one
    // past it.
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        if (nl > pos) out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// Only A to Z in the text are folded, so the prefix must be passed in lower case.
bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerPrefix[i]) return false;
    }
    return true;
}

}  // namespace

SummaryReply parseSummaryReply(std::string_view reply) {
    // Start with the whole reply as summary, so a reply without the expected prefix still yields
    // text.
    SummaryReply out{std::string(reply), std::nullopt};
    for (std::string_view line : nonEmptyLines(reply)) {
        line = text::trimBlanks(line);
        // Both prefixes are 8 characters long, hence substr(8). A bare "Summary:" line replaces
        // the default with an empty summary.
        if (startsWithIgnoringCase(line, "summary:"))
            out.summary = std::string(text::trimBlanks(line.substr(8)));
        else if (startsWithIgnoringCase(line, "queries:"))
            out.searchQueries = std::string(text::trimBlanks(line.substr(8)));
    }
    return out;
}

std::string makeEmbeddingText(const RAGChunk& chunk, const ChunkTextMap& summaries) {
    const std::string& path = chunk.fileRelativePath();
    const auto slash = path.rfind('/');
    std::string header = "File: " + (slash == std::string::npos ? path : path.substr(slash + 1));
    header += " | Type: " + std::string(displayName(chunk.sourceSymbolKind()));
    header += " | Name: " + chunk.sourceSymbolName();
    if (chunk.language() != ProgrammingLanguage::unknown)
        header += " | Lang: " + std::string(rawValue(chunk.language()));
    // The index counts from 0 and the label from 1: index 1 of 3 prints "Part: 2/3".
    if (chunk.totalChunks() > 1)
        header += " | Part: " + std::to_string(chunk.chunkIndex() + 1) + "/" + std::to_string(chunk.totalChunks());
    std::string body = chunk.embeddingText();
    if (!summaries.empty()) {
        // Chunks with the same content hash share one summary. An empty summary counts as none, so
        // no bare "AI Summary" line gets embedded.
        auto it = summaries.find(chunk.contentHash());
        if (it != summaries.end() && !it->second.empty()) body = "// AI Summary: " + it->second + "\n" + body;
    }
    return header + "\n\n" + body;
}

VectorPoint makePointPayload(const RAGChunk& chunk, std::vector<float> vector, std::string_view projectPath,
                             const std::optional<std::string>& summary,
                             const std::optional<std::string>& searchQueries) {
    Payload p;
    p["chunk_id"] = chunk.id().string();
    p["source_symbol_id"] = chunk.sourceSymbolId().string();
    p["source_symbol_name"] = chunk.sourceSymbolName();
    p["chunk_index"] = int64_t{chunk.chunkIndex()};
    p["total_chunks"] = int64_t{chunk.totalChunks()};
    p["is_complete_symbol"] = chunk.isCompleteSymbol();
    p["file"] = chunk.fileRelativePath();
    p["line"] = int64_t{chunk.startLine()};
    p["end_line"] = int64_t{chunk.endLine()};
    p["code"] = chunk.code();
    p["type"] = std::string(rawValue(chunk.sourceSymbolKind()));
    // Same value as "source_symbol_name"; change the two together.
    p["symbol_name"] = chunk.sourceSymbolName();
    p["project"] = std::string(projectPath);
    p["language"] = std::string(rawValue(chunk.language()));
    p["token_count"] = int64_t{chunk.tokenCount()};
    p["content_hash"] = chunk.contentHash();
    if (summary) p["summary"] = *summary;
    if (searchQueries) p["search_queries"] = *searchQueries;
    if (chunk.contextPrefix()) p["context_prefix"] = *chunk.contextPrefix();
    // The chunk id serves both as the point's id and as "chunk_id" in the payload, so a point can
    // be matched to its chunk either way.
    return VectorPoint{chunk.id().string(), std::move(vector), std::move(p)};
}

// Expects an object; null gives an empty payload, while a non-empty array throws when key() is
// called.
Payload payloadFromJson(const nlohmann::json& object) {
    Payload p;
    for (auto it = object.begin(); it != object.end(); ++it) p[it.key()] = AnyCodableValue::fromJson(it.value());
    return p;
}

}  // namespace vq
