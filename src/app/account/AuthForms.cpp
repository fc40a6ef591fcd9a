/*
 * Takes typed text through a validity rule and an account call on a worker to a shown result. The
 * base form does the shared part: a submit that passes maySend() goes to send(), which marks the
 * form as submitting and ends in either a success step or an own error. A counter raised by
 * reset() lets a late answer see that the form was emptied meanwhile. Signing in reports success
 * by a signal; registration and reset raise a flag that acknowledge() takes down.
 */
#include "app/account/AuthForms.h"

#include "app/account/AuthRules.h"
#include "core/text/UnicodeText.h"

namespace vq::app {

namespace {
// The typed text as the service is sent it: exactly as typed, in UTF-8.
std::string typed(const QString& text) { return text.toStdString(); }

// Overwrites a password's characters before the text lets go of them.
void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}
}  // namespace

AuthForm::AuthForm(Mode mode, AccountTasks& tasks, AccountStatus& status, QObject* parent)
    : QObject(parent), mode_(mode), tasks_(tasks), status_(status) {
    // The busy flag of a sheet and the sign-in form's shown error follow the service.
    connect(&status_, &AccountStatus::changed, this, &AuthForm::changed);
}

void AuthForm::setEmail(const QString& email) {
    // Writing back the same text emits nothing, so a field bound both ways does not set off
    // another round of updates.
    if (email_ == email) return;
    email_ = email;
    Q_EMIT changed();
}

bool AuthForm::busy() const { return mode_ == Mode::sheet ? status_.busy() : submitting_; }

bool AuthForm::maySend() const {
    if (!formValid() || busy()) return false;
    return !(mode_ == Mode::page && status_.signedIn());
}

void AuthForm::reset() {
    // Answers carry the number they were sent under: one sent at 3 finds 4 after a reset and
    // returns without touching the form. The request itself is not cancelled, and the service
    // still completes it.
    ++generation_;
    email_.clear();
    ownError_.reset();
    // Lowered here because the dropped answer will no longer do it.
    submitting_ = false;
    Q_EMIT changed();
}

void AuthForm::fail(const QString& text) {
    ownError_ = text;
    Q_EMIT changed();
}

void AuthForm::send(std::function<void(AccountService&)> call, std::function<void()> succeeded, std::string secret) {
    ownError_.reset();
    submitting_ = true;
    Q_EMIT changed();
    const unsigned generation = generation_;
    tasks_.run(
        [this, generation, call = std::move(call), succeeded = std::move(succeeded)](AccountService& account) {
            // This part runs on a worker and must not touch the form; only the ending returned
            // below does, on the main loop.
            call(account);
            return AccountTasks::Ending([this, generation, succeeded] {
                if (generation != generation_) return;
                submitting_ = false;
                // The success step may reset the form but must not delete it, since changed()
                // follows. Coming before that signal, a flag it sets is announced together with
                // the lowered busy flag.
                if (succeeded) succeeded();
                Q_EMIT changed();
            });
        },
        [this, generation](const QString& failure) {
            if (generation != generation_) return;
            submitting_ = false;
            fail(failure);
        },
        std::move(secret));
}

// ---- Sign-in ----

void SignInForm::setPassword(const QString& password) {
    if (password_ == password) return;
    password_ = password;
    Q_EMIT changed();
}

bool SignInForm::formValid() const { return auth::signInFormValid(typed(email_), typed(password_)); }

bool SignInForm::hasError() const { return ownError_.has_value() || status_.hasError(); }

// An own error from a failed call was already masked with the password that was sent. The masking
// here uses the one typed now, which may differ, and also covers the service's text.
QString SignInForm::error() const {
    const auto own = ownError_ ? std::optional<std::string>(ownError_->toStdString()) : std::nullopt;
    const auto service = status_.hasError() ? std::optional<std::string>(status_.error().toStdString()) : std::nullopt;
    const auto shown = auth::shownError(own, service);
    // The service's texts are its fixed ones, but the password never shows, whatever the source.
    return shown ? QString::fromStdString(auth::masked(*shown, typed(password_))) : QString();
}

void SignInForm::reset() {
    // Wiped before the base reset, whose changed() then shows every field empty at once.
    wipe(password_);
    AuthForm::reset();
}

void SignInForm::submit() {
    if (!maySend()) return;
    // E-mail and password are copied before the call leaves the main thread, so typing during the
    // request does not alter what is sent.
    send([email = typed(email_),
          password = typed(password_)](AccountService& account) { account.login(email, password); },
         [this] { Q_EMIT signedIn(); }, typed(password_));
}

void SignInForm::continueWith(const QString& provider) {
    // Any other provider name is ignored without an error. No typed field is checked, so a browser
    // sign-in also starts from an empty form.
    if (provider != QLatin1String("google") && provider != QLatin1String("github")) return;
    tasks_.account().startOAuth(provider.toStdString());
}

// ---- Registration ----

void RegistrationForm::setPassword(const QString& password) {
    if (password_ == password) return;
    password_ = password;
    Q_EMIT changed();
}

void RegistrationForm::setConfirmation(const QString& confirmation) {
    if (confirmation_ == confirmation) return;
    confirmation_ = confirmation;
    Q_EMIT changed();
}

bool RegistrationForm::formValid() const {
    return auth::registrationFormValid(typed(email_), typed(password_), typed(confirmation_));
}

QString RegistrationForm::successMessage() const {
    // The address is read from the form each time, so the message is complete only until reset()
    // empties it.
    return QString::fromUtf8(auth::kRegisteredMessagePrefix.data(), auth::kRegisteredMessagePrefix.size()) + email_;
}

void RegistrationForm::reset() {
    wipe(password_);
    wipe(confirmation_);
    succeeded_ = false;
    AuthForm::reset();
}

void RegistrationForm::submit() {
    if (!maySend()) return;
    ownError_.reset();
    // The validity rule already asks for equal passwords; the check at the press stays, so a form
    // that became unequal between the rule and the press still never sends.
    if (!canonicallyEqual(typed(password_), typed(confirmation_))) {
        fail(QString::fromUtf8(auth::kPasswordsDontMatch.data(), auth::kPasswordsDontMatch.size()));
        return;
    }
    // The password goes out as typed in the first field; the confirmation is only compared, never
    // sent.
    send([email = typed(email_),
          password = typed(password_)](AccountService& account) { account.registerUser(email, password); },
         [this] { succeeded_ = true; }, typed(password_));
}

void RegistrationForm::acknowledge() {
    // The flag falls and is announced before finished(), so the alert is already closed when the
    // owner moves on. The typed fields stay until reset().
    succeeded_ = false;
    Q_EMIT changed();
    Q_EMIT finished();
}

// ---- Reset ----

bool ResetForm::formValid() const { return auth::emailAcceptable(typed(email_)); }

void ResetForm::reset() {
    succeeded_ = false;
    AuthForm::reset();
}

void ResetForm::submit() {
    if (!maySend()) return;
    // No secret is passed, as this form has no password to mask in a failure text.
    send([email = typed(email_)](AccountService& account) { account.forgotPassword(email); },
         [this] { succeeded_ = true; });
}

void ResetForm::acknowledge() {
    succeeded_ = false;
    Q_EMIT changed();
    Q_EMIT finished();
}

}  // namespace vq::app
