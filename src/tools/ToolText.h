#pragma once
// Text helpers the tool components share: files read whole as UTF-8, written atomically, split
// into lines at "\n" and joined again, literal and pattern replacement.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Regex.h"

namespace vq::tooltext {

// The whole file as text. Throws std::filesystem::filesystem_error when it cannot be read (a
// folder, missing, no permission) and ToolPlatformError when it is not valid UTF-8.
std::string readUtf8File(const std::filesystem::path& path, std::string_view shownAs);

// Written atomically: a temporary file in the same folder renamed into place. Throws
// std::filesystem::filesystem_error.
void writeUtf8File(const std::filesystem::path& path, std::string_view text);

// Split at every "\n" ("\r" stays with its line; a trailing "\n" gives a last, empty line).
std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// Non-overlapping occurrences from left to right; an empty needle has none.
std::int64_t countOccurrences(std::string_view text, std::string_view needle);
std::string replaceAll(std::string_view text, std::string_view needle, std::string_view replacement);

// The replacement of one match with "$n" / "${n}" standing for group n (group 0 the whole
// match); groups that took no part, and numbers beyond the groups, are left as written. One pass,
// so group texts are never expanded again.
std::string expandGroups(std::string_view replacement, std::string_view subject, const RegexMatch& match);

// A text's first `count` user-perceived characters.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace vq::tooltext
