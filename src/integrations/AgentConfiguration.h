#pragma once
// What the integration guide shows for each agent: the MCP configuration that makes an agent launch
// velquarion-mcp once per project, the curl examples of the projects' HTTP API, and the agent's own
// configuration file. The texts are pure functions of their arguments; any thread.

#include <filesystem>
#include <string>
#include <vector>

#include "core/model/IntegrationTool.h"
#include "core/model/Project.h"

namespace vq::integrations {

// {"mcpServers": {NAME: {"command": BRIDGE, "args": ["--port", "PORT"]}, ...}} in a fixed layout,
// one entry per project in the given order; with no project a single entry "velquarion" on 3333.
// Names and the bridge path are JSON strings whatever they hold, so the text is always valid JSON.
std::string mcpConfigurationText(const std::string& bridgePath, const std::vector<Project>& projects);

// curl examples of each project's health check and two tools; two comment lines with no project.
// A project's name sits in a comment line with its control characters replaced by blanks, so a
// newline in a name cannot start a line of its own.
std::string httpExamplesText(const std::vector<Project>& projects);

// The text the guide shows for a tool: the HTTP examples for the HTTP API, else the MCP configuration.
std::string configurationText(IntegrationTool tool, const std::string& bridgePath,
                              const std::vector<Project>& projects);

// The tool's configuration file with "~" expanded (Claude Desktop's under $XDG_CONFIG_HOME); empty
// for the HTTP API.
std::filesystem::path configurationFile(IntegrationTool tool);

// Creates the file holding "{}" (written atomically, its folders made) when nothing exists at the
// path; an existing file is never touched. False when it could not be made.
bool ensureConfigurationFile(const std::filesystem::path& file);

}  // namespace vq::integrations
