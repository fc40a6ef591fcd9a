/*
 * Keeps the menu-bar window in step with the application by caching what it shows and signalling
 * QML when that is recomputed. Observers on the state, request log, metrics and downloader each
 * lead to a refresh method, which reads the current values again instead of relying on what the
 * notification carried. Button actions go the other way, to the action router, clipboard, project
 * manager or downloader. Work that may finish on another thread or after the model is destroyed
 * passes through link_, so a new asynchronous callback that uses `this` needs its guard as well.
 */
#include "app/menubar/MenuBarModel.h"

#include "app/QtText.h"
#include "integrations/AgentConfiguration.h"

#include "base/Log.h"

namespace vq::app {

namespace {
constexpr std::string_view kMenuBarLog = "MenuBar";
constexpr const char* kReindexFailed = "Re-index Failed";

}  // namespace

MenuBarModel::MenuBarModel(Services services, ActionRouter actions, QObject* parent)
    : QObject(parent),
      s_(std::move(services)),
      actions_(std::move(actions)),
      link_(std::make_shared<MainLoopLink>(s_.loop)) {
    // Project states, settings and service status feed both the screen choice and the project
    // rows, so one change refreshes the two together.
    stateToken_ = s_.state.observe([this](std::string_view property) {
        if (property == AppState::kProjectStates || property == AppState::kSettings ||
            property == AppState::kServiceStatus) {
            refreshScreen();
            refreshProjects();
        }
    });
    // Every logged call moves the feed and the last-ping line.
    logToken_ = s_.state.mcpRequestLogger().observe([this](std::string_view) { refreshFeed(); });
    metricsToken_ = s_.state.metricsStore().observe([this](std::string_view) { refreshFigures(); });
    // This may run on a transfer thread, so the model is touched only inside the posted closure.
    // The callback holds its own reference to the link, which therefore outlives the model if a
    // report arrives during destruction.
    modelsObserver_ = s_.models.addObserver([this, link = link_](ModelKind, const DownloadState&) {
        link->post(link->guard([this] { refreshBanner(); }));
    });
    // Observers report only later changes, so the first values are read here. Registering before
    // reading means that a change in between still triggers a refresh.
    refreshScreen();
    refreshFigures();
    refreshFeed();
    refreshProjects();
    refreshBanner();
}

MenuBarModel::~MenuBarModel() {
    // The link closes first, so callbacks already queued do nothing once the members they would
    // use are gone. The services must still exist here, because the observers are removed from
    // them.
    link_->close();
    s_.models.removeObserver(modelsObserver_);
    s_.state.unobserve(stateToken_);
    s_.state.mcpRequestLogger().unobserve(logToken_);
    s_.state.metricsStore().unobserve(metricsToken_);
}

Date MenuBarModel::now() const { return s_.clock ? s_.clock() : std::chrono::system_clock::now(); }

QString MenuBarModel::screen() const {
    switch (choice_.screen) {
        case menubar::Screen::projects:
            return QStringLiteral("projects");
        case menubar::Screen::indexing:
            return QStringLiteral("indexing");
        case menubar::Screen::notConnected:
            return QStringLiteral("notConnected");
        case menubar::Screen::home:
            break;
    }
    return QStringLiteral("home");
}

void MenuBarModel::refreshScreen() {
    const auto projects = s_.state.projectsWithRuntimeState();
    // The old values are kept for the comparisons below, which decide whether each signal is sent.
    const QString before = screen();
    const auto indexingBefore = choice_.indexing;
    choice_ = menubar::chooseScreen(showProjectsList_, projects, s_.state.serviceStatus());
    // The indexing screen reads the first indexing project even while the projects screen shows,
    // so leaving that screen finds it current.
    if (!choice_.indexing && choice_.screen == menubar::Screen::projects)
        choice_.indexing = menubar::chooseScreen(false, projects, s_.state.serviceStatus()).indexing;
    // With no project indexing, the default progress puts the pipeline rows back to their starting
    // values instead of leaving the last run's marks.
    const IndexingProgress progress = choice_.indexing ? choice_.indexing->second.indexingProgress : IndexingProgress{};
    pipeline_.update(pipelineSteps(progress.percentage, indexingStepLabels(progress, s_.state.serviceStatus())));
    // The comparison covers the runtime state too, so progress within the same project is
    // signalled although the screen stays the same. Both signals come after choice_ and the
    // pipeline are updated, so handlers read the new values.
    if (choice_.indexing != indexingBefore) Q_EMIT indexingChanged();
    if (screen() != before) Q_EMIT screenChanged();
    // The last-ping line is worked out whenever the window redraws.
    refreshFeed();
}

void MenuBarModel::refreshFigures() {
    const auto figures =
        menubar::usageFigures(s_.state.metricsStore().totalTokensSaved(), s_.state.metricsStore().totalCalls());
    // Metrics can change without altering the formatted text, for example from 61,000 to 62,000 in
    // the time saved; the signal is sent only if one of the three texts differs.
    if (figures == figures_) return;
    figures_ = figures;
    Q_EMIT figuresChanged();
}

void MenuBarModel::refreshFeed() {
    const auto& entries = s_.state.mcpRequestLogger().entries();
    feed_.update(menubar::liveFeed(entries));
    // The text depends on the clock as well as the log, so it can change without a new call: "just
    // now" becomes "1m ago" at the first refresh a minute later.
    const QString ping = qtext(menubar::lastPingText(entries, now()));
    if (ping == lastPing_) return;
    lastPing_ = ping;
    Q_EMIT lastPingChanged();
}

void MenuBarModel::refreshProjects() { projectRows_.update(s_.state.projectsWithRuntimeState(), copiedProjectId_); }

void MenuBarModel::refreshBanner() {
    // Both states are read afresh, so queued notifications that arrive late still show the latest
    // progress and not the one they were posted for.
    embedding_ = s_.models.embeddingModelState();
    reranker_ = s_.models.rerankerModelState();
    Q_EMIT bannerChanged();
}

QString MenuBarModel::indexingName() const {
    return choice_.indexing ? qtext(choice_.indexing->first.name) : QString();
}

double MenuBarModel::indexingFraction() const {
    return choice_.indexing ? choice_.indexing->second.indexingProgress.percentage : 0.0;
}

QString MenuBarModel::indexingFiles() const {
    return choice_.indexing ? qtext(menubar::fileCountText(choice_.indexing->second.indexingProgress)) : QString();
}

QString MenuBarModel::indexingEstimate() const {
    if (!choice_.indexing) return {};
    // The estimate is worked out against the clock at each read and is not stored; QML reads it
    // again when indexingChanged is sent.
    return qtext(choice_.indexing->second.indexingProgress.estimatedTimeRemaining(now()).value_or(""));
}

QString MenuBarModel::bannerCase() const {
    switch (menubar::bannerCase(embedding_, reranker_)) {
        case menubar::BannerCase::done:
            return QStringLiteral("done");
        case menubar::BannerCase::downloading:
            return QStringLiteral("downloading");
        case menubar::BannerCase::required:
            break;
    }
    return QStringLiteral("required");
}

QString MenuBarModel::bannerProgressText() const { return qtext(menubar::bannerProgressText(embedding_, reranker_)); }

double MenuBarModel::bannerProgress() const { return menubar::bannerProgress(embedding_, reranker_); }

void MenuBarModel::setShowProjectsList(bool show) {
    if (showProjectsList_ == show) return;
    // The flag records only what the user asked for; refreshScreen() turns it into the screen
    // shown.
    showProjectsList_ = show;
    refreshScreen();
}

void MenuBarModel::showProjects() { setShowProjectsList(true); }

// Leaving does not always lead home: the screen is chosen again, so a project that is indexing by
// now brings up the indexing screen.
void MenuBarModel::back() { setShowProjectsList(false); }

void MenuBarModel::perform(AppAction action) {
    if (actions_) actions_(action);
}

void MenuBarModel::addProject() {
    setShowProjectsList(false);
    perform(AppAction::addProject);
}

void MenuBarModel::openDashboard() { perform(AppAction::dashboard); }

void MenuBarModel::openSettings() { perform(AppAction::settings); }

void MenuBarModel::openServiceSetup() { perform(AppAction::serviceSetup); }

void MenuBarModel::openIntegrationGuide() { perform(AppAction::integrationGuide); }

void MenuBarModel::copyProjectConfig(const QString& projectId) {
    const auto id = Uuid::parse(projectId.toStdString());
    // An id that does not parse or names no registered project ends the call before the clipboard
    // or the copied mark is touched.
    const auto project = id ? s_.state.settings().findProject(*id) : std::nullopt;
    if (!project) return;
    // Named and launched as the integration guide names and launches it, so both copies agree.
    const auto& projects = s_.state.settings().projects;
    s_.clipboard.setText(qtext(menubar::mcpConfigText(integrations::mcpServerName(projects, *project), project->port,
                                                      integrations::bridgeCommand(s_.bridgePath).string())));
    // The mark is not part of the application state, so no observer reports it and the rows must
    // be refreshed by hand, here and when it is cleared.
    copiedProjectId_ = project->id;
    refreshProjects();
    // Only this copy's own mark is cleared: a later copy of another project stays shown.
    s_.loop.postAfter(kCopiedFor, link_->guard([this, copied = project->id] {
        // Copy A at 0 s and B at 1 s: A's timer at 2 s finds B marked and leaves it, and B's own
        // timer clears it at 3 s.
        if (copiedProjectId_ != copied) return;
        copiedProjectId_.reset();
        refreshProjects();
    }));
}

void MenuBarModel::reindexProject(const QString& projectId) {
    const auto id = Uuid::parse(projectId.toStdString());
    auto manager = s_.projects.current();
    if (!id || !manager) return;
    logInfo(kMenuBarLog, "Re-indexing " + id->string());
    manager->startIndexing(*id, false, link_->guard([this](std::optional<std::string> error) {
        // Only a failure is handled here; changes to the project's state reach the window through
        // the observer set up in the constructor.
        if (error) s_.state.setOperationState(OperationState::error(kReindexFailed, *error));
    }));
}

void MenuBarModel::downloadAllModels() {
    // Each model is checked on its own, so a finished one is not requested again when only the
    // other is lacking.
    if (s_.models.embeddingModelState().state != DownloadState::Case::downloaded) s_.models.downloadEmbeddingModel();
    if (s_.models.rerankerModelState().state != DownloadState::Case::downloaded) s_.models.downloadRerankerModel();
    // Shows the new state at once, without waiting for the downloader's first posted report.
    refreshBanner();
}

}  // namespace vq::app
