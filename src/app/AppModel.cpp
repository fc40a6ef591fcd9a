#include "app/AppModel.h"

#include <QHash>
#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>

#include <filesystem>

#include "app/addproject/AddProjectForm.h"
#include "base/Log.h"
#include "base/ThreadPool.h"

namespace vq::app {

namespace {
constexpr std::string_view kLog = "AppModel";

// The instance each engine's screens see. Main thread only, like the engines.
QHash<const QQmlEngine*, QPointer<AppModel>>& exposedModels() {
    static QHash<const QQmlEngine*, QPointer<AppModel>> models;
    return models;
}
}  // namespace

AppModel::AppModel(MainLoop& loop, AppState& state, std::shared_ptr<AuthService> auth, ProjectManagerHolder& projects,
                   Actions actions, QObject* parent)
    : QObject(parent),
      loop_(loop),
      state_(state),
      auth_(std::move(auth)),
      projects_(projects),
      actions_(std::move(actions)),
      link_(std::make_shared<MainLoopLink>(loop_)) {
    stateToken_ = state_.observe([this](std::string_view property) {
        if (property == AppState::kProjectStates) showProjects();
        if (property == AppState::kSettings) {
            emit settingsChanged();
            showProjects();
        }
        if (property == AppState::kPersonalIndexes) personalIndexes_.update(state_.personalIndexes());
        if (property == AppState::kServiceStatus) emit serviceStatusChanged();
        if (property == AppState::kOperationState) emit operationChanged();
    });
    showProjects();
    personalIndexes_.update(state_.personalIndexes());
    // The auth service reports on whichever thread changed it and keeps its observers for its
    // whole life, which may be longer than the model's and the loop's.
    auth_->observe(
        [this, link = link_](std::string_view) { link->post(link->guard([this] { emit accountChanged(); })); });
    // The holder outlives the model; it reports on the main thread.
    projects_.observe(link_->guard([this] { emit servicesReadyChanged(); }));
}

AppModel::~AppModel() {
    link_->close();
    state_.unobserve(stateToken_);
}

void AppModel::exposeTo(QQmlEngine& engine, AppModel& model) {
    auto& models = exposedModels();
    if (!models.contains(&engine))
        QObject::connect(&engine, &QObject::destroyed, [key = &engine] { exposedModels().remove(key); });
    models.insert(&engine, &model);
}

AppModel* AppModel::create(QQmlEngine* engine, QJSEngine*) {
    AppModel* model = exposedModels().value(engine);
    if (!model) {
        logError(kLog, "A screen asked for the application model before it was exposed to its engine");
        return nullptr;
    }
    // The application owns the model; the engine must never delete it.
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

void AppModel::showProjects() {
    projectList_.update(state_.projectsWithRuntimeState());
    emit projectsChanged();
}

void AppModel::setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    emit readyChanged();
}

void AppModel::setPanelIsWindow(bool window) {
    if (panelIsWindow_ == window) return;
    panelIsWindow_ = window;
    emit panelIsWindowChanged();
}

bool AppModel::signedIn() const { return auth_->isAuthenticated(); }
QString AppModel::userEmail() const {
    const auto user = auth_->currentUser();
    return user ? QString::fromStdString(user->email) : QString();
}
bool AppModel::authBusy() const { return auth_->isLoading(); }
QString AppModel::authError() const {
    const auto e = auth_->error();
    return e ? QString::fromStdString(e->description()) : QString();
}
bool AppModel::onboardingDone() const { return state_.settings().hasCompletedOnboarding; }

QString AppModel::overallStatus() const {
    switch (state_.overallStatus()) {
        case OverallStatus::indexing:
            return QStringLiteral("indexing");
        case OverallStatus::ready:
            return QStringLiteral("ready");
        case OverallStatus::idle:
            break;
    }
    return QStringLiteral("idle");
}

bool AppModel::embeddingRunning() const { return state_.serviceStatus().ollamaRunning; }
bool AppModel::vectorStoreRunning() const { return state_.serviceStatus().qdrantRunning; }
bool AppModel::cloudRunning() const { return state_.serviceStatus().cloudApiRunning; }
bool AppModel::localStorage() const { return state_.settings().storageMode == StorageMode::local; }

void AppModel::setUpdateAvailable(bool available) {
    if (available == updateAvailable_) return;
    updateAvailable_ = available;
    emit updateChanged();
}

void AppModel::setUpdates(QObject* updates) {
    updates_ = updates;
    emit updateChanged();
}

QString AppModel::operationText() const {
    const auto& op = state_.operationState().value;
    if (auto* l = std::get_if<OperationState::Loading>(&op)) return QString::fromStdString(l->message);
    if (auto* s = std::get_if<OperationState::Success>(&op)) return QString::fromStdString(s->message);
    if (auto* e = std::get_if<OperationState::Error>(&op)) return QString::fromStdString(e->title + ": " + e->message);
    return {};
}
bool AppModel::operationIsError() const {
    return std::holds_alternative<OperationState::Error>(state_.operationState().value);
}

QString AppModel::version() const { return QStringLiteral(VQ_APP_VERSION); }

void AppModel::openDashboard() {
    if (actions_.showDashboard) actions_.showDashboard();
}
void AppModel::openAbout() {
    if (actions_.showAbout) actions_.showAbout();
}
void AppModel::openSettings() {
    if (actions_.showSettings) actions_.showSettings();
}
void AppModel::openAddProject() {
    if (actions_.showAddProject) actions_.showAddProject();
}
void AppModel::openIntegrationGuide() {
    if (actions_.showIntegrationGuide) actions_.showIntegrationGuide();
}
void AppModel::openServiceSetup() {
    if (actions_.showServiceSetup) actions_.showServiceSetup();
}
void AppModel::openExcludePatterns(const QString& id) {
    if (actions_.showExcludePatterns) actions_.showExcludePatterns(id);
}
void AppModel::quit() {
    if (actions_.quit) actions_.quit();
}
void AppModel::installUpdate() {
    if (actions_.installUpdate) actions_.installUpdate();
}
void AppModel::dismissUpdate() {
    if (actions_.dismissUpdate) actions_.dismissUpdate();
}
void AppModel::checkForUpdates() {
    if (actions_.checkForUpdates) actions_.checkForUpdates();
}

void AppModel::addProjectFolder(const QString& path) {
    const std::string title(kAddProjectFailedTitle);
    const std::string folder = std::filesystem::path(path.toStdString()).lexically_normal().string();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::path(folder).is_absolute() || !std::filesystem::is_directory(folder, ec)) {
        state_.setOperationState(OperationState::error(title, "Choose an existing folder.", std::nullopt));
        return;
    }
    std::shared_ptr<ProjectManagerHandle> manager;
    try {
        manager = projects_.current();
        projects_.require();
    } catch (const ServicesNotReady& e) {
        state_.setOperationState(OperationState::error(title, e.what(), std::nullopt));
        return;
    }
    const auto project = newProjectForFolder(state_.settings(), folder, projectNameForFolder(folder));
    if (!project) {
        state_.setOperationState(OperationState::error(title, std::string(kNoFreePortText), std::nullopt));
        return;
    }
    const std::string name = project->name;
    state_.setOperationState(OperationState::loading("Adding " + name + "..."));
    manager->addProject(*project, link_->guard([this, name, title](std::optional<std::string> error) {
        if (error) {
            state_.setOperationState(OperationState::error(title, *error, std::nullopt));
            return;
        }
        state_.setOperationState(OperationState::success("Added " + name));
        state_.clearSuccessAfterDelay();
    }));
}

void AppModel::completeOnboarding() {
    state_.modifySettings([](AppSettings& s) { s.hasCompletedOnboarding = true; });
    state_.saveSettings();
}

// The account calls (sign-out, sessions) block on the network: they run on a worker, holding the service only for the
// call (the application may let go of it meanwhile, at quit), and report their state (loading,
// error, user) through the service's observer. What a call returns runs afterwards on the main
// loop, while the model is there.
void AppModel::runAuth(std::function<std::function<void()>(AuthService&)> call) {
    ThreadPool::shared().submit([weak = std::weak_ptr<AuthService>(auth_), link = link_, call = std::move(call)] {
        std::function<void()> then;
        if (const auto auth = weak.lock()) {
            try {
                then = call(*auth);
            } catch (const std::exception& e) {
                // A failed sign-in is shown through the service's error property.
                logDebug(kLog, std::string("An account call failed: ") + e.what());
            }
        }
        if (then) link->post(link->guard(std::move(then)));
    });
}

void AppModel::signOut() {
    runAuth([](AuthService& a) {
        a.logout();
        return std::function<void()>();
    });
}
void AppModel::refreshSessions() {
    runAuth([this](AuthService& a) -> std::function<void()> {
        return [this, sessions = a.sessions()] { sessions_.update(sessions); };
    });
}

}  // namespace vq::app
