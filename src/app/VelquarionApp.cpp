#include "app/VelquarionApp.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QQmlComponent>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cstdlib>

#include "app/BuildNumber.h"
#include "app/ProjectManagerAdapter.h"
#include "app/TrayIcon.h"
#include "app/UrlRouting.h"
#include "app/onboarding/OnboardingPlatform.h"
#include "app/services/AppServiceEnvironment.h"
#include "base/Log.h"
#include "base/TestEnvironment.h"
#include "core/system/HomeDirectory.h"
#include "embedding/EmbeddingBenchmark.h"
#include "integrations/BridgeInstaller.h"
#include "platform/LibsecretStore.h"
#include "platform/SettingsSecretStore.h"
#include "ui/design/DesignModule.h"
#include "update/FeedUpdater.h"

namespace vq::app {

namespace {
constexpr std::string_view kAppLog = "VelquarionApp";
constexpr int kPanelWidth = 360;

int embeddingPort() {
    // Tests and developers move the server off the fixed port.
    if (const char* v = std::getenv("VQ_EMBEDDING_PORT"); v && *v) {
        try {
            const int port = std::stoi(v);
            if (port > 0 && port < 65536) return port;
        } catch (const std::exception&) {
        }
    }
    return 8384;
}
}  // namespace

std::optional<LaunchOptions> parseCommandLine(const QStringList& arguments, QString* error) {
    const QString usage = QStringLiteral("usage: velquarion [--show-panel] [velquarion://URL]");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Velquarion: indexes code projects by meaning and serves their tools to AI coding agents."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption showPanel(
        QStringLiteral("show-panel"),
        QStringLiteral("Show the panel as a normal window (for desktops without a tray)."));
    parser.addOption(showPanel);
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("velquarion:// links to open"),
                                 QStringLiteral("[velquarion://URL]"));
    // The problem quotes the arguments, which may hold a newline or a terminal's commands: shown
    // escaped as the log shows text, on one line before the usage.
    auto refuse = [&](const QString& problem) -> std::optional<LaunchOptions> {
        if (error) *error = QString::fromStdString(escapedForLog(problem.toStdString())) + QLatin1Char('\n') + usage;
        return std::nullopt;
    };
    if (!parser.parse(arguments)) return refuse(parser.errorText());

    LaunchOptions o;
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        o.reply = parser.helpText();
        return o;
    }
    if (parser.isSet(version)) {
        o.reply = QStringLiteral("velquarion %1\n").arg(QCoreApplication::applicationVersion());
        return o;
    }
    o.showPanel = parser.isSet(showPanel);
    for (const QString& a : parser.positionalArguments()) {
        if (!splitUrl(a.toStdString())) return refuse(QStringLiteral("unknown argument: %1").arg(a));
        o.urls << a;
    }
    return o;
}

VelquarionApp::VelquarionApp(LaunchOptions options) : options_(std::move(options)) {
    installSettingsSecretStore();
    state_ = std::make_unique<AppState>(loop_);
    analytics_ = std::make_shared<LocalAnalytics>(AnalyticsConfig::fromEnvironment());
    crashes_ = std::make_shared<LocalCrashReporter>(CrashReportConfig{});
    // The settings and the session share the one keyring store (installed before any settings are read).
    keychain_ = std::make_shared<KeychainService>(installSettingsSecretStore());
    api_ = std::make_shared<APIClient>();
    auth_ = std::make_shared<AuthService>(api_, keychain_);
    auth_->setAnalytics(
        {[a = analytics_](const std::string& id, const std::map<std::string, std::string>& p) { a->identify(id, p); },
         [a = analytics_](const std::string& e, const std::map<std::string, std::string>& p) { a->capture(e, p); },
         [a = analytics_] { a->reset(); }});
    LlamaServerManager::Options serverOptions;
    serverOptions.port = embeddingPort();
    server_ = std::make_unique<LlamaServerManager>(serverOptions);
    ModelDownloadManager::Options modelOptions = ModelDownloadManager::defaultOptions();
    modelOptions.mainLoop = &loop_;
    modelOptions.bundledModels = server_->usesBundledModel();
    models_ = std::make_unique<ModelDownloadManager>(modelOptions);

    backend_ = std::make_unique<DefaultStartupBackend>(
        *server_, *models_, api_, keychain_, *auth_,
        makeProjectManagerFactory({loop_, *state_, *server_, api_, auth_, analytics_}));
    AppStartup::Hooks hooks;
    hooks.ready = [this] { model_->setReady(true); };
    hooks.servicesInitialized = [this] { logInfo(kAppLog, "Services initialized"); };
    // With no Dock on Linux, "menu bar only" keeps the dashboard's windows off the taskbar.
    hooks.activationPolicy = [this](bool menuBarOnly) {
        if (windows_) windows_->setHiddenFromTaskbar(menuBarOnly);
    };
    startup_ = std::make_unique<AppStartup>(loop_, *state_, *backend_, projects_, threadPoolRunner(),
                                            AppStartup::Timing{}, std::move(hooks));

    // Every model that opens windows or quits asks through this one router.
    const ActionRouter actions = [this](AppAction action) { perform(action); };
    model_ = std::make_unique<AppModel>(loop_, *state_, auth_, actions);
    // The sign-in gate and the account pane; a browser sign-in opens the desktop's browser.
    account_ = cloudAccountService(auth_);
    auth_->setUrlOpener([opener = desktopBrowserOpener([this](std::function<void()> task) { loop_.post(task); })](
                            const std::string& url) { opener->open(url); });
    authGate_ = std::make_unique<AuthGateModel>(loop_, account_, actions);
    accountPane_ = std::make_unique<AccountPaneModel>(loop_, *state_, projects_, account_, minuteTick_);
    // Asked once: the store chose at its first call (the settings' load) and keeps that choice.
    if (const auto keyring = std::dynamic_pointer_cast<LibsecretStore>(installSettingsSecretStore()))
        if (const auto file = keyring->fileBacking())
            accountPane_->setSessionStoreNote(
                AccountPaneModel::fileSessionNote(abbreviateHome(file->file.string()), file->why));
    buildServiceModels();
    dashboard_ = std::make_unique<DashboardModel>(DashboardModel::Services{
        loop_, *state_, auth_, projects_,
        [this](AddPanelHooks hooks) -> std::unique_ptr<QObject> {
            return editing_->makeAddProjectModel({std::move(hooks.add), std::move(hooks.cancel)});
        },
        VQ_APP_VERSION, [this](const QString& id) { showExcludePatterns(id); }});
    // The wizard's model rows follow the downloads; a state may change on a start-up worker.
    modelsObserver_ = models_->addObserver([this](ModelKind, const DownloadState&) {
        loop_.post([this] {
            if (onboarding_) onboarding_->refreshModels();
        });
    });

    // The bridge that ships beside this executable; the texts name the installed copy once there is one.
    const std::string bridge =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/velquarion-mcp")).toStdString();
    menuBar_ = std::make_unique<MenuBarModel>(
        MenuBarModel::Services{loop_, *state_, projects_, *models_, clipboard_, bridge, {}}, actions);
    OnboardingModel::Platform onboardingPlatform = desktopOnboardingPlatform(*models_, analytics_, clipboard_, bridge);
    onboardingPlatform.openDashboard = [this] { perform(AppAction::dashboard); };
    onboarding_ = std::make_unique<OnboardingModel>(loop_, *state_, projects_, std::move(onboardingPlatform));

    update::FeedUpdaterConfig updaterConfig = update::FeedUpdaterConfig::fromBuild(loop_, VQ_APP_VERSION);
    // The new version starts once this process has quit and let go of the instance socket.
    updaterConfig.restart = [this](const std::filesystem::path& installDirectory) {
        relaunch_ = installDirectory / "bin" / "velquarion";
        logInfo(kAppLog, "Restarting into the installed update");
        requestQuit();
    };
    update::UpdateServiceOptions updateOptions;
    updateOptions.loop = &loop_;
    updateOptions.makeUpdater = update::feedUpdaterFactory(std::move(updaterConfig));
    updateOptions.applicationVersion = VQ_APP_VERSION;
    updates_ = std::make_unique<update::UpdateService>(std::move(updateOptions));
    updates_->observe([this](std::string_view property) {
        if (property == "state") showUpdateState();
    });
    buildSettingsModels();
    showUpdateState();

    delegate_ = std::make_unique<AppDelegate>(AppDelegate::Targets{
        actions,
        [this](const std::string& url) { auth_->handleCallbackURL(url); },
        [this](const std::string& url) { auth_->handleUniversalLink(url); },
    });
    // A browser sign-in brings the panel back when the callback arrives.
    auth_->setOnBrowserSignIn([this] { loop_.post([this] { showPanelAtTray(); }); });

    engine_ = std::make_unique<QQmlEngine>();
    ui::prepareDesignEngine(*engine_);
    AppModel::exposeTo(*engine_, *model_);
    windows_ =
        std::make_unique<WindowManager>([this](WindowKind, const WindowTraits& traits, const QVariantMap& properties) {
            return buildWindow(traits, properties);
        });
    editing_ = std::make_unique<ProjectEditing>(
        loop_, *state_, projects_, std::make_shared<QtFolderPicker>(),
        ProjectEditing::WindowActions{[this] { windows_->close(WindowKind::addProject); },
                                      [this] { windows_->close(WindowKind::excludePatterns); }});

    state_->observe([this](std::string_view property) {
        if (property == AppState::kProjectStates || property == AppState::kSettings ||
            property == AppState::kUpdateAvailable)
            updateTrayIcon();
    });
}

VelquarionApp::~VelquarionApp() {
    models_->removeObserver(modelsObserver_);
    // The event loop has stopped, perhaps by the quit fallback while a manager step still waited
    // for it: that step must end before the manager and the objects it uses go.
    if (auto manager = projects_.current()) manager->abandon();
    // The windows and the panel hold QML objects that read the model: they go first.
    windows_.reset();
    integrationGuide_.reset();
    serviceSetup_.reset();
    delete panel_.data();
    onboarding_.reset();
    tray_.reset();
    // The windows and the panel read the settings models: those go after them.
    languageServersModel_.reset();
    settingsModel_.reset();
    model_->setUpdates(nullptr);
    updateModel_.reset();
    startup_.reset();
    updates_.reset();
}

void VelquarionApp::start() {
    buildPanel();
    trayMode_ = !options_.showPanel && QSystemTrayIcon::isSystemTrayAvailable();
    model_->setPanelIsWindow(!trayMode_);
    if (trayMode_) {
        trayMenu_ = std::make_unique<QMenu>();
        for (const AppActionEntry& entry : kAppActions) {
            if (entry.trayLabel.empty()) continue;
            if (entry.separatorBefore) trayMenu_->addSeparator();
            trayMenu_->addAction(QString::fromUtf8(entry.trayLabel.data(), qsizetype(entry.trayLabel.size())),
                                 [this, action = entry.action] { perform(action); });
        }
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->setToolTip(QStringLiteral("Velquarion"));
        tray_->setContextMenu(trayMenu_.get());
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, this,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Context) return;
                             if (panel_ && panel_->isVisible())
                                 panel_->hide();
                             else
                                 showPanelAtTray();
                         });
        updateTrayIcon();
        tray_->show();
    } else {
        if (!options_.showPanel)
            logInfo(kAppLog,
                    "No system tray here; showing the panel as a window (run with --show-panel to ask for this)");
        if (panel_) {
            panel_->setFlags(Qt::Window);
            panel_->show();
        }
    }
    // A test hook for the end-to-end tests: one of three windows to open at launch ("settings",
    // "setup", "integration"), as its menu entry would, so a test does not depend on the layout of
    // the screens that lead to it. It opens those windows and nothing else.
    if (const QByteArray open = qgetenv(testenv::kOpenWindow); !open.isEmpty()) {
        if (const auto action = launchWindowNamed(open.toStdString()))
            loop_.post([this, action = *action] { perform(action); });
        else
            logError(kAppLog, std::string(testenv::kOpenWindow) + " names no window: " + open.toStdString());
    }
    // Start-up runs from the event loop at launch, whether or not the panel is ever opened.
    loop_.post([this] { startup_->startup(); });
    for (const QString& url : options_.urls) loop_.post([this, url] { handleLaunchRequest(url); });
}

void VelquarionApp::handleLaunchRequest(const QString& url) {
    if (url.isEmpty()) {
        delegate_->reopen();
        return;
    }
    // A web link the desktop handed to us (the sign-in page's callback) goes the web-link way.
    const auto parts = splitUrl(url.toStdString());
    if (parts && (parts->scheme == "https" || parts->scheme == "http"))
        delegate_->continueWebLink(url.toStdString());
    else
        delegate_->openUrls({url.toStdString()});
}

void VelquarionApp::perform(AppAction action) {
    switch (action) {
        case AppAction::openPanel:
            return showPanelAtTray();
        case AppAction::dashboard:
            // Asked for before the services exist (the panel's buttons or a URL in the first
            // moments of a launch), it opens all the same and says that it is still starting until
            // they are.
            windows_->show(WindowKind::dashboard);
            return;
        case AppAction::settings:
            // The dashboard opens on its settings page, or an open one switches to it.
            state_->setPendingDashboardSelection(DashboardSelection::settings());
            windows_->show(WindowKind::dashboard);
            return;
        case AppAction::addProject:
            windows_->show(WindowKind::addProject);
            return;
        case AppAction::serviceSetup:
            windows_->show(WindowKind::setup);
            return;
        case AppAction::integrationGuide:
            windows_->show(WindowKind::integration);
            return;
        case AppAction::about:
            windows_->show(WindowKind::about);
            return;
        case AppAction::account:
            windows_->show(WindowKind::account);
            return;
        case AppAction::quit:
            return requestQuit();
    }
}

void VelquarionApp::showExcludePatterns(const QString& projectId) {
    const auto uuid = Uuid::parse(projectId.toStdString());
    const auto project = uuid ? state_->settings().findProject(*uuid) : std::nullopt;
    if (!project) return;
    windows_->show(WindowKind::excludePatterns,
                   {{QStringLiteral("projectId"), projectId},
                    {QStringLiteral("projectName"), QString::fromStdString(project->name)}});
}

void VelquarionApp::requestQuit() {
    if (quitting_) return;
    quitting_ = true;
    auto manager = projects_.current();
    if (!manager) return QCoreApplication::quit();
    // A server that will not stop must not keep the application from quitting.
    loop_.postAfter(std::chrono::seconds(10), [] { QCoreApplication::quit(); });
    manager->shutdown([] { QCoreApplication::quit(); });
}

void VelquarionApp::buildPanel() {
    QQmlComponent component(engine_.get(), screenUrl(QStringLiteral("PanelWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("menuBar"), QVariant::fromValue<QObject*>(menuBar_.get())},
         {QStringLiteral("authGate"), QVariant::fromValue(authGate_.get())},
         {QStringLiteral("onboardingModel"), QVariant::fromValue<QObject*>(onboarding_.get())}});
    panel_ = qobject_cast<QQuickWindow*>(object);
    if (!panel_) {
        logError(kAppLog, "The panel could not be built: " + component.errorString().toStdString());
        delete object;
        return;
    }
    panel_->setFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The tray panel closes as soon as the user turns to something else.
    QObject::connect(panel_, &QWindow::activeChanged, this, [this] {
        if (trayMode_ && panel_ && !panel_->isActive()) panel_->hide();
    });
}

void VelquarionApp::showPanelAtTray() {
    if (!panel_) return;
    if (!trayMode_) {
        panel_->show();
        panel_->raise();
        panel_->requestActivate();
        return;
    }
    QRect anchor = tray_ ? tray_->geometry() : QRect();
    QScreen* screen =
        anchor.isValid() ? QGuiApplication::screenAt(anchor.center()) : QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    panel_->setPosition(panelPosition(anchor, screen->availableGeometry(),
                                      QSize(std::max(kPanelWidth, panel_->width()), panel_->height())));
    panel_->show();
    panel_->raise();
    panel_->requestActivate();
}

void VelquarionApp::updateTrayIcon() {
    if (!tray_) return;
    tray_->setIcon(drawTrayIcon(trayIconState(state_->updateAvailable(), state_->overallStatus())));
}

void VelquarionApp::showUpdateState() { state_->setUpdateAvailable(update::isUpdateAvailable(updates_->state())); }

void VelquarionApp::buildSettingsModels() {
    settingsPlatform_ = settings::makeQtSettingsPlatform([this](bool on) {
        if (windows_) windows_->setHiddenFromTaskbar(on);
    });
    SettingsModel::Services services{loop_,
                                     *state_,
                                     projects_,
                                     *settingsPlatform_,
                                     *models_,
                                     server_->usesBundledModel(),
                                     [server = server_.get()] { return runEmbeddingBenchmark(*server); },
                                     QDir::homePath() + QStringLiteral("/.velquarion"),
                                     QStringLiteral(VQ_APP_VERSION),
                                     QString::fromLatin1(applicationBuildNumber()),
                                     [this] { perform(AppAction::serviceSetup); },
                                     [this] { perform(AppAction::integrationGuide); }};
    settingsModel_ = std::make_unique<SettingsModel>(std::move(services));
    updateModel_ = std::make_unique<UpdateModel>(*updates_, operatingSystemText(*updates_));
    languageServersModel_ = std::make_unique<LanguageServerSettingsModel>(
        loop_, *state_, makeLanguageServerInstaller(state_->settingsUpdate()), *settingsPlatform_);
    model_->setUpdates(updateModel_.get());
}

void VelquarionApp::buildServiceModels() {
    ServiceSetupModel::Options setup;
    setup.makeEnvironment = [this](std::stop_token stop) {
        return std::make_unique<AppServiceEnvironment>(loop_, *server_, *models_, std::move(stop));
    };
    setup.vectorDatabaseProgram = ownExecutableDirectory() / "velquarion-vectordb";
    setup.closeWindow = [this] { windows_->close(WindowKind::setup); };
    serviceSetup_ = std::make_unique<ServiceSetupModel>(loop_, *state_, std::move(setup));
    IntegrationGuideModel::Options guide;
    guide.bridgePath = integrations::installedBridgePath();
    guide.besideApplication = ownExecutableDirectory() / "velquarion-mcp";
    guide.installBridge = [] { integrations::installBridge(); };
    integrationGuide_ =
        std::make_unique<IntegrationGuideModel>(loop_, *state_, clipboard_, fileOpener_, std::move(guide));
}

QQuickWindow* VelquarionApp::buildWindow(const WindowTraits& traits, const QVariantMap& properties) {
    const WindowObjects objects{.editing = *editing_,
                                .serviceSetup = *serviceSetup_,
                                .integrationGuide = *integrationGuide_,
                                .dashboard = *dashboard_,
                                .authGate = *authGate_,
                                .settings = *settingsModel_,
                                .updates = *updateModel_,
                                .languageServers = *languageServersModel_,
                                .accountPane = *accountPane_};
    std::optional<WindowView> view =
        traits.makeView ? traits.makeView(objects, properties) : std::optional(WindowView{.properties = properties});
    if (!view) return nullptr;
    QQmlComponent component(engine_.get(), screenUrl(QStringLiteral("AppWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("view"), screenUrl(traits.view)}, {QStringLiteral("properties"), view->properties}});
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        logError(kAppLog, "A window could not be built: " + component.errorString().toStdString());
        delete object;
        return nullptr;
    }
    if (view->ownedModel) view->ownedModel.release()->setParent(window);
    // Heard while this application lives: a closed window may wait for the event loop to delete it.
    if (view->hidden)
        QObject::connect(window, &QWindow::visibleChanged, this, [hidden = std::move(view->hidden)](bool visible) {
            if (!visible) hidden();
        });
    return window;
}

}  // namespace vq::app
