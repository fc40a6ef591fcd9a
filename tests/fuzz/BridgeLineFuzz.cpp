// libFuzzer target: the bridge's handling of one JSON-RPC input line. Any line must be answered or
// ignored without crashing; replies are single JSON lines. The project server it would forward to
// is a closed port, so forwarded calls fail fast.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/MCPCLIServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    if (line.find('\n') != std::string::npos) return 0;  // the session loop splits lines first
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    vqmcp::MCPCLIServer server(vqmcp::HTTPClient("127.0.0.1", 1, 0.2), in, out, err);
    server.processLine(line);
    std::istringstream replies(out.str());
    for (std::string reply; std::getline(replies, reply);) {
        if (!nlohmann::json::accept(reply)) std::abort();
    }
    return 0;
}
