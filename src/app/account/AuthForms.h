#pragma once
// The three account forms the sign-in gate's pages and the sign-in sheets are made of: sign-in,
// registration and password reset. A form holds what was typed, its own error and whether its
// request runs; it decides when it may be sent and sends it through the account service. The
// gate's pages and the sheets differ in two rules, chosen by Mode: the gate's pages count as busy
// while their own request runs and send nothing once someone is signed in; the sheets count as
// busy while the account service is loading. reset() starts a form empty: the password goes, and
// an answer still on its way to the old contents is dropped. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

#include "app/account/AccountTasks.h"

namespace vq::app {

class AuthForm : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(bool formValid READ formValid NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    enum class Mode { page, sheet };
    AuthForm(Mode mode, AccountTasks& tasks, AccountStatus& status, QObject* parent);

    QString email() const { return email_; }
    void setEmail(const QString& email);
    virtual bool formValid() const = 0;
    bool busy() const;
    virtual bool hasError() const { return ownError_.has_value(); }
    virtual QString error() const { return ownError_.value_or(QString()); }
    // Empties the form (see the header comment).
    virtual void reset();

Q_SIGNALS:
    void changed();

protected:
    // Whether a press may send: valid, not busy, and (on a page) nobody signed in yet.
    bool maySend() const;
    // Starts `call` with the own error cleared and the busy flag up; `succeeded` runs on the main
    // loop after a success, and a failure becomes the own error, both only if the form was not
    // reset meanwhile.
    void send(std::function<void(AccountService&)> call, std::function<void()> succeeded, std::string secret = {});
    void fail(const QString& text);

    Mode mode_;
    AccountTasks& tasks_;
    AccountStatus& status_;
    QString email_;
    std::optional<QString> ownError_;
    bool submitting_ = false;
    unsigned generation_ = 0;
};

// E-mail and password; a password of at least six characters.
class SignInForm : public AuthForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account screens' models")
    // The form's common properties, declared again where QML meets the form.
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(bool formValid READ formValid NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)

public:
    using AuthForm::AuthForm;
    QString password() const { return password_; }
    void setPassword(const QString& password);
    bool formValid() const override;
    // The form's own error first, then the account service's last error.
    bool hasError() const override;
    QString error() const override;
    void reset() override;

    Q_INVOKABLE void submit();
    // Starts a browser sign-in with "google" or "github"; the form does not change.
    Q_INVOKABLE void continueWith(const QString& provider);

Q_SIGNALS:
    void signedIn();

private:
    QString password_;
};

// E-mail and a password typed twice; the two must be canonically equal and at least eight
// characters long.
class RegistrationForm : public AuthForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account screens' models")
    // The form's common properties, declared again where QML meets the form.
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(bool formValid READ formValid NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY changed)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY changed)
    Q_PROPERTY(QString successMessage READ successMessage NOTIFY changed)

public:
    using AuthForm::AuthForm;
    QString password() const { return password_; }
    void setPassword(const QString& password);
    QString confirmation() const { return confirmation_; }
    void setConfirmation(const QString& confirmation);
    bool formValid() const override;
    bool succeeded() const { return succeeded_; }
    QString successMessage() const;
    void reset() override;

    Q_INVOKABLE void submit();
    // "OK" of the success alert: the alert closes and the owner moves on.
    Q_INVOKABLE void acknowledge();

Q_SIGNALS:
    void finished();

private:
    QString password_, confirmation_;
    bool succeeded_ = false;
};

// One e-mail address to send a reset link to.
class ResetForm : public AuthForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account screens' models")
    // The form's common properties, declared again where QML meets the form.
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
    Q_PROPERTY(bool formValid READ formValid NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool succeeded READ succeeded NOTIFY changed)

public:
    using AuthForm::AuthForm;
    bool formValid() const override;
    bool succeeded() const { return succeeded_; }
    void reset() override;

    Q_INVOKABLE void submit();
    Q_INVOKABLE void acknowledge();

Q_SIGNALS:
    void finished();

private:
    bool succeeded_ = false;
};

}  // namespace vq::app
