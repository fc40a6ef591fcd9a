/*
 * Turns memory calls into operations on Markdown files, addressed relative to an open folder
 * handle rather than by full path. Read, edit and delete go through resolveMemory, which splits
 * the name, gets the folder from openFolder and returns the handle together with the file's name
 * in it. Write cleans the name with sanitizeName instead and works directly in the memories
 * folder. These operations and the listing hold the store's mutex from start to end; the private
 * helpers take no lock and rely on the caller's.
 */
#include "tools/MemoryStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/system/ProjectPath.h"
#include "core/text/Date.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {
namespace fs = std::filesystem;

namespace {

const std::string kMissingName = "Missing memory_file_name parameter";
const char* const kMemoriesFolder = ".velquarion/memories";  // below the project folder

// An absent time means the file system did not report it; formatted() turns that into "unknown".
struct FileTimes {
    std::optional<Date> created;
    std::optional<Date> modified;
    std::int64_t size = 0;
};

// Adds both parts at nanosecond precision first, then cuts the sum down to Date's own tick.
Date fromTimestamp(std::int64_t sec, std::uint32_t nsec) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

// `err` is an errno value: the one a failed call left, or one the caller picks, such as EPERM in
// deleteMemory.
[[noreturn]] void throwSystemError(const char* what, const fs::path& path, int err) {
    throw fs::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

// The entry's own times (a link is not followed); creation time where the file system records one.
FileTimes fileTimes(int folderFd, const std::string& name, const fs::path& path) {
    struct statx sx {};
    if (::statx(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) != 0)
        throwSystemError("Cannot read file attributes", path, errno);
    FileTimes t;
    // statx can succeed without filling every requested field. stx_mask tells which ones are
    // valid, so each is tested before it is read.
    if (sx.stx_mask & STATX_BTIME) t.created = fromTimestamp(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (sx.stx_mask & STATX_MTIME) t.modified = fromTimestamp(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    if (sx.stx_mask & STATX_SIZE) t.size = static_cast<std::int64_t>(sx.stx_size);
    return t;
}

std::string formatted(const std::optional<Date>& d) { return d ? encodeISO8601Date(*d) : "unknown"; }

}  // namespace

MemoryNameRequest MemoryNameRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "memory_file_name", kMissingName)};
}

WriteMemoryRequest WriteMemoryRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "memory_file_name", kMissingName),
            toolargs::reqString(args, "content", "Missing content parameter")};
}

EditMemoryRequest EditMemoryRequest::fromJson(const nlohmann::json& args) {
    EditMemoryRequest r;
    r.memory_file_name = toolargs::reqString(args, "memory_file_name", kMissingName);
    r.needle = toolargs::reqString(args, "needle", "Missing needle parameter");
    r.repl = toolargs::reqString(args, "repl", "Missing repl parameter");
    // Only the exact text "regex" selects pattern matching in editMemory; every other value is
    // handled as literal.
    r.mode = toolargs::optString(args, "mode").value_or("literal");
    return r;
}

// memoriesDir_ is built from projectPath_, so projectPath_ must stay declared before it in the
// class: members are initialised in declaration order.
MCPMemoryStore::MCPMemoryStore(std::string projectPath)
    : projectPath_(ProjectPath::withoutTrailingSlashes(projectPath)),
      memoriesDir_(fs::path(projectPath_) / kMemoriesFolder) {
    // Made folder by folder without following a link; a failure shows in the calls that follow.
    FolderHandle::open(projectPath_, kMemoriesFolder, /*create=*/true);
}

// Works on whole UTF-8 characters, so accented and non-Latin letters survive. "Notes/API v2.md"
// loses ".md" and becomes "Notes-API-v2"; "../x" becomes "---x" and then "x". Replaced characters
// are not merged, so two spaces in the middle give "--".
std::string MCPMemoryStore::sanitizeName(const std::string& input) {
    std::string_view name = input;
    if (name.size() >= 3 && name.substr(name.size() - 3) == ".md") name.remove_suffix(3);
    std::string out;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(name.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        // Moves i past one character, or past an ill-formed sequence, for which c is negative. The
        // c >= 0 test below then makes that sequence a single "-".
        U8_NEXT(name.data(), i, length, c);
        const bool keep =
            c >= 0 && ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == '-' || c == '_');
        if (keep)
            out.append(name.substr(std::size_t(start), std::size_t(i - start)));
        else
            out += '-';
    }
    const auto first = out.find_first_not_of("-_");
    // Nothing but "-" and "_" is left, or nothing at all. writeMemory refuses the empty result as
    // an invalid name.
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of("-_");
    return out.substr(first, last - first + 1);
}

FolderHandle MCPMemoryStore::openFolder(const fs::path& below, const std::string& name) const {
    using P = FolderHandle::Problem;
    FolderHandle memories = FolderHandle::open(projectPath_, kMemoriesFolder);
    if (memories.problem() == P::symlink || memories.problem() == P::notFolder)
        throw MCPMemoryError::folderRefused(memories.reason());
    if (memories.problem() == P::unreadable) throwSystemError("Cannot open folder", memories.path(), memories.error());
    // A missing memories folder is not an error here. The caller tests the handle: listMemories
    // answers with an empty list, resolveMemory with memoryNotFound, and writeMemory throws.
    if (!memories || below.empty()) return memories;
    // Starts again from the project folder, so the whole way down goes through FolderHandle's link
    // check.
    FolderHandle inner = FolderHandle::open(projectPath_, fs::path(kMemoriesFolder) / below);
    if (inner.problem() == P::symlink) throw MCPMemoryError::invalidName(name);
    if (inner.problem() == P::unreadable) throwSystemError("Cannot open folder", inner.path(), inner.error());
    return inner;
}

MCPMemoryStore::MemoryFile MCPMemoryStore::resolveMemory(const std::string& name) const {
    // The name reaches system calls through c_str(), which ends at the first NUL, so the file
    // opened would differ from the name that was checked.
    if (name.find('\0') != std::string::npos) throw MCPMemoryError::invalidName(name);
    // The name as passed plus ".md", with "." and ".." applied as text: it must stay inside the
    // memories folder before anything is looked up.
    std::vector<std::string> parts;
    // Adding ".md" before the split keeps the last piece a file name: "a/.." becomes "a/...md",
    // whose last piece "...md" is not a step up.
    const std::string file = name + ".md";
    // For "a/../b" the pieces are "a", which is kept, "..", which removes it, and "b.md", so the
    // file is "b.md" in the memories folder. At the last piece `slash` is the text's length, and
    // `from` then passes it and ends the loop.
    for (std::size_t from = 0; from <= file.size();) {
        const auto slash = std::min(file.find('/', from), file.size());
        const std::string part = file.substr(from, slash - from);
        from = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part != "..") {
            parts.push_back(part);
        } else if (parts.empty()) {
            // A ".." with nothing left to remove would climb above the memories folder.
            throw MCPMemoryError::invalidName(name);
        } else {
            parts.pop_back();
        }
    }
    if (parts.empty()) throw MCPMemoryError::invalidName(name);
    fs::path below;
    // All pieces but the last are folders: "notes/api" gives `below` "notes" and the file
    // "api.md".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) below /= parts[i];
    MemoryFile m{openFolder(below, name), parts.back(), memoriesDir_ / below / parts.back(), false};
    if (!m.folder) throw MCPMemoryError::memoryNotFound(name);
    struct stat st {};
    if (::fstatat(m.folder.fd(), m.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw MCPMemoryError::memoryNotFound(name);
    // A memory is never a link, wherever it points.
    if (S_ISLNK(st.st_mode)) throw MCPMemoryError::invalidName(name);
    // Only recorded here, not enforced; deleteMemory is the caller that insists on it.
    m.regular = S_ISREG(st.st_mode);
    return m;
}

MCPListMemoriesResult MCPMemoryStore::listMemories() {
    std::lock_guard lock(mutex_);
    MCPListMemoriesResult r;
    const FolderHandle folder = openFolder({}, {});
    if (!folder) return r;
    for (const std::string& file : folder.entryNames()) {
        if (file.empty() || file[0] == '.') continue;
        const fs::path name(file);
        // The comparison is case-sensitive, so "NOTE.MD" is not listed.
        if (name.extension() != ".md") continue;
        const FileTimes t = fileTimes(folder.fd(), file, memoriesDir_ / name);
        // stem() drops only the last extension: "a.b.md" is listed as "a.b", the name that
        // readMemory takes.
        r.memories.push_back({name.stem().string(), formatted(t.created), formatted(t.modified), t.size});
    }
    // Names are compared byte by byte, so "Zoo" comes before "apple".
    std::sort(r.memories.begin(), r.memories.end(),
              [](const MemoryInfo& a, const MemoryInfo& b) { return a.name < b.name; });
    r.count = static_cast<std::int64_t>(r.memories.size());
    return r;
}

MCPReadMemoryResult MCPMemoryStore::readMemory(const MemoryNameRequest& request) {
    std::lock_guard lock(mutex_);
    const MemoryFile m = resolveMemory(request.memory_file_name);
    std::string content = tooltext::readUtf8FileAt(m.folder.fd(), m.name, m.path, request.memory_file_name);
    const FileTimes t = fileTimes(m.folder.fd(), m.name, m.path);
    return {request.memory_file_name, std::move(content), formatted(t.created), formatted(t.modified)};
}

MCPWriteMemoryResult MCPMemoryStore::writeMemory(const WriteMemoryRequest& request) {
    std::lock_guard lock(mutex_);
    // The cleaned name goes back in the result because the other calls do not clean theirs: a note
    // written as "my note" must be read as "my-note".
    const std::string clean = sanitizeName(request.memory_file_name);
    if (clean.empty()) throw MCPMemoryError::invalidName(request.memory_file_name);
    // A clean name holds no "/" or "..", but the folders on the way may have been replaced.
    const std::string file = clean + ".md";
    const FolderHandle folder = openFolder({}, request.memory_file_name);
    // Not made again here: a removed folder is the platform's write error.
    if (!folder) throwSystemError("Cannot write file", memoriesDir_ / file, folder.error());
    struct stat st {};
    // Must be asked before the write, after which the file exists either way. It only chooses
    // between "updated" and "created".
    const bool existed = ::fstatat(folder.fd(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    tooltext::writeUtf8FileAt(folder.fd(), file, request.content, memoriesDir_ / file);
    return {true, clean, "Memory '" + clean + (existed ? "' updated" : "' created")};
}

MCPDeleteMemoryResult MCPMemoryStore::deleteMemory(const MemoryNameRequest& request) {
    std::lock_guard lock(mutex_);
    const MemoryFile m = resolveMemory(request.memory_file_name);
    // Regular files only: a folder named like a memory stays.
    if (!m.regular) throwSystemError("Not a regular file", m.path, EPERM);
    // With flags 0 unlinkat does not remove directories, so a folder put in the file's place after
    // the check is not deleted.
    if (::unlinkat(m.folder.fd(), m.name.c_str(), 0) != 0) throwSystemError("Cannot remove file", m.path, errno);
    return {true, request.memory_file_name, "Memory '" + request.memory_file_name + "' deleted"};
}

MCPEditMemoryResult MCPMemoryStore::editMemory(const EditMemoryRequest& request) {
    // Held across both the read and the write, so two edits through this store cannot overwrite
    // each other's result.
    std::lock_guard lock(mutex_);
    const MemoryFile m = resolveMemory(request.memory_file_name);
    const std::string text = tooltext::readUtf8FileAt(m.folder.fd(), m.name, m.path, request.memory_file_name);
    std::int64_t count = 0;
    std::string updated;
    if (request.mode == "regex") {
        const Regex regex(request.needle, Regex::kAgentOptions);
        const auto matches = regex.findAll(text);
        updated = text;
        // Goes from the last match to the first, because a replacement of another length shifts
        // everything behind it. With "aXbX" and "YY" for "X", offset 3 is replaced first and
        // offset 1 is still right, giving "aYYbYY".
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            updated.replace(it->begin, it->end - it->begin, request.repl);  // taken literally
            ++count;
        }
    } else {
        count = tooltext::countOccurrences(text, request.needle);
        updated = tooltext::replaceAll(text, request.needle, request.repl);
    }
    const std::string& name = request.memory_file_name;
    // Without a match the file is not written, so its modification time stays, and the caller gets
    // success false instead of an exception.
    if (count == 0) return {false, name, 0, "No matches found in '" + name + "'"};
    tooltext::writeUtf8FileAt(m.folder.fd(), m.name, updated, m.path);
    return {true, name, count, "Made " + std::to_string(count) + " replacement(s) in '" + name + "'"};
}

}  // namespace vq
