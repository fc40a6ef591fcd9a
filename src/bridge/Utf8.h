#pragma once

#include <string>
#include <string_view>

namespace vqmcp {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one per maximal invalid subpart.
std::string repairUtf8(std::string_view bytes);

// The text without leading and trailing horizontal tabs and Unicode space separators (Zs).
std::string_view trimBlanks(std::string_view text);

}  // namespace vqmcp
