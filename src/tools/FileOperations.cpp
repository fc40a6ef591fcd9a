/*
 * Turns an agent's JSON arguments into requests and carries out two edits inside one project
 * folder: writing a whole file, and replacing a literal or regex needle in an existing one. Both
 * edits hold the instance's mutex from the path check to the write, so one call's read, change and
 * write cannot interleave with another's on the same instance. A refused path or an ambiguous
 * needle leaves as an MCPFileError, while a needle that is not found comes back as an ordinary
 * result with success false.
 */
#include "tools/FileOperations.h"

#include <filesystem>

#include "core/text/UnicodeText.h"
#include "tools/Regex.h"
#include "tools/ToolErrors.h"
#include "tools/ToolRequest.h"
#include "tools/ToolText.h"

namespace vq {
namespace fs = std::filesystem;

namespace {
const std::string kMissing = "Missing required parameters";
}

CreateTextFileRequest CreateTextFileRequest::fromJson(const nlohmann::json& args) {
    return {toolargs::reqString(args, "relative_path", kMissing), toolargs::reqString(args, "content", kMissing)};
}

ReplaceContentRequest ReplaceContentRequest::fromJson(const nlohmann::json& args) {
    ReplaceContentRequest r;
    r.relative_path = toolargs::reqString(args, "relative_path", kMissing);
    r.needle = toolargs::reqString(args, "needle", kMissing);
    r.repl = toolargs::reqString(args, "repl", kMissing);
    // Only the exact text "regex" selects the regex branch in replaceContent; any other mode is
    // handled as literal.
    r.mode = toolargs::optString(args, "mode").value_or("literal");
    r.allow_multiple_occurrences = toolargs::optBool(args, "allow_multiple_occurrences").value_or(false);
    return r;
}

MCPFileOperations::MCPFileOperations(std::string projectPath) : project_(projectPath) {}

MCPCreateFileResult MCPFileOperations::createTextFile(const CreateTextFileRequest& request) {
    std::lock_guard lock(mutex_);
    const auto target = project_.resolveEntry(request.relative_path);
    if (!target) throw MCPFileError::permissionDenied(request.relative_path);
    std::error_code ec;
    const fs::path parent = target->parent_path();
    // symlink_status looks at the entry itself, so a parent that is a dangling link counts as
    // present and no folder is created through it.
    if (!fs::exists(fs::symlink_status(parent, ec))) {
        fs::create_directories(parent);
        // A folder created through a link that changed meanwhile must still be ours.
        if (!project_.contains(parent)) throw MCPFileError::permissionDenied(request.relative_path);
    }
    // Has to be asked before the write, which creates the entry. A link counts as existing even
    // when its target is gone, so replacing one reports "overwritten".
    const bool existed = fs::exists(fs::symlink_status(*target, ec));
    tooltext::writeUtf8File(*target, request.content);
    // The name inside the project: an absolute path was written below the folder, not where it points.
    const std::string written = project_.nameOf(request.relative_path);
    return {true, written, (existed ? "File overwritten: " : "File created: ") + written};
}

MCPReplaceContentResult MCPFileOperations::replaceContent(const ReplaceContentRequest& request) {
    std::lock_guard lock(mutex_);
    const auto target = project_.resolveEntry(request.relative_path);
    if (!target) throw MCPFileError::permissionDenied(request.relative_path);
    std::error_code ec;
    // Follows links, unlike the check in createTextFile: a link whose target is gone is reported
    // as fileNotFound.
    if (!fs::exists(*target, ec)) throw MCPFileError::fileNotFound(request.relative_path);
    // Read what a link inside the project points to; the write below then replaces the link.
    const auto source = project_.resolve(request.relative_path);
    if (!source) throw MCPFileError::permissionDenied(request.relative_path);
    const std::string text = tooltext::readUtf8File(*source, request.relative_path);

    std::int64_t count = 0;
    std::string updated;
    if (request.mode == "regex") {
        const Regex regex(request.needle, Regex::kAgentOptions);
        const auto matches = regex.findAll(text);
        const auto n = static_cast<std::int64_t>(matches.size());
        if (!request.allow_multiple_occurrences && n >= 2)
            throw MCPFileError::multipleMatches("Pattern matches " + std::to_string(n) +
                                                " occurrences. Set allow_multiple=true to replace all, or make "
                                                "pattern more specific.");
        updated = text;
        // Back to front, so the offsets of matches still to come stay valid when lengths change.
        // With [0-9] replaced by "xx" in "a1 b2", offset 4 goes first and offset 1 still points at
        // the "1". Groups are expanded from the unchanged text, never from the partly edited copy.
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            updated.replace(it->begin, it->end - it->begin, tooltext::expandGroups(request.repl, text, *it));
            ++count;
            if (!request.allow_multiple_occurrences) break;
        }
    } else {
        // An agent types "é" composed while the file may hold it decomposed, or the other way round.
        const auto occurrences = canonicalOccurrences(text, request.needle);
        count = static_cast<std::int64_t>(occurrences.size());
        if (!request.allow_multiple_occurrences && count >= 2)
            throw MCPFileError::multipleMatches("String appears " + std::to_string(count) +
                                                " times. Set allow_multiple=true to replace all, or provide more "
                                                "context.");
        updated = tooltext::replaceRanges(text, occurrences, request.repl);
    }
    // Returns before the write, so a needle without a match leaves the file untouched.
    if (count == 0) return {false, 0, "No matches found"};
    tooltext::writeUtf8File(*target, updated);
    return {true, count, "Made " + std::to_string(count) + " replacement(s)"};
}

}  // namespace vq
