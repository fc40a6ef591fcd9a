#pragma once
// The account session: restores the signed-in user at launch from the stored tokens, registers
// and signs in by e-mail and password, signs in through the browser (Google, GitHub), requests
// password-reset mail, revokes device sessions and signs out. It is the one place that turns
// cloud failures into the sign-in texts the views show.
//
// Thread safety: the operations block on the network, so call them from a worker thread (the Qt
// layer runs them off its event loop). The observable state is guarded by a mutex; observers are
// called on the thread that made the change, after the lock is released, with the property name
// ("currentUser", "isLoading", "error", "sessionExpired", "storeError").
//
// The session's items are written to the keychain off the sign-in's path (a keyring prompt must
// not hold up the sign-in), so a refused write arrives after the sign-in succeeded: it becomes
// storeError, which the account screen shows, until a later save of the same item is kept or
// the user signs out.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/APIClient.h"
#include "cloud/CloudRecords.h"
#include "cloud/KeychainService.h"
#include "core/model/AccountRecords.h"

namespace vq {

class AuthError : public std::exception {
public:
    enum class Kind {
        unknown,
        invalidCredentials,
        emailNotVerified,
        emailAlreadyExists,
        weakPassword,
        invalidToken,
        waitlist,
        noEmail,
        blocked,
        oauthFailed,
        networkError,
        serverError,
    };
    explicit AuthError(Kind kind, std::string message = {});
    Kind kind() const { return kind_; }
    const std::string& description() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    friend bool operator==(const AuthError& a, const AuthError& b) { return a.kind_ == b.kind_ && a.text_ == b.text_; }

private:
    Kind kind_;
    std::string text_;
};

// What the session reports to the analytics client; every member may be left empty.
struct AuthAnalytics {
    std::function<void(const std::string& distinctId, const std::map<std::string, std::string>& properties)> identify;
    std::function<void(const std::string& event, const std::map<std::string, std::string>& properties)> capture;
    std::function<void()> reset;
};

class AuthService {
public:
    using Observer = std::function<void(std::string_view property)>;

    AuthService(std::shared_ptr<APIClient> api, std::shared_ptr<KeychainService> keychain);
    // Waits for the browser sign-in tasks it started and for a keychain report under way.
    ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    APIClient& api() { return *api_; }

    std::optional<User> currentUser() const;
    bool isAuthenticated() const { return currentUser().has_value(); }
    bool isLoading() const;
    std::optional<AuthError> error() const;
    bool sessionExpired() const;
    // The saveFailed text of the latest session item the keychain refused ("Failed to save to
    // Keychain (status: N)"), while any refused item has not been saved since; absent otherwise.
    std::optional<std::string> storeError() const;
    void observe(Observer observer);
    void setAnalytics(AuthAnalytics analytics);

    // Never fails. Stored tokens are cleared only when the server refused them; on a network or
    // server failure the session stays stored for a later try and the user is not marked expired.
    void restoreSession();
    // Throw AuthError (mapped from the cloud's error, also kept in error()) or KeychainError.
    void registerUser(const std::string& email, const std::string& password);
    void login(const std::string& email, const std::string& password);
    void forgotPassword(const std::string& email);
    // Throws APIError.
    void revokeSession(const std::string& id);
    std::vector<Session> sessions();
    // Never fails: a refused or unsent logout request still ends the local session. Answers whether
    // the server confirmed the end of the session.
    bool logout();

    static AuthError mapAuthError(const APIError& error);

    // Browser sign-in. startOAuth opens (through the opener) the start address of "google" or
    // "github" with a fresh random state that the callback must bring back within 10 minutes,
    // once; it returns the address. A callback without a pending state is ignored.
    using UrlOpener = std::function<void(const std::string& url)>;
    void setUrlOpener(UrlOpener opener);
    void setOnBrowserSignIn(std::function<void()> reopenPanel);
    std::string startOAuth(const std::string& provider);
    // velquarion://auth/callback?...: true when it was taken (a task may have started).
    bool handleCallbackURL(const std::string& url);
    // https://<web host>/auth/callback?...
    bool handleUniversalLink(const std::string& url);
    // Waits until every browser sign-in task started so far has ended.
    void waitForTasks();

    static constexpr std::chrono::minutes kStateLifetime{10};

private:
    struct ParsedUrl {
        std::string scheme, host, path;
        std::map<std::string, std::string> query;  // items with a value; the first of a repeated name wins
    };
    static std::optional<ParsedUrl> parseUrl(const std::string& url);
    bool completeOAuth(const ParsedUrl& url);
    void handleOAuthTokens(const std::string& access, const std::string& refresh);
    void exchangeOAuthCode(const std::string& code);
    void fetchUserAfterOAuth();
    void signIn(bool registering, const std::string& email, const std::string& password);
    // Runs a request the sign-in screens wait on with the loading flag up; a refused request is shown
    // as its AuthError and thrown on to the caller as that error.
    template <class Request>
    void runShownRequest(Request&& request);
    void endSessionLocally();

    void setUser(std::optional<User> user);
    void setLoading(bool value);
    void setError(std::optional<AuthError> value);
    void setExpired(bool value);
    void saveAnswered(KeychainService::Key key, const KeychainError* refused);  // keychain's writer
    void notify(std::string_view property);
    void capture(const std::string& event, const std::map<std::string, std::string>& properties = {});

    std::shared_ptr<APIClient> api_;
    std::shared_ptr<KeychainService> keychain_;

    mutable std::mutex mutex_;
    std::optional<User> currentUser_;
    bool isLoading_ = false;
    std::optional<AuthError> error_;
    bool sessionExpired_ = false;
    std::set<KeychainService::Key> unsavedItems_;
    std::optional<std::string> storeError_;
    std::vector<Observer> observers_;
    AuthAnalytics analytics_;
    UrlOpener opener_;
    std::function<void()> reopenPanel_;
    std::map<std::string, std::chrono::steady_clock::time_point> pendingStates_;

    std::mutex tasksMutex_;
    std::vector<std::thread> tasks_;
    KeychainService::ObserverToken savesToken_ = 0;
};

}  // namespace vq
