/*
 * Presents the signed-in user's personal indexes as list rows and carries out sign-out and index
 * deletion. The rows are derived from the application state and rebuilt when the indexes or
 * settings change, and on the shared tick. Deletion takes two steps: a request stores a pending
 * copy of the index, and a confirmation consumes it, going through the project manager if a local
 * project has the same path and through the account service otherwise. Both routes end by dropping
 * the entry from the state, not from the rows.
 */
#include "app/account/AccountPaneModel.h"

#include "app/account/AuthRules.h"
#include "ui/design/Formatting.h"

namespace vq::app {

// These names are in the order in which showIndexes lists each row's values; the two must change
// together.
PersonalIndexRowsModel::PersonalIndexRowsModel(QObject* parent)
    : KeyedListModel({"indexId", "name", "thisDevice", "vectors", "files", "size", "lastIndexed"}, parent) {}

AccountPaneModel::AccountPaneModel(MainLoop& loop, AppState& state, ProjectManagerHolder& projects,
                                   std::shared_ptr<AccountService> account, MinuteTick& tick, Clock clock,
                                   QObject* parent)
    : QObject(parent),
      state_(state),
      projects_(projects),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      tasks_(loop, std::move(account)),
      status_(std::make_unique<AccountStatus>(tasks_)),
      sheet_(std::make_unique<SignInSheetModel>(tasks_, *status_)),
      sessions_(std::make_unique<SessionsModel>(tasks_, tick, clock_)),
      tick_(tick),
      link_(std::make_shared<MainLoopLink>(loop)) {
    // Settings matter here because the registered projects decide each row's thisDevice value.
    stateToken_ = state_.observe([this](std::string_view property) {
        if (property == AppState::kPersonalIndexes || property == AppState::kSettings) showIndexes();
    });
    // A sign-out elsewhere closes the sheets that only make sense signed in.
    connect(status_.get(), &AccountStatus::signedInChanged, this, [this](bool signedIn) {
        if (!signedIn) sessions_->close();
        if (!signedIn) cancelDelete();
    });
    showIndexes();
    // The elapsed time in the row texts goes stale without any state change, so the tick rebuilds
    // them too.
    tickToken_ = tick_.subscribe([this] { showIndexes(); });
}

AccountPaneModel::~AccountPaneModel() {
    // The callback handed to the project manager captures this object and is guarded by the link,
    // so the link is closed before the rest is torn down.
    link_->close();
    tick_.unsubscribe(tickToken_);
    state_.unobserve(stateToken_);
}

// This result picks the deletion route: an index at "/work/app" does not match a project at
// "/work/app/", so it would be deleted through the account service.
bool AccountPaneModel::hasLocalProject(const PersonalIndex& index) const {
    // The same characters: paths are compared as written, not normalised.
    for (const Project& p : state_.settings().projects)
        if (p.path == index.projectPath) return true;
    return false;
}

// Rebuilds the whole list against a single reading of the clock, so the rows agree on the time. An
// index without a last-indexed time gets an empty text.
void AccountPaneModel::showIndexes() {
    const Date now = clock_();
    std::vector<KeyedListModel::Row> rows;
    for (const PersonalIndex& i : state_.personalIndexes()) {
        const QString id = QString::fromStdString(i.id);
        const QString last = i.lastIndexedAt
                                 ? QStringLiteral("Last indexed: %1 ago").arg(ui::formatElapsed(*i.lastIndexedAt, now))
                                 : QString();
        rows.push_back(
            {id,
             {id, QString::fromStdString(i.name), hasLocalProject(i),
              ui::formatInteger(i.vectorCount) + QStringLiteral(" vectors"),
              ui::formatInteger(i.fileCount) + QStringLiteral(" files"), ui::formatByteCount(i.totalSize), last}});
    }
    rows_.setRows(std::move(rows));
    Q_EMIT personalIndexesChanged();
}

void AccountPaneModel::setSessionStoreNote(QString note) {
    if (note == sessionStoreNote_) return;
    sessionStoreNote_ = std::move(note);
    Q_EMIT sessionStoreNoteChanged();
}

QString AccountPaneModel::fileSessionNote(const std::string& file, const std::string& why) {
    return QStringLiteral("Your session is kept in %1, which only you can read: no Secret Service keeps it here (%2).")
        .arg(QString::fromStdString(file), QString::fromStdString(why));
}

QString AccountPaneModel::personalIndexesLabel() const {
    return QStringLiteral("All Projects (%1)").arg(ui::formatInteger(static_cast<std::int64_t>(rows_.count())));
}

QString AccountPaneModel::deleteTitle() const {
    return QString::fromStdString(auth::deleteTitle(pending_ ? pending_->index.name : std::string()));
}

QString AccountPaneModel::deleteMessage() const {
    if (!pending_) return {};
    const std::string_view text = pending_->local ? auth::kLocalDeleteMessage : auth::kCloudDeleteMessage;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void AccountPaneModel::signOut() {
    // A second call while a sign-out is running does nothing. Both the ending and the error
    // handler run the same closure, so a failure also clears the flag and sign-out can be tried
    // again.
    if (loggingOut_) return;
    loggingOut_ = true;
    Q_EMIT loggingOutChanged();
    const auto done = [this] {
        loggingOut_ = false;
        Q_EMIT loggingOutChanged();
    };
    tasks_.run(
        [done](AccountService& account) {
            account.logout();
            return AccountTasks::Ending(done);
        },
        [done](const QString&) { done(); });
}

void AccountPaneModel::requestDelete(const QString& id) {
    for (const PersonalIndex& i : state_.personalIndexes()) {
        if (QString::fromStdString(i.id) != id) continue;
        // Whether the index is local is settled now and kept, so the message shown and the route
        // taken on confirmation agree even if the projects change in between. An unknown id leaves
        // an earlier pending request in place.
        pending_ = Pending{i, hasLocalProject(i)};
        Q_EMIT pendingDeleteChanged();
        return;
    }
}

void AccountPaneModel::cancelDelete() {
    if (!pending_) return;
    pending_.reset();
    Q_EMIT pendingDeleteChanged();
}

// Works on a copy and sets it back through the state, whose observer refreshes the rows. An id
// that is already gone removes nothing.
void AccountPaneModel::dropIndex(const std::string& id) {
    auto list = state_.personalIndexes();
    std::erase_if(list, [&](const PersonalIndex& i) { return i.id == id; });
    state_.setPersonalIndexes(std::move(list));
}

void AccountPaneModel::confirmDelete() {
    if (!pending_) return;
    // Copied out first because the reset destroys the pending value. Clearing it before the work
    // starts also makes a repeated confirmation a no-op.
    const Pending pending = *pending_;
    pending_.reset();
    Q_EMIT pendingDeleteChanged();
    const std::string id = pending.index.id;
    if (!pending.local) {
        // The row stays when the cloud refuses; the cloud layer logs why.
        tasks_.run(
            [this, id](AccountService& account) {
                const bool deleted = account.deletePersonalIndex(id);
                // The task body only calls the service; the change to the state waits for the
                // ending, which carries the result.
                return AccountTasks::Ending([this, id, deleted] {
                    if (deleted) dropIndex(id);
                });
            },
            {});
        return;
    }
    // The manager needs the project's id, while the index holds only a path, so it is looked up in
    // the current settings. The first match wins.
    std::optional<Uuid> project;
    for (const Project& p : state_.settings().projects)
        if (p.path == pending.index.projectPath) {
            project = p.id;
            break;
        }
    const auto manager = projects_.current();
    // The project may have been unregistered since the request, or no manager may exist; then
    // there is nothing to ask for and just the entry goes.
    if (!project || !manager) {
        dropIndex(id);
        return;
    }
    manager->removeProject(*project, link_->guard([this, id](const std::optional<std::string>&) { dropIndex(id); }));
}

}  // namespace vq::app
