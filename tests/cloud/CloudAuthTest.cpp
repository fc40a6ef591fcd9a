// The account session against a real velquarion-cloud process: sign-up and sign-in, sessions,
// token refresh, rate limits, restoring at launch, browser sign-in and the developer verbs.

#include <httplib.h>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "CloudFixture.h"
#include "base/Log.h"
#include "cloud/AccountData.h"
#include "cloud/CloudRecords.h"
#include "core/system/Process.h"

using namespace vq;
using namespace vqtest;
using nlohmann::json;
using Key = KeychainService::Key;

TEST(CloudAuth, RegisterLoginSessionsRevokeAndLogout) {
    CloudServer server;
    auto first = CloudAccount::registered(server, "ada@example.com");
    ASSERT_TRUE(first->auth->isAuthenticated());
    EXPECT_EQ(first->auth->currentUser()->email, "ada@example.com");
    EXPECT_FALSE(first->auth->currentUser()->emailVerified);
    for (Key k : {Key::accessToken, Key::refreshToken, Key::userId, Key::userEmail})
        EXPECT_TRUE(first->keychain->load(k));

    CloudAccount second(server);
    second.auth->login("ADA@example.com ", "correct horse battery");  // addresses compare without case
    const auto sessions = second.auth->sessions();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0].deviceId, deviceIdentifier());

    // The second device revokes the first (listed first): its token stops working at once.
    second.auth->revokeSession(sessions.front().id);
    EXPECT_EQ(server.call("GET", "/auth/me", nullptr, first->accessToken()).status, 401);
    EXPECT_THROW(second.auth->revokeSession("not-a-session"), APIError);

    second.auth->logout();
    EXPECT_FALSE(second.auth->isAuthenticated());
    EXPECT_FALSE(second.api->hasAccessToken());
    for (Key k : {Key::accessToken, Key::refreshToken, Key::userId, Key::userEmail})
        EXPECT_FALSE(second.keychain->load(k));
}

TEST(CloudAuth, RefusedSignInsCarryTheirTexts) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    struct Case {
        bool registering;
        std::string email, password;
        AuthError::Kind kind;
    } cases[] = {
        {false, "ada@example.com", "wrong password!", AuthError::Kind::invalidCredentials},
        {false, "nobody@example.com", "whatever pass", AuthError::Kind::invalidCredentials},
        {true, "ada@example.com", "another long one", AuthError::Kind::emailAlreadyExists},
        {true, "bob@example.com", "short", AuthError::Kind::weakPassword},
    };
    for (const auto& c : cases) {
        CloudAccount a(server);
        try {
            c.registering ? a.auth->registerUser(c.email, c.password) : a.auth->login(c.email, c.password);
            ADD_FAILURE() << c.email << " was accepted";
        } catch (const AuthError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.email;
            EXPECT_EQ(a.auth->error(), e);
        }
        EXPECT_FALSE(a.auth->isAuthenticated());
        EXPECT_FALSE(a.auth->isLoading());
    }
}

// Only the server's test build lets the environment move its clock: the server people run ignores
// the variable, so setting it can neither age nor prolong a token.
TEST(CloudAuth, OnlyTheTestBuildLetsTheEnvironmentMoveTheClock) {
    struct Case {
        const char* program;
        bool testBuild;
        int status;  // of a call with the access token an hour on
    };
    const Case cases[] = {{"velquarion-cloud", false, 200}, {"velquarion-cloud-testclock", true, 401}};
    const std::vector<std::string> args = {"--access-ttl", "60"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TestClock clock;
        auto server = c.testBuild ? std::make_unique<CloudServer>(args, clock)
                                  : std::make_unique<CloudServer>(args, std::vector<std::string>{clock.env()});
        auto ada = CloudAccount::registered(*server, "ada@example.com");
        clock.set(3600);
        EXPECT_EQ(server->call("GET", "/auth/sessions", nullptr, ada->accessToken()).status, c.status);
    }
}

TEST(CloudAuth, ExpiredTokensShareOneRefreshAndAReusedRefreshTokenEndsTheSession) {
    // The server's clock runs as the test moves it, so no token expires while the test is slow.
    TestClock clock;
    auto moveClock = [&](int seconds) { clock.set(seconds); };
    CloudServer server({"--access-ttl", "60"}, clock);
    auto a = CloudAccount::registered(server, "ada@example.com");
    const std::string oldRefresh = *a->keychain->load(Key::refreshToken);
    int updates = 0;
    a->api->setOnTokensUpdated([&](const auto& access, const auto& refresh) {
        if (access && refresh) ++updates;
    });
    moveClock(61);  // the access token has expired; the refresh token has not

    std::vector<std::thread> callers;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            // A throw on this thread would end the whole test program; it is a failure of this test.
            try {
                if (a->api->request<AuthMeResponse>(AuthEndpoint::me()).email == "ada@example.com") ++ok;
            } catch (const std::exception& e) {
                ADD_FAILURE() << "a caller failed: " << e.what();
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(a->api->refreshCount(), 1);
    EXPECT_EQ(updates, 1);

    // The rotated-out refresh token comes back: the server ends the whole session, and the live
    // access token with it.
    EXPECT_EQ(server.call("POST", "/auth/refresh", json{{"refreshToken", oldRefresh}}).status, 401);
    try {
        a->api->request<AuthMeResponse>(AuthEndpoint::me());
        ADD_FAILURE() << "the session outlived a reused refresh token";
    } catch (const APIError& e) {
        EXPECT_EQ(e.kind(), APIError::Kind::tokenRefreshFailed);
    }
    EXPECT_FALSE(a->api->hasAccessToken());
    EXPECT_EQ(a->api->refreshCount(), 2);
}

// Each authenticated request would otherwise commit the session's last use to disk under the
// accounts' lock; the sessions list shows it to the minute.
TEST(CloudAuth, ASessionsLastUseIsWrittenAtMostOnceAMinute) {
    TestClock clock;
    auto moveClock = [&](int seconds) { clock.set(seconds); };
    CloudServer server({}, clock);
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto lastUse = [&] {
        const auto sessions = json::parse(server.call("GET", "/auth/sessions", nullptr, ada->accessToken()).body);
        return sessions.at(0).at("lastUsedAt").get<std::string>();
    };
    const std::string first = lastUse();
    moveClock(30);
    EXPECT_EQ(lastUse(), first) << "half a minute later the last use stands";
    moveClock(61);
    const std::string later = lastUse();
    EXPECT_GT(later, first) << "a minute later the request is the last use";
    moveClock(90);
    EXPECT_EQ(lastUse(), later);
}

namespace {

// A cloud that answers GET /auth/me with the statuses of a script, in order, and hands out new
// tokens on /auth/refresh; it counts what it was sent.
class ScriptedCloud {
public:
    struct Reply {
        int status;
        std::string retryAfter;  // "" for none
    };
    explicit ScriptedCloud(std::vector<Reply> script) : script_(std::move(script)) {
        server_.Get("/api/v1/auth/me", [this](const httplib::Request&, httplib::Response& res) {
            const std::size_t n = meSends_++;
            const Reply r = n < script_.size() ? script_[n] : Reply{500, ""};
            res.status = r.status;
            if (!r.retryAfter.empty()) res.set_header("Retry-After", r.retryAfter);
            if (r.status == 200) {
                res.set_content(
                    R"({"id":"u","email":"ada@example.com","emailVerified":true,"createdAt":"2024-05-01T10:20:30Z"})",
                    "application/json");
            } else {
                res.set_content(json{{"statusCode", r.status}, {"message", "scripted"}}.dump(), "application/json");
            }
        });
        server_.Post("/api/v1/auth/refresh", [this](const httplib::Request&, httplib::Response& res) {
            ++refreshes_;
            res.set_content(R"({"accessToken":"new-access","refreshToken":"new-refresh","expiresIn":900})",
                            "application/json");
        });
        server_.set_keep_alive_max_count(1);  // no connection outlives its answer, so stop() returns at once
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ScriptedCloud() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }
    int meSends() const { return meSends_; }
    int refreshes() const { return refreshes_; }

private:
    std::vector<Reply> script_;
    std::atomic<int> meSends_{0}, refreshes_{0};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

namespace {

// A cloud whose replies carry secrets, text that is not JSON and a long body, for what the client
// prints of them.
class PrintingCloud {
public:
    PrintingCloud() {
        server_.Post("/api/v1/users/me/settings", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ollamaHost": "h", "nested" : [{"token" : "t0k-reply"}], "key":{"a":1}})",
                            "application/json");
        });
        server_.Get("/api/v1/users/me/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("token=p1ain-reply", "text/plain");
        });
        server_.Get("/api/v1/users/me/long", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"note":")" + std::string(1500, 'x') + R"("})", "application/json");
        });
        server_.Post("/api/v1/auth/login", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                R"({"accessToken":"l0gin-access","refreshToken":"l0gin-refresh","user":{"id":"u",)"
                R"("email":"ada@example.com","emailVerified":true,"createdAt":"2024-05-01T10:20:30Z"},"expiresIn":900})",
                "application/json");
        });
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PrintingCloud() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

Endpoint printedRoute(HTTPMethod method, std::vector<std::string> segments, std::optional<json> body = {}) {
    Endpoint e;
    e.method = method;
    e.segments = std::move(segments);
    e.body = std::move(body);
    return e;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace

// Each first send and its reply are printed as two blocks of log lines at the default level: the
// bearer token never, the bodies as sent with their secrets masked, text that cannot be masked only
// at debug level, the auth routes' bodies never.
TEST(CloudClient, PrintsRequestsAndRepliesWithTheirSecretsMasked) {
    PrintingCloud cloud;
    APIClient api(cloud.base());
    api.setTokens("bearer-s3cret", "refresh-s3cret");
    vq::setLogLevel(vq::LogLevel::info);

    testing::internal::CaptureStderr();
    api.executeRequest(printedRoute(HTTPMethod::post, {"users", "me", "settings"},
                                    json{{"password", "p4ss"}, {"name", "n"}, {"nested", {{{"code", "c0de"}}}}}));
    const std::string settings = testing::internal::GetCapturedStderr();
    const std::string sentBody = R"({"name":"n","nested":[{"code":"••••"}],"password":"••••"})";
    const std::vector<std::string> expected = {
        "",
        "[API] ➡️ REQUEST "
        "════════════════════════════════",
        "[API] POST " + cloud.base() + "/users/me/settings",
        R"([API] Headers: ["Content-Type": "application/json", "Accept": "application/json", "X-App-Version": ")" +
            std::string(kAppVersion) + R"(", "X-Device-Id": ")" + deviceIdentifier() + R"("])",
        "[API] Body: " + sentBody,
        "[API] ════════════════════════════════════════════",
        "",
        "[API] ⬅️ RESPONSE "
        "═══════════════════════════════",
        "[API] Status: 200",
        R"([API] Body: {"ollamaHost": "h", "nested" : [{"token" : "••••"}], "key":"••••"})",
        "[API] ════════════════════════════════════════════",
        ""};
    EXPECT_EQ(linesOf(settings), expected) << settings;

    // Text that is not JSON cannot be masked: only at debug level. A long body is cut.
    testing::internal::CaptureStderr();
    api.executeRequest(printedRoute(HTTPMethod::get, {"users", "me", "plain"}));
    api.executeRequest(printedRoute(HTTPMethod::get, {"users", "me", "long"}));
    api.request<AuthResponse>(AuthEndpoint::login("ada@example.com", "l0gin-password", "box", "id"));
    const std::string info = testing::internal::GetCapturedStderr();
    EXPECT_NE(info.find("[API] GET " + cloud.base() + "/users/me/plain"), std::string::npos) << info;
    EXPECT_EQ(info.find("p1ain-reply"), std::string::npos) << info;
    EXPECT_NE(info.find("[API] Body: {\"note\":\"" + std::string(1000 - 9, 'x') + "...\n"), std::string::npos) << info;
    EXPECT_NE(info.find("[API] POST " + cloud.base() + "/auth/login"), std::string::npos) << info;
    for (const char* secret : {"l0gin", "s3cret"}) EXPECT_EQ(info.find(secret), std::string::npos) << secret;

    vq::setLogLevel(vq::LogLevel::debug);
    testing::internal::CaptureStderr();
    api.executeRequest(printedRoute(HTTPMethod::get, {"users", "me", "plain"}));
    const std::string debug = testing::internal::GetCapturedStderr();
    vq::setLogLevel(vq::LogLevel::info);
    EXPECT_NE(debug.find("debug: [API] Body: token=p1ain-reply"), std::string::npos) << debug;
    EXPECT_EQ(debug.find("s3cret"), std::string::npos) << debug;
}

TEST(CloudAuth, RateLimitedRequestsBackOffAndSucceed) {
    // Against the real server: a raw client sees the 429 and when to come back.
    {
        CloudServer server({"--rate-limit", "2", "--rate-window", "600"});
        auto a = CloudAccount::registered(server, "ada@example.com");
        vq::HttpResponse last;
        for (int i = 0; i < 3; ++i) last = server.call("GET", "/users/me/synonyms", nullptr, a->accessToken());
        EXPECT_EQ(last.status, 429);
        ASSERT_TRUE(last.header("Retry-After"));
        EXPECT_GT(std::stoi(*last.header("Retry-After")), 0);
        EXPECT_FALSE(last.header("Access-Control-Allow-Origin"));
    }

    // The client's schedule, against scripted answers: waits as told, then twice, then four times
    // as long, sends at most four times, and ends with the error of the last answer.
    using Kind = APIError::Kind;
    struct Case {
        const char* what;
        std::vector<ScriptedCloud::Reply> script;
        std::vector<double> waits;
        int sends;
        std::optional<Kind> error;  // none: the request succeeds
        std::optional<int> retryAfter = std::nullopt;
        int status = 0;
        int refreshes = 0;
    };
    const Case cases[] = {
        // The last 429's Retry-After is not read: the user is told to try again later.
        {"four 429s", {{429, "1"}, {429, "1"}, {429, "1"}, {429, "7"}}, {1, 2, 4}, 4, Kind::rateLimited},
        {"429 then success", {{429, "0.5"}, {429, ""}, {200, ""}}, {0.5, 1}, 3, std::nullopt},
        {"no Retry-After", {{429, ""}, {429, ""}, {200, ""}}, {1, 2}, 3, std::nullopt},
        {"Retry-After past the cap", {{429, "600"}, {200, ""}}, {60}, 2, std::nullopt},
        {"429 then 500", {{429, "2"}, {500, ""}}, {2}, 2, Kind::serverError, std::nullopt, 500},
        {"401 after a refresh", {{401, ""}, {401, ""}}, {}, 2, Kind::unauthorized, std::nullopt, 0, 1},
        {"401, refresh, then success", {{401, ""}, {200, ""}}, {}, 2, std::nullopt, std::nullopt, 0, 1},
    };
    for (const auto& c : cases) {
        ScriptedCloud cloud(c.script);
        APIClient api(cloud.base());
        api.setTokens("old-access", "old-refresh");
        std::vector<double> waits;
        api.setRetryWait([&](std::chrono::duration<double> d, std::stop_token) { waits.push_back(d.count()); });
        try {
            const auto me = api.request<AuthMeResponse>(AuthEndpoint::me());
            EXPECT_FALSE(c.error) << c.what << ": succeeded";
            EXPECT_EQ(me.email, "ada@example.com") << c.what;
        } catch (const APIError& e) {
            ASSERT_TRUE(c.error) << c.what << ": " << e.what();
            EXPECT_EQ(e.kind(), *c.error) << c.what << ": " << e.what();
            EXPECT_EQ(e.retryAfter(), c.retryAfter) << c.what;
            EXPECT_EQ(e.statusCode(), c.status) << c.what;
            if (e.kind() == Kind::rateLimited) {
                EXPECT_EQ(std::string(e.what()), "Too many requests. Please try again later.") << c.what;
            }
        }
        EXPECT_EQ(waits, c.waits) << c.what;
        EXPECT_EQ(cloud.meSends(), c.sends) << c.what;
        EXPECT_EQ(cloud.refreshes(), c.refreshes) << c.what;
    }

    // A stop request during a wait ends the request without another send.
    ScriptedCloud cloud({{429, "1"}, {200, ""}});
    APIClient api(cloud.base());
    api.setTokens("old-access", "old-refresh");
    std::stop_source stop;
    api.setRetryWait([&](std::chrono::duration<double>, std::stop_token) { stop.request_stop(); });
    EXPECT_THROW(api.request<AuthMeResponse>(AuthEndpoint::me(), stop.get_token()), HttpError);
    EXPECT_EQ(cloud.meSends(), 1);
}

namespace {

// The server's database, opened beside the server (WAL lets both at it).
struct CloudDatabase {
    sqlite3* db = nullptr;
    explicit CloudDatabase(const CloudServer& server) {
        if (sqlite3_open((server.dataDir() / "cloud" / "cloud.db").c_str(), &db) != SQLITE_OK)
            ADD_FAILURE() << "no database";
        sqlite3_busy_timeout(db, 5000);
    }
    ~CloudDatabase() { sqlite3_close(db); }
    std::string passwordHash(const std::string& email) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT password_hash FROM users WHERE email = ?", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, email.c_str(), -1, SQLITE_TRANSIENT);
        std::string out = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
        sqlite3_finalize(s);
        return out;
    }
    void setPasswordHash(const std::string& email, const std::string& hash) {
        set("UPDATE users SET password_hash = ? WHERE email = ?", hash, email);
    }
    void setDataKey(const std::string& email, const std::string& key) {
        set("UPDATE users SET data_key = ? WHERE email = ?", key, email);
    }
    void set(const char* sql, const std::string& value, const std::string& email) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        sqlite3_bind_text(s, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, email.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
};

// A stored hash as an earlier server wrote it: scrypt$N$r$p$salt$hex, the salt's text as its bytes.
std::string scryptHash(const std::string& password, std::uint64_t n) {
    const std::string salt = "00112233445566778899aabbccddeeff";
    unsigned char out[32];
    EXPECT_EQ(EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                             salt.size(), n, 8, 1, 0, out, sizeof out),
              1);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned char b : out) text += std::string{hex[b >> 4], hex[b & 15]};
    return "scrypt$" + std::to_string(n) + "$8$1$" + salt + "$" + text;
}

}  // namespace

TEST(CloudAuth, PasswordHashesOfWeakerParametersSignInAndAreReplaced) {
    const std::string current = "scrypt$131072$8$1$";
    CloudServer server;
    CloudAccount::registered(server, "ada@example.com", "first password");
    EXPECT_EQ(CloudDatabase(server).passwordHash("ada@example.com").rfind(current, 0), 0u)
        << CloudDatabase(server).passwordHash("ada@example.com");

    // The account as an earlier server stored it.
    const std::string old = scryptHash("first password", 16384);
    CloudDatabase(server).setPasswordHash("ada@example.com", old);

    CloudAccount wrong(server);
    EXPECT_THROW(wrong.auth->login("ada@example.com", "not the password"), AuthError);
    EXPECT_EQ(CloudDatabase(server).passwordHash("ada@example.com"), old) << "a failed sign-in changed the hash";

    CloudAccount first(server);
    first.auth->login("ada@example.com", "first password");
    const std::string renewed = CloudDatabase(server).passwordHash("ada@example.com");
    EXPECT_EQ(renewed.rfind(current, 0), 0u) << renewed;

    // The new hash signs in, and is kept as it is.
    CloudAccount second(server);
    second.auth->login("ada@example.com", "first password");
    EXPECT_TRUE(second.auth->isAuthenticated());
    EXPECT_EQ(CloudDatabase(server).passwordHash("ada@example.com"), renewed);
    CloudAccount stillWrong(server);
    EXPECT_THROW(stillWrong.auth->login("ada@example.com", "not the password"), AuthError);

    // A stored hash asking for absurd work is refused, not computed.
    CloudDatabase(server).setPasswordHash("ada@example.com", "scrypt$1099511627776$8$1$00$00");
    CloudAccount absurd(server);
    EXPECT_THROW(absurd.auth->login("ada@example.com", "first password"), AuthError);
}

TEST(CloudAuth, RestoringOfflineKeepsTheSessionAndARefusedOneIsCleared) {
    CloudServer server;
    auto a = CloudAccount::registered(server, "ada@example.com");

    // Offline at launch: nothing is deleted and the user is not told the session expired.
    auto offlineApi = std::make_shared<APIClient>("http://127.0.0.1:" + std::to_string(freePort()) + "/api/v1");
    AuthService offline(offlineApi, a->keychain);
    offline.restoreSession();
    EXPECT_FALSE(offline.isAuthenticated());
    EXPECT_FALSE(offline.sessionExpired());
    EXPECT_TRUE(a->keychain->load(Key::accessToken) && a->keychain->load(Key::refreshToken));

    // Back online: the same stored session signs in.
    AuthService online(std::make_shared<APIClient>(server.base()), a->keychain);
    online.restoreSession();
    ASSERT_TRUE(online.isAuthenticated());
    EXPECT_EQ(online.currentUser()->email, "ada@example.com");

    // A session the server refuses is cleared and reported as expired.
    a->keychain->save("stale", Key::accessToken);
    a->keychain->save("stale", Key::refreshToken);
    AuthService refused(std::make_shared<APIClient>(server.base()), a->keychain);
    refused.restoreSession();
    EXPECT_FALSE(refused.isAuthenticated());
    EXPECT_TRUE(refused.sessionExpired());
    EXPECT_FALSE(a->keychain->load(Key::accessToken));

    // Only an access token stored: no request, not expired.
    a->keychain->save("only", Key::accessToken);
    AuthService partial(std::make_shared<APIClient>(server.base()), a->keychain);
    partial.restoreSession();
    EXPECT_FALSE(partial.sessionExpired());
}

namespace {

// A keyring waiting for its prompt (a new or locked collection on a fresh desktop): every call
// blocks until the test answers the prompt, then works as a keyring does.
class PromptingKeyring : public SecretStore {
public:
    SecretWriteResult set(std::string_view account, std::string_view value) override {
        awaitAnswer();
        return held.set(account, value);
    }
    SecretLookup get(std::string_view account) override {
        awaitAnswer();
        return held.get(account);
    }
    SecretWriteResult remove(std::string_view account) override {
        awaitAnswer();
        return held.remove(account);
    }
    void answer() {
        {
            std::lock_guard lock(mutex_);
            answered_ = true;
        }
        changed_.notify_all();
    }
    int waiting() {
        std::lock_guard lock(mutex_);
        return waiting_;
    }

    MemorySecretStore held;

private:
    void awaitAnswer() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [&] { return answered_; });
        --waiting_;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    int waiting_ = 0;
};

}  // namespace

TEST(CloudAuth, SigningInAndCloudCallsNeverWaitForTheKeyring) {
    CloudServer server({"--access-ttl", "1"});
    auto keyring = std::make_shared<PromptingKeyring>();
    auto keychain = std::make_shared<KeychainService>(keyring);
    auto api = std::make_shared<APIClient>(server.base());
    installKeychainTokenHook(*api, keychain);
    AuthService auth(api, keychain);

    // Registration, then a call after the access token expired (a refresh, whose new tokens go to
    // the keyring under the client's lock), then a plain call: all while the prompt is unanswered.
    auto session = std::async(std::launch::async, [&] {
        auth.registerUser("ada@example.com", "correct horse battery");
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const std::string refreshed = api->request<AuthMeResponse>(AuthEndpoint::me()).email;
        return refreshed + " " + api->request<AuthMeResponse>(AuthEndpoint::me()).email;
    });
    const bool finished = session.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the sign-in waited for the keyring prompt";
    EXPECT_EQ(keyring->waiting(), 1) << "the keyring was asked and has not answered";
    if (finished) {
        EXPECT_TRUE(auth.isAuthenticated());
        EXPECT_EQ(api->refreshCount(), 1);
        EXPECT_EQ(keychain->load(Key::userEmail), "ada@example.com") << "this run reads what it saved";
        EXPECT_TRUE(keychain->load(Key::refreshToken));
    }

    keyring->answer();
    EXPECT_EQ(session.get(), "ada@example.com ada@example.com");
    keychain->flush();
    // Once the prompt is answered, the latest tokens (those of the refresh) reach the keyring.
    const auto stored = keyring->held.get("refresh_token");
    ASSERT_TRUE(stored.found());
    EXPECT_EQ(std::optional<std::string>(stored.value), keychain->load(Key::refreshToken));
    EXPECT_EQ(keyring->held.get("user_email").value, "ada@example.com");
    EXPECT_EQ(server.call("GET", "/auth/me", nullptr, keyring->held.get("access_token").value).status, 200);
}

// A keyring that will not keep the session lets the sign-in work for this run, but says so: the
// keychain's text reaches the session's state (which the account screen shows) and the log,
// instead of a next launch that is signed out without a word.
TEST(CloudAuth, ASessionTheKeyringRefusesIsReportedNotLostInSilence) {
    CloudServer server;
    auto keyring = std::make_shared<RefusingSecretStore>();
    CloudAccount account(server, keyring);
    std::mutex mutex;
    std::vector<std::string> changes;
    account.auth->observe([&](std::string_view property) {
        std::lock_guard lock(mutex);
        changes.emplace_back(property);
    });
    const std::string refusal =
        "Failed to save to Keychain (status: " + std::to_string(RefusingSecretStore::kStatus) + ")";

    testing::internal::CaptureStderr();
    account.auth->registerUser("ada@example.com", "correct horse battery");
    account.keychain->flush();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(account.auth->isAuthenticated()) << "the session works for this run";
    EXPECT_EQ(account.auth->storeError(), refusal);
    {
        std::lock_guard lock(mutex);
        EXPECT_NE(std::find(changes.begin(), changes.end(), "storeError"), changes.end());
    }
    EXPECT_NE(log.find(refusal + " for access_token"), std::string::npos) << log;
    EXPECT_EQ(log.find("correct horse battery"), std::string::npos) << "the password is never logged";
    EXPECT_FALSE(keyring->held.get("access_token").found());

    // Once the keyring keeps the session again (the next sign-in), the report goes.
    keyring->refusing = false;
    account.auth->login("ada@example.com", "correct horse battery");
    account.keychain->flush();
    EXPECT_EQ(account.auth->storeError(), std::nullopt);
    EXPECT_TRUE(keyring->held.get("refresh_token").found());

    // A refused refresh of the tokens is reported too, and signing out ends the report with the
    // session.
    keyring->refusing = true;
    account.api->setTokens("new-access", "new-refresh");
    account.keychain->flush();
    EXPECT_EQ(account.auth->storeError(), refusal);
    account.auth->logout();
    EXPECT_EQ(account.auth->storeError(), std::nullopt);
}

// The application and the developer command share one stored session (one store, two programs):
// whichever refreshes first, the other takes the new pair from the store instead of refreshing
// with the refresh token the server has rotated away, which would end the session for both.
TEST(CloudAuth, TwoProgramsSharingTheStoredSessionKeepItThroughEachOthersRefresh) {
    CloudServer server({"--access-ttl", "2"});
    auto store = std::make_shared<vq::MemorySecretStore>();
    struct Program {
        std::shared_ptr<KeychainService> keychain;
        std::shared_ptr<APIClient> api;
        std::unique_ptr<AuthService> auth;
        Program(const std::shared_ptr<vq::SecretStore>& store, const std::string& base)
            : keychain(std::make_shared<KeychainService>(store)), api(std::make_shared<APIClient>(base)) {
            installKeychainTokenHook(*api, keychain);
            auth = std::make_unique<AuthService>(api, keychain);
        }
        std::string me() { return api->request<AuthMeResponse>(AuthEndpoint::me()).email; }
    };
    Program app(store, server.base());
    app.auth->registerUser("ada@example.com", "correct horse battery");
    app.keychain->flush();
    Program dev(store, server.base());
    dev.auth->restoreSession();
    ASSERT_TRUE(dev.auth->isAuthenticated());

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // both access tokens expire
    EXPECT_EQ(dev.me(), "ada@example.com");
    EXPECT_EQ(dev.api->refreshCount(), 1);
    dev.keychain->flush();
    EXPECT_EQ(app.me(), "ada@example.com") << "the application took the developer command's refresh";
    EXPECT_EQ(app.api->refreshCount(), 0);
    EXPECT_TRUE(app.auth->isAuthenticated());
    EXPECT_EQ(dev.me(), "ada@example.com") << "and the session is still alive for both";
}

namespace {

// The token of the newest mail in the server's outbox that carries `label`.
std::string mailedToken(const CloudServer& server, const std::string& label) {
    std::string token;
    auto newest = std::filesystem::file_time_type::min();
    for (const auto& e : std::filesystem::directory_iterator(server.dataDir() / "cloud" / "outbox")) {
        const std::string text = readFile(e.path());
        const auto at = text.find(label);
        if (at == std::string::npos || e.last_write_time() < newest) continue;
        newest = e.last_write_time();
        token = text.substr(at + label.size());
        token = token.substr(0, token.find('\n'));
    }
    return token;
}

}  // namespace

TEST(CloudAuth, MailedTokensVerifyTheAddressAndResetThePassword) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com", "first password");
    const std::string verify = mailedToken(server, "verification token: ");
    ASSERT_EQ(verify.size(), 48u);
    EXPECT_EQ(ada->api->executeRequest(AuthEndpoint::verifyEmail(verify)).status, 200);
    EXPECT_TRUE(ada->api->request<AuthMeResponse>(AuthEndpoint::me()).emailVerified);
    EXPECT_THROW(ada->api->executeRequest(AuthEndpoint::verifyEmail(verify)), APIError);  // single use

    ada->auth->forgotPassword("ada@example.com");
    ada->auth->forgotPassword("nobody@example.com");  // the same answer for an unknown address
    ada->api->executeRequest(AuthEndpoint::resetPassword(mailedToken(server, "reset token: "), "second password"));
    // The new password ends every signed-in device.
    EXPECT_EQ(server.call("GET", "/auth/me", nullptr, ada->accessToken()).status, 401);
    CloudAccount again(server);
    EXPECT_THROW(again.auth->login("ada@example.com", "first password"), AuthError);
    again.auth->login("ada@example.com", "second password");
    EXPECT_TRUE(again.auth->currentUser()->emailVerified);
}

TEST(CloudAuth, OfflineRefreshKeepsTokensAndRepliesAreNeverEchoed) {
    CloudServer server({"--access-ttl", "1"});
    auto ada = CloudAccount::registered(server, "ada@example.com");
    // A reply that is not JSON: the error names the problem, not the bytes.
    Endpoint page;
    page.segments = {"auth", "github"};
    page.queryItems = {{{"state", std::string("abc")}}};
    page.requiresAuth = false;
    try {
        ada->api->requestJson(page);
        ADD_FAILURE() << "an HTML page decoded as JSON";
    } catch (const APIError& e) {
        EXPECT_EQ(e.kind(), APIError::Kind::decodingError);
        EXPECT_EQ(std::string(e.what()).find("<"), std::string::npos) << e.what();
    }
    server.crash();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_THROW(ada->api->request<AuthMeResponse>(AuthEndpoint::me()), APIError);
    EXPECT_TRUE(ada->api->hasAccessToken());  // offline is not signed out
    EXPECT_TRUE(ada->keychain->load(Key::refreshToken));
}

namespace {

// The browser's part: submits the sign-in page of the start address and answers the redirect.
std::string browserSignIn(const CloudServer& server, const std::string& state, const std::string& email,
                          const std::string& password) {
    vq::HttpRequest r;
    r.method = "POST";
    r.url = server.base() + "/auth/browser";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = "email=" + email + "&password=" + password + "&state=" + state + "&provider=github";
    const auto reply = vq::HttpClient().send(r);
    EXPECT_EQ(reply.status, 302);
    return reply.header("Location").value_or("");
}

std::string stateOf(const std::string& url) {
    const auto at = url.find("state=");
    return at == std::string::npos ? "" : url.substr(at + 6);
}

}  // namespace

TEST(CloudAuth, BrowserSignInNeedsThePendingStateOnce) {
    CloudServer server;
    CloudAccount::registered(server, "ada@example.com", "correctpassword");
    CloudAccount::registered(server, "mallory@example.com", "malloryspassword");

    CloudAccount app(server);
    std::string opened;
    app.auth->setUrlOpener([&](const std::string& url) { opened = url; });
    int reopened = 0;
    app.auth->setOnBrowserSignIn([&] { ++reopened; });
    const std::string start = app.auth->startOAuth("github");
    EXPECT_EQ(opened, start);
    EXPECT_EQ(start.rfind(server.base() + "/auth/github?platform=macos&state=", 0), 0u) << start;
    const auto page = vq::HttpClient().get(start);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<form"), std::string::npos);

    // A link made for a sign-in this application never started is ignored.
    const std::string forged = browserSignIn(server, "forgedstate42", "mallory@example.com", "malloryspassword");
    EXPECT_EQ(forged.rfind("velquarion://auth/callback?code=", 0), 0u) << forged;
    EXPECT_FALSE(app.auth->handleCallbackURL(forged));
    EXPECT_FALSE(app.auth->handleCallbackURL("velquarion://auth/callback?error=blocked"));
    app.auth->waitForTasks();
    EXPECT_FALSE(app.auth->isAuthenticated());
    EXPECT_FALSE(app.auth->error());

    const std::string callback = browserSignIn(server, stateOf(start), "ada@example.com", "correctpassword");
    const std::string query = callback.substr(callback.find('?') + 1);
    EXPECT_FALSE(app.auth->handleCallbackURL("velquarion://auth/other?" + query));
    EXPECT_FALSE(app.auth->handleUniversalLink("https://evil.example/auth/callback?" + query));
    EXPECT_FALSE(app.auth->handleUniversalLink("https://" + cloudWebHost() + "/other?" + query));
    ASSERT_TRUE(app.auth->handleCallbackURL(callback));
    app.auth->waitForTasks();
    ASSERT_TRUE(app.auth->isAuthenticated());
    EXPECT_EQ(app.auth->currentUser()->email, "ada@example.com");
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(app.keychain->load(Key::userEmail));
    // The same callback opened a second time does nothing.
    EXPECT_FALSE(app.auth->handleCallbackURL(callback));

    // An error answer to a pending sign-in sets its text.
    CloudAccount other(server);
    other.auth->setUrlOpener([](const std::string&) {});
    const std::string s2 = stateOf(other.auth->startOAuth("google"));
    EXPECT_TRUE(other.auth->handleCallbackURL("velquarion://auth/callback?error=waitlist&state=" + s2));
    EXPECT_EQ(other.auth->error()->kind(), AuthError::Kind::waitlist);
}

namespace {

vq::RunResult dev(const CloudServer& server, const TempDir& home, std::vector<std::string> args,
                  const std::string& input = "") {
    vq::RunOptions o;
    o.process.argv = {builtProgram("velquarion-dev").string(), "cloud"};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.process.environment = {{"VELQUARION_CLOUD_URL", server.base()}, {"HOME", home.path().string()}};
    o.process.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};  // no Secret Service: the secrets file in HOME
    o.input = input;
    o.timeout = std::chrono::seconds(60);
    return vq::runProcess(o);
}

}  // namespace

TEST(CloudAuth, DeveloperVerbsReadThePasswordFromStandardInput) {
    CloudServer server;
    TempDir home;
    const auto reg = dev(server, home, {"register", "ada@example.com"}, "a long password\n");
    ASSERT_TRUE(reg.success()) << reg.err;
    EXPECT_EQ(json::parse(reg.out)["email"], "ada@example.com");
    EXPECT_EQ(reg.out.find("[API]"), std::string::npos) << "logs leaked into the result";

    const auto me = dev(server, home, {"me", "ada@example.com"}, "a long password\n");
    ASSERT_TRUE(me.success()) << me.err;
    EXPECT_EQ(json::parse(me.out)["email"], "ada@example.com");
    EXPECT_EQ(me.err.find("a long password"), std::string::npos);

    const auto sessions = dev(server, home, {"sessions", "ada@example.com"}, "a long password\n");
    ASSERT_TRUE(sessions.success()) << sessions.err;
    // Its own and the sign-up's, which is kept (in the owner-only file, with no Secret Service);
    // `me` left none behind.
    EXPECT_EQ(json::parse(sessions.out).size(), 2u);

    const auto key = dev(server, home, {"key", "ada@example.com"}, "a long password\n");
    ASSERT_TRUE(key.success()) << key.err;
    const auto k = json::parse(key.out);
    EXPECT_EQ(k["keyBytes"], 32);
    EXPECT_TRUE(k["sealOpens"].get<bool>());

    const auto wrong = dev(server, home, {"login", "ada@example.com"}, "not it at all\n");
    EXPECT_FALSE(wrong.success());
    EXPECT_NE(wrong.err.find("Invalid email or password"), std::string::npos) << wrong.err;
    // The sign-up's session serves a verb given no address, and the failed sign-in did not end it.
    const auto stored = dev(server, home, {"me"});
    ASSERT_TRUE(stored.success()) << stored.err;
    EXPECT_EQ(json::parse(stored.out)["email"], "ada@example.com");
}

TEST(CloudAuth, DeveloperVerbsThatSignInForOneCallSignOutAgain) {
    CloudServer server;
    TempDir home;
    auto ada = CloudAccount::registered(server, "ada@example.com", "a long password");
    auto liveSessions = [&] {
        return json::parse(server.call("GET", "/auth/sessions", nullptr, ada->accessToken()).body).size();
    };
    ASSERT_EQ(liveSessions(), 1u);
    struct Case {
        std::vector<std::string> args;
        std::string password;
        bool succeeds;
    };
    const Case cases[] = {
        {{"me", "ada@example.com"}, "a long password", true},
        {{"sessions", "ada@example.com"}, "a long password", true},
        {{"key", "ada@example.com"}, "a long password", true},
        {{"me", "ada@example.com"}, "not the password", false},
    };
    for (const auto& c : cases) {
        const auto r = dev(server, home, c.args, c.password + "\n");
        EXPECT_EQ(r.success(), c.succeeds) << c.args[0] << ": " << r.err;
        if (c.args[0] == "sessions") {
            EXPECT_EQ(json::parse(r.out).size(), 2u) << "its own and the test's: " << r.out;
        }
        EXPECT_EQ(liveSessions(), 1u) << c.args[0] << " left a session behind";
    }

    // A call that fails after signing in signs out too: here the account's key is broken.
    CloudDatabase(server).setDataKey("ada@example.com", "short");
    const auto key = dev(server, home, {"key", "ada@example.com"}, "a long password\n");
    EXPECT_FALSE(key.success());
    EXPECT_NE(key.err.find("not 32 bytes"), std::string::npos) << key.err;
    EXPECT_EQ(liveSessions(), 1u) << "the failed call left its session behind";

    // `login` keeps its session for the later verbs (in the owner-only file, with no Secret
    // Service); `logout` ends it.
    const auto login = dev(server, home, {"login", "ada@example.com"}, "a long password\n");
    EXPECT_TRUE(login.success()) << login.err;
    EXPECT_EQ(liveSessions(), 2u) << "the signed-in session is kept";
    const auto out = dev(server, home, {"logout"});
    EXPECT_TRUE(out.success()) << out.err;
    EXPECT_EQ(liveSessions(), 1u) << "logout ended it";

    // Nothing stored: logout says so and fails, and claims nothing on standard output.
    const auto logout = dev(server, home, {"logout"});
    EXPECT_FALSE(logout.success());
    EXPECT_EQ(logout.out, "");
    EXPECT_NE(logout.err.find("no stored session"), std::string::npos) << logout.err;
}

// A project verb in CLOUD storage mode signs in from VELQUARION_DEV_CLOUD_EMAIL for its run alone.
TEST(CloudAuth, ProjectVerbsSignedInForOneRunSignOutAtItsEnd) {
    CloudServer server;
    TempDir home, project;
    project.write("src/a.py", "def total(items):\n    return sum(items)\n");
    const std::string dir = std::filesystem::canonical(project.path()).string();
    home.write(".velquarion/config.json",
               json{{"storageMode", "CLOUD"},
                    {"qdrantHost", "http://127.0.0.1:" + std::to_string(freePort())},
                    {"projects", json::array({{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                               {"name", "p"},
                                               {"path", dir},
                                               {"port", 3333},
                                               {"collectionName", "project_e621e1f8"}}})}}
                   .dump());
    auto ada = CloudAccount::registered(server, "ada@example.com", "a long password");
    vq::RunOptions o;
    o.process.argv = {builtProgram("velquarion-dev").string(), "tree", dir, "src/a.py"};
    o.process.environment = {{"VELQUARION_CLOUD_URL", server.base()},
                             {"VELQUARION_DEV_CLOUD_EMAIL", "ada@example.com"},
                             {"VQ_EMBEDDING_PORT", std::to_string(freePort())},
                             {"HOME", home.path().string()}};
    o.process.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};
    o.input = "a long password\n";
    o.timeout = std::chrono::seconds(60);
    const auto r = vq::runProcess(o);
    EXPECT_NE(r.err.find("Logged in"), std::string::npos) << "the verb never signed in: " << r.err;
    const auto sessions = json::parse(server.call("GET", "/auth/sessions", nullptr, ada->accessToken()).body);
    EXPECT_EQ(sessions.size(), 1u) << "the run left its session behind: " << sessions.dump();
}
