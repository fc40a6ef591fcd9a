#include "bridge/CLIArguments.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace vqmcp {

const char* const kHelpText =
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
    "        \"velquarion\": {\n"
    "          \"command\": \"/Applications/Velquarion.app/Contents/MacOS/velquarion-mcp\"\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "\n"
    "TOOLS PROVIDED:\n"
    "    search_codebase     Semantic search through indexed code\n"
    "    get_file_context    Get full content and metadata for a file\n"
    "    index_status        Get current indexing status\n";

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
