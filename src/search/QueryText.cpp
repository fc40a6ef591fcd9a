/*
 * Cuts text in two ways: blankSplit keeps case and punctuation, while queryTokens yields
 * lower-cased runs of letters and numbers. Token sets decide whether a synonym entry applies, and
 * joinDistinct turns a word list back into one text.
 */
#include "search/QueryText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text/UnicodeText.h"

namespace vq {

// Only the space character separates; tabs and line breaks stay inside a piece. Runs of spaces
// yield no empty pieces.
std::vector<std::string> blankSplit(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> queryTokens(std::string_view text) {
    const std::string lower = lowercased(text);
    std::vector<std::string> out;
    std::string current;
    const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
    const int32_t length = static_cast<int32_t>(lower.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // Advances i past one code point; malformed bytes give a negative c, which ends the
        // current token like punctuation does.
        U8_NEXT(bytes, i, length, c);
        const bool wordChar = c >= 0 && (u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0);
        if (wordChar) {
            current.append(lower, std::size_t(start), std::size_t(i - start));
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is emptied before the next token.
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

TokenSet tokenSet(std::string_view text) {
    auto tokens = queryTokens(text);
    return TokenSet(std::make_move_iterator(tokens.begin()), std::make_move_iterator(tokens.end()));
}

// An empty key list applies to every query.
bool tokensApply(const std::vector<std::string>& keyTokens, const TokenSet& query) {
    for (const auto& t : keyTokens)
        if (!query.contains(t)) return false;
    return true;
}

std::string joinDistinct(const std::vector<std::string>& words) {
    // The views point into words, which outlives the set.
    std::unordered_set<std::string_view> seen;
    std::string out;
    for (const auto& w : words) {
        if (!seen.insert(w).second) continue;
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

}  // namespace vq
