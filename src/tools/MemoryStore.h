#pragma once
// Project memories: named Markdown notes an agent keeps in <project>/.velquarion/memories. A write
// cleans the name it is given; read, edit and delete take the name as given and refuse one whose
// file would leave the memories folder. Delete removes regular files only.
//
// A cloned repository can ship `.velquarion` or `.velquarion/memories` as a link to anywhere, so
// every folder from the project folder down to the memory file is opened without following a
// link (FolderHandle), and the memory file itself is never a link: a link on the way is refused
// (the folder with MCPMemoryError::folderRefused, a name with invalidName), and the file is read,
// written and removed relative to the folder that was checked.
//
// Thread-safe: calls of one store run one after the other.

#include <filesystem>
#include <mutex>
#include <string>

#include "core/system/FolderHandle.h"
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
    struct MemoryFile {
        FolderHandle folder;  // the folder holding the file, reached without following a link
        std::string name;     // the file's name in it
        std::filesystem::path path;
        bool regular = false;
    };
    // The memories folder, or a folder below it (`below`, relative to it). Missing: not open.
    // Throws MCPMemoryError::folderRefused when the way to the memories folder holds a link or a
    // file, and invalidName (with `name`) for a link or file on the way below it.
    FolderHandle openFolder(const std::filesystem::path& below, const std::string& name) const;
    // The existing memory file for a name as passed; throws MCPMemoryError.
    MemoryFile resolveMemory(const std::string& name) const;

    std::string projectPath_;
    std::filesystem::path memoriesDir_;
    std::mutex mutex_;
};

}  // namespace vq
