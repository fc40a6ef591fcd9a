/*
 * Cuts text into distinct tokens and keeps, for each token, a sorted list of the slots holding it;
 * a query is cut the same way and answered by intersecting lists. One set of parameters drives
 * both sides, so a query word meets the form it was stored in. Removal looks lists up by token
 * too, so it needs the tokens that were added for the slot. A writer may fetch list pointers first
 * and add through them later, which works only while those lists are not erased.
 */
#include "TextIndex.h"

#include <algorithm>
#include <cctype>

namespace vqdb {
namespace {

// Answers the per-byte question of the cutting loop with one load instead of several range tests.
struct WordBytes {
    bool table[256] = {};
    WordBytes() {
        for (int c = 0; c < 256; ++c) {
            // Bytes of multi-byte UTF-8 sequences count as letters: words in other scripts stay whole.
            table[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
        }
    }
};
const WordBytes kWordBytes;

bool isWordByte(unsigned char c) { return kWordBytes.table[c]; }

// ASCII whitespace only: a wider Unicode space is made of bytes from 0x80 up and stays inside its
// token.
bool isSpaceByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): the two bytes C3 A9 count as
// one.
size_t charCount(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace

// Absent keys keep their defaults. Null counts as absent for the lengths and lowercase, but is
// refused for tokenizer. The error text is written only when nullopt is returned.
std::optional<TextIndexParams> parseTextParams(const Json& schema, std::string& error) {
    TextIndexParams p;
    if (auto it = schema.find("tokenizer"); it != schema.end()) {
        if (!it->is_string()) {
            error = "invalid type: expected tokenizer to be a string";
            return std::nullopt;
        }
        p.tokenizer = it->get<std::string>();
        if (p.tokenizer != "word" && p.tokenizer != "whitespace" && p.tokenizer != "prefix" &&
            p.tokenizer != "multilingual") {
            error =
                "unknown variant `" + p.tokenizer + "`, expected one of `prefix`, `whitespace`, `word`, `multilingual`";
            return std::nullopt;
        }
    }
    auto readLen = [&](const char* key, size_t& out) {
        auto it = schema.find(key);
        if (it == schema.end() || it->is_null()) return true;
        if (!it->is_number_unsigned()) {
            error = std::string("invalid type: expected ") + key + " to be an unsigned integer";
            return false;
        }
        out = it->get<size_t>();
        return true;
    };
    if (!readLen("min_token_len", p.minTokenLen) || !readLen("max_token_len", p.maxTokenLen)) return std::nullopt;
    if (auto it = schema.find("lowercase"); it != schema.end() && !it->is_null()) {
        if (!it->is_boolean()) {
            error = "invalid type: expected lowercase to be a boolean";
            return std::nullopt;
        }
        p.lowercase = it->get<bool>();
    }
    return p;
}

// A bound of 0 means none and is left out, so parsing the result again gives the same parameters.
Json textParamsJson(const TextIndexParams& p) {
    Json j = {{"type", "text"}, {"tokenizer", p.tokenizer}, {"lowercase", p.lowercase}};
    if (p.minTokenLen) j["min_token_len"] = p.minTokenLen;
    if (p.maxTokenLen) j["max_token_len"] = p.maxTokenLen;
    return j;
}

std::vector<std::string> textTokens(const std::vector<std::string_view>& texts, const TextIndexParams& p) {
    // Tokens are cut as views (of a lower-cased copy when asked) and told apart by a small hash
    // table: a text of code repeats most of its words, and each distinct one is copied once.
    std::vector<std::string> folded;
    if (p.lowercase) {
        folded.reserve(texts.size());
        for (std::string_view text : texts) {
            std::string& f = folded.emplace_back(text);
            for (char& c : f) {
                // Only ASCII letters are folded; bytes of multi-byte characters fall outside the
                // range, so the text keeps its length and stays valid UTF-8.
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    // These point into the folded copies or the caller's texts. All folding is done by now, so no
    // copy moves while a view refers to it.
    std::vector<std::string_view> views;
    // In UTF-8 (payload text always is) a token's length in characters lies between its bytes / 4
    // and its bytes: count them only when that range straddles a bound.
    auto lengthAllowed = [&](std::string_view tok) {
        const size_t bytes = tok.size();
        if (p.minTokenLen && bytes < p.minTokenLen) return false;
        const bool surelyLongEnough = !p.minTokenLen || bytes / 4 >= p.minTokenLen;
        const bool surelyShortEnough = !p.maxTokenLen || bytes <= p.maxTokenLen;
        // With bounds 3 and 10, 12 bytes of ASCII are too long, but four 3-byte characters are
        // allowed: 12 / 4 settles the lower bound, and only counting settles the upper one.
        if (surelyLongEnough && surelyShortEnough) return true;
        const size_t len = charCount(tok);
        return (!p.minTokenLen || len >= p.minTokenLen) && (!p.maxTokenLen || len <= p.maxTokenLen);
    };
    auto cut = [&](std::string_view text, auto inToken) {
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && !inToken(static_cast<unsigned char>(text[i]))) ++i;
            const size_t start = i;
            while (i < text.size() && inToken(static_cast<unsigned char>(text[i]))) ++i;
            // Separators at the end of the text leave an empty run here.
            if (i == start) continue;
            const std::string_view tok = text.substr(start, i - start);
            if (lengthAllowed(tok)) views.push_back(tok);
        }
    };
    const bool bySpace = p.tokenizer == "whitespace";
    for (size_t t = 0; t < texts.size(); ++t) {
        const std::string_view text = p.lowercase ? std::string_view(folded[t]) : texts[t];
        if (bySpace) {
            cut(text, [](unsigned char c) { return !isSpaceByte(c); });
        } else {
            cut(text, [](unsigned char c) { return isWordByte(c); });
        }
    }
    std::vector<std::string> out;
    if (views.empty()) return out;
    // A power of two lets a mask pick the bucket, and at least twice the token count keeps half
    // the table empty, so every probe ends. 20 tokens give 64 buckets.
    size_t buckets = 16;
    while (buckets < views.size() * 2) buckets *= 2;
    std::vector<uint32_t> table(buckets, 0);  // index into views + 1; 0: empty
    const std::hash<std::string_view> hash;
    for (size_t v = 0; v < views.size(); ++v) {
        size_t b = hash(views[v]) & (buckets - 1);
        for (;;) {
            if (table[b] == 0) {
                table[b] = static_cast<uint32_t>(v + 1);
                out.emplace_back(views[v]);
                break;
            }
            // Different words can land in the same bucket, so the text itself is compared before a
            // token is dropped as a repeat.
            if (views[table[b] - 1] == views[v]) break;
            b = (b + 1) & (buckets - 1);
        }
    }
    return out;
}

std::vector<std::string> tokenize(std::string_view text, const TextIndexParams& p) { return textTokens({text}, p); }

// List entries that are not strings are skipped, and a word shared by several entries comes out
// once. Any other kind of value has no tokens.
std::vector<std::string> valueTokens(const Json& value, const TextIndexParams& params_) {
    if (value.is_string()) return tokenize(value.get_ref<const std::string&>(), params_);
    std::vector<std::string_view> texts;
    if (!value.is_array()) return {};
    for (const auto& v : value) {
        if (v.is_string()) texts.push_back(v.get_ref<const std::string&>());
    }
    return textTokens(texts, params_);
}

// Keeps the list ascending and free of duplicates, which the binary searches and intersections
// rely on. Rising slots are simply appended; 7 goes into {2, 5, 9} before the 9.
void TextIndex::insertSlot(Postings& list, uint32_t slot) {
    if (list.empty() || list.back() < slot) {
        list.push_back(slot);
    } else {
        auto it = std::lower_bound(list.begin(), list.end(), slot);
        if (it == list.end() || *it != slot) list.insert(it, slot);
    }
}

// A value without tokens is not counted, here or in removeTokens, so the point count stays
// balanced when calls are paired.
void TextIndex::addTokens(uint32_t slot, const std::vector<std::string>& tokens) {
    if (tokens.empty()) return;
    ++indexedPoints_;
    for (auto& t : tokens) insertSlot(postings_[t], slot);
}

void TextIndex::findPostings(const std::vector<std::string>& tokens, std::vector<Postings*>& out) {
    out.clear();
    out.reserve(tokens.size());
    for (auto& t : tokens) {
        auto p = postings_.find(t);
        out.push_back(p == postings_.end() ? nullptr : &p->second);
    }
}

// lists must run parallel to tokens, as findPostings fills it. A null entry goes through the map,
// which creates the list or finds one made since the lookup.
void TextIndex::addTokens(uint32_t slot, const std::vector<std::string>& tokens, const std::vector<Postings*>& lists) {
    if (tokens.empty()) return;
    ++indexedPoints_;
    for (size_t i = 0; i < tokens.size(); ++i) insertSlot(lists[i] ? *lists[i] : postings_[tokens[i]], slot);
}

void TextIndex::releaseEmptyLists() {
    holdEmpty_ = false;
    for (const auto& t : emptied_) {
        auto p = postings_.find(t);
        // A list may have been refilled since it was noted, or noted twice and already erased, so
        // both are checked again.
        if (p != postings_.end() && p->second.empty()) postings_.erase(p);
    }
    emptied_.clear();
}

// The count drops once per call, whether or not the slot was found in a list.
void TextIndex::removeTokens(uint32_t slot, const std::vector<std::string>& tokens) {
    if (tokens.empty()) return;
    if (indexedPoints_) --indexedPoints_;
    for (auto& t : tokens) {
        auto p = postings_.find(t);
        if (p == postings_.end()) continue;
        auto& list = p->second;
        auto it = std::lower_bound(list.begin(), list.end(), slot);
        if (it != list.end() && *it == slot) list.erase(it);
        if (!list.empty()) continue;
        if (holdEmpty_) {
            // A looked-up pointer may still refer to this list, so only its token is noted for
            // releaseEmptyLists.
            emptied_.push_back(t);
        } else {
            postings_.erase(p);
        }
    }
}

// Word order and adjacency play no part. Query words outside the length bounds are dropped rather
// than failing the match: with a minimum of 3, "of cats" looks up only "cats".
std::vector<uint32_t> TextIndex::match(const std::string& query) const {
    auto tokens = tokenize(query, params_);
    if (tokens.empty()) return {};
    std::vector<const std::vector<uint32_t>*> lists;
    for (auto& t : tokens) {
        auto p = postings_.find(t);
        if (p == postings_.end()) return {};
        lists.push_back(&p->second);
    }
    // Starting from the shortest list keeps each intermediate result no longer than that list.
    std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->size() < b->size(); });
    std::vector<uint32_t> result = *lists[0];
    for (size_t i = 1; i < lists.size() && !result.empty(); ++i) {
        std::vector<uint32_t> next;
        std::set_intersection(result.begin(), result.end(), lists[i]->begin(), lists[i]->end(),
                              std::back_inserter(next));
        result.swap(next);
    }
    return result;
}

}  // namespace vqdb
