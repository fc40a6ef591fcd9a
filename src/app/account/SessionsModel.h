#pragma once
// The sessions sheet: the account's sign-in sessions as the cloud lists them, this machine's
// marked, any other revocable. Opening the sheet starts a load; closing it drops what a load still
// on its way brings. A failed load or revocation shows its text in place of the list until a
// retry loads the list again. While shown, the "Last used … ago" texts follow the shared minute
// tick. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <vector>

#include "app/KeyedListModel.h"
#include "app/MinuteTick.h"
#include "app/account/AccountTasks.h"
#include "core/model/AccountRecords.h"

namespace vq::app {

// One row per session: sessionId, name (the device name or "Unknown Device"), isCurrent, lastUsed
// ("Last used: 5 minutes ago") and revoking.
class SessionRowsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sessions sheet's model")
public:
    explicit SessionRowsModel(QObject* parent = nullptr);
};

class SessionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the account pane's model")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(vq::app::SessionRowsModel* rows READ rows CONSTANT)

public:
    using Clock = std::function<Date()>;
    // `tick` must outlive the model.
    SessionsModel(AccountTasks& tasks, MinuteTick& tick, Clock clock, QObject* parent = nullptr);
    ~SessionsModel() override;

    bool shown() const { return shown_; }
    bool loading() const { return loading_; }
    bool hasError() const { return !error_.isNull(); }
    QString error() const { return error_; }
    SessionRowsModel* rows() { return &rows_; }
    const std::vector<Session>& sessions() const { return sessions_; }

    // Shows the sheet, empty and loading, and starts the load.
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    Q_INVOKABLE void load();
    // Revokes another device's session; the row goes when the cloud confirms it.
    Q_INVOKABLE void revoke(const QString& id);

Q_SIGNALS:
    void changed();

private:
    void showRows();

    AccountTasks& tasks_;
    MinuteTick& tick_;
    MinuteTick::Token tickToken_ = 0;
    Clock clock_;
    SessionRowsModel rows_;
    std::vector<Session> sessions_;
    QSet<QString> revoking_;
    bool shown_ = false;
    bool loading_ = true;
    QString error_;
    unsigned generation_ = 0;
};

}  // namespace vq::app
