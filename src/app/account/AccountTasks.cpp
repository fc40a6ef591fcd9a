/*
 * Takes account calls off the main loop, brings their results back to it, and mirrors the
 * service's state for the screens. A call runs on the shared pool and either hands back an ending
 * or throws; both outcomes return through the link, which drops them once the tasks are gone. The
 * status takes the service's change reports by the same link and signals only what differs.
 */
#include "app/account/AccountTasks.h"

#include <algorithm>
#include <iterator>

#include "app/account/AuthRules.h"
#include "base/Log.h"
#include "base/ThreadPool.h"

namespace vq::app {

AccountTasks::AccountTasks(MainLoop& loop, std::shared_ptr<AccountService> account)
    : account_(std::move(account)), link_(std::make_shared<MainLoopLink>(loop)) {}

AccountTasks::~AccountTasks() { link_->close(); }

std::function<void(std::function<void()>)> AccountTasks::poster() const {
    return [link = link_](std::function<void()> task) {
        // A task queued before the link closed finds it closed when it runs.
        link->post(link->guard(std::move(task)));
    };
}

void AccountTasks::post(std::function<void()> task) { poster()(std::move(task)); }

void AccountTasks::run(std::function<Ending(AccountService&)> call, std::function<void(const QString&)> failed,
                       std::string secret) {
    // The queued job holds the service weakly, so waiting in the pool does not keep it alive. If
    // the service is gone when a worker takes the job, neither the ending nor `failed` runs.
    ThreadPool::shared().submit([weak = std::weak_ptr<AccountService>(account_), link = link_, call = std::move(call),
                                 failed = std::move(failed), secret = std::move(secret)]() mutable {
        Ending ending;
        if (const auto account = weak.lock()) {
            try {
                ending = call(*account);
            } catch (const std::exception& e) {
                // The text is made here because the exception ends with this block, long before
                // the main loop runs the ending.
                const QString text = QString::fromStdString(auth::failureText(e, secret));
                ending = [failed, text] {
                    if (failed) failed(text);
                };
            }
        }
        secret.assign(secret.size(), '\0');
        if (ending) link->post(link->guard(std::move(ending)));
    });
}

AccountStatus::AccountStatus(AccountTasks& tasks, QObject* parent) : QObject(parent), tasks_(tasks) {
    refresh();
    // The guard follows the life of the tasks, not of this object, so the two must end together,
    // with no turn of the main loop between them.
    tasks_.account().observe([this, post = tasks.poster()] { post([this] { refresh(); }); });
}

void AccountStatus::refresh() {
    const AccountService& a = tasks_.account();
    const auto user = a.currentUser();
    const auto error = a.error();
    const bool wasSignedIn = signedIn_;
    const bool before[] = {signedIn_, emailVerified_, busy_, hasError_, sessionExpired_};
    const QString beforeEmail = email_, beforeError = error_, beforeStoreError = storeError_;
    signedIn_ = user.has_value();
    email_ = user ? QString::fromStdString(user->email) : QString();
    emailVerified_ = user && user->emailVerified;
    busy_ = a.isLoading();
    hasError_ = error.has_value();
    error_ = error ? QString::fromStdString(*error) : QString();
    sessionExpired_ = a.sessionExpired();
    const auto storeError = a.storeError();
    storeError_ = storeError ? QString::fromStdString(*storeError) : QString();
    const bool after[] = {signedIn_, emailVerified_, busy_, hasError_, sessionExpired_};
    // Signals wait until all fields are set, so a handler never reads a half-updated state. A
    // report that changes nothing emits nothing; a sign-in emits changed() and then
    // signedInChanged(true).
    if (!std::equal(std::begin(before), std::end(before), std::begin(after)) || beforeEmail != email_ ||
        beforeError != error_ || beforeStoreError != storeError_)
        Q_EMIT changed();
    if (wasSignedIn != signedIn_) Q_EMIT signedInChanged(signedIn_);
}

}  // namespace vq::app
