/*
 * Holds the dashboard's selection and derives from it, together with the application state, what
 * the window shows. select() stores the selection, makes or drops the add form's model, then
 * refresh() works out the route, rows, figures and toast and ends in publishFigures(), which emits
 * changed. State changes run the same refresh, while log and metrics changes take the shorter
 * refreshFigures(). Project actions look their id up in the current settings and go to
 * DashboardFlows, whose results come back through select() or the operation state.
 */
#include "app/dashboard/DashboardModel.h"

#include "app/QtText.h"
#include "core/system/HomeDirectory.h"
#include "ui/design/Formatting.h"

namespace vq::app {

namespace {
QString integer(std::int64_t n) { return ui::formatInteger(n); }

// Aggregate leaves the switch for the final return, which also covers a value outside the enum.
QString pageName(DashboardSelection::Page page) {
    switch (page) {
        case DashboardSelection::Page::project:
            return QStringLiteral("project");
        case DashboardSelection::Page::settings:
            return QStringLiteral("settings");
        case DashboardSelection::Page::addProject:
            return QStringLiteral("addProject");
        case DashboardSelection::Page::aggregate:
            break;
    }
    return QStringLiteral("aggregate");
}

QString paneName(DetailPane pane) {
    switch (pane) {
        case DetailPane::empty:
            return QStringLiteral("empty");
        case DetailPane::indexing:
            return QStringLiteral("indexing");
        case DetailPane::project:
            return QStringLiteral("project");
        case DetailPane::settings:
            return QStringLiteral("settings");
        case DetailPane::addProject:
            return QStringLiteral("addProject");
        case DetailPane::overview:
            break;
    }
    return QStringLiteral("overview");
}
}  // namespace

// The function given to flows_ calls select(), which uses members declared after flows_, so it
// must not run before the constructor's body. DashboardFlows only stores it.
DashboardModel::DashboardModel(Services services, QObject* parent)
    : QObject(parent),
      state_(services.state),
      holder_(services.projects),
      auth_(std::move(services.auth)),
      addPanelFactory_(std::move(services.addPanelModel)),
      showExcludePatterns_(std::move(services.showExcludePatterns)),
      version_(QStringLiteral("v") + (services.version.empty() ? QStringLiteral("—") : qtext(services.version))),
      flows_(services.loop, services.state, services.projects, [this](const DashboardSelection& s) { select(s); }),
      link_(std::make_shared<MainLoopLink>(services.loop)) {
    stateToken_ = state_.observe([this](std::string_view property) {
        // Handled apart from the other properties because taking the request already refreshes
        // through select(). With the window closed the request is left in the state for
        // windowOpened().
        if (property == AppState::kPendingDashboardSelection) {
            if (windowOpen_) applyPendingSelection();
            return;
        }
        if (property == AppState::kProjectStates || property == AppState::kSettings ||
            property == AppState::kOperationState || property == AppState::kServiceStatus)
            refresh();
    });
    // Calls and metrics alter only the activity, the call counts and the recent calls, so the
    // project rows and the route are left alone.
    logToken_ = state_.mcpRequestLogger().observe([this](std::string_view) { refreshFigures(); });
    metricsToken_ = state_.metricsStore().observe([this](std::string_view) { refreshFigures(); });
    // The auth service reports on whichever thread changed it and keeps its observers for its
    // whole life; the reports reach the model through its link only while it exists.
    if (auth_)
        auth_->observe(
            [this, link = link_](std::string_view) { link->post(link->guard([this] { Q_EMIT changed(); })); });
    // The holder keeps its observers for its whole life: the report reaches the model only while
    // it exists.
    holder_.observe([this, link = link_] { link->post(link->guard([this] { Q_EMIT changed(); })); });
    // Fills the route, the lists and the figure objects once, so they hold real values before the
    // first change is reported.
    select(DashboardSelection::aggregate());
}

// Closing the link cuts off the auth service and the holder, whose observers stay registered. The
// other three observers capture a bare `this` and must be removed by token, as the state is only
// referenced here and not owned.
DashboardModel::~DashboardModel() {
    link_->close();
    state_.unobserve(stateToken_);
    state_.mcpRequestLogger().unobserve(logToken_);
    state_.metricsStore().unobserve(metricsToken_);
}

void DashboardModel::windowOpened() {
    windowOpen_ = true;
    // Drops a deletion left unanswered in an earlier window, so its question does not come up
    // again.
    flows_.cancelDelete();
    select(DashboardSelection::aggregate());
    applyPendingSelection();
}

void DashboardModel::applyPendingSelection() {
    const auto pending = state_.pendingDashboardSelection();
    if (!pending) return;
    // Cleared before select(), so a nested call caused by this change finds nothing pending and
    // returns. `pending` is a copy and outlives the clearing.
    state_.setPendingDashboardSelection(std::nullopt);
    select(*pending);
}

void DashboardModel::select(const DashboardSelection& selection) {
    // Stored first, because followAddPage() and refresh() both read it.
    selection_ = selection;
    followAddPage();
    refresh();
}

// The add page's form gets a fresh model each time the page opens and loses it when the page
// closes, so a later visit starts with empty fields.
void DashboardModel::followAddPage() {
    if (!addActive()) {
        if (addPanel_) {
            addPanel_.reset();
            Q_EMIT addProjectModelChanged();
        }
        return;
    }
    // Selecting the add page again while it is open keeps the present form and what was typed into
    // it.
    if (addPanel_ || !addPanelFactory_) return;
    AddPanelHooks hooks;
    hooks.add = [this](const Project& project) { addProjectFromPanel(project); };
    hooks.cancel = [this] { select(DashboardSelection::aggregate()); };
    // The pointer moves into one whose deleter calls deleteLater. The form's own hooks can lead to
    // select() and so to the reset above, while its model is still running the call; deletion then
    // waits for the event loop.
    addPanel_.reset(addPanelFactory_(std::move(hooks)).release());
    Q_EMIT addProjectModelChanged();
}

void DashboardModel::refresh() {
    const auto projects = state_.projectsWithRuntimeState();
    // Comes first: the detail, the indexing card and the scope of the figures all depend on the
    // route.
    route_ = routeFor(selection_, projects);
    // Keyed to the selection's page rather than the pane, so a row stays marked while its project
    // shows the indexing pane.
    projects_.update(projects,
                     selection_.page == DashboardSelection::Page::project ? selection_.projectId : std::nullopt);

    std::int64_t files = 0, chunks = 0;
    for (const auto& [project, runtime] : projects) {
        files += project.fileCount;
        chunks += project.chunkCount;
    }
    // The last value, the call count, stays blank here and is filled in by publishFigures().
    DashboardOverview::Values overview{qtext(dashtext::projectsIndexed(projects.size())),
                                       integer(files),
                                       integer(chunks),
                                       integer(std::int64_t(projects.size())),
                                       {}};

    DashboardDetail::Values detail;
    DashboardIndexing::Values indexing;
    std::vector<PipelineStep> steps;
    for (const auto& [project, runtime] : projects) {
        // When the route names no project, every pass is skipped and the blank values below clear
        // what the last project left behind.
        if (!route_.projectId || project.id != *route_.projectId) continue;
        const auto& progress = runtime.indexingProgress;
        steps = pipelineSteps(progress.percentage, dashboardStepLabels(progress, state_.serviceStatus()));
        indexing = {qtext(project.name), progress.percentage, qtext(filesProgressText(progress)),
                    qtext(progress.estimatedTimeRemaining().value_or(""))};
        detail = {qtext(project.name),
                  qtext(abbreviateHome(project.path, homeDirectory().string())),
                  runtime.serverRunning,
                  integer(project.fileCount),
                  integer(project.chunkCount),
                  qtext(indexSizeText(project.chunkCount)),
                  {}};
    }
    indexing_.set(std::move(indexing), steps);

    const auto toast = ui::toastForOperation(state_.operationState());
    toast_.set({toast.has_value(), toast ? toast->text : QString(), toast ? toast->subtitle : QString(),
                int(toast ? toast->style : ui::ToastStyle::Info), toast && toast->dismissable});
    publishFigures(std::move(overview), std::move(detail));
}

// Starts from the values already published, so project counts and names stay as they are and only
// the call figures are replaced.
void DashboardModel::refreshFigures() { publishFigures(overview_.values(), detail_.values()); }

void DashboardModel::publishFigures(DashboardOverview::Values overview, DashboardDetail::Values detail) {
    const auto& metrics = state_.metricsStore();
    const auto& log = state_.mcpRequestLogger();
    // Only the project pane narrows the scope. The indexing pane also carries a project id, yet
    // its figures cover all projects.
    const std::optional<Uuid> scope = route_.pane == DetailPane::project ? route_.projectId : std::optional<Uuid>();
    const ScopeFigures f = scopeFigures(scope, metrics, log);
    activity_.set(
        {qtext(f.tokensText), qtext(f.savedLine), double(f.peak), QList<qreal>(f.buckets.begin(), f.buckets.end())});
    // This tile counts the calls of all projects even when the activity beside it is scoped to
    // one.
    overview.calls = integer(metrics.totalCalls());
    // Without a scope, f.calls would be the total of all projects, so the detail keeps the count
    // it came with.
    if (scope) detail.calls = integer(f.calls);
    overview_.set(std::move(overview));
    detail_.set(std::move(detail));
    recent_.update(vq::app::recentCalls(scope, log));
    Q_EMIT changed();
}

QString DashboardModel::page() const { return pageName(selection_.page); }
QString DashboardModel::selectedProjectId() const {
    return selection_.projectId ? qtext(selection_.projectId->string()) : QString();
}
QString DashboardModel::pane() const { return paneName(route_.pane); }
QString DashboardModel::paneProjectId() const {
    return route_.projectId ? qtext(route_.projectId->string()) : QString();
}
// At ten projects 10 < 10 is false and the entry is disabled, unless its page is open: then it
// must still take the click that leads back.
bool DashboardModel::addEnabled() const { return addActive() || state_.settings().projects.size() < kMaxProjects; }

// The card stays hidden while any project indexes: the indexing card speaks for the run.
bool DashboardModel::operationVisible() const {
    if (state_.operationState().isIdle()) return false;
    for (const auto& [id, runtime] : state_.projectStates())
        if (runtime.status.isIndexing()) return false;
    return true;
}

QString DashboardModel::deleteTitle() const {
    const auto& pending = flows_.pendingDelete();
    return pending ? qtext(dashtext::deleteTitle(pending->name)) : QString();
}

// Gives nothing for text that is no id and for a project no longer in the settings, so an action
// on an outdated row does nothing. The result is a copy, which the settings can change under
// without harm.
std::optional<Project> DashboardModel::registered(const QString& projectId) const {
    const auto id = Uuid::parse(projectId.toStdString());
    return id ? state_.settings().findProject(*id) : std::nullopt;
}

void DashboardModel::clickRow(const QString& projectId) {
    if (const auto id = Uuid::parse(projectId.toStdString())) select(afterRowClick(selection_, *id));
}
void DashboardModel::clickSettings() { select(afterSettingsClick(selection_)); }
void DashboardModel::clickAdd() {
    // Applies the limit here as well, so a click arriving while the entry is disabled has no
    // effect.
    if (addEnabled()) select(afterAddClick(selection_));
}
void DashboardModel::showAddPage() { select(DashboardSelection::addProject()); }

void DashboardModel::reindex(const QString& projectId) {
    if (const auto project = registered(projectId)) flows_.reindex(*project);
}
void DashboardModel::editExcludePatterns(const QString& projectId) {
    if (registered(projectId) && showExcludePatterns_) showExcludePatterns_(projectId);
}
void DashboardModel::toggleServer(const QString& projectId) {
    if (const auto project = registered(projectId)) flows_.toggleServer(*project);
}
void DashboardModel::requestDelete(const QString& projectId) {
    if (const auto project = registered(projectId)) {
        flows_.requestDelete(*project);
        // The waiting project lives in flows_, which sends no signal of its own, so deletePending
        // and deleteTitle are announced from here.
        Q_EMIT changed();
    }
}
void DashboardModel::confirmDelete() {
    flows_.confirmDelete();
    Q_EMIT changed();
}
void DashboardModel::cancelDelete() {
    flows_.cancelDelete();
    Q_EMIT changed();
}
// Emits nothing itself: the toast and operationVisible follow through the constructor's observer
// of kOperationState.
void DashboardModel::dismissOperation() { state_.setOperationState(OperationState::idle()); }

void DashboardModel::addProjectFromPanel(const Project& project) { flows_.add(project); }

}  // namespace vq::app
