#pragma once
// Cuts a document's text into chunks of about 2000 characters with a 200-character overlap
// between neighbours. Lengths are user-perceived characters (grapheme clusters). Stateless apart
// from its configuration; safe to call from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DocumentChunk.h"

namespace vq {

struct DocumentChunkerConfig {
    int maxTokens = 500;
    int overlapTokens = 50;
    int minTokens = 30;
    int maxChars = 2000;
    int overlapChars = 200;
    int minChars = 120;
};

class DocumentChunker {
public:
    explicit DocumentChunker(DocumentChunkerConfig config = {}) : config_(config) {}

    const DocumentChunkerConfig& config() const { return config_; }

    std::vector<DocumentChunk> chunkText(std::string_view text, const std::string& fileRelativePath, DocumentType type,
                                         std::optional<int> pageNumber) const;
    // Pages are numbered from 1 by position; blank pages are skipped but keep their numbers.
    std::vector<DocumentChunk> chunkPages(const std::vector<std::string>& pages, const std::string& fileRelativePath,
                                          DocumentType type) const;

private:
    DocumentChunk makeChunk(std::string text, const std::string& path, DocumentType type,
                            std::optional<int> page) const;
    // Cuts one over-long paragraph at sentence ends, starting from carried-over text.
    std::vector<DocumentChunk> splitBySentences(std::string_view paragraph, const std::string& start,
                                                const std::string& path, DocumentType type,
                                                std::optional<int> page) const;

    DocumentChunkerConfig config_;
};

}  // namespace vq
