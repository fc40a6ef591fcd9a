#pragma once
// Project memories: named Markdown notes an agent keeps in <project>/.velquarion/memories. A write
// cleans the name it is given; read, edit and delete take the name as given and refuse one whose
// file would leave the memories folder (also through a symlink). Delete removes regular files
// only.
//
// Thread-safe: calls of one store run one after the other.

#include <filesystem>
#include <mutex>
#include <string>

#include "core/system/ProjectPath.h"
#include "tools/ToolRecords.h"

namespace vq {

struct MemoryNameRequest {
    std::string memory_file_name;
    static MemoryNameRequest fromJson(const nlohmann::json& args);
};

struct WriteMemoryRequest {
    std::string memory_file_name;
    std::string content;
    static WriteMemoryRequest fromJson(const nlohmann::json& args);
};

struct EditMemoryRequest {
    std::string memory_file_name;
    std::string needle;
    std::string repl;
    std::string mode = "literal";
    static EditMemoryRequest fromJson(const nlohmann::json& args);
};

class MCPMemoryStore {
public:
    // Creates the memories folder (a failure is ignored; later writes report it).
    explicit MCPMemoryStore(std::string projectPath);

    MCPListMemoriesResult listMemories();
    MCPReadMemoryResult readMemory(const MemoryNameRequest& request);
    MCPWriteMemoryResult writeMemory(const WriteMemoryRequest& request);
    MCPDeleteMemoryResult deleteMemory(const MemoryNameRequest& request);
    MCPEditMemoryResult editMemory(const EditMemoryRequest& request);

    // ".md" removed once from the end, every scalar other than a letter, mark, number, "-" or "_"
    // made "-", then "-" and "_" trimmed from both ends.
    static std::string sanitizeName(const std::string& name);

    const std::filesystem::path& memoriesDir() const { return memoriesDir_; }

private:
    // The existing memory file for a name as passed; throws MCPMemoryError.
    std::filesystem::path resolveMemory(const std::string& name) const;

    std::string projectPath_;
    std::filesystem::path memoriesDir_;
    ProjectPath memories_;
    std::mutex mutex_;
};

}  // namespace vq
