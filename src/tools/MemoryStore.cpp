#include "tools/MemoryStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text/Date.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {
namespace fs = std::filesystem;

namespace {

const std::string kMissingName = "Missing memory_file_name parameter";

struct FileTimes {
    std::optional<Date> created;
    std::optional<Date> modified;
    std::int64_t size = 0;
};

Date fromTimestamp(std::int64_t sec, std::uint32_t nsec) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

// Creation time comes from statx where the file system records one.
FileTimes fileTimes(const fs::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) != 0)
        throw fs::filesystem_error("Cannot read file attributes", path, std::error_code(errno, std::generic_category()));
    FileTimes t;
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
    r.mode = toolargs::optString(args, "mode").value_or("literal");
    return r;
}

MCPMemoryStore::MCPMemoryStore(std::string projectPath)
    : projectPath_(ProjectPath::withoutTrailingSlashes(projectPath)),
      memoriesDir_(fs::path(projectPath_) / ".velquarion" / "memories"),
      memories_(memoriesDir_.string()) {
    std::error_code ec;
    fs::create_directories(memoriesDir_, ec);
}

std::string MCPMemoryStore::sanitizeName(const std::string& input) {
    std::string_view name = input;
    if (name.size() >= 3 && name.substr(name.size() - 3) == ".md") name.remove_suffix(3);
    std::string out;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(name.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(name.data(), i, length, c);
        const bool keep = c >= 0 && ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0 || c == '-' || c == '_');
        if (keep) out.append(name.substr(std::size_t(start), std::size_t(i - start)));
        else out += '-';
    }
    const auto first = out.find_first_not_of("-_");
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of("-_");
    return out.substr(first, last - first + 1);
}

fs::path MCPMemoryStore::resolveMemory(const std::string& name) const {
    const auto path = memories_.resolveEntry(name + ".md");
    if (!path) throw MCPMemoryError::invalidName(name);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*path, ec))) throw MCPMemoryError::memoryNotFound(name);
    return *path;
}

MCPListMemoriesResult MCPMemoryStore::listMemories() {
    std::lock_guard lock(mutex_);
    MCPListMemoriesResult r;
    std::error_code ec;
    if (!fs::exists(memoriesDir_, ec)) return r;
    for (const auto& entry : fs::directory_iterator(memoriesDir_)) {
        const std::string file = entry.path().filename().string();
        if (file.empty() || file[0] == '.') continue;
        if (entry.path().extension() != ".md") continue;
        const FileTimes t = fileTimes(entry.path());
        r.memories.push_back({entry.path().stem().string(), formatted(t.created), formatted(t.modified), t.size});
    }
    std::sort(r.memories.begin(), r.memories.end(), [](const MemoryInfo& a, const MemoryInfo& b) { return a.name < b.name; });
    r.count = static_cast<std::int64_t>(r.memories.size());
    return r;
}

MCPReadMemoryResult MCPMemoryStore::readMemory(const MemoryNameRequest& request) {
    std::lock_guard lock(mutex_);
    const fs::path path = resolveMemory(request.memory_file_name);
    std::string content = tooltext::readUtf8File(path, request.memory_file_name);
    const FileTimes t = fileTimes(path);
    return {request.memory_file_name, std::move(content), formatted(t.created), formatted(t.modified)};
}

MCPWriteMemoryResult MCPMemoryStore::writeMemory(const WriteMemoryRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string clean = sanitizeName(request.memory_file_name);
    if (clean.empty()) throw MCPMemoryError::invalidName(request.memory_file_name);
    // A clean name holds no "/" or "..", but the memories folder itself may have been replaced.
    const auto path = memories_.resolveEntry(clean + ".md");
    if (!path) throw MCPMemoryError::invalidName(request.memory_file_name);
    std::error_code ec;
    const bool existed = fs::exists(fs::symlink_status(*path, ec));
    tooltext::writeUtf8File(*path, request.content);
    return {true, clean, "Memory '" + clean + (existed ? "' updated" : "' created")};
}

MCPDeleteMemoryResult MCPMemoryStore::deleteMemory(const MemoryNameRequest& request) {
    std::lock_guard lock(mutex_);
    const fs::path path = resolveMemory(request.memory_file_name);
    // Regular files only: a folder or a link named like a memory stays.
    const auto status = fs::symlink_status(path);
    if (!fs::is_regular_file(status))
        throw fs::filesystem_error("Not a regular file", path, std::make_error_code(std::errc::operation_not_permitted));
    fs::remove(path);
    return {true, request.memory_file_name, "Memory '" + request.memory_file_name + "' deleted"};
}

MCPEditMemoryResult MCPMemoryStore::editMemory(const EditMemoryRequest& request) {
    std::lock_guard lock(mutex_);
    const fs::path path = resolveMemory(request.memory_file_name);
    const std::string text = tooltext::readUtf8File(path, request.memory_file_name);
    std::int64_t count = 0;
    std::string updated;
    if (request.mode == "regex") {
        const Regex regex(request.needle, Regex::kAgentOptions);
        const auto matches = regex.findAll(text);
        updated = text;
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            updated.replace(it->begin, it->end - it->begin, request.repl);  // taken literally
            ++count;
        }
    } else {
        count = tooltext::countOccurrences(text, request.needle);
        updated = tooltext::replaceAll(text, request.needle, request.repl);
    }
    const std::string& name = request.memory_file_name;
    if (count == 0) return {false, name, 0, "No matches found in '" + name + "'"};
    tooltext::writeUtf8File(path, updated);
    return {true, name, count, "Made " + std::to_string(count) + " replacement(s) in '" + name + "'"};
}

}  // namespace vq
