#pragma once
// Text helpers the tool components share: files read whole as UTF-8, written atomically, split
// into lines at "\n" and joined again, literal and pattern replacement.
//
// Every file a tool reads goes through the project-file reader (core/system/ProjectFile.h): a
// FIFO, socket or device is refused at once instead of waited on, a symbolic link as the last
// component is not followed, and nothing larger than kMaxFileBytes is read. Callers resolve a
// link that stays inside the project first (ProjectPath::resolve) and read the resolved path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/system/ProjectPath.h"
#include "core/text/UnicodeText.h"
#include "tools/Regex.h"

namespace vq::tooltext {

// The largest file a tool reads (and so rewrites) whole.
inline constexpr std::size_t kMaxFileBytes = 10'000'000;
// The largest file the pattern search reads: it only looks through the text, so it may read files
// an edit would not take on (generated bundles, logs), still bounded.
inline constexpr std::size_t kMaxSearchedFileBytes = 64u * 1024 * 1024;

// The whole file as text. Throws std::filesystem::filesystem_error when it cannot be read (a
// folder, missing, no permission) and ToolPlatformError when it is not a regular file, is larger
// than kMaxFileBytes or is not valid UTF-8.
std::string readUtf8File(const std::filesystem::path& path, std::string_view shownAs);
// The same for the entry `name` of a folder held open (FolderHandle); `path` names it in errors.
std::string readUtf8FileAt(int folderFd, const std::string& name, const std::filesystem::path& path,
                           std::string_view shownAs);

// For a search that passes over what it cannot read: the bytes of the file at `path`, a link at
// its end followed only when it resolves inside the project; absent for anything the reader
// refuses (larger than maxBytes too). Never throws for the file's sake.
std::optional<std::string> readProjectBytes(const ProjectPath& project, const std::filesystem::path& path,
                                            std::size_t maxBytes = kMaxFileBytes);

// Written atomically as a user's file (see writeUserFileAtomically: the replaced file's mode and
// owner are kept, a new one gets 0666 less the umask, a folder is refused before anything is
// written). Throws std::filesystem::filesystem_error.
void writeUtf8File(const std::filesystem::path& path, std::string_view text);
void writeUtf8FileAt(int folderFd, const std::string& name, std::string_view text, const std::filesystem::path& path);

// Split at every "\n" ("\r" stays with its line; a trailing "\n" gives a last, empty line).
std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// Non-overlapping occurrences from left to right; an empty needle has none.
std::int64_t countOccurrences(std::string_view text, std::string_view needle);
std::string replaceAll(std::string_view text, std::string_view needle, std::string_view replacement);
// The text with each of the ranges (in order, not overlapping) replaced verbatim.
std::string replaceRanges(std::string_view text, const std::vector<TextRange>& ranges, std::string_view replacement);

// The replacement of one match with "$n" / "${n}" standing for group n (group 0 the whole
// match); groups that took no part, and numbers beyond the groups, are left as written. One pass,
// so group texts are never expanded again.
std::string expandGroups(std::string_view replacement, std::string_view subject, const RegexMatch& match);

// A text's first `count` user-perceived characters.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace vq::tooltext
