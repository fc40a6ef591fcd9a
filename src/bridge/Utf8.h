#pragma once
// The bridge's text rules on top of the one UTF-8 check of the base library (isValidUtf8 and
// withReplacementCharacters come from there). Pure functions; any thread.

#include <string_view>

#include "base/Utf8.h"

namespace vqmcp {

using vq::isValidUtf8;

// The text without leading and trailing horizontal tabs and Unicode space separators (Zs).
std::string_view trimBlanks(std::string_view text);

}  // namespace vqmcp
