// The cloud server against clients that stall, trickle, send more than it takes or hide behind a
// proxy: deadlines for headers and bodies, body caps, sign-in before a large body is read, one
// budget for the bodies in flight, and rate limits per client address.

#include <poll.h>

#include <atomic>
#include <optional>
#include <thread>

#include "CloudFixture.h"
#include "support/RawHttp.h"

using namespace vq;
using namespace vqtest;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Sends the head, then `total` body bytes in pieces for as long as the server takes them and has
// not answered yet (as a client that watches for an early answer does); then reads the answer.
RawReply sendLargeBody(int port, const std::string& head, std::size_t total) {
    const int fd = connectLoopback(port, 60s);
    if (fd < 0) return {};
    sendText(fd, head);
    const std::string piece(kMiB, 'x');
    for (std::size_t sent = 0; sent < total; sent += piece.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 || !sendText(fd, piece)) break;
    }
    RawReply r = readReply(fd);
    ::close(fd);
    return r;
}

// Sends `piece` every 200 ms until the server answers or closes, or `limit` passes.
RawReply trickleUntilCut(int fd, const std::string& piece, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0 || !sendText(fd, piece)) return readReply(fd);
    }
    RawReply r;
    r.timedOut = true;
    return r;
}

std::string head(const std::string& method, const std::string& target, std::size_t length,
                 const std::string& more = "") {
    return method + " " + target +
           " HTTP/1.1\r\nHost: cloud.example\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + more + "\r\n";
}

// A GET through a proxy that reports `forwardedFor` as the client's address chain.
int statusVia(const CloudServer& server, const std::string& path, const std::string& forwardedFor) {
    vq::HttpRequest r;
    r.url = server.base() + path;
    if (!forwardedFor.empty()) r.headers.emplace_back("X-Forwarded-For", forwardedFor);
    return vq::HttpClient().send(r).status;
}

}  // namespace

TEST(CloudServerLimits, TricklingConnectionsDoNotHoldUpOtherClients) {
    // A header deadline far beyond the test, so the tricklers stay connected throughout.
    CloudServer server({}, {"VQ_TEST_SERVER_REQUEST_TIMEOUT_MS=600000"});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    // Far more connections than a server has cores, each sending a header line now and then.
    TricklingClients tricklers(server.port(), 64);
    ASSERT_EQ(tricklers.opened(), 64u);
    // Each request on a connection of its own, as a new client comes (the test's HTTP client would
    // reuse the connection the sign-up left open).
    const std::string bearer = "Host: cloud.example\r\nAuthorization: Bearer " + ada->accessToken() + "\r\n";
    tricklers.trickle();
    EXPECT_EQ(rawExchange(server.port(), rawRequest("GET", "/api/v1/auth/me", bearer)).status, 200);
    tricklers.trickle();
    EXPECT_EQ(rawExchange(server.port(), rawRequest("GET", "/api/v1/users/me/synonyms", bearer)).status, 200);
    // Both answers came while every trickler was still connected and waiting.
    EXPECT_EQ(tricklers.stillWaiting(), 64u);
}

TEST(CloudServerLimits, HeadersAndBodiesThatDoNotArriveInTimeAreCutOff) {
    CloudServer server({}, {"VQ_TEST_SERVER_REQUEST_TIMEOUT_MS=1000"});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    struct Case {
        const char* what;
        std::string start;
        std::string trickle;  // sent every 200 ms after the start; empty: nothing more
    };
    const Case cases[] = {
        {"headers that trickle in forever", "GET /api/v1/auth/me HTTP/1.1\r\nHost: cloud.example\r\n", "X-Slow: 1\r\n"},
        {"a body that trickles in", head("POST", "/api/v1/auth/login", 4000), "x"},
        {"a body that stops arriving", head("POST", "/api/v1/auth/login", 4000) + "{\"email\":", ""},
        // 40 KB a second: 64 MB would hold its share of the server's bodies for half an hour.
        {"an upload that trickles in",
         head("POST", "/api/v1/users/me/indexes/x/vectors", 64 * kMiB,
              "Authorization: Bearer " + ada->accessToken() + "\r\n"),
         std::string(8 * 1024, ' ')},
    };
    for (const auto& c : cases) {
        const int fd = connectLoopback(server.port(), 60s);
        ASSERT_GE(fd, 0);
        sendText(fd, c.start);
        const RawReply r = c.trickle.empty() ? readReply(fd) : trickleUntilCut(fd, c.trickle, 30s);
        ::close(fd);
        EXPECT_FALSE(r.timedOut) << c.what << ": the server kept waiting";
        EXPECT_EQ(r.status, 408) << c.what << ": " << r.headers;
    }
    EXPECT_EQ(
        server.call("POST", "/auth/login", json{{"email", "a@example.com"}, {"password", "whatever it is"}}).status,
        401);
}

TEST(CloudServerLimits, LargeBodiesAreRefusedBeforeTheyAreRead) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string bearer = "Authorization: Bearer " + ada->accessToken() + "\r\n";
    const std::string upload = "/api/v1/users/me/indexes/some-index/vectors";
    struct Case {
        const char* what;
        std::string head;
        std::size_t size;
        int status;
    };
    // 100 MB is beyond every cap; 60 MB is within the upload cap, for a signed-in caller only.
    const std::size_t large = 100 * kMiB, upToCap = 60 * kMiB;
    const Case cases[] = {
        {"sign-in", head("POST", "/api/v1/auth/login", large), large, 413},
        {"sign-up", head("POST", "/api/v1/auth/register", large), large, 413},
        {"upload without a token", head("POST", upload, upToCap), upToCap, 401},
        {"upload with a made-up token",
         head("POST", upload, upToCap, "Authorization: Bearer " + std::string(64, 'a') + "\r\n"), upToCap, 401},
        {"upload above the cap", head("POST", upload, large, bearer), large, 413},
    };
    const long before = peakResidentMiB(server.pid());
    ASSERT_GT(before, 0);
    std::vector<RawReply> replies(std::size(cases));
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        senders.emplace_back([&, i] { replies[i] = sendLargeBody(server.port(), cases[i].head, cases[i].size); });
    for (auto& t : senders) t.join();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(replies[i].status, cases[i].status) << cases[i].what << ": " << replies[i].headers;
        EXPECT_NE(replies[i].body.find("\"statusCode\""), std::string::npos)
            << cases[i].what << ": " << replies[i].body;
    }
    const long after = peakResidentMiB(server.pid());
    EXPECT_LT(after - before, 64) << "peak resident memory grew from " << before << " MiB to " << after << " MiB";
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.call("GET", "/auth/me", nullptr, ada->accessToken()).status, 200);

    // Bodies the routes take stay within their caps: a sign-in just under it is read and judged.
    const std::string password(3000, 'p');
    EXPECT_EQ(server.call("POST", "/auth/login", json{{"email", "ada@example.com"}, {"password", password}}).status,
              401);
    EXPECT_EQ(
        server.call("POST", "/auth/login", json{{"email", "ada@example.com"}, {"password", std::string(9000, 'p')}})
            .status,
        413);
}

TEST(CloudServerLimits, BodiesInFlightShareOneBudget) {
    // Four accounts, each behind a proxy from an address of its own, so no one sender's share is
    // what runs out: two uploads each fill the budget.
    CloudServer server({"--trust-proxy"}, {"VQ_TEST_SERVER_REQUEST_TIMEOUT_MS=600000"});
    std::vector<std::string> announces;
    std::vector<std::unique_ptr<CloudAccount>> accounts;
    for (const std::string name : {"ada", "bob", "cy", "dee"}) {
        const auto& account = accounts.emplace_back(CloudAccount::registered(server, name + "@example.com"));
        const std::string announce =
            head("POST", "/api/v1/users/me/indexes/some-index/vectors", 60 * kMiB,
                 "Authorization: Bearer " + account->accessToken() + "\r\nX-Forwarded-For: 10.0.0." +
                     std::to_string(announces.size() / 2 + 1) + "\r\nExpect: 100-continue\r\n");
        announces.insert(announces.end(), {announce, announce});
    }
    announces.push_back(announces.front());
    // Each signed-in upload is admitted (100 Continue) while its announced body fits the budget.
    std::vector<int> admitted;
    RawReply refused;
    for (std::size_t i = 0; i < announces.size() && refused.status == 0; ++i) {
        const int fd = connectLoopback(server.port(), 60s);
        ASSERT_GE(fd, 0);
        sendText(fd, announces[i]);
        std::string line;
        ASSERT_TRUE(readUntil(fd, line, "\r\n\r\n", 30s)) << "connection " << i << " got no answer";
        if (line.rfind("HTTP/1.1 100", 0) == 0) {
            admitted.push_back(fd);
        } else {
            refused.status = std::atoi(line.c_str() + 9);
            refused.headers = line;
            ::close(fd);
        }
    }
    EXPECT_EQ(admitted.size(), 8u) << "512 MiB hold eight bodies of 60 MiB";
    EXPECT_EQ(refused.status, 503) << refused.headers;
    EXPECT_NE(refused.headers.find("Retry-After:"), std::string::npos) << refused.headers;
    // Small requests still pass, and a closed upload gives its share back.
    EXPECT_EQ(server.call("GET", "/auth/me", nullptr, accounts.front()->accessToken()).status, 200);
    ::close(admitted.back());
    admitted.pop_back();
    bool again = false;
    for (int attempt = 0; attempt < 100 && !again; ++attempt) {
        const int fd = connectLoopback(server.port(), 60s);
        sendText(fd, announces.back());
        std::string line;
        again = readUntil(fd, line, "\r\n\r\n", 30s) && line.rfind("HTTP/1.1 100", 0) == 0;
        ::close(fd);
        if (!again) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(again) << "the closed upload's share never came back";
    for (int fd : admitted) ::close(fd);
}

TEST(CloudServerLimits, RateLimitsFollowTheForwardedClientOnlyWhenTrusted) {
    const std::vector<std::string> limits = {"--rate-limit", "2", "--rate-window", "600"};
    CloudServer proxied([&] {
        auto a = limits;
        a.push_back("--trust-proxy");
        return a;
    }());
    const std::string route = "/users/me/synonyms";  // answers 401 here: the limit applies first
    EXPECT_EQ(statusVia(proxied, route, "198.51.100.7"), 401);
    EXPECT_EQ(statusVia(proxied, route, "198.51.100.7"), 401);
    EXPECT_EQ(statusVia(proxied, route, "198.51.100.7"), 429);
    // A first hop made up by the client does not make a new client: the proxy's last entry counts.
    EXPECT_EQ(statusVia(proxied, route, "203.0.113.9, 198.51.100.7"), 429);
    EXPECT_EQ(statusVia(proxied, route, "198.51.100.8"), 401);
    EXPECT_EQ(statusVia(proxied, route, "198.51.100.7 , 198.51.100.9"), 401);

    // Sessions record the forwarded address too.
    vq::HttpRequest signUp;
    signUp.method = "POST";
    signUp.url = proxied.base() + "/auth/register";
    signUp.headers = {{"Content-Type", "application/json"}, {"X-Forwarded-For", "192.0.2.44"}};
    signUp.body = json{{"email", "ada@example.com"}, {"password", "correct horse battery"}}.dump();
    const auto reply = vq::HttpClient().send(signUp);
    ASSERT_EQ(reply.status, 201) << reply.body;
    const auto sessions =
        json::parse(proxied.call("GET", "/auth/sessions", nullptr, json::parse(reply.body)["accessToken"]).body);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["ipAddress"], "192.0.2.44");

    // Without --trust-proxy the header is the client's own word: every request here is one client.
    CloudServer direct(limits);
    EXPECT_EQ(statusVia(direct, route, "198.51.100.7"), 401);
    EXPECT_EQ(statusVia(direct, route, "198.51.100.8"), 401);
    EXPECT_EQ(statusVia(direct, route, "198.51.100.9"), 429);
    EXPECT_EQ(statusVia(direct, route, ""), 429);
}

TEST(CloudServerLimits, RateLimitTableIsBoundedAndDropsEndedWindows) {
    CloudServer server({"--trust-proxy", "--rate-limit", "2", "--rate-window", "5", "--rate-clients", "4"});
    const std::string route = "/users/me/synonyms";
    for (const char* client : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"})
        EXPECT_EQ(statusVia(server, route, client), 401);
    // The table is full: newcomers share one count.
    EXPECT_EQ(statusVia(server, route, "10.0.0.5"), 401);
    EXPECT_EQ(statusVia(server, route, "10.0.0.6"), 401);
    EXPECT_EQ(statusVia(server, route, "10.0.0.6"), 429);
    // Once the first windows have ended, their entries make room: each newcomer counts alone again.
    std::this_thread::sleep_for(5500ms);
    for (const char* client : {"10.0.0.5", "10.0.0.5", "10.0.0.6", "10.0.0.6"})
        EXPECT_EQ(statusVia(server, route, client), 401) << client;
}

TEST(CloudServerLimits, ASignInFloodHoldsUpNoOtherRequest) {
    // No limit per address or per account here: only the password hashing stands in the flood's way.
    CloudServer server({"--auth-rate-limit", "0", "--account-attempts", "0", "--sign-in-queue", "200"});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    // Far more sign-ins than hashes run at once (a few) or than the listener has workers.
    constexpr int kFlood = 48;
    std::atomic<int> sent{0}, answered{0};
    std::vector<int> statuses(kFlood);
    std::vector<std::thread> flood;
    for (int i = 0; i < kFlood; ++i)
        flood.emplace_back([&, i] {
            const int fd = connectLoopback(server.port(), 300s);
            const std::string body =
                json{{"email", "ada@example.com"}, {"password", "guess " + std::to_string(i)}}.dump();
            sendText(fd, rawRequest("POST", "/api/v1/auth/login",
                                    "Host: cloud.example\r\nContent-Type: application/json\r\n", body));
            ++sent;
            statuses[i] = readReply(fd).status;
            ::close(fd);
            ++answered;
        });
    while (sent.load() < kFlood) std::this_thread::sleep_for(10ms);
    // A signed-in request on a route that hashes nothing is answered while most of the flood waits.
    const RawReply other = rawExchange(
        server.port(), rawRequest("GET", "/api/v1/users/me/synonyms",
                                  "Host: cloud.example\r\nAuthorization: Bearer " + ada->accessToken() + "\r\n"));
    const int answeredMeanwhile = answered.load();
    EXPECT_EQ(other.status, 200) << other.headers;
    EXPECT_LT(answeredMeanwhile, kFlood / 4) << "the request waited for the flood to drain";
    // The rest of the flood need not be waited out: its connections end with the server.
    server.crash();
    for (auto& t : flood) t.join();
    for (int i = 0; i < kFlood; ++i) EXPECT_TRUE(statuses[i] == 401 || statuses[i] == 0) << i << ": " << statuses[i];
}

TEST(CloudServerLimits, AFullSignInQueueAnswersBusyAtOnce) {
    CloudServer server({"--auth-rate-limit", "0", "--account-attempts", "0", "--sign-in-queue", "2"});
    CloudAccount::registered(server, "ada@example.com");
    constexpr int kBurst = 12;
    std::vector<RawReply> replies(kBurst);
    std::vector<std::thread> burst;
    for (int i = 0; i < kBurst; ++i)
        burst.emplace_back([&, i] {
            const std::string body =
                json{{"email", "ada@example.com"}, {"password", "guess " + std::to_string(i)}}.dump();
            replies[i] = rawExchange(server.port(),
                                     rawRequest("POST", "/api/v1/auth/login",
                                                "Host: cloud.example\r\nContent-Type: application/json\r\n", body));
        });
    for (auto& t : burst) t.join();
    int busy = 0, refused = 0;
    for (const auto& r : replies) {
        if (r.status == 503) {
            ++busy;
            EXPECT_NE(r.headers.find("Retry-After: "), std::string::npos) << r.headers;
        }
        if (r.status == 401) ++refused;
    }
    EXPECT_GE(busy, 1);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(busy + refused, kBurst);
    // The queue empties: the owner signs in.
    EXPECT_EQ(
        server.call("POST", "/auth/login", json{{"email", "ada@example.com"}, {"password", "correct horse battery"}})
            .status,
        200);
}

// Every route that takes a body refuses one nested past the bound before it walks the value,
// wherever in the body the nesting sits and whatever Content-Type it comes with (the routes read
// their bodies as JSON whatever the type says): such a body used to run a worker off its stack.
TEST(CloudServerLimits, DeeplyNestedBodiesAreRefusedOnEveryRouteWhateverTheirType) {
    CloudServer server({"--rate-limit", "100000", "--auth-rate-limit", "100000"});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const auto team = server.call("POST", "/teams", json{{"name", "Deep"}}, token);
    ASSERT_EQ(team.status, 201) << team.body;
    const std::string teamPath = "/teams/" + json::parse(team.body)["id"].get<std::string>();
    const std::string index = "/users/me/indexes/ANY";  // need not exist: the body is judged first

    struct Case {
        std::string method, path, before, after;  // the body: before + nesting + after
        bool signInCap = false;                   // a route under /auth, whose bodies are 8 KB at most
    };
    const Case cases[] = {
        {"POST", index + "/vectors", R"({"points":)", "}"},
        {"DELETE", index + "/vectors", R"({"ids":)", "}"},
        {"DELETE", index + "/vectors/by-filter", R"({"filePath":)", "}"},
        {"POST", index + "/search", R"({"vector":)", "}"},
        {"PATCH", index + "/stats", R"({"fileCount":)", "}"},
        {"POST", "/users/me/indexes", R"({"projectPath":"/p","name":)", "}"},
        {"PUT", "/users/me/settings", R"({"lspConfigs":{"go":)", "}}"},
        {"POST", "/users/me/synonyms", R"({"synonyms":{"a":)", "}}"},
        {"POST", "/users/me/search-feedback", R"({"projectId":"p","events":[{"query":"q","signal":"s","x":)", "}]}"},
        {"POST", "/teams", R"({"name":)", "}"},
        {"POST", teamPath + "/members", R"({"email":)", "}"},
        {"POST", teamPath + "/projects", R"({"name":)", "}"},
        {"POST", teamPath + "/projects/ANY/files/upload", "", ""},
        // The routes under /auth take 8 KB at most: nesting that fits in it, and more.
        {"POST", "/auth/logout", R"({"x":)", "}", true},
        {"POST", "/auth/register", R"({"email":"e@example.com","password":)", "}", true},
        {"POST", "/auth/login", R"({"email":"ada@example.com","password":)", "}", true},
        {"POST", "/auth/refresh", R"({"refreshToken":)", "}", true},
        {"POST", "/auth/verify-email", R"({"token":)", "}", true},
        {"POST", "/auth/forgot-password", R"({"email":)", "}", true},
        {"POST", "/auth/reset-password", R"({"password":"a long password","token":)", "}", true},
        {"POST", "/auth/oauth/exchange", R"({"code":)", "}", true},
        {"POST", "/auth/browser", "email=", "", true},
    };
    const std::optional<std::string> types[] = {"application/json", "application/x-www-form-urlencoded", "text/plain",
                                                std::nullopt};
    for (const auto& type : types) {
        const std::string headers = "Host: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n" +
                                    (type ? "Content-Type: " + *type + "\r\n" : std::string());
        for (const auto& c : cases) {
            std::vector<std::size_t> depths{100'000, 1'000'000};
            if (c.signInCap) depths.push_back(3'000);
            for (const std::size_t depth : depths) {
                const std::string body = c.before + std::string(depth, '[') + std::string(depth, ']') + c.after;
                const std::string what =
                    c.method + " " + c.path + " as " + type.value_or("no type") + " at depth " + std::to_string(depth);
                const RawReply r =
                    rawExchangeUntilAnswered(server.port(), rawRequest(c.method, "/api/v1" + c.path, headers, body));
                ASSERT_TRUE(server.running()) << what << " ended the server";
                if (c.signInCap && body.size() > 8 * 1024) {
                    EXPECT_EQ(r.status, 413) << what << ": " << r.body;
                } else {
                    EXPECT_EQ(r.status, 400) << what << ": " << r.body;
                    EXPECT_NE(r.body.find("nests deeper than 64 levels"), std::string::npos) << what << ": " << r.body;
                }
                ASSERT_EQ(server.call("GET", "/auth/me", nullptr, token).status, 200) << what;
            }
        }
    }
    // Bodies as deep as real ones are taken.
    const json settings = {{"lspConfigs", {{"go", {{"method", {{"npm", {{"args", {{"a", {1, {2, {3}}}}}}}}}}}}}}};
    EXPECT_EQ(server.call("PUT", "/users/me/settings", settings, token).status, 200);
}
