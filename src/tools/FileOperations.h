#pragma once
// Creating text files and replacing content in them for an agent, inside one project folder.
// Every path is checked by ProjectPath first: one that leaves the folder (by "..", an absolute
// text, a NUL byte or a symlink pointing outside) is refused before anything is read or written.
// Writes are atomic and replace a symlink at the target instead of writing through it.
//
// Thread-safe: calls of one instance run one after the other.

#include <cstdint>
#include <mutex>
#include <string>

#include "core/system/ProjectPath.h"
#include "tools/ToolRecords.h"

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
    static constexpr std::int64_t kMaxFileSize = 10'000'000;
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
