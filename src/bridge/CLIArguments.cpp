#include "bridge/CLIArguments.h"

#include "base/CommandLine.h"

#include <cstdlib>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace vqmcp {

namespace {

// The help, fixed but for the bridge's path in the configuration example: where the bridge that
// comes with the application is.
const char* const kHelpHead =
    "velquarion-mcp - Native MCP server for Velquarion\n"
    "\n"
    "USAGE:\n"
    "    velquarion-mcp [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "    -h, --help          Show this help message\n"
    "    -v, --version       Show version information\n"
    "    -p, --port PORT     Velquarion server port (default: 3333)\n"
    "    -H, --host HOST     Velquarion server host (default: localhost)\n"
    "\n"
    "ENVIRONMENT:\n"
    "    VELQUARION_HOST        Velquarion server host\n"
    "    VELQUARION_PORT        Velquarion server port\n"
    "\n"
    "DESCRIPTION:\n"
    "    This CLI implements the MCP (Model Context Protocol) over stdin/stdout\n"
    "    using JSON-RPC. It acts as a bridge between Claude Code and the Velquarion\n"
    "    GUI application.\n"
    "\n"
    "    Before using, make sure the Velquarion app is running in the menu bar.\n"
    "\n"
    "CONFIGURATION:\n"
    "    Add to your Claude Code MCP settings:\n"
    "\n"
    "    {\n"
    "      \"mcpServers\": {\n"
    "        \"velquarion\": {\n";

const char* const kHelpTail =
    "        }\n"
    "      }\n"
    "    }\n"
    "\n"
    "TOOLS PROVIDED:\n"
    "    search_codebase     Semantic search through indexed code\n"
    "    get_file_context    Get full content and metadata for a file\n"
    "    index_status        Get current indexing status\n";

}  // namespace

std::string helpText(const std::string& programPath) {
    // A path may hold quotes, backslashes or bytes that are not UTF-8: written as a JSON string.
    const std::string path = nlohmann::json(programPath).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string(kHelpHead) + "          \"command\": " + path + "\n" + kHelpTail;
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
