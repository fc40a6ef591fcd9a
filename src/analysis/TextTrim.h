#pragma once
// The two trimming rules the analysis code uses on source text: "whitespace" (Unicode space
// separators and the tab) and "whitespace and newlines" (every Unicode separator, the tab and the
// line-ending controls).

#include <string_view>

#include "core/UnicodeText.h"

namespace vq::text {

using vq::isValidUtf8;

std::string_view trimWhitespace(std::string_view s);
std::string_view trimWhitespaceAndNewlines(std::string_view s);

}  // namespace vq::text
