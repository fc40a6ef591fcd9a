#include "app/account/AuthGateModel.h"

namespace vq::app {

AuthGateModel::AuthGateModel(MainLoop& loop, std::shared_ptr<AccountService> account, ActionRouter actions,
                             QObject* parent)
    : QObject(parent),
      tasks_(loop, std::move(account)),
      status_(std::make_unique<AccountStatus>(tasks_)),
      signIn_(AuthForm::Mode::page, tasks_, *status_, this),
      registration_(AuthForm::Mode::page, tasks_, *status_, this),
      reset_(AuthForm::Mode::page, tasks_, *status_, this),
      actions_(std::move(actions)) {
    connect(&registration_, &RegistrationForm::finished, this, [this] { showPage(QStringLiteral("login")); });
    connect(&reset_, &ResetForm::finished, this, [this] { showPage(QStringLiteral("login")); });
    // The gate goes when someone signs in and comes back empty, on its sign-in page, after a
    // sign-out; nothing typed (a password least of all) outlives either change.
    connect(status_.get(), &AccountStatus::signedInChanged, this, [this] { startOver(); });
}

AuthGateModel::~AuthGateModel() = default;

void AuthGateModel::showPage(const QString& page) {
    if (page == page_) return;
    if (page != QLatin1String("login") && page != QLatin1String("register") && page != QLatin1String("forgotPassword"))
        return;
    // "Create Account" after typing an address on the sign-in page keeps the address (never the
    // password): whoever follows the link has usually just found they have no account.
    if (page_ == QLatin1String("login") && page == QLatin1String("register")) registration_.setEmail(signIn_.email());
    if (page_ == QLatin1String("login")) signIn_.reset();
    if (page_ == QLatin1String("register")) registration_.reset();
    if (page_ == QLatin1String("forgotPassword")) reset_.reset();
    page_ = page;
    Q_EMIT pageChanged();
}

void AuthGateModel::startOver() {
    signIn_.reset();
    registration_.reset();
    reset_.reset();
    if (page_ != QLatin1String("login")) {
        page_ = QStringLiteral("login");
        Q_EMIT pageChanged();
    }
}

void AuthGateModel::quit() {
    if (actions_) actions_(AppAction::quit);
}

SignInSheetModel::SignInSheetModel(AccountTasks& tasks, AccountStatus& status, QObject* parent)
    : QObject(parent),
      status_(status),
      signIn_(AuthForm::Mode::sheet, tasks, status, this),
      registration_(AuthForm::Mode::sheet, tasks, status, this),
      reset_(AuthForm::Mode::sheet, tasks, status, this) {
    // Its own sign-in and any other (the browser, the registration sheet) close the sheet once.
    connect(&signIn_, &SignInForm::signedIn, this, &SignInSheetModel::close);
    connect(&status_, &AccountStatus::signedInChanged, this, [this](bool signedIn) {
        if (signedIn) close();
    });
    connect(&registration_, &RegistrationForm::finished, this, &SignInSheetModel::closeNested);
    connect(&reset_, &ResetForm::finished, this, &SignInSheetModel::closeNested);
}

void SignInSheetModel::open() {
    if (shown_) return;
    shown_ = true;
    Q_EMIT shownChanged();
}

void SignInSheetModel::close() {
    if (!shown_) return;
    shown_ = false;
    nested_.clear();
    signIn_.reset();
    registration_.reset();
    reset_.reset();
    Q_EMIT shownChanged();
}

void SignInSheetModel::openRegistration() {
    if (!shown_ || !nested_.isEmpty()) return;
    nested_ = QStringLiteral("register");
    Q_EMIT shownChanged();
}

void SignInSheetModel::openReset() {
    if (!shown_ || !nested_.isEmpty()) return;
    nested_ = QStringLiteral("reset");
    Q_EMIT shownChanged();
}

void SignInSheetModel::closeNested() {
    if (nested_.isEmpty()) return;
    if (nested_ == QLatin1String("register")) registration_.reset();
    if (nested_ == QLatin1String("reset")) reset_.reset();
    nested_.clear();
    Q_EMIT shownChanged();
}

}  // namespace vq::app
