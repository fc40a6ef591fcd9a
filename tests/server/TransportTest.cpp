// The project server's transport over real sockets: framing, replies, refusals, time-outs and
// the connection cap.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ServerFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace servertest;

LiveServer::Setup plainSetup(const vqtest::TempDir& dir) {
    LiveServer::Setup s;
    s.projectPath = dir.path().string();
    return s;
}

void expectExactHeaders(const Reply& r) {
    ASSERT_EQ(r.headers.size(), 3u) << r.raw;
    EXPECT_EQ(r.headers[0].first, "Content-Type");
    EXPECT_EQ(r.headers[0].second, "application/json");
    EXPECT_EQ(r.headers[1].first, "Content-Length");
    EXPECT_EQ(r.headers[1].second, std::to_string(r.body.size()));
    EXPECT_EQ(r.headers[2].first, "Connection");
    EXPECT_EQ(r.headers[2].second, "close");
}

TEST(Transport, HealthOverBothLoopbackFamilies) {
    vqtest::TempDir dir;
    LiveServer live(plainSetup(dir));
    const Reply r = sendRaw(live.port(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.reason, "OK");
    EXPECT_TRUE(r.complete);
    expectExactHeaders(r);
    EXPECT_EQ(nlohmann::json::parse(r.body), (nlohmann::json{{"status", "ok"}}));
    EXPECT_NE(r.body.find('\n'), std::string::npos) << "success bodies are pretty-printed";

    const int v6 = connectTo(live.port(), true);
    if (v6 >= 0) {
        ::close(v6);
        const Reply r6 = sendRaw(live.port(), "GET /health HTTP/1.1\r\nHost: [::1]\r\n\r\n", 0, true);
        EXPECT_EQ(r6.status, 200);
    }
}

TEST(Transport, SplitByteByByteIsAnsweredOnce) {
    vqtest::TempDir dir;
    LiveServer live(plainSetup(dir));
    // The body holds multi-byte characters; every byte is its own write, so reads end inside
    // them and inside the blank line.
    const std::string body = "{\"action\":\"caf\xC3\xA9 \xE2\x86\x92\"}";
    const Reply r = sendRaw(live.port(), request("POST", "/tools/manage_synonyms", body), 1);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(nlohmann::json::parse(r.body)["error"],
              "Invalid action: caf\xC3\xA9 \xE2\x86\x92. Use 'list', 'add', or 'remove'.");
    // Exactly one reply on the connection.
    EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos);
}

TEST(Transport, FramingTable) {
    vqtest::TempDir dir;
    LiveServer live(plainSetup(dir));
    struct Case {
        const char* name;
        std::string wire;
        int status;
        std::string error;  // empty: a success reply
    };
    const Case cases[] = {
        {"no Content-Length, no body", "GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, ""},
        {"two-piece request line", "GET /health\r\n\r\n", 200, ""},
        {"lower-case method", "get /health HTTP/1.1\r\n\r\n", 404, "Not found: /health"},
        {"request line without space", "GARBAGE\r\nHost: localhost\r\n\r\n", 400, "Invalid request line"},
        {"empty head", "\r\n\r\n", 400, "Empty request"},
        {"invalid UTF-8 in the path", "GET /\xFF\xFE HTTP/1.1\r\n\r\n", 400, "Invalid request"},
        {"invalid UTF-8 in the body", "POST /tools/manage_synonyms HTTP/1.1\r\nContent-Length: 3\r\n\r\n\xC3\x28x", 400,
         "Invalid request"},
        {"header block over 64 KiB", "GET /health HTTP/1.1\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
         413, "Request headers too large"},
        {"body announced over 32 MiB", "POST /tools/search_codebase HTTP/1.1\r\nContent-Length: 40000000\r\n\r\n{}",
         413, "Request body too large"},
        {"query string is part of the path", "GET /health?x=1 HTTP/1.1\r\n\r\n", 404, "Not found: /health?x=1"},
    };
    for (const auto& c : cases) {
        const Reply r = sendRaw(live.port(), c.wire);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.raw;
        EXPECT_TRUE(r.complete) << c.name;
        expectExactHeaders(r);
        if (c.error.empty()) continue;
        EXPECT_EQ(r.reason, "Error") << c.name;
        EXPECT_EQ(r.body, errorBody(c.error)) << c.name << ": error bodies are compact";
    }
}

TEST(Transport, ContentLengthCountsBytes) {
    vqtest::TempDir dir;
    LiveServer live(plainSetup(dir));
    const Reply r = call(live.port(), "GET", "/tools/\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.complete) << "Content-Length must count the bytes of the multi-byte path";
    EXPECT_EQ(nlohmann::json::parse(r.body)["error"], "Not found: /tools/\xC3\xA9t\xC3\xA9");
}

TEST(Transport, RefusesOtherHostsAndAnyOrigin) {
    vqtest::TempDir dir;
    LiveServer live(plainSetup(dir));
    const std::pair<std::string, int> cases[] = {
        {"Host: localhost:" + std::to_string(live.port()) + "\r\n", 200},
        {"Host: 127.0.0.1\r\n", 200},
        {"Host: [::1]:" + std::to_string(live.port()) + "\r\n", 200},
        {"Host: rebind.attacker.example:" + std::to_string(live.port()) + "\r\n", 403},
        {"Host: localhost\r\nOrigin: http://localhost:" + std::to_string(live.port()) + "\r\n", 403},
        {"Host: localhost\r\nOrigin: https://evil.example\r\n", 403},
    };
    for (const auto& [headers, status] : cases) {
        const Reply r = sendRaw(live.port(), "GET /tools/index_status HTTP/1.1\r\n" + headers + "\r\n");
        EXPECT_EQ(r.status, status) << headers;
        if (status == 403) {
            EXPECT_EQ(r.body, errorBody("Forbidden: only local clients without an Origin are served"));
        }
    }
    EXPECT_EQ(live.onMain([&] { return live.requestLog().totalRequestCount(); }), 3)
        << "refused requests reach no route";
}

// A page may post a form or text/plain to any address without asking first (and a navigation sends
// no Origin): a tool takes its body only as JSON, as our other local servers do. Requests without a
// body, and our bridge's JSON, are served.
TEST(Transport, ToolsTakeBodiesOnlyAsJson) {
    vqtest::TempDir dir;
    LiveServer live(plainSetup(dir));
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string body = R"({"memory_file_name":"x","content":"y"})";
    const struct {
        const char* what;
        std::string head;
        std::string body;
        int status;
    } cases[] = {
        {"text/plain", "POST /tools/write_memory HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n", body, 415},
        {"a form",
         "POST /tools/write_memory HTTP/1.1\r\n" + host + "Content-Type: application/x-www-form-urlencoded\r\n", body,
         415},
        {"multipart", "POST /tools/write_memory HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data; b=x\r\n",
         body, 415},
        {"no Content-Type", "POST /tools/write_memory HTTP/1.1\r\n" + host, body, 415},
        {"JSON", "POST /tools/write_memory HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n", body, 200},
        {"JSON with a charset",
         "POST /tools/write_memory HTTP/1.1\r\n" + host + "Content-Type: Application/JSON; charset=utf-8\r\n", body,
         200},
        {"no body", "POST /tools/get_tool_guide HTTP/1.1\r\n" + host + "Content-Length: 0\r\n", "", 200},
        {"a GET", "GET /tools/list_memories HTTP/1.1\r\n" + host, "", 200},
    };
    for (const auto& c : cases) {
        std::string wire = c.head;
        if (!c.body.empty()) wire += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        const Reply r = sendRaw(live.port(), wire + "\r\n" + c.body);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.raw;
        if (c.status == 415) {
            EXPECT_EQ(r.body, errorBody("Content-Type must be application/json")) << c.what;
        }
    }
}

TEST(Transport, SlowClientIsClosedWhileOthersAreServed) {
    vqtest::TempDir dir;
    auto setup = plainSetup(dir);
    setup.options.requestDeadline = std::chrono::milliseconds(1500);
    LiveServer live(setup);
    const int slow = connectTo(live.port());
    ASSERT_GE(slow, 0);
    const std::string partial = "POST /tools/search_codebase HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"query\":";
    ASSERT_GT(::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL), 0);
    // Others are answered while the slow one waits.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(live.port(), "GET", "/health").status, 200);
    auto [bytes, closed] = readUntilClosed(slow, std::chrono::seconds(30));
    EXPECT_TRUE(closed) << "a request that is not whole by the deadline has its connection closed";
    EXPECT_TRUE(bytes.empty()) << bytes;
    ::close(slow);
}

TEST(Transport, IdleFloodDoesNotLockOutOthers) {
    vqtest::TempDir dir;
    auto setup = plainSetup(dir);
    setup.options.maxConnections = 8;
    LiveServer live(setup);
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectTo(live.port());
        ASSERT_GE(fd, 0);
        ::send(fd, "GET", 3, MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    EXPECT_EQ(call(live.port(), "GET", "/health").status, 200);
    EXPECT_LE(live.server().port(), 65535);
    // The oldest idle connections were dropped to make room.
    auto [bytes, closed] = readUntilClosed(idle.front(), std::chrono::seconds(30));
    EXPECT_TRUE(closed);
    for (int fd : idle) ::close(fd);
}

TEST(Transport, ClientThatKeepsSendingAfterTheReplyStillReadsIt) {
    vqtest::TempDir dir;
    LiveServer live(plainSetup(dir));
    const int fd = connectTo(live.port());
    ASSERT_GE(fd, 0);
    // The whole request and then extra bytes the server never asked for; the reply must survive
    // (no reset from closing with unread data).
    std::string wire = request("GET", "/health") + std::string(200000, 'x');
    ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
    auto [bytes, closed] = readUntilClosed(fd, std::chrono::seconds(30));
    ::close(fd);
    const Reply r = parseReply(bytes);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.complete);
}

}  // namespace
