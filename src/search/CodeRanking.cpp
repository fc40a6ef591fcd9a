/*
 * Supplies both ends of a search: the text to embed before a store is asked, and the scores and
 * selection applied to what comes back. buildSearchText widens the query, but RankingQuery keeps
 * the original words, so a synonym can help find a chunk yet earns it no lexical bonus. The
 * payload readers answer null for a key that is absent, which the kind and language filters treat
 * as a mismatch and the bonuses as no hit. sortAndCut needs all bonuses added beforehand, because
 * its cut depends on the best final score.
 */
#include "search/CodeRanking.h"

#include <algorithm>
#include <array>

#include "core/model/RAGChunk.h"
#include "core/text/UnicodeText.h"
#include "search/QueryText.h"
#include "search/SynonymManager.h"

namespace vq {

namespace {

// Compared with lower-cased query terms, so entries must be lower case; only a whole term matches,
// so "handles" does not count as "handle".
constexpr std::array<std::string_view, 15> kActionVerbs = {"handle", "process", "create", "update", "delete",
                                                           "open",   "close",   "start",  "stop",   "send",
                                                           "load",   "save",    "fetch",  "click",  "tap"};
constexpr std::array<std::string_view, 5> kFunctionLikeKinds = {"function", "method", "arrowFunction", "asyncFunction",
                                                                "constructor"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The empty text counts as contained in nothing.
bool containsText(std::string_view haystack, std::string_view needle) {
    return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

// Gives lexicalBonus something to bind its references to when a payload has no name or type,
// without copying the string when it has one.
const std::string kEmpty;

}  // namespace

int checkedTopK(std::int64_t topK) {
    if (topK < 0) throw MCPError::invalidArgument("top_k must be 0 or greater (got " + std::to_string(topK) + ")");
    // The minimum is taken in 64 bits before narrowing, so 5,000,000,000 becomes 100 instead of a
    // wrapped int.
    return static_cast<int>(std::min<std::int64_t>(topK, kMaxTopK));
}

const std::string* payloadText(const Payload& payload, const std::string& key) {
    auto it = payload.find(key);
    return it == payload.end() ? nullptr : it->second.string();
}

std::optional<std::int64_t> payloadInt(const Payload& payload, const std::string& key) {
    auto it = payload.find(key);
    if (it == payload.end() || it->second.kind() != AnyCodableValue::Kind::int_) return std::nullopt;
    return it->second.intValue();
}

std::optional<bool> payloadBool(const Payload& payload, const std::string& key) {
    auto it = payload.find(key);
    if (it == payload.end() || it->second.kind() != AnyCodableValue::Kind::bool_) return std::nullopt;
    return it->second.boolValue();
}

std::string expandQueryText(std::string_view query) {
    std::string out(query);
    for (const auto& piece : blankSplit(query)) {
        const auto words = splitIdentifierWords(piece);
        // A piece that is a single word is already in the text, so only compound identifiers add
        // anything.
        if (words.size() < 2) continue;
        for (const auto& w : words) {
            out += ' ';
            out += w;
        }
    }
    // Tokens come from the original query, not from the text widened above, so added synonyms
    // cannot trigger further entries. A snake_case piece such as load_file gives two tokens here,
    // while loadFile stays the one token "loadfile".
    const TokenSet tokens = tokenSet(query);
    for (const auto& entry : SynonymManager::defaultSynonyms()) {
        if (!tokensApply(entry.keyTokens, tokens)) continue;
        for (const auto& s : entry.synonyms) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

std::string buildSearchText(std::string_view query, const SynonymManager& synonyms) {
    std::string expanded = expandQueryText(query);
    const auto user = synonyms.expandQuery(query);
    for (const auto& term : user) {
        expanded += ' ';
        expanded += term;
    }
    // Repeats are dropped by exact comparison, so "Load" and "load" both stay.
    return joinDistinct(blankSplit(expanded));
}

// terms is split from lowered, so lowered must stay declared first in the struct: members are
// initialised in declaration order.
RankingQuery::RankingQuery(std::string_view query) : lowered(lowercased(query)), terms(blankSplit(lowered)) {}

// With every part at its maximum the bonus is 0.15 + 0.08 + 0.05 + 0.07 + 0.03 + 0.04 = 0.42. The
// name, code and summary parts scale with the share of query terms found.
float lexicalBonus(const Payload& payload, const RankingQuery& query) {
    const std::string* namePtr = payloadText(payload, "symbol_name");
    const std::string& name = namePtr ? *namePtr : kEmpty;
    const std::string lowered = lowercased(name);
    const std::string* codePtr = payloadText(payload, "code");
    const std::string code = codePtr ? lowercased(*codePtr) : std::string();
    const std::string* typePtr = payloadText(payload, "type");
    const std::string& type = typePtr ? *typePtr : kEmpty;
    // At least 1, so a blank query does not divide by zero. A repeated term counts twice both here
    // and in the hits, which keeps each share at or below 1.
    const float n = static_cast<float>(std::max<std::size_t>(query.terms.size(), 1));

    float bonus = 0.0f;
    // The whole query must appear in the name as one run. "load user" against loadUser earns
    // nothing here, as the name has no blank, but both terms hit below: 0.08 × 2/2 = 0.08.
    if (containsText(lowered, query.lowered)) bonus += 0.15f;

    std::vector<std::string> words = splitIdentifierWords(name);
    for (auto& w : words) w = lowercased(w);
    int nameHits = 0;
    for (const auto& t : query.terms)
        if (containsText(lowered, t) || std::find(words.begin(), words.end(), t) != words.end()) ++nameHits;
    bonus += 0.08f * (static_cast<float>(nameHits) / n);

    int codeHits = 0;
    for (const auto& t : query.terms)
        if (containsText(code, t)) ++codeHits;
    bonus += 0.05f * (static_cast<float>(codeHits) / n);

    if (const std::string* summary = payloadText(payload, "summary")) {
        const std::string lowerSummary = lowercased(*summary);
        int summaryHits = 0;
        for (const auto& t : query.terms)
            if (containsText(lowerSummary, t)) ++summaryHits;
        bonus += 0.07f * (static_cast<float>(summaryHits) / n);
    }

    // A missing flag is an empty optional, which does not equal true, so it earns nothing.
    if (payloadBool(payload, "is_complete_symbol") == true) bonus += 0.03f;

    if (among(kFunctionLikeKinds, type)) {
        for (const auto& t : query.terms)
            if (among(kActionVerbs, t)) {
                bonus += 0.04f;
                // One verb is enough; further verbs in the query do not add to the bonus.
                break;
            }
    }
    return bonus;
}

bool passesProjectFilters(const Payload& payload, const std::optional<std::vector<std::string>>& kinds,
                          const std::optional<std::string>& language) {
    // Only an explicit "document" is dropped; a payload without content_type goes on to the other
    // filters.
    if (const std::string* contentType = payloadText(payload, "content_type");
        contentType && *contentType == "document")
        return false;
    if (kinds && !kinds->empty()) {
        const std::string* type = payloadText(payload, "type");
        if (!type || std::find(kinds->begin(), kinds->end(), *type) == kinds->end()) return false;
    }
    if (language) {
        const std::string* lang = payloadText(payload, "language");
        if (!lang || *lang != *language) return false;
    }
    return true;
}

std::vector<ScoredCandidate> sortAndCut(std::vector<ScoredCandidate> scored, float threshold, int topK) {
    std::stable_sort(scored.begin(), scored.end(),
                     [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.finalScore > b.finalScore; });
    const float best = scored.empty() ? 0.0f : scored.front().finalScore;
    // With a best score of 0.9 and a threshold of 0.5 the floor is 0.63, so a hit at 0.6 is
    // dropped although it passes the threshold. With a threshold of 0.7 the threshold itself
    // decides.
    const float floor = std::max(threshold, 0.7f * best);
    std::vector<ScoredCandidate> kept;
    for (auto& s : scored) {
        // Tested before adding, so a topK of 0 keeps nothing.
        if (static_cast<int>(kept.size()) >= topK) break;
        if (s.finalScore >= floor) kept.push_back(std::move(s));
    }
    return kept;
}

MCPSearchResult makeSearchResult(const std::optional<Payload>& payload, float score) {
    static const Payload empty;
    const Payload& p = payload ? *payload : empty;
    MCPSearchResult r;
    if (const auto* file = payloadText(p, "file")) r.file = *file;
    r.line = payloadInt(p, "line").value_or(0);
    if (const auto* code = payloadText(p, "code")) r.code = *code;
    const auto* type = payloadText(p, "type");
    r.type = type ? *type : "unknown";
    r.score = score;
    return r;
}

}  // namespace vq
