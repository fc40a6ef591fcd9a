/*
 * Holds the first-run wizard's state for QML and ties its steps to settings, project registration,
 * indexing progress, the connection check and the model downloads. appear() clears everything for
 * a new showing, and goTo() then makes the step changes, stopping what belongs to the step left.
 * Disk work runs on the shared thread pool and comes back through link_, which drops callbacks
 * once the model is gone, while the appearance_ number drops results asked for by an earlier
 * showing. The getters compute from current state, so a change has to emit its signal to be seen.
 */
#include "app/onboarding/OnboardingModel.h"

#include <set>

#include "app/IndexingPipeline.h"
#include "app/QtText.h"
#include "app/addproject/AddProjectForm.h"
#include "app/onboarding/FirstProject.h"
#include "base/Log.h"
#include "base/ThreadPool.h"
#include "core/system/HomeDirectory.h"
#include "core/system/ProjectPath.h"
#include "integrations/AgentConfiguration.h"

namespace vq::app {

namespace {
constexpr std::string_view kOnboardingLog = "Onboarding";
// Steps count from zero, so these are the fourth and fifth of the six.
constexpr int kIndexingStep = 3;
constexpr int kConnectStep = 4;
constexpr int kSlides = 3;
constexpr auto kCarouselTurn = std::chrono::seconds(5);
constexpr auto kCopiedFeedback = std::chrono::seconds(2);

QString verifyStateText(onboarding::ConnectionCheck::State s) {
    using State = onboarding::ConnectionCheck::State;
    switch (s) {
        case State::checking:
            return QStringLiteral("checking");
        case State::success:
            return QStringLiteral("success");
        case State::failed:
            return QStringLiteral("failed");
        case State::idle:
            break;
    }
    // Idle leaves the switch to reach this line, which also answers for a value outside the enum.
    return QStringLiteral("idle");
}

QString bannerRowText(onboarding::BannerRow row) {
    using onboarding::BannerRow;
    switch (row) {
        case BannerRow::embeddingDownload:
            return QStringLiteral("embedding");
        case BannerRow::rerankerDownload:
            return QStringLiteral("reranker");
        case BannerRow::failed:
            return QStringLiteral("failed");
        case BannerRow::preparing:
            return QStringLiteral("preparing");
        case BannerRow::none:
            break;
    }
    return QStringLiteral("none");
}
}  // namespace

OnboardingModel::OnboardingModel(MainLoop& loop, AppState& state, ProjectManagerHolder& projects, Platform platform,
                                 QObject* parent)
    : QObject(parent),
      loop_(loop),
      state_(state),
      projects_(projects),
      platform_(std::move(platform)),
      link_(std::make_shared<MainLoopLink>(loop)) {
    // The changed hook ignores the state it is given because verifyState() asks the check itself;
    // the check stores its new state before calling the hook, so that read is up to date.
    check_ = std::make_unique<onboarding::ConnectionCheck>(
        loop_,
        onboarding::ConnectionCheck::Hooks{[this] { return state_.mcpRequestLogger().lastAnyActivity(); },
                                           [this] { advanceOne(); }, [this](auto) { Q_EMIT verifyStateChanged(); }},
        platform_.check);
    // Project states and service status feed the pipeline rows. Settings count as well, since
    // chunksText() takes the stored chunk count from them.
    stateToken_ = state_.observe([this](std::string_view property) {
        if (property == AppState::kProjectStates || property == AppState::kServiceStatus ||
            property == AppState::kSettings)
            showProgress();
    });
    showProgress();
}

OnboardingModel::~OnboardingModel() {
    // Closing the link first keeps worker results and delayed tasks from reaching a half-destroyed
    // model. The carousel timer and the observer hold a plain this and are not covered by the
    // link, so the next two calls remove them.
    link_->close();
    disappear();
    state_.unobserve(stateToken_);
}

// The guard makes the task a no-op if the link is closed before the main loop gets to it.
void OnboardingModel::post(std::function<void()> task) { link_->post(link_->guard(std::move(task))); }

// --- Frame ---------------------------------------------------------------------------------------

int OnboardingModel::windowHeight() const { return onboarding::wizardHeight(step_, modelsReady()); }
QString OnboardingModel::forwardTitle() const { return qtext(onboarding::footerFor(step_).forwardTitle); }

// Fields are reset before the signals go out, so a handler that reads several properties doesn't
// meet a mix of the old showing and the new.
void OnboardingModel::appear() {
    disappear();
    // From here on, scans, drops and folder dialogs started by the previous showing carry an old
    // number and are ignored.
    ++appearance_;
    // The cancel() inside disappear() leaves a success shown; reset() takes the check back to idle
    // from any state.
    check_->reset();
    selectedIDE_ = IntegrationTool::claudeCode;
    selectedPath_.reset();
    dragTargeted_ = false;
    addedProject_.reset();
    projectError_.clear();
    slide_ = 0;
    configCopied_ = false;
    commandCopied_ = false;
    recent_.update({}, homeDirectory());
    // No real step has this number, so goTo(0) can't return early even if the wizard was closed on
    // step 0, and its signals are sent. It also skips the branch for leaving the indexing step,
    // which would move the slide just set to 0 on to 1.
    step_ = -1;
    goTo(0);
    Q_EMIT agentChanged();
    Q_EMIT selectionChanged();
    Q_EMIT dragChanged();
    Q_EMIT addedProjectChanged();
    Q_EMIT carouselChanged();
    Q_EMIT snippetChanged();
    Q_EMIT configCopiedChanged();
    Q_EMIT commandCopiedChanged();
    showProgress();
    scanRecentRepos();
}

// May be called repeatedly: the timer's id is cleared after cancelling, and cancelling an idle
// check changes nothing. appear(), completeOnboarding() and the destructor rely on that.
void OnboardingModel::disappear() {
    check_->cancel();
    if (carouselTimer_) loop_.cancelTimer(*carouselTimer_);
    carouselTimer_.reset();
}

void OnboardingModel::goTo(int step) {
    // goTo(9) lands on step 5 and goTo(-1) on step 0.
    step = std::clamp(step, 0, onboarding::kLastStep);
    // Staying on the same step must not run the leaving code below, which would turn the carousel
    // and cancel the check.
    if (step == step_) return;
    const int from = step_;
    if (from == kIndexingStep) {
        if (carouselTimer_) loop_.cancelTimer(*carouselTimer_);
        carouselTimer_.reset();
        // The turn that was under way when the step went still happens: a return shows the next slide.
        slide_ = (slide_ + 1) % kSlides;
        Q_EMIT carouselChanged();
    }
    // A check belongs to the connect step: leaving it ends the check and any move still pending.
    if (from == kConnectStep) check_->cancel();
    step_ = step;
    // The callback holds this without a guard, so the timer has to be cancelled whenever the step
    // is left or the model goes; this function and disappear() do so.
    if (step == kIndexingStep)
        carouselTimer_ = loop_.startTimer(kCarouselTurn, [this] {
            slide_ = (slide_ + 1) % kSlides;
            Q_EMIT carouselChanged();
        });
    Q_EMIT stepChanged();
    // The height depends on the step, so it is announced after step_ has its new value.
    Q_EMIT heightChanged();
}

void OnboardingModel::advanceOne() {
    if (step_ < onboarding::kLastStep) goTo(step_ + 1);
}

// The step's choice is saved before the move, so the indexing step opens with the project already
// set. The move happens even if no project was registered.
void OnboardingModel::forward() {
    if (step_ >= onboarding::kLastStep) return completeOnboarding();
    if (step_ == 1) savePreferredIDE();
    if (step_ == 2) addOnboardingProject();
    advanceOne();
}

void OnboardingModel::back() {
    if (step_ > 0) goTo(step_ - 1);
}

// Unlike forward(), saves neither the agent nor the folder of the step being skipped.
void OnboardingModel::skip() { advanceOne(); }

void OnboardingModel::savePreferredIDE() {
    const IntegrationTool tool = selectedIDE_;
    state_.modifySettings([tool](AppSettings& s) { s.preferredIDE = tool; });
    state_.saveSettings();
}

void OnboardingModel::completeOnboarding() {
    // Counted from zero in the captured event but from one in the log: finishing on step 5 sends 5
    // and logs "step 6 of 6".
    const int reached = step_;
    state_.modifySettings([](AppSettings& s) { s.hasCompletedOnboarding = true; });
    state_.saveSettings();
    if (platform_.capture)
        platform_.capture(
            "onboarding_completed",
            nlohmann::json{{"storage_mode", state_.settings().storageMode == StorageMode::local ? "LOCAL" : "CLOUD"},
                           {"step_reached", reached},
                           {"preferred_ide", std::string(rawValue(selectedIDE_))},
                           {"added_project", addedProject_.has_value()}});
    logInfo(kOnboardingLog, "Onboarding completed at step " + std::to_string(reached + 1) + " of " +
                                std::to_string(onboarding::kTotalSteps));
    // The check and the carousel stop before completed() is emitted, so neither can move the
    // wizard while its listeners react.
    disappear();
    Q_EMIT completed();
}

void OnboardingModel::openDashboard() {
    // Completion comes first, so the settings are saved and completed() has been emitted when the
    // dashboard opens.
    completeOnboarding();
    if (platform_.openDashboard) platform_.openDashboard();
}

// --- Agent choice --------------------------------------------------------------------------------

QString OnboardingModel::selectedIDE() const { return qtext(rawValue(selectedIDE_)); }

void OnboardingModel::selectAgent(const QString& tool) {
    const auto chosen = integrationToolFromRaw(tool.toStdString());
    // An unknown raw value is ignored, and choosing the current agent again sends no signal.
    if (!chosen || *chosen == selectedIDE_) return;
    selectedIDE_ = *chosen;
    Q_EMIT agentChanged();
}

// --- Project -------------------------------------------------------------------------------------

QString OnboardingModel::selectedProjectPath() const { return selectedPath_ ? qtext(*selectedPath_) : QString(); }
QString OnboardingModel::selectedProjectName() const {
    return selectedPath_ ? qtext(ProjectPath::folderName(*selectedPath_)) : QString();
}
QString OnboardingModel::selectedDisplayPath() const {
    return selectedPath_ ? qtext(abbreviateHome(*selectedPath_)) : QString();
}

// Folder choices from the list, a drop, the dialog and changeFolder() all pass through here, so
// selectionChanged() goes out just when the path really differs.
void OnboardingModel::setSelection(std::optional<std::string> path) {
    if (path == selectedPath_) return;
    selectedPath_ = std::move(path);
    Q_EMIT selectionChanged();
}

void OnboardingModel::scanRecentRepos() {
    // Settings and home folder are read here on the main thread and copied into the task, so the
    // worker doesn't touch state_.
    std::set<std::string> registered;
    for (const auto& p : state_.settings().projects) registered.insert(p.path);
    const std::filesystem::path home = homeDirectory();
    // The task owns a share of the link, which therefore outlives the model if need be. The
    // captured this is used only inside the guarded callback, never on the worker itself.
    ThreadPool::shared().submit([this, link = link_, home, registered = std::move(registered), run = appearance_] {
        auto found = onboarding::scanRecentRepositories(home, registered);
        link->post(link->guard([this, home, found = std::move(found), run] {
            if (run != appearance_) return;
            recent_.update(found, home);
            selectedIDE_ = state_.settings().preferredIDE.value_or(IntegrationTool::claudeCode);
            Q_EMIT agentChanged();
        }));
    });
}

void OnboardingModel::chooseFolder(const QString& path) {
    if (path.isEmpty()) return;
    setSelection(path.toStdString());
}

void OnboardingModel::dropUris(const QString& uriList) {
    // The highlight goes at once, without waiting for the worker to look at the disk.
    setDragTargeted(false);
    ThreadPool::shared().submit([this, link = link_, list = uriList.toStdString(), run = appearance_] {
        auto folder = onboarding::droppedFolder(list);
        // A drop that isn't a local folder leaves the earlier selection as it was.
        if (!folder) return;
        link->post(link->guard([this, folder = std::move(*folder), run] {
            if (run == appearance_) setSelection(folder);
        }));
    });
}

void OnboardingModel::setDragTargeted(bool targeted) {
    if (targeted == dragTargeted_) return;
    dragTargeted_ = targeted;
    Q_EMIT dragChanged();
}

void OnboardingModel::browse() {
    if (!platform_.chooseFolder) return;
    platform_.chooseFolder(link_->guard([this, run = appearance_](std::optional<std::string> folder) {
        // The dialog can outlast the showing that opened it. No folder or an empty one, as after a
        // cancelled dialog, keeps the current selection.
        if (run != appearance_ || !folder || folder->empty()) return;
        setSelection(std::move(folder));
    }));
}

void OnboardingModel::changeFolder() {
    setSelection(std::nullopt);
    // Just the wizard's copy is dropped; nothing here takes the project out of the settings or the
    // manager. The snippet goes back to its placeholders and the progress to its empty state.
    if (addedProject_) {
        addedProject_.reset();
        projectError_.clear();
        Q_EMIT addedProjectChanged();
        Q_EMIT snippetChanged();
        showProgress();
    }
}

void OnboardingModel::addOnboardingProject() {
    // Going back and then forward again meets a project already added and doesn't register a
    // second one.
    if (!selectedPath_ || addedProject_) return;
    const std::string path = *selectedPath_;
    // The scan leaves registered folders out, but a drop or the dialog can still name one.
    for (const auto& p : state_.settings().projects)
        if (p.path == path) return;
    const auto made = newProjectForFolder(state_.settings(), path, projectNameAsFolder(path));
    if (!made) {
        logWarning(kOnboardingLog, "No free port between 3333 and 3382; the chosen folder was not registered");
        return;
    }
    const Project project = *made;
    // Set before the manager is called, because the error callback compares ids with it and may
    // come at any time from then on.
    addedProject_ = project;
    projectError_.clear();
    if (const auto manager = projects_.current()) {
        // The id is captured because the user may have changed the folder, and with it the
        // wizard's project, before the error arrives.
        manager->addProject(project, link_->guard([this, id = project.id](std::optional<std::string> error) {
            if (!error) return;
            logWarning(kOnboardingLog, "The first project could not be set up: " + *error);
            // Shown on the indexing step while that project is still the wizard's.
            if (addedProject_ && addedProject_->id == id) {
                projectError_ = qtext(*error);
                Q_EMIT addedProjectChanged();
            }
        }));
    } else {
        // Without a manager the project goes straight into the settings. The port is also noted in
        // the history under the folder's path.
        state_.modifySettings([&project](AppSettings& s) {
            s.portHistory[project.path] = project.port;
            s.addProject(project);
        });
        state_.saveSettings();
    }
    Q_EMIT addedProjectChanged();
    Q_EMIT snippetChanged();
    showProgress();
}

// --- Indexing ------------------------------------------------------------------------------------

std::optional<ProjectRuntimeState> OnboardingModel::runtimeState() const {
    // Empty in two cases: the wizard has no project, or no state is known for it yet. A copy is
    // returned, so callers don't depend on the map staying unchanged.
    if (!addedProject_) return std::nullopt;
    const auto& states = state_.projectStates();
    const auto it = states.find(addedProject_->id);
    if (it == states.end()) return std::nullopt;
    return it->second;
}

bool OnboardingModel::hasProgress() const { return runtimeState().has_value(); }
double OnboardingModel::progress() const {
    const auto s = runtimeState();
    return s ? s->indexingProgress.percentage : 0.0;
}
QString OnboardingModel::filesText() const {
    const auto s = runtimeState();
    if (!s) return {};
    return QStringLiteral("%1 / %2 files").arg(s->indexingProgress.processedFiles).arg(s->indexingProgress.totalFiles);
}
QString OnboardingModel::estimateText() const {
    const auto s = runtimeState();
    const auto estimate = s ? s->indexingProgress.estimatedTimeRemaining() : std::nullopt;
    return estimate ? qtext(*estimate) : QString();
}
QString OnboardingModel::currentFileName() const {
    const auto s = runtimeState();
    if (!s || s->indexingProgress.currentFile.empty()) return {};
    return qtext(std::filesystem::path(s->indexingProgress.currentFile).filename().string());
}
QString OnboardingModel::chunksText() const {
    // The added project's first run stores its count when it ends; until then the wizard's copy's.
    // While the run goes on, the chunks it has stored so far, so the figure follows the steps.
    int chunks = 0;
    if (addedProject_) {
        const auto stored = state_.settings().findProject(addedProject_->id);
        // The stored project wins over the wizard's copy, and a run in progress wins over both:
        // with 120 stored and 45 so far in the current run, the text says 45.
        chunks = stored ? stored->chunkCount : addedProject_->chunkCount;
        if (const auto s = runtimeState(); s && s->status.isIndexing()) chunks = s->indexingProgress.chunks;
    }
    return QStringLiteral("%1 chunks indexed").arg(chunks);
}

// Rebuilds the pipeline rows and has QML read the progress texts again. Without a runtime state
// the rows come from a default IndexingProgress, so the previous project's figures don't linger.
void OnboardingModel::showProgress() {
    const auto s = runtimeState();
    const IndexingProgress progress = s ? s->indexingProgress : IndexingProgress{};
    pipeline_.update(
        onboarding::pipelineSteps(progress.percentage, indexingStepLabels(progress, state_.serviceStatus())));
    Q_EMIT progressChanged();
}

void OnboardingModel::showSlide(int index) {
    // The carousel timer isn't restarted, so the next automatic turn may follow a manual one in
    // less than five seconds.
    if (index < 0 || index >= kSlides || index == slide_) return;
    slide_ = index;
    Q_EMIT carouselChanged();
}

// --- Connect -------------------------------------------------------------------------------------

QString OnboardingModel::connectTitle() const { return qtext(onboarding::connectTexts(selectedIDE_).title); }
QString OnboardingModel::configPath() const { return qtext(onboarding::connectTexts(selectedIDE_).configPath); }
QString OnboardingModel::pathHint() const { return qtext(onboarding::connectTexts(selectedIDE_).pathHint); }
QString OnboardingModel::restartHint() const { return qtext(onboarding::connectTexts(selectedIDE_).restartHint); }
QString OnboardingModel::waitingText() const { return qtext(onboarding::connectTexts(selectedIDE_).waiting); }
QStringList OnboardingModel::tips() const {
    QStringList out;
    for (const auto& t : onboarding::connectTexts(selectedIDE_).tips) out << qtext(t);
    return out;
}

QString OnboardingModel::snippet() const {
    // Named and launched as the integration guide names and launches it.
    const auto name = addedProject_
                          ? std::optional(integrations::mcpServerName(state_.settings().projects, *addedProject_))
                          : std::nullopt;
    // Name and port both hang on addedProject_, so the block shows either the project's pair or
    // both placeholders.
    return qtext(onboarding::mcpConfigSnippet(name, addedProject_ ? std::optional(addedProject_->port) : std::nullopt,
                                              integrations::bridgeCommand(platform_.bridgeCommand).string()));
}

bool OnboardingModel::offersCommand() const { return onboarding::connectTexts(selectedIDE_).offersCommand; }

QString OnboardingModel::addCommand() const {
    // The command has its own naming function, separate from the one for the block, so don't count
    // on both showing the same name.
    const std::string name = addedProject_
                                 ? integrations::claudeCodeServerName(state_.settings().projects, *addedProject_)
                                 : std::string(onboarding::kPlaceholderServerName);
    return qtext(
        integrations::claudeCodeAddCommand(name, integrations::bridgeCommand(platform_.bridgeCommand).string(),
                                           addedProject_ ? addedProject_->port : onboarding::kPlaceholderPort));
}

// The member pointers let both copy buttons share this code while keeping separate flags and
// signals.
void OnboardingModel::copyWithFeedback(const QString& text, bool OnboardingModel::*flag,
                                       void (OnboardingModel::*changed)()) {
    if (platform_.copyToClipboard) platform_.copyToClipboard(text);
    this->*flag = true;
    Q_EMIT(this->*changed)();
    loop_.postAfter(kCopiedFeedback, link_->guard([this, flag, changed] {
        // Copying twice within two seconds leaves two of these waiting: the first clears the flag,
        // the second finds it false and sends no signal. appear() may have cleared it as well.
        if (!(this->*flag)) return;
        this->*flag = false;
        Q_EMIT(this->*changed)();
    }));
}

void OnboardingModel::copyConfig() {
    copyWithFeedback(snippet(), &OnboardingModel::configCopied_, &OnboardingModel::configCopiedChanged);
}

void OnboardingModel::copyCommand() {
    copyWithFeedback(addCommand(), &OnboardingModel::commandCopied_, &OnboardingModel::commandCopiedChanged);
}

// Read from the check on every call; no copy is kept here that could fall behind.
QString OnboardingModel::verifyState() const { return verifyStateText(check_->state()); }

void OnboardingModel::verify() { check_->start(); }

void OnboardingModel::skipVerification() {
    // From the check's row too: it ends first, so nothing moves the wizard a second time.
    check_->cancel();
    advanceOne();
}

// Goes back to idle without polling; the next verify() takes a new baseline.
void OnboardingModel::tryAgain() { check_->reset(); }

// --- Model downloads -----------------------------------------------------------------------------

bool OnboardingModel::modelsReady() const {
    // A missing hook counts as downloaded, so a platform that reports no model states gets the
    // shorter window and no banner.
    const DownloadState e = platform_.embeddingState ? platform_.embeddingState() : DownloadState::downloaded();
    const DownloadState r = platform_.rerankerState ? platform_.rerankerState() : DownloadState::downloaded();
    return onboarding::modelsReady(e, r);
}

namespace {
// Both states are read together, so a getter picks its row and its figure from the same pair. The
// fallback has to match the one in modelsReady(), or banner and window height would disagree.
std::pair<DownloadState, DownloadState> states(const OnboardingModel::Platform& p) {
    return {p.embeddingState ? p.embeddingState() : DownloadState::downloaded(),
            p.rerankerState ? p.rerankerState() : DownloadState::downloaded()};
}
}  // namespace

QString OnboardingModel::bannerRow() const {
    const auto [e, r] = states(platform_);
    return bannerRowText(onboarding::bannerRow(e, r));
}
QString OnboardingModel::bannerTitle() const {
    const auto [e, r] = states(platform_);
    return qtext(onboarding::bannerTitle(onboarding::bannerRow(e, r)));
}
double OnboardingModel::bannerProgress() const {
    const auto [e, r] = states(platform_);
    return onboarding::bannerProgress(e, r);
}
QString OnboardingModel::bannerPercent() const { return qtext(onboarding::percentText(bannerProgress())); }

void OnboardingModel::retryDownload() {
    // Retries the embedding model alone, the one whose error brings up the failed row.
    if (platform_.retryEmbeddingDownload) platform_.retryEmbeddingDownload();
}

// Download states aren't stored here, so whoever sees them change has to call this. The height
// goes along because the banner's 50 points depend on them.
void OnboardingModel::refreshModels() {
    Q_EMIT modelsChanged();
    Q_EMIT heightChanged();
}

}  // namespace vq::app
