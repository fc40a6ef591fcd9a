#pragma once
// Full-text payload indexes: a tokenizer with Qdrant's options and posting lists of point slots.

#include "JsonText.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vqdb {

struct TextIndexParams {
    std::string tokenizer = "word";  // "word", "whitespace", "prefix" or "multilingual"
    size_t minTokenLen = 0;          // 0: no lower bound
    size_t maxTokenLen = 0;          // 0: no upper bound
    bool lowercase = true;
};

// Reads the object form of a "text" field schema; answers an error text on a bad one.
std::optional<TextIndexParams> parseTextParams(const Json& schema, std::string& error);
Json textParamsJson(const TextIndexParams& p);

// Distinct tokens of one text, or of several, in the order they first appear.
std::vector<std::string> tokenize(std::string_view text, const TextIndexParams& p);
std::vector<std::string> textTokens(const std::vector<std::string_view>& texts, const TextIndexParams& p);
// Distinct tokens of a field value: a string, or a list holding strings.
std::vector<std::string> valueTokens(const Json& value, const TextIndexParams& p);

class TextIndex {
public:
    explicit TextIndex(TextIndexParams p) : params_(std::move(p)) {}
    const TextIndexParams& params() const { return params_; }

    // Adds or removes the tokens of a field value (a string, or a list holding strings).
    void add(uint32_t slot, const Json& value) { addTokens(slot, tokensOf(value)); }
    void remove(uint32_t slot, const Json& value) { removeTokens(slot, tokensOf(value)); }
    void addTokens(uint32_t slot, const std::vector<std::string>& tokens);
    void removeTokens(uint32_t slot, const std::vector<std::string>& tokens);

    // A writer looks up the posting lists of its tokens before it takes the collection
    // exclusively (null for a token not indexed yet), and adds with them there: the lists are
    // nodes of a hash table, so they stay where they are until erased. Caller: the writer holding
    // the collection's apply turn, the only one that changes the index.
    using Postings = std::vector<uint32_t>;
    void findPostings(const std::vector<std::string>& tokens, std::vector<Postings*>& out);
    void addTokens(uint32_t slot, const std::vector<std::string>& tokens, const std::vector<Postings*>& lists);
    // Between these, lists that removeTokens empties are kept, so looked-up lists stay valid; the
    // second erases those still empty. Caller: the writer holding the collection exclusively.
    void holdEmptyLists() { holdEmpty_ = true; }
    void releaseEmptyLists();
    // Distinct tokens of a field value.
    std::vector<std::string> tokensOf(const Json& value) const { return valueTokens(value, params_); }
    // Sorted slots whose value holds every token of the query; empty when the query has none.
    std::vector<uint32_t> match(const std::string& query) const;
    size_t pointsIndexed() const { return indexedPoints_; }

private:
    TextIndexParams params_;
    std::unordered_map<std::string, std::vector<uint32_t>> postings_;
    size_t indexedPoints_ = 0;
    bool holdEmpty_ = false;
    std::vector<std::string> emptied_;
    static void insertSlot(Postings& list, uint32_t slot);
};

}  // namespace vqdb
