/*
 * Keeps the session list and the ids being revoked, and rebuilds the rows from both on each minute
 * tick and whenever a load or revocation changes them. Account calls go out through AccountTasks
 * and come back as callbacks that compare the generation they started under with generation_.
 * Since close() raises that number, a late answer for a closed sheet changes nothing.
 */
#include "app/account/SessionsModel.h"

#include <optional>
#include <utility>

#include "app/account/AuthRules.h"
#include "ui/design/Formatting.h"

namespace vq::app {

SessionRowsModel::SessionRowsModel(QObject* parent)
    : KeyedListModel({"sessionId", "name", "isCurrent", "lastUsed", "revoking"}, parent) {}

SessionsModel::SessionsModel(AccountTasks& tasks, MinuteTick& tick, Clock clock, QObject* parent)
    : QObject(parent), tasks_(tasks), tick_(tick), clock_(std::move(clock)) {}

SessionsModel::~SessionsModel() { tick_.unsubscribe(tickToken_); }

void SessionsModel::showRows() {
    const std::string thisDevice = tasks_.account().deviceIdentifier();
    const Date now = clock_();
    std::vector<KeyedListModel::Row> rows;
    for (const Session& s : sessions_) {
        const QString id = QString::fromStdString(s.id);
        rows.push_back(
            {id,
             {id, QString::fromStdString(auth::deviceLabel(s.deviceName)), auth::isThisDevice(s.deviceId, thisDevice),
              QStringLiteral("Last used: %1 ago").arg(ui::formatElapsed(s.lastUsedAt, now)), revoking_.contains(id)}});
    }
    rows_.setRows(std::move(rows));
}

void SessionsModel::open() {
    if (shown_) return;
    shown_ = true;
    sessions_.clear();
    // A revocation still on its way when the sheet closed never removes its id, so leftovers are
    // cleared here.
    revoking_.clear();
    showRows();
    tickToken_ = tick_.subscribe([this] { showRows(); });
    load();
}

void SessionsModel::close() {
    if (!shown_) return;
    shown_ = false;
    // Zeroing the token keeps the destructor from handing in the same subscription a second time.
    tick_.unsubscribe(std::exchange(tickToken_, 0));
    // A load started at generation 0 finds 1 after this and returns early, even if the sheet has
    // been opened again.
    ++generation_;
    loading_ = true;
    error_ = QString();
    Q_EMIT changed();
}

void SessionsModel::load() {
    loading_ = true;
    // A null string means no error, because hasError() tests isNull(), not isEmpty().
    error_ = QString();
    Q_EMIT changed();
    const unsigned generation = generation_;
    tasks_.run(
        [this, generation](AccountService& account) {
            // The list is fetched while the ending is being built; the model's members are touched
            // only when the ending runs.
            return AccountTasks::Ending([this, generation, list = account.sessions()] {
                if (generation != generation_) return;
                sessions_ = list;
                loading_ = false;
                showRows();
                Q_EMIT changed();
            });
        },
        [this, generation](const QString& failure) {
            if (generation != generation_) return;
            error_ = failure;
            loading_ = false;
            Q_EMIT changed();
        });
}

void SessionsModel::revoke(const QString& id) {
    // A second request for an id still being revoked is dropped.
    if (revoking_.contains(id)) return;
    revoking_.insert(id);
    showRows();
    const unsigned generation = generation_;
    // Runs on the main loop once the cloud answered, unless the sheet was closed meanwhile.
    const auto finish = [this, generation, id](std::optional<QString> failure) {
        if (generation != generation_) return;
        revoking_.remove(id);
        // On failure the session stays in the list, and with its id out of revoking_ it can be
        // revoked again.
        if (failure)
            error_ = *failure;
        else
            std::erase_if(sessions_, [&](const Session& s) { return QString::fromStdString(s.id) == id; });
        showRows();
        Q_EMIT changed();
    };
    tasks_.run(
        [id, finish](AccountService& account) {
            account.revokeSession(id.toStdString());
            return AccountTasks::Ending([finish] { finish(std::nullopt); });
        },
        [finish](const QString& failure) { finish(failure); });
}

}  // namespace vq::app
