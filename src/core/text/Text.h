#pragma once
// The small string rules every subsystem shares, in one place so that white space counts as blank
// and a file counts as text the same way everywhere. Pure functions: any thread.
//
// The three trims differ only in which characters they drop at both ends:
//   trimBlanks                 the space and the tab (declaration syntax, parameter lists)
//   trimWhitespace             Unicode space separators and the tab (one line of source text)
//   trimWhitespaceAndNewlines  every Unicode separator, the tab and the line-ending controls

#include <string>
#include <string_view>

#include "core/text/UnicodeText.h"

namespace vq::text {

using vq::isValidUtf8;

std::string_view trimBlanks(std::string_view s);
std::string_view trimWhitespace(std::string_view s);
std::string_view trimWhitespaceAndNewlines(std::string_view s);

// Every occurrence of `part` removed. (A path's project-relative form is ProjectPath::relativeOf,
// which removes the leading folder only.)
std::string removeAllOccurrences(std::string_view s, std::string_view part);

}  // namespace vq::text
