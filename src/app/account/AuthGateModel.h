#pragma once
// The sign-in gate (the panel's content while nobody is signed in) and the sign-in sheet (the
// account pane's way to sign in). The gate is a flow of three pages, sign-in, registration and
// password reset, one shown at a time; leaving a page empties it. The sheet holds the same three
// forms, the registration and reset forms as sheets over the sign-in sheet, and closes itself as
// soon as someone is signed in, however that happened. Neither signs anybody in by itself: the
// forms call the account service and the shell or the pane follows its state. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/AppActions.h"
#include "app/account/AccountTasks.h"
#include "app/account/AuthForms.h"

namespace vq::app {

class AuthGateModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the sign-in gate's model")
    Q_PROPERTY(vq::app::AccountStatus* status READ status CONSTANT)
    Q_PROPERTY(QString page READ page NOTIFY pageChanged)
    Q_PROPERTY(vq::app::SignInForm* signIn READ signIn CONSTANT)
    Q_PROPERTY(vq::app::RegistrationForm* registration READ registration CONSTANT)
    Q_PROPERTY(vq::app::ResetForm* reset READ reset CONSTANT)

public:
    // The sign-in page's quit button asks `actions` for AppAction::quit.
    AuthGateModel(MainLoop& loop, std::shared_ptr<AccountService> account, ActionRouter actions,
                  QObject* parent = nullptr);
    ~AuthGateModel() override;

    AccountStatus* status() { return status_.get(); }
    // "login", "register" or "forgotPassword".
    QString page() const { return page_; }
    SignInForm* signIn() { return &signIn_; }
    RegistrationForm* registration() { return &registration_; }
    ResetForm* reset() { return &reset_; }

    // Shows a page; the page left is emptied, but the registration page takes the sign-in page's
    // e-mail address. Unknown names are ignored.
    Q_INVOKABLE void showPage(const QString& page);
    Q_INVOKABLE void quit();

Q_SIGNALS:
    void pageChanged();

private:
    void startOver();

    AccountTasks tasks_;
    std::unique_ptr<AccountStatus> status_;
    SignInForm signIn_;
    RegistrationForm registration_;
    ResetForm reset_;
    QString page_ = QStringLiteral("login");
    ActionRouter actions_;
};

class SignInSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account pane's model")
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    // "", "register" or "reset": the sheet shown over the sign-in sheet.
    Q_PROPERTY(QString nested READ nested NOTIFY shownChanged)
    Q_PROPERTY(vq::app::AccountStatus* status READ status CONSTANT)
    Q_PROPERTY(vq::app::SignInForm* signIn READ signIn CONSTANT)
    Q_PROPERTY(vq::app::RegistrationForm* registration READ registration CONSTANT)
    Q_PROPERTY(vq::app::ResetForm* reset READ reset CONSTANT)

public:
    SignInSheetModel(AccountTasks& tasks, AccountStatus& status, QObject* parent = nullptr);

    bool shown() const { return shown_; }
    QString nested() const { return nested_; }
    AccountStatus* status() { return &status_; }
    SignInForm* signIn() { return &signIn_; }
    RegistrationForm* registration() { return &registration_; }
    ResetForm* reset() { return &reset_; }

    Q_INVOKABLE void open();
    // Closes the sheet with whatever is over it; every form is emptied.
    Q_INVOKABLE void close();
    Q_INVOKABLE void openRegistration();
    Q_INVOKABLE void openReset();
    // Closes the sheet over the sign-in sheet, which shows again as it was.
    Q_INVOKABLE void closeNested();

Q_SIGNALS:
    void shownChanged();

private:
    AccountStatus& status_;
    SignInForm signIn_;
    RegistrationForm registration_;
    ResetForm reset_;
    bool shown_ = false;
    QString nested_;
};

}  // namespace vq::app
