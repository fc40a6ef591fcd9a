#include "bridge/CLIArguments.h"

#include "base/CommandLine.h"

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

CLIArguments CLIArguments::parse(const std::vector<std::string>& args, const Environment& env) {
    // The bridge never refuses its command line: an agent's configuration may carry anything, and
    // the session must still start. Unknown options, stray words and an option without its value
    // at the end are dropped; a port that is no number leaves the one before it.
    // The help people read is helpText's, written out above.
    vq::cli::CommandLine line("velquarion-mcp [OPTIONS]");
    line.flag({"-h", "--help"}, {})
        .flag({"-v", "--version"}, {})
        .value({"-p", "--port"}, "PORT", {})
        .value({"-H", "--host"}, "HOST", {})
        .rules({vq::cli::Rules::Unknown::skip, true, true});
    const vq::cli::ParsedCommandLine parsed = line.parse(args);

    CLIArguments out;
    if (auto host = env("VELQUARION_HOST")) out.host = *host;
    if (auto port = env("VELQUARION_PORT")) {
        if (auto value = vq::cli::readInteger(*port)) out.port = *value;
    }
    out.host = parsed.value("--host").value_or(out.host);
    for (const std::string& port : parsed.values("--port"))
        if (auto value = vq::cli::readInteger(port)) out.port = *value;
    out.showHelp = parsed.has("--help");
    out.showVersion = parsed.has("--version");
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
