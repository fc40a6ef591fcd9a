/*
 * Runs the account session: sign-in by password or browser, restoring at start, logout, and the
 * observable state the interface shows. That state sits behind mutex_; the setters change it under
 * the lock and notify observers after releasing it. Password sign-in works on the caller's thread
 * and throws a mapped AuthError. Browser sign-in starts in startOAuth, which records a one-time
 * state; the callback must return that state, and a thread then finishes the work and reports
 * failures only through the error property. Successful paths hand the tokens to the API client
 * first, then to the keychain.
 */
#include "cloud/AuthService.h"

#include <openssl/rand.h>

#include "base/Log.h"
#include "base/UrlEncoding.h"
#include "core/system/Process.h"

namespace vq {

namespace {

constexpr std::string_view kAuthLog = "Auth";
using Key = KeychainService::Key;

// The message counts only for the unknown kind; the others have fixed texts, so server wording
// passed with them is dropped. The return after the switch covers values outside the enum.
std::string authErrorText(AuthError::Kind kind, const std::string& message) {
    switch (kind) {
        case AuthError::Kind::unknown:
            return message;
        case AuthError::Kind::invalidCredentials:
            return "Invalid email or password";
        case AuthError::Kind::emailNotVerified:
            return "Please verify your email address";
        case AuthError::Kind::emailAlreadyExists:
            return "An account with this email already exists";
        case AuthError::Kind::weakPassword:
            return "Password is too weak. Use at least 8 characters.";
        case AuthError::Kind::invalidToken:
            return "Invalid or expired token";
        case AuthError::Kind::waitlist:
            return "You're on the waitlist. We'll notify you when your account is approved.";
        case AuthError::Kind::noEmail:
            return "Could not get your email from the provider. Please make your email public or use email login.";
        case AuthError::Kind::blocked:
            return "Your account has been blocked. Please contact support.";
        case AuthError::Kind::oauthFailed:
            return "Sign in failed. Please try again.";
        case AuthError::Kind::networkError:
            return "Network error. Please check your connection.";
        case AuthError::Kind::serverError:
            return "Server error. Please try again later.";
    }
    return message;
}

// The server said no to the stored credentials (as opposed to being unreachable or failing).
bool refusedSession(const APIError& e) {
    // A yes here makes restoreSession log out and delete the stored tokens, so adding a kind turns
    // that failure into a lost session.
    return e.kind() == APIError::Kind::unauthorized || e.kind() == APIError::Kind::tokenRefreshFailed ||
           e.kind() == APIError::Kind::forbidden;
}

// 24 random bytes become 48 hex digits, high half first: 0x3f gives "3" then "f". Hex needs no
// escaping in a URL, so the state comes back unchanged for the exact lookup in completeOAuth.
std::string randomState() {
    unsigned char bytes[24];
    // RAND_bytes returns 1 only on success; after anything else the buffer must not be used as a
    // secret.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("No random source for the sign-in state");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace

AuthError::AuthError(Kind kind, std::string message) : kind_(kind), text_(authErrorText(kind, message)) {}

AuthService::AuthService(std::shared_ptr<APIClient> api, std::shared_ptr<KeychainService> keychain)
    : api_(std::move(api)), keychain_(std::move(keychain)) {
    // The callback holds this, so the registration has to be undone in the destructor. Through it,
    // refused keychain writes surface as storeError.
    savesToken_ =
        keychain_->observeSaves([this](Key key, const KeychainError* refused) { saveAnswered(key, refused); });
    opener_ = [](const std::string& url) {
        RunOptions o;
        // The URL is a single argument of its own, so no shell parses characters such as & in it.
        o.process.argv = {"xdg-open", url};
        o.timeout = std::chrono::seconds(30);
        try {
            runProcess(o);
        } catch (const std::exception& e) {
            logWarning(kAuthLog, std::string("Could not open the browser: ") + e.what());
        }
    };
}

// Tasks are joined first because they use the client, the keychain and the members, and destroying
// a joinable std::thread ends the program. The save observer stays registered until then, so saves
// made by a finishing task can still be answered.
AuthService::~AuthService() {
    waitForTasks();
    keychain_->unobserveSaves(savesToken_);
}

// Like the other getters, returns a copy taken under the lock, so callers hold a snapshot that
// later changes do not touch.
std::optional<User> AuthService::currentUser() const {
    std::lock_guard lock(mutex_);
    return currentUser_;
}
bool AuthService::isLoading() const {
    std::lock_guard lock(mutex_);
    return isLoading_;
}
std::optional<AuthError> AuthService::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}
bool AuthService::sessionExpired() const {
    std::lock_guard lock(mutex_);
    return sessionExpired_;
}
std::optional<std::string> AuthService::storeError() const {
    std::lock_guard lock(mutex_);
    return storeError_;
}

// Tracks which session items are unsaved, and clears the error only when none is left. If the
// access and refresh tokens are both refused and the access token is then saved, storeError stays
// until the refresh token is saved too.
void AuthService::saveAnswered(Key key, const KeychainError* refused) {
    if (key == Key::enterpriseAPIKey) return;  // the settings' item, not the session's
    {
        std::lock_guard lock(mutex_);
        const auto before = storeError_;
        if (refused) {
            unsavedItems_.insert(key);
            storeError_ = refused->what();
        } else {
            unsavedItems_.erase(key);
            if (unsavedItems_.empty()) storeError_.reset();
        }
        // Compares the texts, so a second refusal with the same wording is neither logged nor
        // announced again.
        if (storeError_ == before) return;
    }
    if (refused) logError(kAuthLog, std::string("The session will not outlive this run: ") + refused->what());
    notify("storeError");
}

void AuthService::observe(Observer observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}
void AuthService::setAnalytics(AuthAnalytics analytics) {
    std::lock_guard lock(mutex_);
    analytics_ = std::move(analytics);
}
void AuthService::setUrlOpener(UrlOpener opener) {
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
}
void AuthService::setOnBrowserSignIn(std::function<void()> reopenPanel) {
    std::lock_guard lock(mutex_);
    reopenPanel_ = std::move(reopenPanel);
}

// Observers run on the thread that made the change, from a copy of the list and without the lock,
// so they can call the getters or observe(), which take mutex_. One added during a round is first
// called in the next.
void AuthService::notify(std::string_view property) {
    std::vector<Observer> observers;
    {
        std::lock_guard lock(mutex_);
        observers = observers_;
    }
    for (const auto& o : observers) o(property);
}

void AuthService::setUser(std::optional<User> user) {
    {
        std::lock_guard lock(mutex_);
        // An equal user changes nothing and stays silent; setLoading and setExpired follow the
        // same rule.
        if (currentUser_ == user) return;
        currentUser_ = std::move(user);
    }
    notify("currentUser");
}
void AuthService::setLoading(bool value) {
    {
        std::lock_guard lock(mutex_);
        if (isLoading_ == value) return;
        isLoading_ = value;
    }
    notify("isLoading");
}
void AuthService::setError(std::optional<AuthError> value) {
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(value);
    }
    notify("error");  // every assignment notifies, also of the same value
}
void AuthService::setExpired(bool value) {
    {
        std::lock_guard lock(mutex_);
        if (sessionExpired_ == value) return;
        sessionExpired_ = value;
    }
    notify("sessionExpired");
}

// The function is copied out so that analytics code never runs under mutex_. Without one set,
// events are dropped.
void AuthService::capture(const std::string& event, const std::map<std::string, std::string>& properties) {
    decltype(analytics_.capture) fn;
    {
        std::lock_guard lock(mutex_);
        fn = analytics_.capture;
    }
    if (fn) fn(event, properties);
}

// Turns a cloud error into the text shown at sign-in. The order of the checks decides which of
// several problems the user sees.
AuthError AuthService::mapAuthError(const APIError& e) {
    using K = APIError::Kind;
    switch (e.kind()) {
        case K::forbidden:
            if (!e.message()) return AuthError(AuthError::Kind::unknown, "Access denied");
            // A case-sensitive search in the server's wording: "Please verify your email" matches,
            // while "Verify your email" falls through and is shown as it stands.
            if (e.message()->find("verify") != std::string::npos) return AuthError(AuthError::Kind::emailNotVerified);
            return AuthError(AuthError::Kind::unknown, *e.message());
        case K::validationError: {
            const auto& list = e.validationErrors();
            // A password problem wins wherever it stands: with an email "exists" error first and a
            // password error second, the result is weakPassword.
            for (const auto& v : list)
                if (v.field == "password") return AuthError(AuthError::Kind::weakPassword);
            // Must come before the last return of this case, which reads front() of the list.
            if (list.empty()) return AuthError(AuthError::Kind::unknown, "Validation error");
            for (const auto& v : list)
                if (v.field == "email" && v.message.find("exists") != std::string::npos)
                    return AuthError(AuthError::Kind::emailAlreadyExists);
            return AuthError(AuthError::Kind::unknown, list.front().message);
        }
        case K::serverError:
            return AuthError(AuthError::Kind::serverError);
        case K::networkError:
            return AuthError(AuthError::Kind::networkError);
        case K::unauthorized:
            return AuthError(AuthError::Kind::invalidCredentials);
        // Conflicts, rate limits, decoding failures and the remaining kinds keep the text the
        // cloud error already carries.
        default:
            return AuthError(AuthError::Kind::unknown, e.errorDescription());
    }
}

// Signs in from the keychain without asking the user. Both tokens are required; with one missing
// nothing is sent, and the refresh token is not even read when there is no access token.
void AuthService::restoreSession() {
    setLoading(true);
    const auto access = keychain_->load(Key::accessToken);
    const auto refresh = access ? keychain_->load(Key::refreshToken) : std::nullopt;
    if (!access || !refresh) {
        logInfo(kAuthLog, "No stored tokens found");
        setLoading(false);
        return;
    }
    // The client needs the tokens before the me request, which is what tests whether they are
    // still accepted.
    api_->setTokens(*access, *refresh);
    try {
        const auto me = api_->request<AuthMeResponse>(AuthEndpoint::me());
        setUser(me.user());
        logInfo(kAuthLog, "Session restored for " + me.email);
    } catch (const APIError& e) {
        logError(kAuthLog, std::string("Failed to restore session: ") + e.what());
        if (refusedSession(e)) {
            logout();
            // Has to follow logout(), which resets the expired flag; in the other order the user
            // would never learn why the session ended.
            setExpired(true);
        } else {
            // Offline or a server fault: the session is not known to be over, so keep it.
            logWarning(kAuthLog, "Keeping the stored session; it is checked again at the next start");
        }
    } catch (const std::exception& e) {
        // Failures other than an APIError say nothing about the credentials, so the stored items
        // stay here as well.
        logError(kAuthLog, std::string("Failed to restore session: ") + e.what());
    }
    setLoading(false);
}

// Wraps a request whose progress and failure are on display. Loading is switched off on each way
// out. An APIError is mapped, stored as the error and thrown as an AuthError, while other
// exceptions pass through unmapped and leave the error property alone.
template <class Request>
void AuthService::runShownRequest(Request&& request) {
    setLoading(true);
    try {
        request();
    } catch (const APIError& e) {
        AuthError mapped = mapAuthError(e);
        // Set before loading ends, so an observer that reacts to the end of loading already finds
        // the error.
        setError(mapped);
        setLoading(false);
        throw mapped;
    } catch (...) {
        setLoading(false);
        throw;
    }
    setLoading(false);
}

// Shared by registration and login, which differ only in the endpoint, the event name and the log
// text. An earlier error is cleared first, so a retry does not start with the old message on
// display.
void AuthService::signIn(bool registering, const std::string& email, const std::string& password) {
    setError(std::nullopt);
    runShownRequest([&] {
        const auto endpoint = registering
                                  ? AuthEndpoint::registerUser(email, password, deviceName(), deviceIdentifier())
                                  : AuthEndpoint::login(email, password, deviceName(), deviceIdentifier());
        // No token, keychain item or user is set until this returns, so when it throws, the steps
        // below are skipped.
        const auto reply = api_->request<AuthResponse>(endpoint);
        api_->setTokens(reply.accessToken, reply.refreshToken);
        keychain_->save(reply.accessToken, Key::accessToken);
        keychain_->save(reply.refreshToken, Key::refreshToken);
        keychain_->save(reply.user.id, Key::userId);
        keychain_->save(reply.user.email, Key::userEmail);
        setUser(reply.user);
        setExpired(false);
        decltype(analytics_.identify) identify;
        {
            std::lock_guard lock(mutex_);
            identify = analytics_.identify;
        }
        // Identifying comes before the event, so the event is reported once analytics knows the
        // user.
        if (identify)
            identify(reply.user.id,
                     {{"email", reply.user.email}, {"email_verified", reply.user.emailVerified ? "true" : "false"}});
        capture(registering ? "user_signed_up" : "user_logged_in", {{"method", "email"}});
        logInfo(kAuthLog, (registering ? "Registered new user: " : "Logged in: ") + reply.user.email);
    });
}

void AuthService::registerUser(const std::string& email, const std::string& password) { signIn(true, email, password); }
void AuthService::login(const std::string& email, const std::string& password) { signIn(false, email, password); }

void AuthService::forgotPassword(const std::string& email) {
    runShownRequest([&] {
        api_->request<MessageResponse>(AuthEndpoint::forgotPassword(email));
        logInfo(kAuthLog, "Password reset email sent to " + email);
    });
}

// Errors reach the caller as they are: neither this nor sessions() maps them or touches the
// loading and error properties.
void AuthService::revokeSession(const std::string& id) {
    api_->executeRequest(AuthEndpoint::deleteSession(id));
    logInfo(kAuthLog, "Session revoked: " + id);
}

std::vector<Session> AuthService::sessions() {
    return api_->requestList<Session>(AuthEndpoint::sessions(),
                                      [](const nlohmann::json& j) { return decodeJson<Session>(j); });
}

void AuthService::endSessionLocally() {
    api_->clearTokens();
    // Names the session's items one by one; the enterprise API key is not among them and so
    // survives a logout.
    for (Key k : {Key::accessToken, Key::refreshToken, Key::userId, Key::userEmail}) keychain_->remove(k);
}

// Ends the session here whether or not the server answers. The result only tells whether the
// server confirmed it, so false still means signed out on this machine.
bool AuthService::logout() {
    bool confirmed = false;
    try {
        // Must run before endSessionLocally(), which clears the tokens the client holds.
        api_->executeRequest(AuthEndpoint::logout());
        confirmed = true;
    } catch (const std::exception& e) {
        logWarning(kAuthLog, std::string("Logout request failed: ") + e.what());
    }
    endSessionLocally();
    // Sent before the reset below, while analytics still ties events to the user who is leaving.
    capture("user_logged_out");
    decltype(analytics_.reset) reset;
    {
        std::lock_guard lock(mutex_);
        reset = analytics_.reset;
    }
    if (reset) reset();
    setUser(std::nullopt);
    setError(std::nullopt);
    setExpired(false);
    bool hadStoreError = false;
    {
        // The items are deleted: nothing of this session is left unsaved.
        std::lock_guard lock(mutex_);
        // A leftover entry would keep the next session's storeError up even after all its own
        // saves succeed, since saveAnswered waits for an empty set.
        unsavedItems_.clear();
        hadStoreError = storeError_.has_value();
        storeError_.reset();
    }
    if (hadStoreError) notify("storeError");
    logInfo(kAuthLog, "Logged out");
    return confirmed;
}

// ---- Browser sign-in ----

std::string AuthService::startOAuth(const std::string& provider) {
    capture("oauth_login_initiated", {{"provider", provider}});
    const std::string state = randomState();
    UrlOpener opener;
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Sweeping at each start keeps abandoned sign-ins from piling up. Every start adds its own
        // entry, so two open browser pages can both be answered.
        std::erase_if(pendingStates_, [&](const auto& p) { return p.second <= now; });
        // Recorded before the browser opens, since the callback may arrive while the opener is
        // still running.
        pendingStates_[state] = now + kStateLifetime;
        opener = opener_;
    }
    Endpoint start;
    start.segments = {"auth", provider};
    // The vendor's server knows this platform value as "return to the desktop application".
    start.queryItems = {{{"platform", std::string("macos")}, {"state", state}}};
    const std::string url = api_->urlFor(start);
    // Called without the lock because the default opener can wait up to 30 seconds. The URL is
    // returned even if opening fails.
    if (opener) opener(url);
    return url;
}

std::optional<AuthService::ParsedUrl> AuthService::parseUrl(const std::string& url) {
    ParsedUrl out;
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    out.scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 1);
    // The fragment goes first, because a ? after the # belongs to the fragment and must not start
    // a query.
    const auto hash = rest.find('#');
    if (hash != std::string::npos) rest.resize(hash);
    std::string query;
    if (const auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    if (rest.rfind("//", 0) == 0) {
        rest = rest.substr(2);
        const auto slash = rest.find('/');
        out.host = rest.substr(0, slash);
        out.path = slash == std::string::npos ? "" : rest.substr(slash);
    } else {
        // Without "//" there is no host: "app:auth/callback" puts everything into the path, so
        // both callback handlers turn it down.
        out.path = rest;
    }
    std::size_t pos = 0;
    while (pos <= query.size() && !query.empty()) {
        auto amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        const std::string item = query.substr(pos, amp - pos);
        const auto eq = item.find('=');
        // Items without "=" or with an empty value are skipped, so "a=1&b=&a=2" yields only a with
        // 1, and an empty state counts as missing.
        if (eq != std::string::npos && eq + 1 < item.size()) {
            // Decoding comes after the split, so an encoded %26 or %3D inside a value does not cut
            // it short.
            const std::string name = *percentDecoded(item.substr(0, eq), MalformedEscape::keep);
            out.query.emplace(name, *percentDecoded(item.substr(eq + 1),
                                                    MalformedEscape::keep));  // the first of a repeated name wins
        }
        pos = amp + 1;
        if (amp == query.size()) break;
    }
    return out;
}

// False means that the URL is no sign-in callback or answers no pending sign-in. True means it was
// taken, even if the sign-in then fails.
bool AuthService::handleCallbackURL(const std::string& url) {
    const auto parsed = parseUrl(url);
    if (!parsed || parsed->host != "auth" || parsed->path != "/callback") return false;
    return completeOAuth(*parsed);
}

// The https form of the callback. Host and path must match exactly, so "/auth/callback/" is not
// accepted.
bool AuthService::handleUniversalLink(const std::string& url) {
    const auto parsed = parseUrl(url);
    if (!parsed || parsed->scheme != "https" || parsed->host != cloudWebHost() || parsed->path != "/auth/callback")
        return false;
    return completeOAuth(*parsed);
}

bool AuthService::completeOAuth(const ParsedUrl& url) {
    const auto& q = url.query;
    {
        // Only the answer to a sign-in this application started counts, and only once: a link
        // forged elsewhere must not sign the user into someone else's account.
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // Dropping expired entries before the lookup makes a late answer look the same as an
        // unknown one.
        std::erase_if(pendingStates_, [&](const auto& p) { return p.second <= now; });
        const auto state = q.find("state");
        const auto pending = state == q.end() ? pendingStates_.end() : pendingStates_.find(state->second);
        if (pending == pendingStates_.end()) {
            logWarning(kAuthLog, "Ignored a sign-in callback that answers no pending browser sign-in");
            return false;
        }
        // Used up before the outcome is read, so an error reply spends the state too and a retry
        // has to begin with startOAuth.
        pendingStates_.erase(pending);
    }
    // An error outranks tokens or a code in the same URL. Unknown values become the general
    // failure text, so text from the link is never displayed.
    if (auto e = q.find("error"); e != q.end()) {
        if (e->second == "waitlist")
            setError(AuthError(AuthError::Kind::waitlist));
        else if (e->second == "no_email")
            setError(AuthError(AuthError::Kind::noEmail));
        else if (e->second == "blocked")
            setError(AuthError(AuthError::Kind::blocked));
        else
            setError(AuthError(AuthError::Kind::oauthFailed));
        return true;
    }
    std::function<void()> task;
    const auto access = q.find("accessToken");
    const auto refresh = q.find("refreshToken");
    const auto code = q.find("code");
    // The direct pair needs both tokens; an access token alone is ignored and the code, if
    // present, is used.
    if (access != q.end() && refresh != q.end()) {
        // The strings are copied into the task because the parsed URL is gone by the time the
        // thread uses them. The raw this stays valid because the destructor joins the tasks.
        task = [this, a = access->second, r = refresh->second] { handleOAuthTokens(a, r); };
    } else if (code != q.end()) {
        task = [this, c = code->second] { exchangeOAuthCode(c); };
    } else {
        setError(AuthError(AuthError::Kind::oauthFailed));
        return true;
    }
    std::lock_guard lock(tasksMutex_);
    // The thread starts right here; its handle stays in the list, even after it finishes, until
    // waitForTasks() collects it.
    tasks_.emplace_back(std::move(task));
    return true;
}

// Joins outside the lock so that completeOAuth can still add tasks; those added after the swap are
// not waited for. It must not be called from a task, and so not from an observer or panel callback
// running on one, because a thread cannot join itself.
void AuthService::waitForTasks() {
    std::vector<std::thread> tasks;
    {
        std::lock_guard lock(tasksMutex_);
        tasks.swap(tasks_);
    }
    for (auto& t : tasks)
        if (t.joinable()) t.join();
}

// Runs on a task thread with no caller to catch anything, so each failure ends in the error
// property instead of an exception.
void AuthService::handleOAuthTokens(const std::string& access, const std::string& refresh) {
    setLoading(true);
    setError(std::nullopt);
    try {
        api_->setTokens(access, refresh);
        keychain_->save(access, Key::accessToken);
        keychain_->save(refresh, Key::refreshToken);
        fetchUserAfterOAuth();
    } catch (const APIError& e) {
        setError(mapAuthError(e));
    } catch (const std::exception&) {
        setError(AuthError(AuthError::Kind::oauthFailed));
    }
    setLoading(false);
}

void AuthService::exchangeOAuthCode(const std::string& code) {
    setLoading(true);
    setError(std::nullopt);
    try {
        // Trades the code for a token pair; from there the steps match handleOAuthTokens. If the
        // exchange throws, no token has been set or saved.
        const auto tokens =
            api_->request<AuthTokens>(AuthEndpoint::oauthExchange(code, deviceName(), deviceIdentifier()));
        api_->setTokens(tokens.accessToken, tokens.refreshToken);
        keychain_->save(tokens.accessToken, Key::accessToken);
        keychain_->save(tokens.refreshToken, Key::refreshToken);
        fetchUserAfterOAuth();
    } catch (const APIError& e) {
        setError(mapAuthError(e));
    } catch (const std::exception&) {
        setError(AuthError(AuthError::Kind::oauthFailed));
    }
    setLoading(false);
}

// Last step of both browser paths. The client must already hold the new tokens, and a failure is
// thrown to the calling task, which displays it.
void AuthService::fetchUserAfterOAuth() {
    const auto me = api_->request<AuthMeResponse>(AuthEndpoint::me());
    const User user = me.user();
    setUser(user);
    setExpired(false);
    keychain_->save(user.id, Key::userId);
    keychain_->save(user.email, Key::userEmail);
    decltype(analytics_.identify) identify;
    std::function<void()> reopen;
    {
        std::lock_guard lock(mutex_);
        identify = analytics_.identify;
        reopen = reopenPanel_;
    }
    if (identify) identify(user.id, {{"email", user.email}, {"email_verified", user.emailVerified ? "true" : "false"}});
    capture("user_logged_in", {{"method", "oauth"}});
    logInfo(kAuthLog, "OAuth login successful: " + user.email);
    // Comes last, when the user is already set, and runs on the task thread without the lock, so
    // the callback must get to the interface thread itself if it needs it.
    if (reopen) reopen();
}

}  // namespace vq
