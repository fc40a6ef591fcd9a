#pragma once
// The lexical embedding engine of velquarion-embedding-server.
//
// A text becomes a bag of features: identifiers split on underscores and case changes (the whole
// identifier is kept as a feature too), lower-cased, as word unigrams, plus the character trigrams
// of every word part. Each feature weighs (1 + ln tf) * idf, where idf comes from the model file
// (a table learnt from public code by scripts/make-embedding-model.py). Features are hashed with a
// sign into 1024 dimensions; words and trigrams are normalised separately and then blended with
// fixed weights, so their share does not depend on a text's length. The result is L2-normalised.
//
// Queries (texts with the instruction prefix) are asymmetric: besides their own features they
// carry, weighted, the features of the code tokens their words point to ("login" -> session,
// auth, user...). The model file holds those pointers, learnt from doc comments and the code of
// the declarations they document. Documents are embedded from their own features only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vqembed {

inline constexpr std::size_t kDimensions = 1024;
inline constexpr std::string_view kModelHeader = "velquarion-lexical-model 2";
// Files of the first format (idf tables only, no query side) are still read.
inline constexpr std::string_view kModelHeaderV1 = "velquarion-lexical-model 1";

// One code token a query word points to, with the word's share in it and the token's features.
struct Expansion {
    std::uint64_t word = 0;  // hashWord of the token
    float share = 0;
    std::vector<std::uint64_t> trigrams;  // hashTrigram of the token's trigrams
};

// Open-addressing table from 64-bit feature hashes to idf values.
class IdfTable {
public:
    void reserve(std::size_t n);
    void insert(std::uint64_t key, float idf);
    // The idf of a key, or fallback when the table does not hold it.
    float find(std::uint64_t key, float fallback) const;
    std::size_t size() const { return count_; }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<float> values_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

class LexicalModel {
public:
    // Reads a model file; throws std::runtime_error with a message that says what is wrong.
    static LexicalModel load(const std::string& path);
    // Parses model text (the content of a model file).
    static LexicalModel parse(std::string_view text);

    float wordIdf(std::uint64_t h) const { return words_.find(h, unknownIdf_); }
    float trigramIdf(std::uint64_t h) const { return trigrams_.find(h, unknownIdf_); }
    std::size_t documents() const { return documents_; }
    std::size_t wordCount() const { return words_.size(); }
    std::size_t trigramCount() const { return trigrams_.size(); }
    // The code tokens a (hashed) natural-language word points to; empty for most words.
    std::span<const Expansion> expansions(std::uint64_t wordHash) const;
    std::size_t expandedWordCount() const { return expansionIndex_.size(); }

private:
    IdfTable words_;
    IdfTable trigrams_;
    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> expansionIndex_;
    std::vector<Expansion> expansionList_;
    std::size_t documents_ = 0;
    float unknownIdf_ = 1.0f;
};

// Feature hashes; the same functions key the model's tables and place features in the vector.
std::uint64_t hashWord(std::string_view lowerWord);
std::uint64_t hashTrigram(std::string_view trigram);

// Calls onWord(part) for every lower-cased word part and whole identifier, and onTrigram(tri) for
// every trigram of every part (with ^ and $ marking the part's ends). Exposed for tests.
template <class OnWord, class OnTrigram>
void forEachFeature(std::string_view text, OnWord&& onWord, OnTrigram&& onTrigram);

// The text that is embedded: a query instruction prefix ("Instruct: ...\nQuery: ") is dropped, as
// an instruction-tuned model would read only the query after it (its presence marks a query).
std::string_view stripInstruction(std::string_view text);

// An estimate of the number of model tokens of a text, used for the micro-batch budget.
std::size_t estimateTokens(std::string_view text);

// Embeds one text into out (kDimensions values, L2-normalised). Thread-safe; uses per-thread
// scratch space.
void embed(const LexicalModel& model, std::string_view text, float* out);

}  // namespace vqembed

#include "LexicalEngineImpl.h"
