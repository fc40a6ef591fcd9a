/*
 * Answers newline-separated JSON-RPC messages by translating them into blocking HTTP calls or
 * fixed replies. run probes the HTTP server once, then passes each non-blank line to processLine,
 * which parses and decodes it before handleRequest picks a handler by method name. The handlers
 * share no results with one another: the tool list is fetched anew for each request. Replies leave
 * through send alone, so the output stream carries nothing but one-line JSON, while remarks for a
 * person go through diagnostic to the error stream.
 */
#include "bridge/MCPCLIServer.h"

#include "bridge/Utf8.h"

#include "base/UrlEncoding.h"

#include <algorithm>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace vqmcp {

namespace {

const char* const kProtocolVersion = "2024-11-05";
const char* const kServerName = "velquarion";
const char* const kServerVersion = "1.0.0";

const char* const kConnectedText = "Connected to Velquarion app successfully";
const char* const kPleaseStartText = "Please start the Velquarion app first, or the tools will not be available.";
const char* const kClientInitializedText = "Client initialized";
// Ends in an open label because handleToolCall appends the transport error's description directly
// to it.
const char* const kAppNotRunningText =
    "Velquarion app is not running. Please start the app and try again.\nOriginal error: ";

// Codes reserved by JSON-RPC 2.0. kParseError is also used for valid JSON that does not decode as
// a request.
constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kMethodNotFound = -32601;
constexpr std::int64_t kInvalidParams = -32602;

// Values nested deeper than this are refused before they are walked: converting and printing JSON
// recurse once per level, and a hostile line of a few hundred kilobytes of "[" would otherwise
// exhaust the stack.
constexpr int kMaxNesting = 512;

// Counts brackets in the raw text in one flat loop, so the check itself never recurses. It does
// not validate: brackets are not matched by kind, and malformed text is left for the parser to
// refuse. Exactly 512 open levels pass; the 513th opening bracket returns true.
bool nestedTooDeeply(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // The character after a backslash is skipped so that an escaped quote does not end the
            // string. In "a\"[" the bracket is therefore still text and adds no level.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// The top level of a message too deeply nested to be walked as a whole, with every container
// below it dropped: enough to tell an object (and its "id") from an array. The parser keeps its
// levels on a heap stack and every value below the top level is dropped as it is read, so nothing
// deep is ever built or walked. Absent when the text is not JSON.
std::optional<Json> shallowTopLevel(const std::string& text) {
    // Depth 0 is the outermost value and depth 1 its direct members. For {"id":7,"params":{"a":1}}
    // the callback keeps the key "id" and its 7, but refuses the object under "params" at its
    // start and the 1 inside it at depth 2.
    try {
        return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
            if (depth == 0) return true;
            if (depth == 1)
                return event != Json::parse_event_t::object_start && event != Json::parse_event_t::array_start;
            return false;
        });
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// nlohmann's messages start with an internal tag such as "[json.exception.parse_error.101] ".
std::string readableParseError(const std::string& what) {
    // Cuts through the first "] ", so "[json.exception.parse_error.101] parse error at ..."
    // becomes "parse error at ...". Text without a complete tag is returned whole.
    if (!what.empty() && what.front() == '[') {
        auto close = what.find("] ");
        if (close != std::string::npos) return what.substr(close + 2);
    }
    return what;
}

// Indent -1 puts everything on one line, and line breaks inside strings come out escaped, which
// the one-reply-per-line framing depends on. Strict mode throws a Json::exception on a string that
// is not valid UTF-8, so callers must be ready to catch it.
std::string dumpCompact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::strict); }

}  // namespace

// The depth check must come first, because later conversion and printing recurse over whatever is
// returned. Both kinds of refusal become std::invalid_argument, so callers catch one type; empty
// text is refused too.
Json parseJson(const std::string& text) {
    if (nestedTooDeeply(text)) {
        throw std::invalid_argument("JSON nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        throw std::invalid_argument(readableParseError(e.what()));
    }
}

// The client is owned, but the three streams are only referenced and must outlive this object.
MCPCLIServer::MCPCLIServer(HTTPClient httpClient, std::istream& in, std::ostream& out, std::ostream& err)
    : httpClient_(std::move(httpClient)), in_(in), out_(out), err_(err) {}

void MCPCLIServer::diagnostic(const std::string& line) {
    err_ << line << '\n';
    err_.flush();
}

void MCPCLIServer::run() {
    const std::string where = httpClient_.host() + ":" + std::to_string(httpClient_.port());
    diagnostic("Velquarion MCP CLI started (connecting to " + where + ")");
    // The probe only chooses which message is shown. The loop starts either way, so an application
    // started later is reached by the next tool request.
    if (checkConnection()) {
        diagnostic(kConnectedText);
    } else {
        diagnostic("WARNING: Velquarion app not running on " + where);
        diagnostic(kPleaseStartText);
    }
    std::string raw;
    for (;;) {
        const LineRead read = readLine(raw);
        if (read == LineRead::End) break;
        if (read == LineRead::TooLong) {
            // Dropped unread: nothing tells whether it named a request, so nothing is answered.
            diagnostic("Parse error: a line longer than " + std::to_string(kMaxLineBytes) + " bytes was dropped");
            continue;
        }
        // Lines ending in CRLF still carry the "\r", since readLine strips only "\n".
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // Replacement happens before parsing because the parser rejects ill-formed UTF-8 outright,
        // and a rejected line yields no id to answer.
        std::string line = vq::withReplacementCharacters(raw);
        if (trimBlanks(line).empty()) continue;
        processLine(line);
    }
}

// Reads byte by byte from the stream buffer so that the length cap holds while reading, not after
// the line is in memory. A last line without a newline still counts: "a\nb" gives Line "a", Line
// "b", then End.
MCPCLIServer::LineRead MCPCLIServer::readLine(std::string& line) {
    line.clear();
    std::streambuf* sb = in_.rdbuf();
    bool any = false, tooLong = false;
    for (;;) {
        const auto c = sb->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // Reading the buffer directly bypasses the stream's own state handling, so the
            // end-of-file flag is set by hand.
            in_.setstate(std::ios::eofbit);
            if (!any) return LineRead::End;
            break;
        }
        any = true;
        // Tested before the tooLong skip, since the newline is what ends the discarding; in the
        // other order an overlong line would swallow all input after it.
        if (c == '\n') break;
        // Past the cap the rest of the line is read and dropped, never kept.
        if (tooLong) continue;
        // A line of exactly kMaxLineBytes is kept; one more byte before the newline makes it too
        // long. A trailing "\r" counts towards the limit.
        if (line.size() >= kMaxLineBytes) {
            tooLong = true;
            // Swapping with a temporary gives the buffer's memory back, whereas clear() may keep
            // its capacity.
            std::string().swap(line);
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
    return tooLong ? LineRead::TooLong : LineRead::Line;
}

// True only for a successful reply whose body is a JSON object with "status" equal to the string
// "ok". Transport errors, other JSON and unparsable bodies all count as not connected, and none of
// them is reported here.
bool MCPCLIServer::checkConnection() {
    HTTPResult r = httpClient_.request("GET", "/health", std::nullopt);
    const auto* body = std::get_if<std::string>(&r);
    if (!body) return false;
    try {
        Json j = parseJson(*body);
        auto it = j.find("status");
        return j.is_object() && it != j.end() && it->is_string() && it->get<std::string>() == "ok";
    } catch (const std::exception&) {
        return false;
    }
}

// Unlike JSONRPCId::decode this never refuses an id, because it serves error replies to messages
// that may already be malformed: 7.0 becomes 7, while 7.5, true or an array becomes null.
JSONRPCId MCPCLIServer::extractId(const Json& rawId) {
    if (auto i = integralValue(rawId)) return JSONRPCId::integer(*i);
    if (rawId.is_string()) return JSONRPCId::string(rawId.get<std::string>());
    return JSONRPCId::null();
}

void MCPCLIServer::processLine(const std::string& line) {
    // A line that is no request is answered only when it names the request it stands for: an object
    // with an "id". Anything else (no JSON, a batch, another value, an object without "id") names
    // no one to answer, so it gets its diagnostic alone.
    std::optional<Json> parsed;
    try {
        parsed = parseJson(line);
    } catch (const std::invalid_argument& e) {
        diagnostic(std::string("Parse error: ") + e.what());
        // Valid JSON too deep to walk as a whole still says whether someone waits for an answer.
        if (nestedTooDeeply(line)) {
            // The parser's exception type is the same for bad JSON and for excessive depth, so the
            // depth test is repeated to tell them apart. Deep text that is also malformed gives no
            // top level and stays unanswered.
            if (auto top = shallowTopLevel(line)) answerParseError(*top);
        }
        return;
    }
    try {
        // A well-formed object can still fail here: {"id":3,"method":"ping"} lacks "jsonrpc", so
        // decoding throws and the reply is error -32700 with id 3.
        const JSONRPCRequest request = JSONRPCRequest::decode(*parsed);
        handleRequest(request);
        return;
    } catch (const DecodingError& e) {
        diagnostic(std::string("Parse error: ") + e.what());
    }
    answerParseError(*parsed);
}

void MCPCLIServer::answerParseError(const Json& message) {
    if (!message.is_object()) return;
    // Only the key's presence matters, so "id": null is answered with a null id here, although in
    // a valid request it means a notification.
    if (auto it = message.find("id"); it != message.end()) sendError(extractId(*it), kParseError, "Parse error");
}

void MCPCLIServer::handleRequest(const JSONRPCRequest& request) {
    const std::string& m = request.method;
    // Decoding treats a null id like a missing one, so both arrive here and even a "ping" or
    // "tools/call" without an id does nothing.
    if (!request.id) {
        // Notifications are never answered.
        if (m == "notifications/initialized") diagnostic(kClientInitializedText);
        return;
    }
    const JSONRPCId& id = *request.id;
    if (m == "initialize") {
        handleInitialize(id);
    } else if (m == "tools/list") {
        handleToolsList(id);
    } else if (m == "tools/call") {
        handleToolCall(id, request.params);
    } else if (m == "resources/list") {
        // This list and the prompts list are answered as empty although initialize announces only
        // tools, so a client that asks anyway gets a result and not "Method not found".
        sendResult(id, JSONValue::Object{{"resources", JSONValue::Array{}}});
    } else if (m == "prompts/list") {
        sendResult(id, JSONValue::Object{{"prompts", JSONValue::Array{}}});
    } else if (m == "ping") {
        // MCP's liveness check: either side may send it at any time and expects an empty result.
        sendResult(id, JSONValue::Object{});
    } else {
        sendError(id, kMethodNotFound, "Method not found");
    }
}

// The client's parameters are not consulted: the same protocol version is returned whatever it
// asked for. Nothing is recorded either, so the other methods do not depend on this one having
// run.
void MCPCLIServer::handleInitialize(const JSONRPCId& id) {
    sendResult(id, JSONValue::Object{
                       {"protocolVersion", kProtocolVersion},
                       {"capabilities", JSONValue::Object{{"tools", JSONValue::Object{}}}},
                       {"serverInfo", JSONValue::Object{{"name", kServerName}, {"version", kServerVersion}}},
                   });
}

JSONValue::Array catalogueTools(const Json& catalogue) {
    JSONValue::Array tools;
    auto it = catalogue.is_object() ? catalogue.find("tools") : catalogue.end();
    if (!catalogue.is_object() || it == catalogue.end() || !it->is_array()) return tools;
    // All elements are checked before any is converted, so one bad entry empties the list instead
    // of shortening it: [{"name":"a"}, 5] gives no tools.
    for (const auto& e : *it) {
        if (!e.is_object()) return {};
    }
    for (const auto& e : *it) {
        auto name = e.find("name");
        auto description = e.find("description");
        auto schema = e.find("inputSchema");
        // Only these three keys are carried over. The schema uses the lenient conversion, which
        // does not throw on an unsupported kind.
        tools.push_back(JSONValue::Object{
            {"name", name != e.end() && name->is_string() ? name->get<std::string>() : std::string()},
            {"description",
             description != e.end() && description->is_string() ? description->get<std::string>() : std::string()},
            {"inputSchema", schema != e.end() ? JSONValue::from(*schema) : JSONValue(JSONValue::Object{})},
        });
    }
    return tools;
}

// Sends one result on every path. A failed request or unparsable body is explained in a diagnostic
// and answered with an empty list, not a JSON-RPC error; a parsable body without usable tools
// gives an empty list with no diagnostic.
void MCPCLIServer::handleToolsList(const JSONRPCId& id) {
    const auto emptyList = [&] { sendResult(id, JSONValue::Object{{"tools", JSONValue::Array{}}}); };
    HTTPResult r = httpClient_.request("GET", "/tools", std::nullopt);
    if (const auto* e = std::get_if<HTTPError>(&r)) {
        diagnostic("Failed to get tools: " + e->description());
        emptyList();
        return;
    }
    Json parsed;
    try {
        parsed = parseJson(std::get<std::string>(r));
    } catch (const std::invalid_argument& e) {
        diagnostic(std::string("Failed to get tools: ") + e.what());
        emptyList();
        return;
    }
    sendResult(id, JSONValue::Object{{"tools", catalogueTools(parsed)}});
}

std::string MCPCLIServer::encodePathSegment(const std::string& segment) { return vq::percentEncoded(segment, "-_"); }

// Only unusable params produce a JSON-RPC error. Once a tool name is known, failures are sent as
// ordinary results flagged isError, with the reason as text the agent can read.
void MCPCLIServer::handleToolCall(const JSONRPCId& id, const std::optional<JSONValue>& params) {
    const JSONValue* name = params ? params->member("name") : nullptr;
    if (!params || !params->isObject() || !name || !name->isString()) {
        sendError(id, kInvalidParams, "Invalid params");
        return;
    }
    const std::string& toolName = std::get<std::string>(name->value);
    // Wraps the text as a single content item. "isError" is left out on success rather than sent
    // as false.
    const auto toolResult = [&](const std::string& text, bool isError) {
        JSONValue::Object result{
            {"content", JSONValue::Array{JSONValue::Object{{"type", "text"}, {"text", text}}}},
        };
        if (isError) result.emplace_back("isError", true);
        sendResult(id, std::move(result));
    };

    std::optional<std::string> body;
    // A placeholder: either the request or the exception handler below overwrites it before it is
    // examined.
    HTTPResult r = HTTPError::noData();
    try {
        // Missing "arguments" sends no body at all, while an explicit null sends the body "null".
        if (const JSONValue* args = params->member("arguments")) body = dumpCompact(args->encode());
        r = httpClient_.request("POST", "/tools/" + encodePathSegment(toolName), body);
    } catch (const Json::exception& e) {
        r = HTTPError::connectionFailed(readableParseError(e.what()));
    }

    if (const auto* e = std::get_if<HTTPError>(&r)) {
        const std::string description = e->description();
        // The choice rests on the wording of the description, so changing these phrases in the
        // client also changes which message the agent sees.
        if (description.find("Could not connect") != std::string::npos ||
            description.find("Connection refused") != std::string::npos) {
            toolResult(kAppNotRunningText + description, true);
        } else {
            toolResult("Error calling tool '" + toolName + "': " + description, true);
        }
        return;
    }
    const std::string& replyBody = std::get<std::string>(r);
    try {
        Json parsed = parseJson(replyBody);
        // Only containers are reformatted. A bare value such as 42 or "done" goes on as received,
        // quotes included, as does text that is not JSON.
        if (parsed.is_object() || parsed.is_array()) {
            toolResult(formatJSON(parsed), false);
            return;
        }
    } catch (const std::invalid_argument&) {
    }
    // Invalid UTF-8 is replaced by a fixed text because send encodes strictly and would otherwise
    // drop the whole reply.
    toolResult(isValidUtf8(replyBody) ? replyBody : std::string("Unknown response"), false);
}

// Tries an exact rendering first and substitutes replacement characters only if a string is not
// valid UTF-8. The line breaks it adds are harmless to the framing, as the text is later escaped
// inside a JSON string.
std::string MCPCLIServer::formatJSON(const Json& value) {
    try {
        return value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return value.dump(2, ' ', false, Json::error_handler_t::replace);
    }
}

void MCPCLIServer::sendResult(const JSONRPCId& id, JSONValue result) {
    JSONRPCResponse response;
    response.id = id;
    response.result = std::move(result);
    send(response);
}

void MCPCLIServer::sendError(const JSONRPCId& id, std::int64_t code, const std::string& message) {
    JSONRPCResponse response;
    response.id = id;
    response.error = JSONRPCError{code, message, std::nullopt};
    send(response);
}

// Encoding finishes before anything is written, so a failure leaves no partial line on the output;
// the request then gets a diagnostic and no reply.
void MCPCLIServer::send(const JSONRPCResponse& response) {
    std::string text;
    try {
        text = dumpCompact(response.encode());
    } catch (const Json::exception& e) {
        diagnostic("Failed to encode response: " + readableParseError(e.what()));
        return;
    }
    out_ << text << '\n';
    // The client waits for this line, so it must not linger in a buffer.
    out_.flush();
}

}  // namespace vqmcp
