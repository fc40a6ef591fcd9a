/*
 * Reads and writes whole text files for the tools and does the string work of edits: splitting
 * into lines, counting, replacing and filling in regex groups. The strict readers share
 * utf8TextOf, which turns each kind of read problem into an exception, while readProjectBytes
 * returns raw bytes or nothing. The string functions work on byte offsets, apart from
 * firstCharacters, and return new strings without changing their input.
 */
#include "tools/ToolText.h"

#include <cerrno>
#include <system_error>

#include "core/system/AtomicFile.h"
#include "core/system/PathContainment.h"
#include "core/system/ProjectFile.h"
#include "core/text/UnicodeText.h"
#include "tools/ToolErrors.h"

namespace vq::tooltext {
namespace fs = std::filesystem;

namespace {

// Missing files, unreadable files and folders become filesystem_error carrying the real path;
// other problems become ToolPlatformError, whose text uses shownAs instead.
std::string utf8TextOf(ProjectFileRead read, const fs::path& path, std::string_view shownAs) {
    using P = ProjectFileRead::Problem;
    const std::string shown(shownAs);
    switch (read.problem) {
        case P::none:
            break;
        case P::missing:
        case P::unreadable:
            // An error code of 0 would mean success, so EIO stands in when the read recorded none.
            throw fs::filesystem_error("Cannot read file", path,
                                       std::error_code(read.error ? read.error : EIO, std::generic_category()));
        case P::notRegular:
            if (read.error == EISDIR)
                throw fs::filesystem_error("Cannot read file", path, std::make_error_code(std::errc::is_a_directory));
            throw ToolPlatformError("The file " + shown + " couldn't be read because it isn't a regular file.");
        case P::symlink:
            throw ToolPlatformError("The file " + shown + " couldn't be read because it is a symbolic link.");
        case P::tooLarge:
            throw ToolPlatformError("The file " + shown + " couldn't be read because it is larger than " +
                                    std::to_string(kMaxFileBytes) + " bytes.");
    }
    if (!isValidUtf8(read.bytes))
        throw ToolPlatformError("The file " + shown + " couldn't be read because it isn't valid UTF-8 text.");
    // The explicit move is needed: a member of a local object is not moved automatically on
    // return, so the whole file would be copied.
    return std::move(read.bytes);
}

}  // namespace

std::string readUtf8File(const fs::path& path, std::string_view shownAs) {
    return utf8TextOf(readProjectFile(path, kMaxFileBytes), path, shownAs);
}

std::string readUtf8FileAt(int folderFd, const std::string& name, const fs::path& path, std::string_view shownAs) {
    return utf8TextOf(readProjectFileAt(folderFd, name, path, kMaxFileBytes), path, shownAs);
}

// A link is refused by the first read and then followed only if resolveWithin yields a target for
// it. The second read must use that target, because path is still the link. The bytes are not
// checked for UTF-8.
std::optional<std::string> readProjectBytes(const ProjectPath& project, const fs::path& path, std::size_t maxBytes) {
    ProjectFileRead read = readProjectFile(path, maxBytes);
    if (read.problem == ProjectFileRead::Problem::symlink) {
        const auto target = resolveWithin(project.folder(), path);
        if (!target) return std::nullopt;
        read = readProjectFile(*target, maxBytes);
    }
    if (!read) return std::nullopt;
    return std::move(read.bytes);
}

void writeUtf8File(const fs::path& path, std::string_view text) { writeUserFileAtomically(path, text); }

void writeUtf8FileAt(int folderFd, const std::string& name, std::string_view text, const fs::path& path) {
    writeUserFileAtomicallyAt(folderFd, name, text, path);
}

// Never returns an empty list: "" gives one empty line, and "a\nb\n" gives "a", "b", "". That last
// empty entry lets joinLines restore the final newline. A '\r' stays at the end of its line.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (true) {
        const auto nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            return lines;
        }
        lines.emplace_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

std::int64_t countOccurrences(std::string_view text, std::string_view needle) {
    // An empty needle is found at every position without moving pos on, so the loop would never
    // end.
    if (needle.empty()) return 0;
    std::int64_t n = 0;
    // Matches don't overlap: "aa" occurs once in "aaa". replaceAll advances the same way, so its
    // replacements agree with this count.
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos;
         pos = text.find(needle, pos + needle.size()))
        ++n;
    return n;
}

std::string replaceAll(std::string_view text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    // The search resumes behind the match in the original text, so inserted text is never searched
    // again: "a" to "aa" on "aaa" gives six letters.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, pos)) {
        out.append(text.substr(pos, at - pos));
        out.append(replacement);
        pos = at + needle.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Ranges must be ascending, disjoint and inside text, or the unsigned length below wraps around.
// With [1,2) and [4,5), "abcdef" and "X" give "aXcdXf".
std::string replaceRanges(std::string_view text, const std::vector<TextRange>& ranges, std::string_view replacement) {
    std::string out;
    std::size_t pos = 0;
    for (const TextRange& range : ranges) {
        out.append(text.substr(pos, range.begin - pos));
        out.append(replacement);
        pos = range.end;
    }
    out.append(text.substr(pos));
    return out;
}

// Expands $n and ${n}; subject must be the text the match offsets refer to. An unknown or unset
// group stays as written.
std::string expandGroups(std::string_view replacement, std::string_view subject, const RegexMatch& match) {
    std::string out;
    std::size_t i = 0;
    while (i < replacement.size()) {
        const char c = replacement[i];
        if (c == '$' && i + 1 < replacement.size()) {
            std::size_t j = i + 1;
            const bool braced = replacement[j] == '{';
            if (braced) ++j;
            std::size_t k = j;
            while (k < replacement.size() && k - j < 4 && replacement[k] >= '0' && replacement[k] <= '9') ++k;
            const bool closed = !braced || (k < replacement.size() && replacement[k] == '}');
            if (k > j && closed) {
                // At most four digits are taken, so stoul can't overflow. All of them count: "$12"
                // means group 12, never group 1 and a "2", which needs "${1}2".
                const std::size_t group = std::stoul(std::string(replacement.substr(j, k - j)));
                if (group < match.groups.size() && match.groups[group]) {
                    const auto [b, e] = *match.groups[group];
                    out.append(subject.substr(b, e - b));
                    i = braced ? k + 1 : k;
                    continue;
                }
            }
        }
        out += c;
        ++i;
    }
    return out;
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t n = 0;
    for (const auto& ch : characters(text)) {
        // Tested before appending, so a count of 0 gives "" and a short text comes back whole.
        if (n++ == count) break;
        out += ch;
    }
    return out;
}

}  // namespace vq::tooltext
