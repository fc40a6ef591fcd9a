// velquarion-mcp: the program an AI agent starts as its MCP server, one per project port.
// Standard output carries MCP messages only; anything meant for a person goes to standard error.

#include "bridge/CLIArguments.h"
#include "bridge/HTTPClient.h"
#include "bridge/MCPCLIServer.h"

#include <iostream>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const vqmcp::CLIArguments args = vqmcp::CLIArguments::parse(argc, argv);
    if (args.showHelp) {
        std::cerr << vqmcp::helpText(vqmcp::executablePath(argv[0])) << std::flush;
        return 0;
    }
    if (args.showVersion) {
        std::cerr << vqmcp::kVersionText << std::flush;
        return 0;
    }
    vqmcp::MCPCLIServer server(vqmcp::HTTPClient(args.host, args.port, vqmcp::kRequestTimeoutSeconds), std::cin,
                               std::cout, std::cerr);
    server.run();
    return 0;
}
