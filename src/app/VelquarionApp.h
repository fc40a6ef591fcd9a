#pragma once
// The application process: its shared objects, the tray item and its panel, the windows, URL
// handling and the start-up, wired together. Main thread only; create after the QApplication.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/AppActions.h"
#include "app/AppDelegate.h"
#include "app/AppModel.h"
#include "app/AppStartup.h"
#include "app/DefaultStartupBackend.h"
#include "app/DesktopActions.h"
#include "app/MinuteTick.h"
#include "app/ProjectManagerHolder.h"
#include "app/QtMainLoop.h"
#include "app/Telemetry.h"
#include "app/WindowManager.h"
#include "app/account/AccountPaneModel.h"
#include "app/account/AuthGateModel.h"
#include "app/addproject/ProjectEditing.h"
#include "app/dashboard/DashboardModel.h"
#include "app/menubar/MenuBarModel.h"
#include "app/onboarding/OnboardingModel.h"
#include "app/services/IntegrationGuideModel.h"
#include "app/services/ServiceSetupModel.h"
#include "app/settings/LanguageServerSettings.h"
#include "app/settings/SettingsModel.h"
#include "app/settings/UpdateModel.h"
#include "update/UpdateService.h"

class QSystemTrayIcon;
class QMenu;

namespace vq::app {

struct LaunchOptions {
    bool showPanel = false;  // show the panel as a normal window (no tray host)
    QStringList urls;        // velquarion:// URLs the desktop passed (Exec=velquarion %u)
    QString reply;           // --help or --version: the text to print; nothing is started
};
// Qt's parser over --show-panel, --help, --version and URL arguments; anything else is an error
// text (what was wrong, then the usage line).
std::optional<LaunchOptions> parseCommandLine(const QStringList& arguments, QString* error);

class VelquarionApp : public QObject {
public:
    explicit VelquarionApp(LaunchOptions options);
    ~VelquarionApp() override;

    // Shows the tray item (or the panel as a window) and queues start-up on the event loop.
    void start();
    // What a later launch forwarded: a URL, or a reopen (empty text).
    void handleLaunchRequest(const QString& url);
    // Quits once the project manager has stopped the project servers (at most a few seconds).
    void requestQuit();

    // Set when an installed update asked for a restart: the program to launch once this process
    // has let go of everything (the instance socket among it).
    const std::optional<std::filesystem::path>& relaunchProgram() const { return relaunch_; }

    QQuickWindow* panel() const { return panel_; }
    AppModel& model() { return *model_; }
    MenuBarModel& menuBar() { return *menuBar_; }
    AppState& state() { return *state_; }
    WindowManager& windows() { return *windows_; }
    // The account pane's model, for the window that shows the pane (see AccountPane.qml).
    AccountPaneModel& accountPane() { return *accountPane_; }
    // The one place the application's actions are performed: the tray menu's entries, the screens'
    // buttons, URLs and the test hook all come here.
    void perform(AppAction action);
    // The exclude-pattern editor of a registered project (its id); nothing for another id.
    void showExcludePatterns(const QString& projectId);

private:
    void buildPanel();
    void showPanelAtTray();
    void updateTrayIcon();
    void showUpdateState();
    void buildServiceModels();
    void buildSettingsModels();
    // Any window, from its row alone: the row's makeView gives its view's properties and any model
    // of its own.
    QQuickWindow* buildWindow(const WindowTraits& traits, const QVariantMap& properties);

    LaunchOptions options_;
    QtMainLoop loop_;
    // The one tick the "… ago" texts follow; made before, and so gone after, the models on it.
    MinuteTick minuteTick_{loop_};
    std::unique_ptr<AppState> state_;
    std::shared_ptr<LocalAnalytics> analytics_;
    std::shared_ptr<LocalCrashReporter> crashes_;
    std::shared_ptr<KeychainService> keychain_;
    std::shared_ptr<APIClient> api_;
    std::shared_ptr<AuthService> auth_;
    std::unique_ptr<LlamaServerManager> server_;
    std::unique_ptr<ModelDownloadManager> models_;
    ProjectManagerHolder projects_;
    std::unique_ptr<DefaultStartupBackend> backend_;
    std::unique_ptr<AppStartup> startup_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<MenuBarModel> menuBar_;
    std::shared_ptr<AccountService> account_;
    std::unique_ptr<AuthGateModel> authGate_;
    std::unique_ptr<AccountPaneModel> accountPane_;
    SystemClipboard clipboard_;
    DesktopFileOpener fileOpener_;
    std::unique_ptr<ServiceSetupModel> serviceSetup_;
    std::unique_ptr<IntegrationGuideModel> integrationGuide_;
    std::unique_ptr<OnboardingModel> onboarding_;
    // The dashboard window's model: one for the application, made fresh in its selection each
    // time a dashboard window is built; it outlives the windows.
    std::unique_ptr<DashboardModel> dashboard_;
    int modelsObserver_ = 0;
    std::unique_ptr<update::UpdateService> updates_;
    std::optional<std::filesystem::path> relaunch_;
    // The settings pane's models and the desktop they use.
    std::unique_ptr<settings::SettingsPlatform> settingsPlatform_;
    std::unique_ptr<SettingsModel> settingsModel_;
    std::unique_ptr<UpdateModel> updateModel_;
    std::unique_ptr<LanguageServerSettingsModel> languageServersModel_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<WindowManager> windows_;
    // The add-project and exclude-pattern windows' models and the actions behind them.
    std::unique_ptr<ProjectEditing> editing_;
    QPointer<QQuickWindow> panel_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool trayMode_ = false;
    bool quitting_ = false;
};

}  // namespace vq::app
