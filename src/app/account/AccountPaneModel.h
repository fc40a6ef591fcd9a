#pragma once
// The account pane at the top of the settings' Account tab: who is signed in (with a warning while
// the address is unverified), the sessions sheet, the account's personal indexes and signing out;
// or, signed out, the way to the sign-in sheet. The personal indexes come from the application
// state. Deleting one always asks first: an index of a project registered here removes that
// project (its server and local index) through the project manager, any other deletes the cloud
// index. Main thread only.
//
// The "Last indexed … ago" texts follow the shared minute tick from the model's construction to its
// end (the application makes the model once, so the tick runs for the application's whole run, a
// cheap redo of a short list each minute); the sessions sheet follows it only while it is shown.
//
// The QML side is AccountPane.qml, which takes this model as its required property `model`.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/KeyedListModel.h"
#include "app/MinuteTick.h"
#include "app/ProjectManagerHolder.h"
#include "app/account/AccountTasks.h"
#include "app/account/AuthGateModel.h"
#include "app/account/SessionsModel.h"
#include "core/state/AppState.h"

namespace vq::app {

// One row per personal index: indexId, name, thisDevice (a registered project has its path), vectors
// ("12840 vectors"), files ("214 files"), size ("3.4 MB") and lastIndexed ("Last indexed: 2
// hours ago", empty when never).
class PersonalIndexRowsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account pane's model")
public:
    explicit PersonalIndexRowsModel(QObject* parent = nullptr);
};

class AccountPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the account pane's model")
    Q_PROPERTY(vq::app::AccountStatus* status READ status CONSTANT)
    Q_PROPERTY(vq::app::SignInSheetModel* signInSheet READ signInSheet CONSTANT)
    Q_PROPERTY(vq::app::SessionsModel* sessions READ sessions CONSTANT)
    Q_PROPERTY(vq::app::PersonalIndexRowsModel* personalIndexes READ personalIndexes CONSTANT)
    Q_PROPERTY(QString personalIndexesLabel READ personalIndexesLabel NOTIFY personalIndexesChanged)
    Q_PROPERTY(bool hasPersonalIndexes READ hasPersonalIndexes NOTIFY personalIndexesChanged)
    Q_PROPERTY(bool loggingOut READ loggingOut NOTIFY loggingOutChanged)
    Q_PROPERTY(bool deletePending READ deletePending NOTIFY pendingDeleteChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY pendingDeleteChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY pendingDeleteChanged)
    Q_PROPERTY(QString sessionStoreNote READ sessionStoreNote NOTIFY sessionStoreNoteChanged)

public:
    using Clock = std::function<Date()>;
    // `tick` must outlive the model.
    AccountPaneModel(MainLoop& loop, AppState& state, ProjectManagerHolder& projects,
                     std::shared_ptr<AccountService> account, MinuteTick& tick, Clock clock = {},
                     QObject* parent = nullptr);
    ~AccountPaneModel() override;

    AccountStatus* status() { return status_.get(); }
    SignInSheetModel* signInSheet() { return sheet_.get(); }
    SessionsModel* sessions() { return sessions_.get(); }
    PersonalIndexRowsModel* personalIndexes() { return &rows_; }
    QString personalIndexesLabel() const;
    bool hasPersonalIndexes() const { return rows_.count() > 0; }
    bool loggingOut() const { return loggingOut_; }
    bool deletePending() const { return pending_.has_value(); }
    QString deleteTitle() const;
    QString deleteMessage() const;
    // Where the session is kept when no Secret Service keeps it; empty when one does.
    QString sessionStoreNote() const { return sessionStoreNote_; }
    void setSessionStoreNote(QString note);
    // The note for a session kept in FILE (as the screens show paths) because of WHY.
    static QString fileSessionNote(const std::string& file, const std::string& why);

    Q_INVOKABLE void signOut();
    // The "✕" of a row: asks for confirmation of that index's deletion.
    Q_INVOKABLE void requestDelete(const QString& id);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();

Q_SIGNALS:
    void personalIndexesChanged();
    void loggingOutChanged();
    void pendingDeleteChanged();
    void sessionStoreNoteChanged();

private:
    struct Pending {
        PersonalIndex index;
        bool local = false;
    };
    bool hasLocalProject(const PersonalIndex& index) const;
    void showIndexes();
    void dropIndex(const std::string& id);

    AppState& state_;
    ProjectManagerHolder& projects_;
    Clock clock_;
    AccountTasks tasks_;
    std::unique_ptr<AccountStatus> status_;
    std::unique_ptr<SignInSheetModel> sheet_;
    std::unique_ptr<SessionsModel> sessions_;
    PersonalIndexRowsModel rows_;
    bool loggingOut_ = false;
    QString sessionStoreNote_;
    std::optional<Pending> pending_;
    Observable::Token stateToken_ = 0;
    MinuteTick& tick_;
    MinuteTick::Token tickToken_ = 0;
    // Closed when the model goes, so the project manager's answer finds it gone.
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
