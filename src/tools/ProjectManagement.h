#pragma once
// What an agent may learn about the set-up and declare about its way of working: the registered
// projects, the port of the first of them, a fixed list of tool names (the same for every project,
// whatever its components), the working modes (kept in memory only) and the agent's active project
// (in memory only; it does not change what the server serves). The settings are read afresh on
// every call.
//
// Thread-safe: calls of one instance run one after the other.

#include <mutex>
#include <string>
#include <vector>

#include "tools/ToolRecords.h"

namespace vq {

struct SwitchModesRequest {
    std::vector<std::string> modes;
    static SwitchModesRequest fromJson(const nlohmann::json& args);  // "Missing modes parameter"
};

struct ActivateProjectRequest {
    std::string project;
    static ActivateProjectRequest fromJson(const nlohmann::json& args);  // "Missing project parameter"
};

class MCPProjectManagement {
public:
    static const std::vector<std::string>& validModes();
    // The tool names the configuration reports, in their order.
    static const std::vector<std::string>& availableTools();

    explicit MCPProjectManagement(std::string projectPath);

    MCPConfigResult getCurrentConfig();
    MCPSwitchModesResult switchModes(const SwitchModesRequest& request);
    // Throws MCPProjectError.
    MCPActivateProjectResult activateProject(const ActivateProjectRequest& request);

private:
    std::mutex mutex_;
    std::string activeProjectPath_;
    std::string activeProjectName_;
    std::vector<std::string> activeModes_{"editing", "interactive"};
};

}  // namespace vq
