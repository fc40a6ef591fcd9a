// Request framing on bytes: the header end, Content-Length, UTF-8 and the caps.

#include <gtest/gtest.h>

#include "FramingCases.h"
#include "net/HttpRequestAssembler.h"
#include "net/LoopbackGuard.h"

namespace {

using vq::net::FramingError;
using vq::net::HttpLimits;
using vq::net::HttpRequestAssembler;
using State = HttpRequestAssembler::State;

// Feeds one byte at a time; returns the state after the last byte and how many bytes were fed
// before the assembler stopped needing more.
std::pair<State, std::size_t> feedByteByByte(HttpRequestAssembler& a, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const State s = a.feed(std::string_view(bytes).substr(i, 1));
        if (s != State::needMore) return {s, i + 1};
    }
    return {a.state(), bytes.size()};
}

TEST(RequestAssembly, CompletesExactlyAtTheLastByteWhenSplitEverywhere) {
    // "é" (2 bytes) and "→" (3 bytes) in the body and a header value; every split point is tried,
    // including inside those characters and inside CRLFCRLF.
    const std::string body = "{\"query\":\"caf\xC3\xA9 \xE2\x86\x92 x\"}";
    const std::string wire =
        "POST /tools/search_codebase HTTP/1.1\r\nHost: localhost:3333\r\nX-Name: \xC3\xA9\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (std::size_t cut = 1; cut < wire.size(); ++cut) {
        HttpRequestAssembler a;
        EXPECT_EQ(a.feed(std::string_view(wire).substr(0, cut)), State::needMore) << cut;
        ASSERT_EQ(a.feed(std::string_view(wire).substr(cut)), State::complete) << cut;
        EXPECT_EQ(a.request().body, body);
    }
    HttpRequestAssembler a;
    const auto [state, used] = feedByteByByte(a, wire);
    EXPECT_EQ(state, State::complete);
    EXPECT_EQ(used, wire.size());
    EXPECT_EQ(a.request().method, "POST");
    EXPECT_EQ(a.request().target, "/tools/search_codebase");
    EXPECT_EQ(a.request().byteCount, wire.size());
    ASSERT_NE(a.request().header("host"), nullptr);
    EXPECT_EQ(*a.request().header("HOST"), "localhost:3333");
}

TEST(RequestAssembly, ContentLengthForms) {
    struct Case {
        const char* header;
        std::size_t expectedBody;  // bytes of "0123456789" sent after the head
    };
    const Case cases[] = {
        {"Content-Length: 4", 4},          {"content-length:4", 4},
        {"CONTENT-LENGTH \t: \t 4 \t", 4}, {"Content-Length: +4", 4},
        {"Content-Length:", 10},       // nothing after the colon: absent, the body is what came
        {"Content-Length: four", 10},  // unusable: skipped
        {"Content-Length: -3", 10},    // negative: met at once
        {"Content-Length: +-3", 10},       {"Content-Length: 99999999999999999999", 10},  // beyond 64 bits: unusable
    };
    for (const auto& c : cases) {
        HttpRequestAssembler a;
        const std::string wire = std::string("POST /x HTTP/1.1\r\n") + c.header + "\r\n\r\n0123456789";
        ASSERT_EQ(a.feed(wire), State::complete) << c.header;
        EXPECT_EQ(a.request().body->size(), c.expectedBody) << c.header;
    }
    // The first usable line wins; later ones are not read.
    HttpRequestAssembler a;
    ASSERT_EQ(a.feed("POST /x HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 2\r\nContent-Length: 5\r\n\r\nabcdef"),
              State::complete);
    EXPECT_EQ(*a.request().body, "ab");
    EXPECT_EQ(a.takeLeftover(), "cdef");
}

TEST(RequestAssembly, WithoutContentLengthTheHeaderEndCompletes) {
    HttpRequestAssembler a;
    EXPECT_EQ(a.feed("GET /health HTTP/1.1\r\n\r"), State::needMore);
    ASSERT_EQ(a.feed("\n"), State::complete);
    EXPECT_EQ(a.request().method, "GET");
    EXPECT_EQ(a.request().target, "/health");
    EXPECT_EQ(*a.request().body, "");
}

TEST(RequestAssembly, WaitsForTheAnnouncedBody) {
    HttpRequestAssembler a;
    EXPECT_EQ(a.feed("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"), State::needMore);
    EXPECT_EQ(a.feed("cd"), State::needMore);
    EXPECT_EQ(a.feed("e"), State::complete);
    EXPECT_EQ(*a.request().body, "abcde");
}

TEST(RequestAssembly, Refusals) {
    struct Case {
        std::string wire;
        FramingError error;
    };
    const Case cases[] = {
        {"GET\r\n\r\n", FramingError::invalidRequestLine},
        {"GET/health\r\nHost: x\r\n\r\n", FramingError::invalidRequestLine},
        {"\r\n\r\n", FramingError::emptyRequest},
        {"GET /caf\xC3 HTTP/1.1\r\n\r\n", FramingError::invalidUtf8},
        {"POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xFF\xFE", FramingError::invalidUtf8},
        {"POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\n\xED\xA0\x80", FramingError::invalidUtf8},  // a surrogate
        {"POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xC0\xAF", FramingError::invalidUtf8},      // an overlong
        {"POST /x HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n", FramingError::bodyTooLarge},
    };
    for (const auto& c : cases) {
        HttpRequestAssembler a;
        EXPECT_EQ(a.feed(c.wire), State::failed) << c.wire;
        EXPECT_EQ(a.error(), c.error) << c.wire;
    }
    // A request line with two pieces is enough; a double space gives an empty path piece.
    HttpRequestAssembler twoPieces;
    ASSERT_EQ(twoPieces.feed("GET /health\r\n\r\n"), State::complete);
    EXPECT_EQ(twoPieces.request().target, "/health");
    HttpRequestAssembler doubleSpace;
    ASSERT_EQ(doubleSpace.feed("GET  /health HTTP/1.1\r\n\r\n"), State::complete);
    EXPECT_EQ(doubleSpace.request().target, "");
}

TEST(RequestAssembly, HeaderCapWithoutTheBlankLine) {
    HttpLimits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 4096;
    HttpRequestAssembler a(limits);
    const std::string head = "GET /x HTTP/1.1\r\nX-Filler: " + std::string(2000, 'a');
    EXPECT_EQ(a.feed(head), State::failed);
    EXPECT_EQ(a.error(), FramingError::headerTooLarge);

    HttpRequestAssembler fits(limits);
    EXPECT_EQ(fits.feed("POST /x HTTP/1.1\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'b')), State::complete);
    HttpRequestAssembler over(limits);
    EXPECT_EQ(over.feed("POST /x HTTP/1.1\r\nContent-Length: 4097\r\n\r\n"), State::failed);
    EXPECT_EQ(over.error(), FramingError::bodyTooLarge);
}

TEST(RequestAssembly, ReusableForKeepAlive) {
    HttpRequestAssembler a;
    ASSERT_EQ(a.feed("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"), State::complete);
    EXPECT_EQ(a.request().target, "/a");
    std::string rest = a.takeLeftover();
    EXPECT_EQ(*a.request().body, "GET /b HTTP/1.1\r\n\r\n") << "no Content-Length: the body is what came along";
    a.reset();
    ASSERT_EQ(a.feed("POST /c HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /d HTTP/1.1\r\n\r\n"), State::complete);
    rest = a.takeLeftover();
    a.reset();
    ASSERT_EQ(a.feed(rest), State::complete);
    EXPECT_EQ(a.request().target, "/d");
}

TEST(RequestAssembly, TheHeadIsReadableBeforeTheBody) {
    // A keep-alive server judges Host, Content-Type and Expect before waiting for the body.
    HttpRequestAssembler a;
    ASSERT_EQ(a.feed("POST /p HTTP/1.0\r\nNo colon here\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nab"),
              State::needMore);
    ASSERT_TRUE(a.headComplete());
    EXPECT_EQ(a.request().method, "POST");
    EXPECT_EQ(a.request().target, "/p");
    EXPECT_EQ(a.request().version, "HTTP/1.0");
    EXPECT_EQ(a.request().linesWithoutColon, 1u);
    EXPECT_EQ(*a.request().header("host"), "localhost");
    EXPECT_EQ(a.bodyBytesReceived(), 2u);
    ASSERT_EQ(a.feed("cd"), State::complete);
    EXPECT_EQ(*a.request().body, "abcd");
    EXPECT_EQ(a.request().version, "HTTP/1.0") << "the head survives completion";

    HttpRequestAssembler noVersion;
    ASSERT_EQ(noVersion.feed("GET /x\r\n\r\n"), State::complete);
    EXPECT_FALSE(noVersion.request().version.has_value());

    HttpRequestAssembler partial;
    ASSERT_EQ(partial.feed("GET /x HTTP/1.1\r\nHost: local"), State::needMore);
    EXPECT_FALSE(partial.headComplete());

    // A body over the cap fails at once, and the head that announced it can still be judged.
    HttpLimits small;
    small.maxBodyBytes = 10;
    HttpRequestAssembler big(small);
    ASSERT_EQ(big.feed("PUT /c HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 11\r\n\r\n"), State::failed);
    EXPECT_EQ(big.error(), FramingError::bodyTooLarge);
    ASSERT_TRUE(big.headComplete());
    EXPECT_EQ(*big.request().header("Host"), "evil.example");
}

TEST(RequestAssembly, KeepAliveFramingOptions) {
    HttpLimits limits;
    limits.emptyBodyWithoutLength = true;
    limits.requireUtf8 = false;
    HttpRequestAssembler a(limits);
    // Without a length the next request is not swallowed as a body.
    ASSERT_EQ(a.feed("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"), State::complete);
    EXPECT_EQ(*a.request().body, "");
    EXPECT_EQ(a.request().byteCount, 19u);
    const std::string rest = a.takeLeftover();
    a.reset();
    ASSERT_EQ(a.feed(rest), State::complete);
    EXPECT_EQ(a.request().target, "/b");
    // Bytes that are not UTF-8 are left to the handler.
    a.reset();
    ASSERT_EQ(a.feed("POST /c HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xFF\xFE"), State::complete);
    EXPECT_EQ(*a.request().body, "\xFF\xFE");
}

TEST(RequestAssembly, StrictFramingServesOrRefusesAsTheTableSaysAtTheBlankLine) {
    HttpLimits strict;
    strict.strictFraming = true;
    for (const auto& c : framingcases::cases()) {
        const std::string wire = framingcases::wire(c, "POST", "/x");
        const std::size_t headEnd = wire.find("\r\n\r\n") + 4;
        HttpRequestAssembler a(strict);
        const State state = a.feed(std::string_view(wire).substr(0, headEnd));
        if (c.status == 0) {
            ASSERT_EQ(state, State::needMore) << c.what;
            ASSERT_EQ(a.feed(std::string_view(wire).substr(headEnd)), State::complete) << c.what;
            EXPECT_EQ(*a.request().body, c.body) << c.what;
        } else {
            // Refused as soon as the head is in: nothing of such a request is waited for.
            ASSERT_EQ(state, State::failed) << c.what;
            EXPECT_EQ(vq::net::framingRefusal(a.error()).status, c.status) << c.what;
        }
    }
    // The request line's own faults, a length past 64 bits and one past the cap.
    const std::pair<std::string, FramingError> refused[] = {
        {"GET\r\n\r\n", FramingError::invalidRequestLine},
        {"GET  /x HTTP/1.1\r\n\r\n", FramingError::invalidRequestLine},
        {"G(T /x HTTP/1.1\r\n\r\n", FramingError::invalidRequestLine},
        {std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), FramingError::invalidRequestLine},
        {"GET /x HTTP/1.1 extra\r\n\r\n", FramingError::unsupportedVersion},
        {"POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", FramingError::bodyTooLarge},
        {"POST /x HTTP/1.1\r\nContent-Length: 33554433\r\n\r\n", FramingError::bodyTooLarge},
    };
    for (const auto& [wire, error] : refused) {
        HttpRequestAssembler a(strict);
        EXPECT_EQ(a.feed(wire), State::failed) << wire;
        EXPECT_EQ(a.error(), error) << wire;
    }
    // Without a version the request line still has its two pieces.
    HttpRequestAssembler twoPieces(strict);
    EXPECT_EQ(twoPieces.feed("GET /health\r\n\r\n"), State::complete);
}

// Feeds the body in pieces of `piece` bytes; answers how many times the room changed on the way and
// checks that the room never ran far ahead of the bytes nor past the announced length.
int feedBodyCountingGrowth(HttpRequestAssembler& a, const std::string& head, std::size_t bodySize, std::size_t piece) {
    EXPECT_EQ(a.feed(head), State::needMore);
    const std::string chunk(piece, 'x');
    std::size_t held = a.heldBytes();
    int growths = 0;
    for (std::size_t sent = 0; sent < bodySize;) {
        const std::size_t n = std::min(piece, bodySize - sent);
        const State s = a.feed(std::string_view(chunk).substr(0, n));
        sent += n;
        if (s != State::needMore) {
            EXPECT_EQ(sent, bodySize);
            break;
        }
        if (a.heldBytes() != held) ++growths;
        held = a.heldBytes();
        EXPECT_LE(held, head.size() + bodySize);
        if (held > std::max<std::size_t>(2 * a.bufferedBytes(), a.bufferedBytes() + 4 * 1024 * 1024)) {
            ADD_FAILURE() << held << " bytes held for " << a.bufferedBytes() << " received";
            break;
        }
    }
    return growths;
}

TEST(RequestAssembly, RoomForTheBodyFollowsTheBytesThatArrive) {
    HttpLimits limits;
    limits.maxBodyBytes = 64 * 1024 * 1024;
    const auto headFor = [](std::size_t length) {
        return "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // Announced and not sent: little is held, whatever the announcement.
    HttpRequestAssembler idle(limits);
    ASSERT_EQ(idle.feed(headFor(60'000'000) + "{\"a\""), State::needMore);
    EXPECT_LE(idle.heldBytes(), 5u * 1024 * 1024);

    // A 1 MB body is received into the room taken when the head came: it is never moved.
    HttpRequestAssembler normal(limits);
    EXPECT_EQ(feedBodyCountingGrowth(normal, headFor(1'000'000), 1'000'000, 64 * 1024), 0);
    ASSERT_EQ(normal.state(), State::complete);
    EXPECT_EQ(normal.request().body->size(), 1'000'000u);
    EXPECT_LE(normal.request().body->capacity(), headFor(1'000'000).size() + 1'000'000);

    // A large body grows by doubling: a handful of moves, never past its length.
    HttpRequestAssembler large(limits);
    EXPECT_LE(feedBodyCountingGrowth(large, headFor(40'000'000), 40'000'000, 256 * 1024), 4);
    ASSERT_EQ(large.state(), State::complete);
    EXPECT_EQ(large.request().body->size(), 40'000'000u);
    EXPECT_EQ(large.request().body->find_first_not_of('x'), std::string::npos);

    // Bytes after the body (a pipelined request) go to the leftover, not into the body's room.
    HttpRequestAssembler pipelined(limits);
    ASSERT_EQ(pipelined.feed(headFor(6) + "abc"), State::needMore);
    const std::size_t room = pipelined.heldBytes();
    ASSERT_EQ(pipelined.feed("defGET /next HTTP/1.1\r\n\r\n" + std::string(4096, 'y')), State::complete);
    EXPECT_EQ(*pipelined.request().body, "abcdef");
    EXPECT_EQ(pipelined.request().body->capacity(), room);
    EXPECT_EQ(pipelined.takeLeftover(), "GET /next HTTP/1.1\r\n\r\n" + std::string(4096, 'y'));
}

TEST(LoopbackGuard, TheAddressAServerWasGiven) {
    struct Case {
        const char* host;
        const char* given;
        bool ok;
    };
    const Case cases[] = {
        {"192.168.1.5:6333", "192.168.1.5", true},
        {"192.168.1.5", "192.168.1.5", true},
        {"192.168.1.6", "192.168.1.5", false},
        {"192.168.1.5.evil.example", "192.168.1.5", false},
        {"[fd00::1]:6333", "fd00::1", true},
        {"[FD00::1]", "fd00::1", true},
        {"[fd00::1]", "[fd00::1]", true},
        {"myhost:80", "MyHost", true},
        {"0.0.0.0:6333", "0.0.0.0", false},
        {"[::]:6333", "::", false},
        {"anything", "", false},
        {"localhost:6333", "192.168.1.5", true},
    };
    for (const Case& c : cases) EXPECT_EQ(vq::net::isLoopbackHost(c.host, c.given), c.ok) << c.host << " / " << c.given;
}

TEST(LoopbackGuard, HostsAndOrigins) {
    const std::pair<const char*, bool> hosts[] = {
        {"localhost", true},
        {"LOCALHOST:3333", true},
        {"127.0.0.1", true},
        {"127.0.0.1:80", true},
        {"[::1]", true},
        {"[::1]:3340", true},
        {"evil.com", false},
        {"localhost.evil.com", false},
        {"127.0.0.1.nip.io", false},
        {"localhost:", false},
        {"localhost:abc", false},
        {"[::1]:99999999", false},
        {"", false},
    };
    for (auto [host, ok] : hosts) EXPECT_EQ(vq::net::isLoopbackHost(host), ok) << host;

    auto requestWith = [](std::string headers) {
        HttpRequestAssembler a;
        a.feed("GET /health HTTP/1.1\r\n" + headers + "\r\n");
        return a.request();
    };
    EXPECT_FALSE(vq::net::isCrossSiteRequest(requestWith("Host: localhost:3333\r\n")));
    EXPECT_FALSE(vq::net::isCrossSiteRequest(requestWith("")));
    EXPECT_TRUE(vq::net::isCrossSiteRequest(requestWith("Host: attacker.example:3333\r\n")));
    EXPECT_TRUE(vq::net::isCrossSiteRequest(requestWith("Host: localhost\r\nOrigin: http://localhost:3333\r\n")));
    EXPECT_TRUE(vq::net::isCrossSiteRequest(requestWith("Host: localhost\r\norigin: null\r\n")));
}

// The media rule every local server of ours applies to a body (the project server, the vector
// database, the embedding server): JSON only, whatever the spelling; no body, no judgement.
TEST(LoopbackGuard, BodiesAreTakenOnlyAsJson) {
    const struct {
        const char* contentType;  // none: no header
        std::size_t bodyBytes;
        bool refused;
    } cases[] = {
        {"application/json", 2, false},
        {"Application/JSON; charset=utf-8", 2, false},
        {" application/json ;charset=utf-8", 2, false},
        {"text/plain", 2, true},
        {"text/plain;charset=UTF-8", 2, true},
        {"application/x-www-form-urlencoded", 2, true},
        {"multipart/form-data; boundary=x", 2, true},
        {"application/json-seq", 2, true},
        {"application/jsonx", 2, true},
        {"", 2, true},
        {nullptr, 2, true},
        {nullptr, 0, false},
        {"text/plain", 0, false},
    };
    for (const auto& c : cases) {
        HttpRequestAssembler a;
        const std::string header = c.contentType ? std::string("Content-Type: ") + c.contentType + "\r\n" : "";
        a.feed("POST /x HTTP/1.1\r\nHost: localhost\r\n" + header + "\r\n");
        EXPECT_EQ(vq::net::isNonJsonBody(a.request(), c.bodyBytes), c.refused)
            << (c.contentType ? c.contentType : "(none)") << " " << c.bodyBytes;
    }
}

}  // namespace
