#include "integrations/AgentConfiguration.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include "core/system/HomeDirectory.h"
#include "integrations/BridgeInstaller.h"

namespace vq::integrations {

namespace {

std::string jsonString(const std::string& s) {
    // Invalid UTF-8 in a name is replaced rather than thrown on: the text must always be JSON.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string mcpEntry(const std::string& name, int port, const std::string& bridgePath) {
    return "    " + jsonString(name) + ": {\n" +                                 //
           "      \"command\": " + jsonString(bridgePath) + ",\n" +              //
           "      \"args\": [\"--port\", \"" + std::to_string(port) + "\"]\n" +  //
           "    }";
}

// A name in a comment line: control characters become blanks, so it stays one comment line.
std::string commentSafe(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

std::string httpBlock(const Project& p) {
    const std::string port = std::to_string(p.port);
    const std::string base = "http://localhost:" + port;
    return "# === " + commentSafe(p.name) + " (port " + port + ") ===\n" +  //
           "\n"
           "# Health check\n"
           "curl " +
           base + "/health\n" +  //
           "\n"
           "# Search codebase\n"
           "curl -X POST " +
           base + "/tools/search_codebase \\\n" +  //
           "  -H \"Content-Type: application/json\" \\\n"
           "  -d '{\"query\": \"your search query\", \"top_k\": 5}'\n"
           "\n"
           "# Get file context\n"
           "curl -X POST " +
           base + "/tools/get_file_context \\\n" +  //
           "  -H \"Content-Type: application/json\" \\\n"
           "  -d '{\"file_path\": \"src/main.ts\"}'";
}

// Each base made unique in order by `suffix(base, n)` for n = 2, 3...; a spelling that is another
// entry's own base is skipped, so that entry keeps it.
template <class Suffix>
std::vector<std::string> uniqueNames(const std::vector<std::string>& bases, Suffix suffix) {
    const std::set<std::string> ownNames(bases.begin(), bases.end());
    std::set<std::string> taken;
    std::vector<std::string> names;
    names.reserve(bases.size());
    for (const std::string& base : bases) {
        std::string name = base;
        for (int n = 2; taken.count(name) || (name != base && ownNames.count(name)); ++n) name = suffix(base, n);
        taken.insert(name);
        names.push_back(std::move(name));
    }
    return names;
}

std::string nameAmong(const std::vector<Project>& projects, const Project& project,
                      const std::vector<std::string>& names, std::string alone) {
    for (std::size_t i = 0; i < projects.size(); ++i)
        if (projects[i].id == project.id) return names[i];
    return alone;
}

bool claudeCodeNameCharacter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One "_" per character outside the accepted set: a UTF-8 sequence counts once (its continuation
// bytes are dropped), so "Zürich" reads "Z_rich".
std::string claudeCodeName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (claudeCodeNameCharacter(c))
            out += ch;
        else if ((c & 0xC0) != 0x80)
            out += '_';
    }
    if (out.empty()) return "velquarion";
    if (out.front() == '-') out.front() = '_';
    return out;
}

// A word a POSIX shell passes on unchanged: between single quotes, each quote closed, escaped and
// reopened.
std::string shellQuoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

std::vector<std::string> mcpServerNames(const std::vector<Project>& projects) {
    std::vector<std::string> bases;
    for (const Project& p : projects) bases.push_back(p.name);
    // A second "app" becomes "app (2)".
    return uniqueNames(bases, [](const std::string& base, int n) { return base + " (" + std::to_string(n) + ")"; });
}

std::vector<std::string> claudeCodeServerNames(const std::vector<Project>& projects) {
    std::vector<std::string> bases;
    for (const Project& p : projects) bases.push_back(claudeCodeName(p.name));
    return uniqueNames(bases, [](const std::string& base, int n) { return base + "-" + std::to_string(n); });
}

std::string claudeCodeServerName(const std::vector<Project>& projects, const Project& project) {
    return nameAmong(projects, project, claudeCodeServerNames(projects), claudeCodeName(project.name));
}

std::string claudeCodeAddCommand(const std::string& serverName, const std::string& bridgePath, int port) {
    const std::string server =
        "{\"command\":" + jsonString(bridgePath) + ",\"args\":[\"--port\",\"" + std::to_string(port) + "\"]}";
    // The name goes through the same rule, so no caller can put a shell word of its own there.
    return "claude mcp add-json --scope user " + claudeCodeName(serverName) + " " + shellQuoted(server);
}

std::string claudeCodeAddCommands(const std::string& bridgePath, const std::vector<Project>& projects) {
    if (projects.empty()) return claudeCodeAddCommand("velquarion", bridgePath, 3333);
    const std::vector<std::string> names = claudeCodeServerNames(projects);
    std::string lines;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (!lines.empty()) lines += "\n";
        lines += claudeCodeAddCommand(names[i], bridgePath, projects[i].port);
    }
    return lines;
}

std::string mcpServerName(const std::vector<Project>& projects, const Project& project) {
    return nameAmong(projects, project, mcpServerNames(projects), project.name);
}

std::filesystem::path bridgeCommand(const std::filesystem::path& installed,
                                    const std::filesystem::path& besideApplication) {
    return ::access(installed.c_str(), X_OK) == 0 ? installed : besideApplication;
}

std::filesystem::path bridgeCommand(const std::filesystem::path& besideApplication) {
    return bridgeCommand(installedBridgePath(), besideApplication);
}

std::string mcpConfigurationText(const std::string& bridgePath, const std::vector<Project>& projects) {
    std::string entries;
    if (projects.empty()) entries = mcpEntry("velquarion", 3333, bridgePath);
    const std::vector<std::string> names = mcpServerNames(projects);
    for (std::size_t i = 0; i < projects.size(); ++i) {
        if (!entries.empty()) entries += ",\n";
        entries += mcpEntry(names[i], projects[i].port, bridgePath);
    }
    return "{\n  \"mcpServers\": {\n" + entries + "\n  }\n}";
}

std::string httpExamplesText(const std::vector<Project>& projects) {
    if (projects.empty())
        return "# No projects configured yet.\n# Add a project first, then the HTTP endpoints will be listed here.";
    std::string text;
    for (const Project& p : projects) {
        if (!text.empty()) text += "\n\n";
        text += httpBlock(p);
    }
    return text;
}

std::string configurationText(IntegrationTool tool, const std::string& bridgePath,
                              const std::vector<Project>& projects) {
    return isMCPClient(tool) ? mcpConfigurationText(bridgePath, projects) : httpExamplesText(projects);
}

std::filesystem::path configurationFile(IntegrationTool tool) {
    const std::string written = configPath(tool);
    if (written.empty()) return {};
    return expandHome(written);
}

bool ensureConfigurationFile(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) return true;
    // Written whole to a temporary file, then linked in under the name: link() never replaces, so
    // a file the agent made meanwhile is kept, and no reader sees a half-written one.
    std::string temp = (file.parent_path() / ".velquarion-config-XXXXXX").string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    const bool written = ::write(fd, "{}", 2) == 2 && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && (::link(temp.c_str(), file.c_str()) == 0 || errno == EEXIST);
    ::unlink(temp.c_str());
    return linked;
}

}  // namespace vq::integrations
