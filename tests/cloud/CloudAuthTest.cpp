// The account session against a real velquarion-cloud process: sign-up and sign-in, sessions,
// token refresh, rate limits, restoring at launch, browser sign-in and the developer verbs.

#include <condition_variable>
#include <future>
#include <thread>

#include "CloudFixture.h"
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
    for (Key k : {Key::accessToken, Key::refreshToken, Key::userId, Key::userEmail}) EXPECT_TRUE(first->keychain->load(k));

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
    for (Key k : {Key::accessToken, Key::refreshToken, Key::userId, Key::userEmail}) EXPECT_FALSE(second.keychain->load(k));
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

TEST(CloudAuth, ExpiredTokensShareOneRefreshAndAReusedRefreshTokenEndsTheSession) {
    CloudServer server({"--access-ttl", "1"});
    auto a = CloudAccount::registered(server, "ada@example.com");
    const std::string oldRefresh = *a->keychain->load(Key::refreshToken);
    int updates = 0;
    a->api->setOnTokensUpdated([&](const auto& access, const auto& refresh) {
        if (access && refresh) ++updates;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));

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

    // The rotated-out refresh token comes back: the server ends the whole session.
    EXPECT_EQ(server.call("POST", "/auth/refresh", json{{"refreshToken", oldRefresh}}).status, 401);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    try {
        a->api->request<AuthMeResponse>(AuthEndpoint::me());
        ADD_FAILURE() << "the session outlived a reused refresh token";
    } catch (const APIError& e) {
        EXPECT_EQ(e.kind(), APIError::Kind::tokenRefreshFailed);
    }
    EXPECT_FALSE(a->api->hasAccessToken());
}

TEST(CloudAuth, RateLimitedRequestsBackOffAndSucceed) {
    CloudServer server({"--rate-limit", "2", "--auth-rate-limit", "2", "--rate-window", "1"});
    auto a = CloudAccount::registered(server, "ada@example.com");
    // A raw client sees the 429 and when to come back.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    vq::HttpResponse last;
    for (int i = 0; i < 3; ++i) last = server.call("GET", "/auth/me", nullptr, a->accessToken());
    EXPECT_EQ(last.status, 429);
    EXPECT_TRUE(last.header("Retry-After"));
    EXPECT_FALSE(last.header("Access-Control-Allow-Origin"));
    // The client waits as told and gets its answer.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a->api->request<AuthMeResponse>(AuthEndpoint::me()).email, "ada@example.com");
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

vq::RunResult dev(const CloudServer& server, const TempDir& home, std::vector<std::string> args, const std::string& input = "") {
    vq::RunOptions o;
    o.process.argv = {builtProgram("velquarion-dev").string(), "cloud"};
    o.process.argv.insert(o.process.argv.end(), args.begin(), args.end());
    o.process.environment = {{"VELQUARION_CLOUD_URL", server.base()}, {"HOME", home.path().string()}};
    o.process.unsetEnvironment = {"DBUS_SESSION_BUS_ADDRESS"};  // no Secret Service: tokens for the one call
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
    EXPECT_EQ(json::parse(sessions.out).size(), 3u);

    const auto key = dev(server, home, {"key", "ada@example.com"}, "a long password\n");
    ASSERT_TRUE(key.success()) << key.err;
    const auto k = json::parse(key.out);
    EXPECT_EQ(k["keyBytes"], 32);
    EXPECT_TRUE(k["sealOpens"].get<bool>());

    const auto wrong = dev(server, home, {"login", "ada@example.com"}, "not it at all\n");
    EXPECT_FALSE(wrong.success());
    EXPECT_NE(wrong.err.find("Invalid email or password"), std::string::npos) << wrong.err;
    EXPECT_FALSE(dev(server, home, {"me"}).success());  // nothing stored without a Secret Service
}
