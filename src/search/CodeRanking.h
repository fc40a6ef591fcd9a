#pragma once
// The ranking rules of code search, shared by the per-project search and the search across
// projects: query widening, payload filters, lexical and structural bonuses, the stable sort and
// the relative cut. Pure functions; all score arithmetic is in 32-bit floats.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/SearchResults.h"
#include "vectorstore/VectorTypes.h"

namespace vq {

class SynonymManager;

// Results never exceed this many, whatever top_k asks for.
inline constexpr int kMaxTopK = 100;

// top_k as a caller gave it → the count to use: below 0 is refused (MCPError invalidArgument,
// which the project server answers 400), above kMaxTopK is clamped. 0 is a search that wants
// nothing: it is answered with no results, and its callers ask no store for them.
int checkedTopK(std::int64_t topK);

// Payload readers: a key counts only when it holds the expected case.
const std::string* payloadText(const Payload& payload, const std::string& key);
std::optional<std::int64_t> payloadInt(const Payload& payload, const std::string& key);
std::optional<bool> payloadBool(const Payload& payload, const std::string& key);

// The query, then the words of every camelCase/snake_case piece of two or more words, then the
// synonyms of every built-in entry whose key tokens all occur among the query's tokens.
std::string expandQueryText(std::string_view query);

// The text that is embedded and keyword-matched: the expanded query plus the user's synonyms for
// the query, cut at blanks with repeats dropped.
std::string buildSearchText(std::string_view query, const SynonymManager& synonyms);

// The store is asked for 3 × topK candidates with at most this threshold; the caller's own
// threshold is applied only to the final scores.
inline constexpr float kRetrievalThresholdCap = 0.35f;

struct RankingQuery {
    std::string lowered;             // the whole query, lower-cased
    std::vector<std::string> terms;  // blank-split of the lowered query, repeats kept
    explicit RankingQuery(std::string_view query);
};

// Bonus for name, code, summary, complete symbol and action verb, summed in that order.
float lexicalBonus(const Payload& payload, const RankingQuery& query);

// Per-project filters: document chunks are dropped; kinds (when non-empty) must hold the payload
// "type"; language (when given, even empty) must equal the payload "language". Exact comparisons.
bool passesProjectFilters(const Payload& payload, const std::optional<std::vector<std::string>>& kinds,
                          const std::optional<std::string>& language);

struct ScoredCandidate {
    VectorSearchResult candidate;
    float finalScore = 0;
};

// Stable sort, highest first; keep those at or above max(threshold, 0.7 × best); then topK.
std::vector<ScoredCandidate> sortAndCut(std::vector<ScoredCandidate> scored, float threshold, int topK);

MCPSearchResult makeSearchResult(const std::optional<Payload>& payload, float score);

}  // namespace vq
