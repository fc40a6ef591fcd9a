#include "app/AppModel.h"

#include <filesystem>
#include <thread>

#include "base/ThreadPool.h"

namespace vq::app {

namespace {
QString statusText(const ProjectStatus& s) {
    if (s.isIndexing()) return QStringLiteral("indexing");
    if (std::holds_alternative<ProjectStatus::Ready>(s.value)) return QStringLiteral("ready");
    if (std::holds_alternative<ProjectStatus::Error>(s.value)) return QStringLiteral("error");
    return QStringLiteral("idle");
}
}  // namespace

AppModel::AppModel(MainLoop& loop, AppState& state, AuthService& auth, ProjectManagerHolder& projects, Actions actions,
                   QObject* parent)
    : QObject(parent), loop_(loop), state_(state), auth_(auth), projects_(projects), actions_(std::move(actions)) {
    stateToken_ = state_.observe([this](std::string_view property) {
        if (property == AppState::kProjectStates) emit projectsChanged();
        if (property == AppState::kSettings) {
            emit settingsChanged();
            emit projectsChanged();
        }
        if (property == AppState::kServiceStatus) emit serviceStatusChanged();
        if (property == AppState::kOperationState) emit operationChanged();
    });
    // The auth service reports on whichever thread changed it; the model may be gone by the time
    // a report arrives, and the loop too (the link is closed then).
    authLink_ = std::make_shared<MainLoopLink>(loop_);
    auth_.observe([this, link = authLink_, alive = std::weak_ptr<bool>(alive_)](std::string_view) {
        link->post([this, alive] {
            if (alive.lock()) emit accountChanged();
        });
    });
    projects_.observe([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) emit servicesReadyChanged();
    });
}

AppModel::~AppModel() {
    authLink_->close();
    *alive_ = false;
    state_.unobserve(stateToken_);
}

void AppModel::setReady(bool ready) {
    if (ready_ == ready) return;
    ready_ = ready;
    emit readyChanged();
}

bool AppModel::signedIn() const { return auth_.isAuthenticated(); }
QString AppModel::userEmail() const {
    const auto user = auth_.currentUser();
    return user ? QString::fromStdString(user->email) : QString();
}
bool AppModel::authBusy() const { return auth_.isLoading(); }
QString AppModel::authError() const {
    const auto e = auth_.error();
    return e ? QString::fromStdString(e->description()) : QString();
}
bool AppModel::onboardingDone() const { return state_.settings().hasCompletedOnboarding; }

QVariantList AppModel::projects() const {
    QVariantList list;
    for (const auto& [project, runtime] : state_.projectsWithRuntimeState()) {
        QVariantMap m;
        m[QStringLiteral("id")] = QString::fromStdString(project.id.string());
        m[QStringLiteral("name")] = QString::fromStdString(project.name);
        m[QStringLiteral("path")] = QString::fromStdString(project.path);
        m[QStringLiteral("port")] = project.port;
        m[QStringLiteral("status")] = statusText(runtime.status);
        m[QStringLiteral("serverRunning")] = runtime.serverRunning;
        m[QStringLiteral("fileCount")] = project.fileCount;
        m[QStringLiteral("chunkCount")] = project.chunkCount;
        list.push_back(m);
    }
    return list;
}

QString AppModel::overallStatus() const {
    switch (state_.overallStatus()) {
        case OverallStatus::indexing: return QStringLiteral("indexing");
        case OverallStatus::ready: return QStringLiteral("ready");
        case OverallStatus::idle: break;
    }
    return QStringLiteral("idle");
}

bool AppModel::embeddingRunning() const { return state_.serviceStatus().ollamaRunning; }
bool AppModel::vectorStoreRunning() const { return state_.serviceStatus().qdrantRunning; }
bool AppModel::cloudRunning() const { return state_.serviceStatus().cloudApiRunning; }
bool AppModel::localStorage() const { return state_.settings().storageMode == StorageMode::local; }

void AppModel::setUpdate(bool available, const QString& text) {
    if (available == updateAvailable_ && text == updateText_) return;
    updateAvailable_ = available;
    updateText_ = text;
    emit updateChanged();
}

QString AppModel::operationText() const {
    const auto& op = state_.operationState().value;
    if (auto* l = std::get_if<OperationState::Loading>(&op)) return QString::fromStdString(l->message);
    if (auto* s = std::get_if<OperationState::Success>(&op)) return QString::fromStdString(s->message);
    if (auto* e = std::get_if<OperationState::Error>(&op)) return QString::fromStdString(e->title + ": " + e->message);
    return {};
}
bool AppModel::operationIsError() const { return std::holds_alternative<OperationState::Error>(state_.operationState().value); }

QString AppModel::version() const { return QStringLiteral(VQ_APP_VERSION); }

void AppModel::openDashboard() { if (actions_.showDashboard) actions_.showDashboard(); }
void AppModel::openAbout() { if (actions_.showAbout) actions_.showAbout(); }
void AppModel::openAddProject() { if (actions_.showAddProject) actions_.showAddProject(); }
void AppModel::openIntegrationGuide() { if (actions_.showIntegrationGuide) actions_.showIntegrationGuide(); }
void AppModel::openServiceSetup() { if (actions_.showServiceSetup) actions_.showServiceSetup(); }
void AppModel::openExcludePatterns(const QString& id) { if (actions_.showExcludePatterns) actions_.showExcludePatterns(id); }
void AppModel::quit() { if (actions_.quit) actions_.quit(); }
void AppModel::installUpdate() { if (actions_.installUpdate) actions_.installUpdate(); }
void AppModel::dismissUpdate() { if (actions_.dismissUpdate) actions_.dismissUpdate(); }
void AppModel::checkForUpdates() { if (actions_.checkForUpdates) actions_.checkForUpdates(); }

void AppModel::addProjectFolder(const QString& path) {
    const std::string folder = std::filesystem::path(path.toStdString()).lexically_normal().string();
    std::error_code ec;
    if (folder.empty() || !std::filesystem::path(folder).is_absolute() || !std::filesystem::is_directory(folder, ec)) {
        state_.setOperationState(OperationState::error("Could not add project", "Choose an existing folder.", std::nullopt));
        return;
    }
    std::shared_ptr<ProjectManagerHandle> manager;
    try {
        manager = projects_.current();
        projects_.require();
    } catch (const ServicesNotReady& e) {
        state_.setOperationState(OperationState::error("Could not add project", e.what(), std::nullopt));
        return;
    }
    const auto port = state_.settings().allocatePort();
    if (!port) {
        state_.setOperationState(
            OperationState::error("Could not add project", "No free port between 3333 and 3382.", std::nullopt));
        return;
    }
    std::string name = std::filesystem::path(folder).filename().string();
    if (name.empty()) name = folder;
    const Project project = Project::create(name, folder, *port);
    state_.setOperationState(OperationState::loading("Adding " + name + "..."));
    manager->addProject(project, [this, name, alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> error) {
        if (!alive.lock()) return;
        if (error) {
            state_.setOperationState(OperationState::error("Could not add project", *error, std::nullopt));
            return;
        }
        state_.setOperationState(OperationState::success("Added " + name));
        state_.clearSuccessAfterDelay();
    });
}

void AppModel::completeOnboarding() {
    state_.modifySettings([](AppSettings& s) { s.hasCompletedOnboarding = true; });
    state_.saveSettings();
}

// The sign-in calls block on the network: they run on a worker; the service reports its state
// (loading, error, user) through its observer.
void AppModel::runAuth(std::function<void(AuthService&)> call) {
    AuthService* auth = &auth_;
    ThreadPool::shared().submit([auth, call = std::move(call)] {
        try {
            call(*auth);
        } catch (const std::exception&) {
            // Shown through the service's error property.
        }
    });
}

void AppModel::signIn(const QString& email, const QString& password) {
    runAuth([e = email.toStdString(), p = password.toStdString()](AuthService& a) { a.login(e, p); });
}
void AppModel::createAccount(const QString& email, const QString& password) {
    runAuth([e = email.toStdString(), p = password.toStdString()](AuthService& a) { a.registerUser(e, p); });
}
void AppModel::signInWithBrowser(const QString& provider) {
    runAuth([p = provider.toStdString()](AuthService& a) { a.startOAuth(p); });
}
void AppModel::signOut() {
    runAuth([](AuthService& a) { a.logout(); });
}

}  // namespace vq::app
