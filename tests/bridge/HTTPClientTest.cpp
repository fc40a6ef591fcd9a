// The bridge's HTTP client against a real loopback server that answers in every way the client must
// tell apart: success, application errors, odd framing, garbage, silence and no server at all.

#include "LoopbackServer.h"
#include "bridge/HTTPClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using bridgetest::LoopbackServer;
using bridgetest::ReceivedRequest;
using vqmcp::HTTPClient;
using vqmcp::HTTPError;
using vqmcp::HTTPResult;

// "OK <body>" for a success, else the error's description.
std::string outcome(const HTTPResult& r) {
    // An empty body is still a success and gives "OK " with nothing after it.
    if (const auto* body = std::get_if<std::string>(&r)) return "OK " + *body;
    return std::get<HTTPError>(r).description();
}

TEST(BridgeHttpClient, ReadsEveryKindOfReply) {
    struct Case {
        const char* name;
        std::optional<std::string> reply;  // raw bytes; "" closes at once; nothing stays silent
        std::string expected;
    };
    // The chunked row joins a 4-byte and a 3-byte chunk into {"a":1} and ignores the extension
    // after the semicolon. The 201 row arrives with the reason phrase "Error", since reply()
    // writes "OK" for 200 alone, so the client must judge by the number. The cut-short row
    // promises 100 bytes and delivers 9 before the connection closes.
    const std::vector<Case> cases = {
        {"200 with a JSON body", LoopbackServer::reply(200, R"({"status":"ok"})"), R"(OK {"status":"ok"})"},
        {"200 with an empty body", LoopbackServer::reply(200, ""), "OK "},
        {"404 keeps the application's body", LoopbackServer::reply(404, R"({"error":"Not found: /tools/x"})"),
         R"(HTTP error 404: {"error":"Not found: /tools/x"})"},
        {"500 without a body", LoopbackServer::reply(500, ""), "HTTP error 500: "},
        {"error body that is not UTF-8", LoopbackServer::reply(400, "\xc3\x28"), "HTTP error 400: "},
        {"201 counts as success", LoopbackServer::reply(201, "made"), "OK made"},
        {"302 is no success", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
         "HTTP error 302: "},
        {"body delimited by the end of the connection", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[1,2,3]",
         "OK [1,2,3]"},
        {"chunked body",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3;x=y\r\n:1}\r\n0\r\n\r\n",
         R"(OK {"a":1})"},
        {"interim reply before the real one", "HTTP/1.1 100 Continue\r\n\r\n" + LoopbackServer::reply(200, "fine"),
         "OK fine"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", "Connection failed: ..."},
        {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "Invalid response from server"},
        {"closed without a reply", "", "Invalid response from server"},
        {"silent server", std::nullopt, "Request timed out"},
    };
    for (const Case& c : cases) {
        // Each row gets its own server. The handler may hold the row by reference because the
        // server's destructor joins its thread before the iteration ends.
        LoopbackServer server([&](const ReceivedRequest&) { return c.reply; });
        // Half a second is the client's timeout, which the silent row has to run into.
        HTTPClient client("127.0.0.1", server.port(), 0.5);
        const auto start = std::chrono::steady_clock::now();
        std::string got = outcome(client.request("GET", "/health", std::nullopt));
        // An expected text ending in "..." is matched as a prefix, for messages whose tail depends
        // on the system: "Connection failed: ..." checks just "Connection failed: ". The size test
        // keeps the subtraction from wrapping and leaves the 3-character "OK " to the exact
        // comparison.
        if (c.expected.size() > 3 && c.expected.compare(c.expected.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 3), 0), 0u) << c.name << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.name;
        }
        // The bound leaves slow machines room above the 0.5 second timeout, yet fails if the
        // client waits on a connection the server holds open.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    }
}

TEST(BridgeHttpClient, SendsJsonHeadersAndTheBodyOnlyWhenGiven) {
    LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "{}"); });
    HTTPClient client("127.0.0.1", server.port(), 5.0);
    ASSERT_EQ(outcome(client.request("GET", "/tools", std::nullopt)), "OK {}");
    ASSERT_EQ(outcome(client.request("POST", "/tools/search_codebase", std::string(R"({"query":"é"})"))), "OK {}");
    ASSERT_EQ(outcome(client.request("POST", "/tools/index_status", std::nullopt)), "OK {}");

    // The server records a request before answering it, so after three replies all three are in
    // this copy.
    auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& r : got) {
        // The content type is expected on requests without a body too. The server stores header
        // names in lower case, and at() throws if one is missing.
        EXPECT_EQ(r.headers.at("content-type"), "application/json") << r.path;
        EXPECT_EQ(r.headers.at("accept"), "application/json") << r.path;
        EXPECT_EQ(r.headers.at("host"), "127.0.0.1:" + std::to_string(server.port())) << r.path;
    }
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].path, "/tools");
    // The server sets a body only when a Content-Length header came, so this also shows that the
    // GET sent no such header. The same holds for the POST without a body below.
    EXPECT_FALSE(got[0].body.has_value());
    EXPECT_EQ(got[1].method, "POST");
    // The length must count bytes, not characters: this JSON has 13 characters but 14 bytes in
    // UTF-8, and a length of 13 would lose the closing brace.
    EXPECT_EQ(got[1].body, std::optional<std::string>(R"({"query":"é"})"));
    EXPECT_FALSE(got[2].body.has_value());
}

TEST(BridgeHttpClient, NoServerOnThePortSaysCouldNotConnect) {
    // The session loop recognises a stopped app by this phrase, whatever the address family.
    const int port = vqtest::freePort();
    // "localhost" can resolve to an IPv6 and an IPv4 address, so the client may fail on several
    // attempts and must still report the one phrase.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        HTTPClient client(host, port, 5.0);
        HTTPResult r = client.request("GET", "/health", std::nullopt);
        // This has to stop the test on a success, since std::get on the wrong alternative throws.
        ASSERT_TRUE(std::holds_alternative<HTTPError>(r)) << host;
        const HTTPError& e = std::get<HTTPError>(r);
        EXPECT_EQ(e.kind(), HTTPError::Kind::connectionFailed) << host;
        EXPECT_NE(e.text().find("Could not connect"), std::string::npos) << e.text();
        EXPECT_EQ(e.description(), "Connection failed: " + e.text() + ". Is Velquarion app running?");
    }
    // A port no TCP server can have fails the same way, not as a malformed request.
    for (std::int64_t bad : {0LL, 70000LL}) {
        // Both values lie outside 1 to 65535. Cut to 16 bits, 70000 would become port 4464 and
        // might reach some other server. A negative port is treated differently: it gives "Invalid
        // URL" in the malformed table below.
        HTTPClient client("127.0.0.1", bad, 5.0);
        std::string got = outcome(client.request("GET", "/health", std::nullopt));
        EXPECT_EQ(got.rfind("Connection failed: Could not connect", 0), 0u) << bad << ": " << got;
    }
}

TEST(BridgeHttpClient, LocalhostReachesAnIpv4OnlyServer) {
    LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "here"); });
    HTTPClient client("localhost", server.port(), 5.0);
    EXPECT_EQ(outcome(client.request("GET", "/health", std::nullopt)), "OK here");
}

TEST(BridgeHttpClient, AMalformedUrlOpensNoConnection) {
    LoopbackServer server([](const ReceivedRequest&) { return LoopbackServer::reply(200, "{}"); });
    struct Case {
        std::string host;
        std::int64_t port;
        std::string path;
    };
    // Each row spoils one part, host, port or path, and keeps the others usable. The live server's
    // port is used wherever the port is not the point, so a row let through by mistake would get a
    // real reply instead of a connection error. A space or line break in the path would otherwise
    // change the request line or add a header.
    const std::vector<Case> cases = {
        {"", server.port(), "/health"},
        {"local host", server.port(), "/health"},
        {"127.0.0.1/evil", server.port(), "/health"},
        {"127.0.0.1#x", server.port(), "/health"},
        {"[::1", server.port(), "/health"},
        {"[not-an-address]", server.port(), "/health"},
        {"127.0.0.1", -1, "/health"},
        {"127.0.0.1", server.port(), "health"},
        {"127.0.0.1", server.port(), "/tools/a b"},
        {"127.0.0.1", server.port(), "/tools/%zz"},
        {"127.0.0.1", server.port(), "/tools/x\r\nX-Injected: 1"},
    };
    for (const Case& c : cases) {
        HTTPClient client(c.host, c.port, 5.0);
        EXPECT_EQ(outcome(client.request("GET", c.path, std::nullopt)), "Invalid URL")
            << "'" << c.host << "' " << c.port << " " << c.path;
    }
    // Requests are recorded before they are answered, so a row that had received a reply would
    // show up here.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
