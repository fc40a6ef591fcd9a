#include "bridge/CLIArguments.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vqmcp {

namespace {

// Fixed texts of the help, written once; the program's path and the tools are filled in.
const char* const kHelpHead =
    "velquarion-mcp - MCP server for one Velquarion project\n"
    "\n"
    "USAGE:\n"
    "    velquarion-mcp [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "    -h, --help          Show this help message\n"
    "    -v, --version       Show version information\n"
    "    -p, --port PORT     The project's server port (default: 3333)\n"
    "    -H, --host HOST     The project's server host (default: localhost)\n"
    "\n"
    "ENVIRONMENT:\n"
    "    VELQUARION_HOST        The project's server host\n"
    "    VELQUARION_PORT        The project's server port\n"
    "\n"
    "DESCRIPTION:\n"
    "    This program speaks MCP (Model Context Protocol) as JSON-RPC over\n"
    "    stdin/stdout. It is the bridge between your AI coding agent and one\n"
    "    project's server in the Velquarion application.\n"
    "\n"
    "    Before using it, make sure the Velquarion application is running (its\n"
    "    icon is in the system tray) and the project's server is started.\n"
    "\n"
    "PROJECT PORTS:\n"
    "    Every project has a port of its own, between 3333 and 3382; the default\n"
    "    3333 may belong to another project. The dashboard lists each project\n"
    "    with its port, and `velquarion-dev run` prints one line per project it\n"
    "    serves (name, path and port).\n"
    "\n"
    "CONFIGURATION:\n"
    "    Add to your AI coding agent's MCP settings, with the project's port:\n"
    "\n"
    "    {\n"
    "      \"mcpServers\": {\n"
    "        \"velquarion\": {\n";

const char* const kHelpConfigurationTail =
    "          \"args\": [\"--port\", \"PORT\"]\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "\n"
    "TOOLS PROVIDED:\n";

}  // namespace

std::string helpText(const std::string& programPath, const std::string& toolsSection) {
    // A path may hold quotes, backslashes or bytes that are not UTF-8: written as a JSON string.
    const std::string path = nlohmann::json(programPath).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string(kHelpHead) + "          \"command\": " + path + ",\n" + kHelpConfigurationTail + toolsSection;
}

std::string executablePath(const char* argv0) {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<std::size_t>(n));
    return argv0 ? argv0 : "velquarion-mcp";
}

const char* const kVersionText = "velquarion-mcp version 1.0.0\n";

std::optional<std::int64_t> readInteger(std::string_view text) {
    // from_chars takes a leading '-' but not '+'. Parsing the text itself, minus sign and all, keeps
    // the most negative value in range without building a copy.
    const bool plus = !text.empty() && text.front() == '+';
    const std::string_view number = plus ? text.substr(1) : text;
    const std::string_view digits = !plus && !number.empty() && number.front() == '-' ? number.substr(1) : number;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

CLIArguments CLIArguments::parse(const std::vector<std::string>& args, const Environment& env) {
    CLIArguments out;
    if (auto host = env("VELQUARION_HOST")) out.host = *host;
    if (auto port = env("VELQUARION_PORT")) {
        if (auto value = readInteger(*port)) out.port = *value;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasNext = i + 1 < args.size();
        if (a == "-h" || a == "--help") {
            out.showHelp = true;
        } else if (a == "-v" || a == "--version") {
            out.showVersion = true;
        } else if ((a == "-p" || a == "--port") && hasNext) {
            if (auto value = readInteger(args[i + 1])) out.port = *value;
            ++i;
        } else if ((a == "-H" || a == "--host") && hasNext) {
            out.host = args[i + 1];
            ++i;
        }
    }
    return out;
}

CLIArguments CLIArguments::parse(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return parse(args, [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

}  // namespace vqmcp
