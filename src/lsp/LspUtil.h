#pragma once
// Small helpers of the language-server side: executable tests, trimming, the home folder.

#include <optional>
#include <string>

namespace vq::lsputil {

// A regular file (after following symlinks) that this user may execute.
bool isExecutableFile(const std::string& path);

// Without leading and trailing blanks and line breaks.
std::string trimWhitespace(const std::string& s);

// The current user's home folder without a trailing "/".
std::string homeFolder();

// Descending order where runs of digits compare as numbers ("20.11.1" before "9.11.2").
bool numericGreater(const std::string& a, const std::string& b);

// The newest entry of a version-manager folder by that order; none for an empty or missing folder.
std::optional<std::string> newestEntry(const std::string& folder);

}  // namespace vq::lsputil
