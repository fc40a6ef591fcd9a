#pragma once
// Semantic code search over one project's vector store: the query is widened with identifier
// words and synonyms, embedded, run as one hybrid (vector plus keyword) query, filtered, re-scored
// with lexical, structural and file-heat bonuses, cut relative to the best score, and recorded
// with the feedback tracker.
//
// Holds nothing that changes; safe to call from several threads. Every call blocks on the
// embedding client and the store, so never call it on the main thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "embedding/EmbeddingService.h"
#include "search/CodeRanking.h"
#include "search/SearchFeedbackTracker.h"
#include "search/SynonymManager.h"
#include "vectorstore/VectorStoreProtocol.h"

namespace vq {

class CodeSearch {
public:
    CodeSearch(std::shared_ptr<EmbeddingServiceProtocol> embedding, std::shared_ptr<VectorStoreProtocol> store,
               std::string projectPath, SynonymManager& synonyms = SynonymManager::shared(),
               SearchFeedbackTracker& feedback = SearchFeedbackTracker::shared());

    // topK below 0 throws MCPError invalidArgument; above 100 counts as 100. Errors of the
    // embedding client and the store reach the caller unchanged, and then no search is recorded.
    std::vector<MCPSearchResult> search(const std::string& query, std::int64_t topK,
                                        const std::optional<std::vector<std::string>>& kinds,
                                        const std::optional<std::string>& language, float threshold) const;

    const std::string& projectPath() const { return projectPath_; }

private:
    std::shared_ptr<EmbeddingServiceProtocol> embedding_;
    std::shared_ptr<VectorStoreProtocol> store_;
    std::string projectPath_;
    SynonymManager& synonyms_;
    SearchFeedbackTracker& feedback_;
};

}  // namespace vq
