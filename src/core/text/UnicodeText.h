#pragma once
// Character-level text rules of the records: a character is an extended grapheme cluster, lower-
// casing is the locale-independent default mapping, and "upper-case" follows the Unicode
// Uppercase property (or, for a multi-scalar character, cased and equal to its upper-case form).

#include <string>
#include <string_view>
#include <vector>

// isValidUtf8 and withReplacementCharacters: the one UTF-8 check of every program of ours.
#include "base/Utf8.h"

namespace vq {

// The text split into user-perceived characters, each as its UTF-8 bytes.
std::vector<std::string> characters(std::string_view utf8);
// Number of user-perceived characters.
std::size_t characterCount(std::string_view utf8);
std::string lowercased(std::string_view utf8);
// Whether every byte is ASCII (below 0x80).
bool isAscii(std::string_view text);
bool isUppercaseCharacter(std::string_view oneCharacter);

}  // namespace vq
