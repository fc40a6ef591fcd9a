#pragma once
// The MCP server side of the bridge: JSON-RPC 2.0 requests, one per line, on an input stream; one
// reply line per request on the output stream; diagnostics for a person, one line each, on the
// error stream. "tools/list" and "tools/call" are forwarded to the project's HTTP server.
// It keeps no session state: every request is answered on its own.

#include "bridge/HTTPClient.h"
#include "bridge/MCPProtocol.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

namespace vqmcp {

class MCPCLIServer {
public:
    MCPCLIServer(HTTPClient httpClient, std::istream& in, std::ostream& out, std::ostream& err);

    // The whole session: start diagnostics, the health probe, then every line until the input ends.
    void run();

    bool checkConnection();
    // One non-blank line, as read.
    void processLine(const std::string& line);
    void handleRequest(const JSONRPCRequest& request);

    static std::string formatJSON(const Json& value);
    static JSONRPCId extractId(const Json& rawId);
    // Every byte other than an ASCII letter, digit, "-" or "_" as %XX: the tool name stays one
    // path segment whatever it holds.
    static std::string encodePathSegment(const std::string& segment);

    // A longer input line is dropped with a diagnostic, unanswered.
    static constexpr std::size_t kMaxLineBytes = 16u * 1024 * 1024;

private:
    enum class LineRead { Line, TooLong, End };
    LineRead readLine(std::string& line);
    // A message that is no request: the parse error, when it is an object naming an "id".
    void answerParseError(const Json& message);
    void handleInitialize(const JSONRPCId& id);
    void handleToolsList(const JSONRPCId& id);
    void handleToolCall(const JSONRPCId& id, const std::optional<JSONValue>& params);
    void sendResult(const JSONRPCId& id, JSONValue result);
    void sendError(const JSONRPCId& id, std::int64_t code, const std::string& message);
    void send(const JSONRPCResponse& response);
    void diagnostic(const std::string& line);

    HTTPClient httpClient_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
};

// The tools of a catalogue (the reply to GET /tools) as MCP tool definitions: each element's
// "name" and "description" (the empty string when not a string) and "inputSchema" ({} when
// missing). Empty when the catalogue has no "tools" array or any element is not an object.
JSONValue::Array catalogueTools(const Json& catalogue);

// Parses JSON text, refusing nesting deeper than the bridge can safely walk. Throws
// std::invalid_argument with a readable description when the text is not JSON.
Json parseJson(const std::string& text);

}  // namespace vqmcp
