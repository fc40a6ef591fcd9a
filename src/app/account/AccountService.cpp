/*
 * Adapts the application's auth service to the interface the account screens call, and hands web
 * addresses to the desktop. The adapter keeps no state: calls go straight through on the caller's
 * thread, so how long they block and what they throw is decided by the auth service and its API
 * client. The browser opener defers its work instead: open() only queues a task, and the address
 * is checked and opened when that task runs.
 */
#include "app/account/AccountService.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "base/Log.h"
#include "cloud/APIClient.h"
#include "cloud/AccountData.h"
#include "cloud/AuthService.h"

namespace vq::app {

namespace {

class CloudAccountService final : public AccountService {
public:
    explicit CloudAccountService(std::shared_ptr<AuthService> auth) : auth_(std::move(auth)) {}

    std::optional<User> currentUser() const override { return auth_->currentUser(); }
    bool isLoading() const override { return auth_->isLoading(); }
    // No error stays absent rather than becoming an empty text, so a caller can tell an error
    // without a description from none.
    std::optional<std::string> error() const override {
        const auto e = auth_->error();
        return e ? std::optional<std::string>(e->description()) : std::nullopt;
    }
    bool sessionExpired() const override { return auth_->sessionExpired(); }
    std::optional<std::string> storeError() const override { return auth_->storeError(); }
    // The vq:: is needed: the bare name would find this method and call itself without end.
    std::string deviceIdentifier() const override { return vq::deviceIdentifier(); }
    // The observer's argument is dropped, so a listener has to read the state again to learn what
    // changed.
    void observe(std::function<void()> changed) override {
        auth_->observe([changed = std::move(changed)](std::string_view) { changed(); });
    }

    void login(const std::string& email, const std::string& password) override { auth_->login(email, password); }
    void registerUser(const std::string& email, const std::string& password) override {
        auth_->registerUser(email, password);
    }
    void forgotPassword(const std::string& email) override { auth_->forgotPassword(email); }
    std::vector<Session> sessions() override { return auth_->sessions(); }
    void revokeSession(const std::string& id) override { auth_->revokeSession(id); }
    bool deletePersonalIndex(const std::string& id) override { return vq::deletePersonalIndex(auth_->api(), id); }
    void logout() override { auth_->logout(); }
    void startOAuth(const std::string& provider) override { auth_->startOAuth(provider); }

private:
    std::shared_ptr<AuthService> auth_;
};

class DesktopBrowserOpener final : public BrowserOpener {
public:
    explicit DesktopBrowserOpener(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}
    void open(const std::string& url) override {
        // The address is captured by value, as the caller's string may be gone when the task runs.
        post_([url] {
            // QUrl lowers the scheme, so HTTPS in capitals passes the test below, while file,
            // mailto or an address with no scheme is dropped.
            const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
            // Only a web address goes to the desktop: it decides which program opens it.
            if (!address.isValid() ||
                (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http"))) {
                logWarning("Auth", "Not opening a browser on an address that is not a web address");
                return;
            }
            if (!QDesktopServices::openUrl(address)) logWarning("Auth", "The desktop could not open the browser");
        });
    }

private:
    std::function<void(std::function<void()>)> post_;
};

}  // namespace

std::shared_ptr<AccountService> cloudAccountService(std::shared_ptr<AuthService> auth) {
    return std::make_shared<CloudAccountService>(std::move(auth));
}

std::shared_ptr<BrowserOpener> desktopBrowserOpener(std::function<void(std::function<void()>)> post) {
    return std::make_shared<DesktopBrowserOpener>(std::move(post));
}

}  // namespace vq::app
