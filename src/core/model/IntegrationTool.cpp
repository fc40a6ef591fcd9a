/*
 * Supplies the fixed texts of each integration tool and the path of its MCP configuration file.
 * The lookups index parallel tables with the enum value, so a new tool needs a row at the same
 * position in every table as well as an entry in allIntegrationTools. Claude Desktop is the
 * exception: its path depends on the environment and is worked out on each call.
 */
#include "core/model/IntegrationTool.h"

#include <cstdlib>
#include <filesystem>

#include "core/system/HomeDirectory.h"

namespace vq {

namespace {
// These texts are the stored form that integrationToolFromRaw matches exactly, so changing one
// makes settings saved with the old text fail to decode.
constexpr std::string_view kRaw[] = {"claude-code", "cursor", "claude-desktop", "windsurf", "http-api"};
constexpr std::string_view kNames[] = {"Claude Code", "Cursor", "Claude Desktop", "Windsurf", "HTTP API"};
constexpr std::string_view kDescriptions[] = {
    "Anthropic's official CLI for Claude with MCP support", "AI-powered code editor with MCP integration",
    "Claude desktop application with MCP servers", "Codeium's AI code editor with MCP support",
    "Direct HTTP API for custom integrations"};
constexpr std::string_view kGlyphs[] = {"\u25B8", "\u25C8", "\u25AA", "\u2248", "\u22B6"};
// Claude Code reads the servers of every project from the top-level "mcpServers" of ~/.claude.json
// (its user scope); ~/.claude/settings.json holds its settings, and no server written there is seen.
constexpr std::string_view kConfigPaths[] = {"~/.claude.json", "~/.cursor/mcp.json", "",
                                             "~/.codeium/windsurf/mcp_config.json", ""};
}  // namespace

const std::array<IntegrationTool, 5>& allIntegrationTools() {
    static const std::array<IntegrationTool, 5> all = {IntegrationTool::claudeCode, IntegrationTool::cursor,
                                                       IntegrationTool::claudeDesktop, IntegrationTool::windsurf,
                                                       IntegrationTool::httpAPI};
    return all;
}
std::string_view rawValue(IntegrationTool t) { return kRaw[std::size_t(t)]; }
std::optional<IntegrationTool> integrationToolFromRaw(std::string_view raw) {
    return jsonf::enumFromTable<IntegrationTool>(kRaw, raw);
}
std::string_view displayName(IntegrationTool t) { return kNames[std::size_t(t)]; }
std::string_view description(IntegrationTool t) { return kDescriptions[std::size_t(t)]; }
std::string_view iconGlyph(IntegrationTool t) { return kGlyphs[std::size_t(t)]; }
std::string configPath(IntegrationTool t) {
    if (t != IntegrationTool::claudeDesktop) return std::string(kConfigPaths[std::size_t(t)]);
    // Only an absolute XDG_CONFIG_HOME counts, as the XDG base directory rules say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The null test must come before config[0] is read. An unset, empty or relative value such as
    // "conf" falls back to .config under the home directory, while "/srv/conf" gives
    // "/srv/conf/Claude/claude_desktop_config.json" before abbreviation.
    const std::filesystem::path folder =
        config && config[0] == '/' ? std::filesystem::path(config) : homeDirectory() / ".config";
    return abbreviateHome((folder / "Claude" / "claude_desktop_config.json").string());
}

}  // namespace vq
