#pragma once
// Indexes a project's document files (PDF, Markdown, plain text, Word) into the same vector
// collection as its code, and searches them. Documents whose bytes did not change since they
// were stored are skipped, as long as the store's collection was not cleared since (a full run
// clears it; the digests go with it). Thread-safe; operations block (run them on a worker).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedding/EmbeddingService.h"
#include "indexing/DocumentChunker.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vq {

// One document hit as the search_documents tool returns it. Its JSON form follows the other
// search hits: keys as the field names in field order, "page_number" left out when absent, the
// score in its shortest float form; a score that is not finite fails to encode
// (JSONEncodingError). fromJson reads that form back and throws DecodingError naming the key.
struct MCPDocumentSearchResult {
    std::string file;
    std::string text;
    std::string document_type;
    std::optional<int> page_number;
    int chunk_index = 0;
    float score = 0;
    static MCPDocumentSearchResult fromJson(const nlohmann::ordered_json& j);
};
void to_json(nlohmann::ordered_json& j, const MCPDocumentSearchResult& r);

class DocumentIndexer {
public:
    DocumentIndexer(std::shared_ptr<EmbeddingServiceProtocol> embedding, std::shared_ptr<VectorStoreProtocol> store,
                    DocumentChunker chunker, std::string projectPath);

    // Indexes the files one by one and returns the number of chunks stored. Never throws: a
    // document that fails is reported on its own line and the next one goes on. Once `stop` is
    // requested no further document begins.
    int indexDocuments(const std::vector<std::filesystem::path>& files, const std::filesystem::path& projectFolder,
                       bool force, const std::function<void(const std::string&)>& progress = {},
                       std::stop_token stop = {});
    // Throws the embedding service's or the store's error.
    std::vector<MCPDocumentSearchResult> searchDocuments(const std::string& query, int limit,
                                                         const std::optional<std::string>& documentType,
                                                         float threshold);
    // Chunks stored for one document (0 when skipped or empty). Throws on failure.
    int indexDocument(const std::filesystem::path& file, const std::string& relativePath, bool force);
    // Forgets the digests of documents that were deleted, so the same file created again is
    // indexed again.
    void forgetDocuments(const std::vector<std::string>& relativePaths);

    int indexedDocumentCount() const;
    // The documents whose chunks the store holds now (none once its collection was cleared since).
    int storedDocumentCount() const;
    int indexedChunkCount() const;
    const std::string& projectPath() const { return projectPath_; }

private:
    const std::shared_ptr<EmbeddingServiceProtocol> embedding_;
    const std::shared_ptr<VectorStoreProtocol> store_;
    const DocumentChunker chunker_;
    const std::string projectPath_;

    mutable std::mutex mutex_;  // one document at a time; guards the digests and counters
    std::map<std::string, std::string> indexedDocumentHashes_;
    std::uint64_t digestsForClears_ = 0;  // the store's collectionClears() the digests belong to
    int indexedDocumentCount_ = 0;
    int indexedChunkCount_ = 0;
};

}  // namespace vq
