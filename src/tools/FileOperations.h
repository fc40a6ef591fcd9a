#pragma once
// Creating text files and replacing content in them for an agent, inside one project folder.
// Every path is checked by ProjectPath first: one that leaves the folder (by "..", an absolute
// text, a NUL byte or a symlink pointing outside) is refused before anything is read or written.
// Files are read through the project-file reader (a FIFO or device is refused, never waited on)
// and written atomically as the user's files: a replaced file keeps its mode and owner, a symlink
// at the target is replaced instead of written through, and a path that names a folder (the
// project folder too) is refused before anything is written. A literal needle matches text that
// is canonically equivalent to it (composed or decomposed accents alike), never part of a
// composed character.
//
// Thread-safe: calls of one instance run one after the other.

#include <cstdint>
#include <mutex>
#include <string>

#include "core/system/ProjectPath.h"
#include "tools/ToolRecords.h"
#include "tools/ToolText.h"

namespace vq {

struct CreateTextFileRequest {
    std::string relative_path;
    std::string content;
    static CreateTextFileRequest fromJson(const nlohmann::json& args);  // throws ToolRequestError
};

struct ReplaceContentRequest {
    std::string relative_path;
    std::string needle;
    std::string repl;
    std::string mode = "literal";
    bool allow_multiple_occurrences = false;
    static ReplaceContentRequest fromJson(const nlohmann::json& args);
};

class MCPFileOperations {
public:
    static constexpr std::int64_t kMaxFileSize = static_cast<std::int64_t>(tooltext::kMaxFileBytes);
    static constexpr std::int64_t kMaxLineLength = 2000;
    static constexpr std::int64_t kMaxLinesDefault = 2000;

    explicit MCPFileOperations(std::string projectPath);

    // Throws MCPFileError (permissionDenied) or the file system's error.
    MCPCreateFileResult createTextFile(const CreateTextFileRequest& request);
    // Throws MCPFileError (permissionDenied, fileNotFound, multipleMatches), RegexError, the file
    // system's error or ToolPlatformError (not UTF-8).
    MCPReplaceContentResult replaceContent(const ReplaceContentRequest& request);

    const std::string& projectPath() const { return project_.folder(); }

private:
    ProjectPath project_;
    std::mutex mutex_;
};

}  // namespace vq
