#pragma once
// Character-level text rules of the records: a character is an extended grapheme cluster, lower-
// casing is the locale-independent default mapping, "upper-case" follows the Unicode Uppercase
// property (or, for a multi-scalar character, cased and equal to its upper-case form), and texts
// that differ only in how their characters are composed (canonically equivalent: "é" as one code
// point or as "e" and a combining accent) compare equal where a comparison says so.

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

// Whether the two texts are canonically equivalent.
bool canonicallyEqual(std::string_view a, std::string_view b);

// A byte range [begin, end) of a text.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Where `text` holds `needle` up to canonical equivalence: non-overlapping ranges from left to
// right. A range begins and ends only where nothing composes across, so "e" is not found in the
// "e" of "e" and a combining accent, while "é" is found in either form. Both texts UTF-8; an
// empty needle has no occurrence.
std::vector<TextRange> canonicalOccurrences(std::string_view text, std::string_view needle);

}  // namespace vq
