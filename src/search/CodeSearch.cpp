/*
 * Carries two forms of the query through one search: the widened text goes to the embedding client
 * and the store, the original drives the bonuses and the recorded event. The feedback tracker is
 * used twice, read for file heat while scoring and written with the final results at the end.
 */
#include "search/CodeSearch.h"

#include <algorithm>
#include <chrono>

namespace vq {

// The synonym manager and the tracker are held by reference, so both must outlive this object.
CodeSearch::CodeSearch(std::shared_ptr<EmbeddingServiceProtocol> embedding, std::shared_ptr<VectorStoreProtocol> store,
                       std::string projectPath, SynonymManager& synonyms, SearchFeedbackTracker& feedback)
    : embedding_(std::move(embedding)),
      store_(std::move(store)),
      projectPath_(std::move(projectPath)),
      synonyms_(synonyms),
      feedback_(feedback) {}

std::vector<MCPSearchResult> CodeSearch::search(const std::string& query, std::int64_t topK,
                                                const std::optional<std::vector<std::string>>& kinds,
                                                const std::optional<std::string>& language, float threshold) const {
    const int wanted = checkedTopK(topK);
    const std::string text = buildSearchText(query, synonyms_);
    const EmbeddingVector vector = embedding_->embedQuery(text);
    // A store refuses a limit of 0: a search that wants nothing asks it for nothing, and is still
    // embedded and recorded like any other.
    std::vector<VectorSearchResult> candidates;
    // For 10 wanted results and a threshold of 0.5 the store is asked for 30 hits at 0.35; a
    // threshold of 0.2 is passed on as it is. The surplus makes up for filtered hits, and the
    // lower bar lets bonuses lift a hit over the caller's threshold.
    if (wanted > 0)
        candidates = store_->hybridSearch(vector, text, 3 * wanted, std::min(threshold, kRetrievalThresholdCap));

    const RankingQuery ranking(query);
    std::vector<ScoredCandidate> scored;
    for (const auto& c : candidates) {
        static const Payload empty;
        const Payload& payload = c.payload ? *c.payload : empty;
        if (!passesProjectFilters(payload, kinds, language)) continue;
        float bonus = lexicalBonus(payload, ranking);
        const std::string* file = payloadText(payload, "file");
        if (auto heat = feedback_.fileHeat(file ? *file : std::string(), projectPath_)) bonus += 0.05f * *heat;
        scored.push_back({c, c.score + bonus});
    }

    std::vector<MCPSearchResult> results;
    for (const auto& s : sortAndCut(std::move(scored), threshold, wanted))
        results.push_back(makeSearchResult(s.candidate.payload, s.finalScore));

    SearchEvent event;
    event.query = query;
    // Holds the project path, the same key the file heat lookup above uses, not a Uuid.
    event.projectId = projectPath_;
    for (const auto& r : results) {
        event.resultFiles.push_back(r.file);
        event.resultScores.push_back(r.score);
    }
    event.timestamp = std::chrono::system_clock::now();
    feedback_.recordSearch(std::move(event));
    return results;
}

}  // namespace vq
