// The MCP session loop driven line by line against a real loopback server that answers like a
// project's HTTP server: every reply (or its absence), every diagnostic and every forwarded HTTP
// request is compared with what the MCP dialogue requires.

#include "LoopbackServer.h"
#include "bridge/MCPCLIServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace {

using bridgetest::LoopbackServer;
using bridgetest::ReceivedRequest;
using nlohmann::json;

// Each entry tests one rule of the mapping in tools/list. The first passes through whole. In the
// second the description is a number and the schema is missing, which give an empty string and an
// empty object, and the extra key is dropped. In the third the schema is present but null, and the
// null is kept.
const char* const kCatalogue = R"({
  "tools" : [
    {
      "name" : "search_codebase",
      "description" : "Searches the indexed codebase.",
      "inputSchema" : {"type" : "object", "properties" : {"query" : {"type" : "string"}, "top_k" : {"type" : "integer", "default" : 5}, "threshold" : {"type" : "number", "default" : 0.5}}, "required" : ["query"]}
    },
    {"name" : "index_status", "description" : 7, "extra" : true},
    {"name" : "nulled", "description" : "schema is null", "inputSchema" : null}
  ]
})";

// Answers by exact method and path, so a wrong verb or an altered path ends in the 404 at the
// bottom. The catalogue is a parameter because some cases replace it with a malformed one.
std::optional<std::string> projectServer(const ReceivedRequest& r, const std::string& catalogue) {
    const std::string route = r.method + " " + r.path;
    // The spaces and line breaks in this body mean that the probe has to read it as JSON; a search
    // for a compact "status":"ok" would miss it.
    if (route == "GET /health") return LoopbackServer::reply(200, "{\n  \"status\" : \"ok\"\n}");
    if (route == "GET /tools") return LoopbackServer::reply(200, catalogue);
    if (route == "POST /tools/search_codebase") {
        // The keys are not in alphabetical order. The expected replies indent this body by two
        // spaces but keep file, score, line in that order, so a JSON type that sorts its keys
        // would fail.
        return LoopbackServer::reply(200, R"({"results":[{"file":"Sources/App.swift","score":0.5,"line":12}]})");
    }
    // A body that is not JSON reaches the client unchanged as the text of the result.
    if (route == "POST /tools/plain") return LoopbackServer::reply(200, "just text");
    // The bytes FF and FE cannot occur in UTF-8, so this body cannot be put into a JSON string.
    // The client gets "Unknown response" in its place.
    if (route == "POST /tools/binary") return LoopbackServer::reply(200, "\xff\xfe");
    if (route == "POST /tools/scalar") return LoopbackServer::reply(200, "42");
    // An empty error body still has to give a complete message, one that ends right after "HTTP
    // error 500: ".
    if (route == "POST /tools/fails") return LoopbackServer::reply(500, "");
    // The path is repeated as it arrived, still percent-encoded, so the error text a client sees
    // also shows what was sent over the connection.
    return LoopbackServer::reply(404, json{{"error", "Not found: " + r.path}}.dump());
}

// Both streams are cut into lines with the newlines removed: out holds one reply per line, err the
// diagnostics in the order they were written.
struct Session {
    std::vector<std::string> out;
    std::vector<std::string> err;
};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline gives no extra empty piece after a final newline, and nothing at all for an empty
    // text. Empty lines in between are kept, so a stray blank line in the output changes the count
    // and fails a case.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The session reads from a string, and the end of that string is its end of input, which makes run
// return. The output is split only after that, so the result covers the whole session.
Session runSession(int port, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    vqmcp::MCPCLIServer server(vqmcp::HTTPClient("127.0.0.1", port, 10.0), in, out, err);
    server.run();
    return {splitLines(out.str()), splitLines(err.str())};
}

// A missing body and a body of null have to look different: the first gives "POST /tools/plain",
// the second "POST /tools/plain null".
std::string describe(const ReceivedRequest& r) { return r.method + " " + r.path + (r.body ? " " + *r.body : ""); }

// One session with what it must produce on each channel. An empty list is a real expectation, not
// a gap: it says that nothing was written or forwarded.
struct LineCase {
    const char* name;
    // May hold several lines, and the last one needs no newline; most cases leave it out.
    std::string input;
    std::vector<std::string> replies;      // JSON texts, compared as values, in order
    std::vector<std::string> diagnostics;  // after the start lines; a trailing "..." matches a prefix
    std::vector<std::string> forwarded;    // requests after the health probe
    // Defaults to the shared catalogue, so a case names its own only when it tests how a faulty
    // one is handled.
    std::string catalogue = kCatalogue;
};

const std::string kNotRunning =
    "Velquarion app is not running. Please start the app and try again.\\nOriginal error: Connection failed: ";

// skip is the number of leading lines the caller checks itself: 2 after a successful connection, 0
// when the start lines are part of the expectation.
void expectDiagnostics(const std::vector<std::string>& actual, std::size_t skip,
                       const std::vector<std::string>& expected, const char* name) {
    // The sizes must match before the loop indexes both lists. A failed ASSERT leaves just this
    // helper, so the caller goes on with its other checks.
    ASSERT_EQ(actual.size(), skip + expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string& e = expected[i];
        const std::string& a = actual[skip + i];
        // For "Parse error: ..." the three dots are cut off and the first 13 characters are
        // compared, which leaves out the wording of the JSON library. An actual line shorter than
        // the prefix simply compares unequal, since substr stops at the end of the text.
        if (e.size() >= 3 && e.compare(e.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(a.substr(0, e.size() - 3), e.substr(0, e.size() - 3)) << name;
        } else {
            EXPECT_EQ(a, e) << name;
        }
    }
}

// Replies are compared in order, so an answer that overtakes an earlier one fails.
void expectReplies(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Parsing both sides makes key order and spacing irrelevant, but strings inside, such as
        // an indented tool result, still have to match to the character. This comparison treats 5
        // and 5.0 as equal, so whether integers stay integers shows in the forwarded body, which
        // is compared as text. A reply that is not JSON throws here and fails the test.
        EXPECT_EQ(json::parse(actual[i]), json::parse(expected[i])) << name << "\nactual: " << actual[i];
    }
}

TEST(SessionLoop, AnswersEveryLineAsTheDialogueRequires) {
    // Decoded lines without an id, or with a null one, get no reply, and a tool call among them is
    // not forwarded. Bad tools/call params give error -32602 before any HTTP request is made. Once
    // a call is forwarded, an HTTP error comes back as a normal result with isError set, not as a
    // JSON-RPC error. Absent arguments post no body, null ones post null, and a whole number such
    // as 5.0 is sent as 5.
    const std::vector<LineCase> cases = {
        {"initialize with any protocol version",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{"roots":{}}}})",
         {R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"velquarion","version":"1.0.0"}}})"},
         {},
         {}},
        {"blank lines of spaces, tabs and other space separators", "\n   \t\n\xe3\x80\x80\xc2\xa0\n\r\n", {}, {}, {}},
        // A line that names no request to answer gets its diagnostic alone.
        {"garbage", "garbage", {}, {"Parse error: ..."}, {}},
        {"a JSON array", "[1,2]", {}, {"Parse error: ..."}, {}},
        {"a batch of tool calls is not forwarded",
         R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"plain"}},{"jsonrpc":"2.0","id":2,"method":"tools/list"}])",
         {},
         {"Parse error: ..."},
         {}},
        {"a JSON scalar", "3.5", {}, {"Parse error: ..."}, {}},
        {"an object without id that is no request", R"({"jsonrpc":"2.0","params":{}})", {}, {"Parse error: ..."}, {}},
        {"request without method",
         R"({"jsonrpc":"2.0","id":3,"params":{}})",
         {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32700,"message":"Parse error"}})"},
         {"Parse error: ..."},
         {}},
        {"undecodable object with a null id",
         R"({"id":null,"method":"initialize"})",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
         {"Parse error: ..."},
         {}},
        {"fractional id",
         R"({"jsonrpc":"2.0","id":1.5,"method":"initialize"})",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"},
         {"Parse error: Expected int, string or null"},
         {}},
        {"numeric jsonrpc",
         R"({"jsonrpc":2,"id":"q","method":"initialize"})",
         {R"({"jsonrpc":"2.0","id":"q","error":{"code":-32700,"message":"Parse error"}})"},
         {"Parse error: ..."},
         {}},
        {"notification with a null id is not answered",
         R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})",
         {},
         {},
         {}},
        {"initialized notification",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         {},
         {"Client initialized"},
         {}},
        {"initialized with an id",
         R"({"jsonrpc":"2.0","id":9,"method":"notifications/initialized"})",
         {R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found"}})"},
         {},
         {}},
        {"tool call as a notification is not forwarded",
         R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"search_codebase"}})",
         {},
         {},
         {}},
        {"unknown notification",
         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
         {},
         {},
         {}},
        {"unknown method keeps a string id",
         R"({"jsonrpc":"1.0","id":"7","method":"sampling/createMessage"})",
         {R"({"jsonrpc":"2.0","id":"7","error":{"code":-32601,"message":"Method not found"}})"},
         {},
         {}},
        {"method names are case-sensitive",
         R"({"jsonrpc":"2.0","id":2,"method":"Initialize"})",
         {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})"},
         {},
         {}},
        {"ping gets an empty result",
         R"({"jsonrpc":"2.0","id":4,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":4,"result":{}})"},
         {},
         {}},
        {"resources and prompts",
         "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"resources/"
         "list\"}\n{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"prompts/list\"}",
         {R"({"jsonrpc":"2.0","id":5,"result":{"resources":[]}})",
          R"({"jsonrpc":"2.0","id":6,"result":{"prompts":[]}})"},
         {},
         {}},
        {"a line ending in CR LF",
         "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}\r\n",
         {R"({"jsonrpc":"2.0","id":4,"result":{}})"},
         {},
         {}},
        {"invalid UTF-8 in a line is replaced, not fatal",
         "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\xff\"}",
         {R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found"}})"},
         {},
         {}},
        {"nesting too deep for the stack",
         std::string(100000, '[') + std::string(100000, ']'),
         {},
         {"Parse error: JSON nested deeper than 512 levels"},
         {}},
        {"a deep object with an id gets the parse error",
         R"({"jsonrpc":"2.0","id":12,"method":"x","params":)" + std::string(1000, '[') + std::string(1000, ']') + "}",
         {R"({"jsonrpc":"2.0","id":12,"error":{"code":-32700,"message":"Parse error"}})"},
         {"Parse error: JSON nested deeper than 512 levels"},
         {}},
        {"a deep object without id is not answered",
         R"({"jsonrpc":"2.0","method":"x","params":)" + std::string(1000, '[') + std::string(1000, ']') + "}",
         {},
         {"Parse error: JSON nested deeper than 512 levels"},
         {}},
        {"tools/call with a numeric name",
         R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":5}})",
         {R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":"Invalid params"}})"},
         {},
         {}},
        {"tools/call with array params",
         R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":[{"name":"x"}]})",
         {R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":"Invalid params"}})"},
         {},
         {}},
        {"tools/call without params",
         R"({"jsonrpc":"2.0","id":12,"method":"tools/call"})",
         {R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"Invalid params"}})"},
         {},
         {}},
        {"tools/call without a name",
         R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"arguments":{}}})",
         {R"({"jsonrpc":"2.0","id":13,"error":{"code":-32602,"message":"Invalid params"}})"},
         {},
         {}},
        {"tools/call without arguments posts no body",
         R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"search_codebase"}})",
         {R"({"jsonrpc":"2.0","id":14,"result":{"content":[{"type":"text","text":"{\n  \"results\": [\n    {\n      \"file\": \"Sources/App.swift\",\n      \"score\": 0.5,\n      \"line\": 12\n    }\n  ]\n}"}]}})"},
         {},
         {"POST /tools/search_codebase"}},
        {"arguments are forwarded compactly, integers stay integers",
         R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"search_codebase","arguments":{"query":"x","top_k":5.0,"threshold":0.25}}})",
         {R"({"jsonrpc":"2.0","id":15,"result":{"content":[{"type":"text","text":"{\n  \"results\": [\n    {\n      \"file\": \"Sources/App.swift\",\n      \"score\": 0.5,\n      \"line\": 12\n    }\n  ]\n}"}]}})"},
         {},
         {R"(POST /tools/search_codebase {"query":"x","top_k":5,"threshold":0.25})"}},
        {"null arguments are forwarded as null",
         R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"plain","arguments":null}})",
         {R"({"jsonrpc":"2.0","id":16,"result":{"content":[{"type":"text","text":"just text"}]}})"},
         {},
         {"POST /tools/plain null"}},
        {"a name cannot leave its path segment",
         R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"name":"../health?x=1 é"}})",
         {R"({"jsonrpc":"2.0","id":17,"result":{"content":[{"type":"text","text":"Error calling tool '../health?x=1 é': HTTP error 404: {\"error\":\"Not found: /tools/%2E%2E%2Fhealth%3Fx%3D1%20%C3%A9\"}"}],"isError":true}})"},
         {},
         {"POST /tools/%2E%2E%2Fhealth%3Fx%3D1%20%C3%A9"}},
        {"unknown tool",
         R"({"jsonrpc":"2.0","id":18,"method":"tools/call","params":{"name":"no_such_tool","arguments":{}}})",
         {R"({"jsonrpc":"2.0","id":18,"result":{"content":[{"type":"text","text":"Error calling tool 'no_such_tool': HTTP error 404: {\"error\":\"Not found: /tools/no_such_tool\"}"}],"isError":true}})"},
         {},
         {"POST /tools/no_such_tool {}"}},
        {"500 without a body",
         R"({"jsonrpc":"2.0","id":19,"method":"tools/call","params":{"name":"fails"}})",
         {R"({"jsonrpc":"2.0","id":19,"result":{"content":[{"type":"text","text":"Error calling tool 'fails': HTTP error 500: "}],"isError":true}})"},
         {},
         {"POST /tools/fails"}},
        {"a body that is not UTF-8",
         R"({"jsonrpc":"2.0","id":20,"method":"tools/call","params":{"name":"binary"}})",
         {R"({"jsonrpc":"2.0","id":20,"result":{"content":[{"type":"text","text":"Unknown response"}]}})"},
         {},
         {"POST /tools/binary"}},
        {"a JSON scalar body is passed on as text",
         R"({"jsonrpc":"2.0","id":21,"method":"tools/call","params":{"name":"scalar"}})",
         {R"({"jsonrpc":"2.0","id":21,"result":{"content":[{"type":"text","text":"42"}]}})"},
         {},
         {"POST /tools/scalar"}},
        {"tools/list maps the catalogue",
         R"({"jsonrpc":"2.0","id":22,"method":"tools/list","params":{"cursor":"abc"}})",
         {R"({"jsonrpc":"2.0","id":22,"result":{"tools":[
            {"name":"search_codebase","description":"Searches the indexed codebase.","inputSchema":{"type":"object","properties":{"query":{"type":"string"},"top_k":{"type":"integer","default":5},"threshold":{"type":"number","default":0.5}},"required":["query"]}},
            {"name":"index_status","description":"","inputSchema":{}},
            {"name":"nulled","description":"schema is null","inputSchema":null}]}})"},
         {},
         {"GET /tools"}},
        {"a catalogue with a non-object element is empty",
         R"({"jsonrpc":"2.0","id":23,"method":"tools/list"})",
         {R"({"jsonrpc":"2.0","id":23,"result":{"tools":[]}})"},
         {},
         {"GET /tools"},
         R"({"tools":[{"name":"a","inputSchema":{"type":"object"}},"b"]})"},
        {"a catalogue without tools is empty",
         R"({"jsonrpc":"2.0","id":24,"method":"tools/list"})",
         {R"({"jsonrpc":"2.0","id":24,"result":{"tools":[]}})"},
         {},
         {"GET /tools"},
         R"([{"name":"a"}])"},
        {"a catalogue that is not JSON",
         R"({"jsonrpc":"2.0","id":25,"method":"tools/list"})",
         {R"({"jsonrpc":"2.0","id":25,"result":{"tools":[]}})"},
         {"Failed to get tools: ..."},
         {"GET /tools"},
         "<html>"},
    };

    for (const LineCase& c : cases) {
        // Declared before the server, whose handler refers to it, so it is destroyed after the
        // server and stays usable for as long as a request can arrive.
        const std::string catalogue = c.catalogue;
        // A new server for each case gives an empty request list, so nothing carries over from the
        // case before.
        LoopbackServer server([&](const ReceivedRequest& r) { return projectServer(r, catalogue); });
        Session s = runSession(server.port(), c.input);
        // Guards the access to the second line below. The first line names the port, which changes
        // from case to case, and its exact text is checked in the test without the app.
        ASSERT_GE(s.err.size(), 2u) << c.name;
        EXPECT_EQ(s.err[1], "Connected to Velquarion app successfully") << c.name;
        // The start line and the connection line are the two to skip; whatever follows was caused
        // by the input.
        expectDiagnostics(s.err, 2, c.diagnostics, c.name);
        expectReplies(s.out, c.replies, c.name);

        std::vector<ReceivedRequest> got = server.requests();
        // front must not be called on an empty list, and a failed ASSERT here ends the whole test.
        ASSERT_FALSE(got.empty()) << c.name;
        EXPECT_EQ(describe(got.front()), "GET /health") << c.name;
        std::vector<std::string> forwarded;
        // Starts after the health probe. Another probe during the session would land in this list
        // and fail the case, so the loop also shows that there is just one.
        for (std::size_t i = 1; i < got.size(); ++i) forwarded.push_back(describe(got[i]));
        EXPECT_EQ(forwarded, c.forwarded) << c.name;
    }
}

// The session still answers each request when nothing listens on the port. initialize needs no
// server, tools/list falls back to an empty list with a diagnostic, and a tool call reports the
// failure inside its result.
TEST(SessionLoop, WithoutTheAppEveryToolCallSaysItIsNotRunning) {
    const int port = vqtest::freePort();
    // The newlines stand in ordinary literals between the raw ones, because inside a raw literal
    // \n would be a backslash and a letter instead of a line break.
    const std::string input = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"
                              "\n"
                              R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                              "\n"
                              R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"index_status"}})"
                              "\n";
    Session s = runSession(port, input);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    // The start lines are part of the expectation, hence a skip of 0. Exactly four lines are
    // allowed, so the failed tool call must not add a diagnostic of its own: its message goes to
    // the client.
    expectDiagnostics(
        s.err, 0,
        {"Velquarion MCP CLI started (connecting to " + where + ")", "WARNING: Velquarion app not running on " + where,
         "Please start the Velquarion app first, or the tools will not be available.",
         "Failed to get tools: Connection failed: Could not connect..."},
        "start diagnostics");
    // Three requests, three replies. The count covers the answer to initialize, and it protects
    // the indexing below.
    ASSERT_EQ(s.out.size(), 3u);
    EXPECT_EQ(json::parse(s.out[1]), json::parse(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"));
    // Not const, because indexing a missing key then inserts null instead of being undefined. A
    // reply without isError fails the comparison with true, and a missing text throws on its
    // conversion to a string.
    json call = json::parse(s.out[2]);
    // The failure sits in the result, where the agent can read it, and not in a JSON-RPC error.
    EXPECT_EQ(call["result"]["isError"], true);
    const std::string text = call["result"]["content"][0]["text"];
    // rfind at position 0 gives 0 only if the text starts with this prefix. What follows depends
    // on the connection error and is not compared in full.
    EXPECT_EQ(
        text.rfind(
            "Velquarion app is not running. Please start the app and try again.\nOriginal error: Connection failed: ",
            0),
        0u)
        << text;
    // The closing hint is searched for anywhere, as the details before it vary.
    EXPECT_NE(text.find("Is Velquarion app running?"), std::string::npos) << text;
}

TEST(SessionLoop, AFailedHealthProbeDoesNotStopTheSession) {
    // The probe is made once; every later request makes its own exchange, so an app that answers
    // the tools while its health check fails (or that comes up later) still serves the agent.
    LoopbackServer server([&](const ReceivedRequest& r) -> std::optional<std::string> {
        // The answer is valid JSON with status 200, yet it counts as a failed probe. It is the
        // value "ok" that makes the app count as running, not the success of the exchange.
        if (r.path == "/health") return LoopbackServer::reply(200, R"({"status":"starting"})");
        return projectServer(r, kCatalogue);
    });
    Session s =
        runSession(server.port(), R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"plain"}})");
    // One start line and two warning lines. The tool call that follows succeeds and adds none,
    // even though the warning said that the tools would not be available.
    ASSERT_EQ(s.err.size(), 3u);
    EXPECT_EQ(s.err[1], "WARNING: Velquarion app not running on 127.0.0.1:" + std::to_string(server.port()));
    // The ordinary text result, without isError, shows that the outcome of the probe is not held
    // against later calls.
    expectReplies(s.out, {R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"just text"}]}})"},
                  "call after a failed probe");
}

}  // namespace
