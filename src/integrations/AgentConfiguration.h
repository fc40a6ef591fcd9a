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

// The key each project has in an agent's "mcpServers", in the given order: its name, or for a
// second project of the same name (two folders called "app") "app (2)", "app (3)"..., skipping a
// spelling another project holds as its own name. A JSON reader keeps only one of two equal keys,
// so without this one project would silently vanish from the agent. Every configuration text we
// show or copy names a project by this key.
std::vector<std::string> mcpServerNames(const std::vector<Project>& projects);
// The key of `project` (found by its id) among `projects`; its plain name when it is not among them.
std::string mcpServerName(const std::vector<Project>& projects, const Project& project);

// The bridge an agent's configuration launches: the installed one (`installed`, normally
// installedBridgePath()) while an executable file is there, else the one beside the application,
// which works as it is until "Install MCP Bridge" puts the stable copy in place. Reads the file
// system (one access() call).
std::filesystem::path bridgeCommand(const std::filesystem::path& installed,
                                    const std::filesystem::path& besideApplication);
std::filesystem::path bridgeCommand(const std::filesystem::path& besideApplication);

// {"mcpServers": {NAME: {"command": BRIDGE, "args": ["--port", "PORT"]}, ...}} in a fixed layout,
// one entry per project in the given order, named by mcpServerNames(); with no project a single
// entry "velquarion" on 3333. Names and the bridge path are JSON strings whatever they hold, so
// the text is always valid JSON.
std::string mcpConfigurationText(const std::string& bridgePath, const std::vector<Project>& projects);

// curl examples of each project's health check and two tools; two comment lines with no project.
// A project's name sits in a comment line with its control characters replaced by blanks, so a
// newline in a name cannot start a line of its own.
std::string httpExamplesText(const std::vector<Project>& projects);

// Claude Code's own command line registers a server only under a name of ASCII letters, digits, "-"
// and "_" (it refuses "my app"), though its file takes any key. The name of each project there, in
// the given order: its name with every other character (and a leading "-", which would read as an
// option) made "_", "velquarion" for an empty one, and "-2", "-3"... for a second project that
// comes out the same.
std::vector<std::string> claudeCodeServerNames(const std::vector<Project>& projects);
// The name of `project` (found by its id) among `projects`; of it alone when it is not among them.
std::string claudeCodeServerName(const std::vector<Project>& projects, const Project& project);

// The one-line shell command that registers one project with Claude Code for every project of the
// user: claude mcp add-json --scope user NAME 'JSON', JSON being the server's own object (command
// and args) quoted for a POSIX shell whatever the bridge path holds. The name is put through the
// rule above.
std::string claudeCodeAddCommand(const std::string& serverName, const std::string& bridgePath, int port);
// One such line per project, in order, named by claudeCodeServerNames(); with no project the
// single "velquarion" on 3333 of the configuration text.
std::string claudeCodeAddCommands(const std::string& bridgePath, const std::vector<Project>& projects);

// The text the guide shows for a tool: the HTTP examples for the HTTP API, else the MCP configuration.
std::string configurationText(IntegrationTool tool, const std::string& bridgePath,
                              const std::vector<Project>& projects);

// The tool's configuration file with "~" expanded (Claude Desktop's under $XDG_CONFIG_HOME); empty
// for the HTTP API.
std::filesystem::path configurationFile(IntegrationTool tool);

// Creates the file holding "{}" (written atomically, its folders made) when nothing exists at the
// path; an existing file (or a link, even a broken one) is never touched: an agent keeps more than
// its servers in it (Claude Code its whole state). False when it could not be made.
bool ensureConfigurationFile(const std::filesystem::path& file);

}  // namespace vq::integrations
