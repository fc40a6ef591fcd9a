#pragma once
// What the sign-in and account screens ask of the account: its observable state and the calls
// that change it. The application gives the real one (the auth service and its API client); tests
// give fakes where a flow needs a failure the real server cannot be made to give.
//
// Threads: the state readers and observe() from any thread; observers are called on whichever
// thread changed the state. The blocking calls (everything that reaches the network) only on a
// worker thread; startOAuth on the main thread (it opens the browser and returns at once).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model/AccountRecords.h"

namespace vq {
class AuthService;
}

namespace vq::app {

class AccountService {
public:
    virtual ~AccountService() = default;

    virtual std::optional<User> currentUser() const = 0;
    bool isAuthenticated() const { return currentUser().has_value(); }
    virtual bool isLoading() const = 0;
    // The description of the service's last account failure.
    virtual std::optional<std::string> error() const = 0;
    virtual bool sessionExpired() const = 0;
    // Why the signed-in session will not outlive this run (the keychain refused to keep it), as
    // the keychain's text; absent while it is kept.
    virtual std::optional<std::string> storeError() const = 0;
    // This machine's device identifier, as sent at sign-in.
    virtual std::string deviceIdentifier() const = 0;
    virtual void observe(std::function<void()> changed) = 0;

    // Blocking; they throw the account's errors (whose what() is the text a screen shows).
    virtual void login(const std::string& email, const std::string& password) = 0;
    virtual void registerUser(const std::string& email, const std::string& password) = 0;
    virtual void forgotPassword(const std::string& email) = 0;
    virtual std::vector<Session> sessions() = 0;
    virtual void revokeSession(const std::string& id) = 0;
    // Never throws: true when the cloud deleted the index.
    virtual bool deletePersonalIndex(const std::string& id) = 0;
    // Never throws; the local session ends in every case.
    virtual void logout() = 0;

    virtual void startOAuth(const std::string& provider) = 0;
};

// The account service over the application's auth service (and its API client).
std::shared_ptr<AccountService> cloudAccountService(std::shared_ptr<AuthService> auth);

// Opens an address in the user's browser. The application's opener hands it to the desktop
// (QDesktopServices) on the main thread; tests record it.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    virtual void open(const std::string& url) = 0;
};
// The desktop's opener; `post` runs a task on the main thread (the desktop is asked only there).
std::shared_ptr<BrowserOpener> desktopBrowserOpener(std::function<void(std::function<void()>)> post);

}  // namespace vq::app
