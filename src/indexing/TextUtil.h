#pragma once
// Small text rules the indexing code shares: UTF-8 validity and trimming of Unicode white space
// and line breaks at both ends of a text.

#include <string>
#include <string_view>

namespace vq::text {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// True for the white-space and line-break characters: the space separators, line and paragraph
// separators, tab, line feed, vertical tab, form feed, carriage return and next line.
bool isWhitespaceOrNewline(char32_t c);

// The text without white space and line breaks at either end.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The project-relative form of a path: every occurrence of root + "/" removed.
std::string removeAllOccurrences(std::string_view path, std::string_view rootWithSlash);

}  // namespace vq::text
