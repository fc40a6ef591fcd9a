#pragma once
// The two ways search cuts query text: at blanks (for the words that are sent to the store) and
// into tokens (for deciding which synonym keys apply). Both the per-project search and the search
// across projects use them, and so does the synonym dictionary.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vq {

// Pieces between U+0020 characters, empty pieces dropped; tabs and line breaks do not cut.
std::vector<std::string> blankSplit(std::string_view text);

// The text lower-cased and cut into maximal runs of Unicode letters and numbers.
std::vector<std::string> queryTokens(std::string_view text);

using TokenSet = std::unordered_set<std::string>;
TokenSet tokenSet(std::string_view text);

// A key or pattern applies when every one of its tokens is among the query's tokens; a key
// without tokens applies to every query.
bool tokensApply(const std::vector<std::string>& keyTokens, const TokenSet& query);

// Words joined with single blanks, repeats dropped (exact comparison, first occurrence kept).
std::string joinDistinct(const std::vector<std::string>& words);

}  // namespace vq
