#pragma once
// The AI tools Velquarion can connect a project to; the settings keep the user's preferred one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/JsonFields.h"

namespace vq {

enum class IntegrationTool : std::uint8_t { claudeCode, cursor, claudeDesktop, windsurf, httpAPI };
const std::array<IntegrationTool, 5>& allIntegrationTools();
std::string_view rawValue(IntegrationTool t);  // also the tool's id: "claude-code", ..., "http-api"
std::optional<IntegrationTool> integrationToolFromRaw(std::string_view raw);
std::string_view displayName(IntegrationTool t);
std::string_view description(IntegrationTool t);
std::string_view iconGlyph(IntegrationTool t);  // one character, UTF-8
// The file the tool reads its MCP servers from, as people write it ("~/..."): for Claude Code the
// file that also holds its own state (~/.claude.json); Claude Desktop's Linux builds keep theirs
// under $XDG_CONFIG_HOME (default ~/.config). Empty for httpAPI.
std::string configPath(IntegrationTool t);
inline bool isMCPClient(IntegrationTool t) { return t != IntegrationTool::httpAPI; }

template <class J>
void to_json(J& j, IntegrationTool v) {
    j = std::string(rawValue(v));
}
template <class J>
void from_json(const J& j, IntegrationTool& v) {
    v = jsonf::asEnum<IntegrationTool>(j, "preferredIDE", integrationToolFromRaw);
}

}  // namespace vq
