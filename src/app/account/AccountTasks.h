#pragma once
// The account's observable state as the screens read it, and the one way the account screens run
// an account call: on a pool worker, its ending on the main loop while the screen's model lives.
// Main thread only, except where a comment says otherwise.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "app/account/AccountService.h"
#include "core/system/MainLoop.h"

namespace vq::app {

class AccountTasks {
public:
    AccountTasks(MainLoop& loop, std::shared_ptr<AccountService> account);
    // Closes the link: endings still queued or not yet posted are dropped.
    ~AccountTasks();
    AccountTasks(const AccountTasks&) = delete;
    AccountTasks& operator=(const AccountTasks&) = delete;

    AccountService& account() { return *account_; }
    // Runs `task` on the main loop while these tasks are open. Any thread.
    void post(std::function<void()> task);
    // The same, as a function that holds the link rather than these tasks: for callbacks that
    // may be called after the tasks are gone (the service keeps its observers).
    std::function<void(std::function<void()>)> poster() const;

    // What a call hands back to run on the main loop afterwards (may be empty).
    using Ending = std::function<void()>;
    // `call` runs on a worker holding the service for the length of the call; a thrown error
    // becomes `failed(text)` on the main loop, its text the error's description with `secret`
    // (the password sent, if any) masked. The secret's copy goes with the call.
    void run(std::function<Ending(AccountService&)> call, std::function<void(const QString& failure)> failed,
             std::string secret = {});

private:
    std::shared_ptr<AccountService> account_;
    std::shared_ptr<MainLoopLink> link_;
};

// The signed-in user and the service's flags, updated on the main loop whenever the service
// reports a change.
class AccountStatus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account screens' models")
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    Q_PROPERTY(bool emailVerified READ emailVerified NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool sessionExpired READ sessionExpired NOTIFY changed)
    Q_PROPERTY(QString storeError READ storeError NOTIFY changed)

public:
    explicit AccountStatus(AccountTasks& tasks, QObject* parent = nullptr);

    bool signedIn() const { return signedIn_; }
    QString email() const { return email_; }
    bool emailVerified() const { return emailVerified_; }
    bool busy() const { return busy_; }
    // Empty when the service holds no error.
    QString error() const { return error_; }
    bool hasError() const { return hasError_; }
    bool sessionExpired() const { return sessionExpired_; }
    // The keychain's text while the session is kept in memory only because it refused to keep
    // it; empty otherwise.
    QString storeError() const { return storeError_; }
    // Reads the service again (the observer does this on every change).
    void refresh();

Q_SIGNALS:
    void changed();
    // Only when the signed-in state turns, not when first read.
    void signedInChanged(bool signedIn);

private:
    AccountTasks& tasks_;
    bool signedIn_ = false;
    QString email_;
    bool emailVerified_ = false;
    bool busy_ = false;
    QString error_;
    bool hasError_ = false;
    bool sessionExpired_ = false;
    QString storeError_;
};

}  // namespace vq::app
