#pragma once
// The application's state as the QML screens read it, and the actions they call. It mirrors the
// plain C++ state objects (application state, auth service) into Qt properties, signals and list
// models that change row by row. Screens see it as the singleton `AppModel` of the
// `Velquarion.App` module: the application makes its one instance and exposes it to each engine
// with exposeTo() before the engine loads a screen. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/ListModels.h"
#include "app/ProjectManagerHolder.h"
#include "cloud/AuthService.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"

class QJSEngine;
class QQmlEngine;

namespace vq::app {

class AppModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool panelIsWindow READ panelIsWindow NOTIFY panelIsWindowChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY accountChanged)
    Q_PROPERTY(bool authBusy READ authBusy NOTIFY accountChanged)
    Q_PROPERTY(QString authError READ authError NOTIFY accountChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone NOTIFY settingsChanged)
    Q_PROPERTY(bool servicesReady READ servicesReady NOTIFY servicesReadyChanged)
    Q_PROPERTY(vq::app::ProjectListModel* projects READ projects CONSTANT)
    Q_PROPERTY(vq::app::SessionListModel* sessions READ sessions CONSTANT)
    Q_PROPERTY(vq::app::PersonalIndexListModel* personalIndexes READ personalIndexes CONSTANT)
    Q_PROPERTY(vq::app::LanguageServerListModel* languageServers READ languageServers CONSTANT)
    Q_PROPERTY(vq::app::EmbeddingModelListModel* embeddingModels READ embeddingModels CONSTANT)
    Q_PROPERTY(QString overallStatus READ overallStatus NOTIFY projectsChanged)
    Q_PROPERTY(bool embeddingRunning READ embeddingRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool vectorStoreRunning READ vectorStoreRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool cloudRunning READ cloudRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool localStorage READ localStorage NOTIFY settingsChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateChanged)
    Q_PROPERTY(QObject* updates READ updates NOTIFY updateChanged)
    Q_PROPERTY(QString operationText READ operationText NOTIFY operationChanged)
    Q_PROPERTY(bool operationIsError READ operationIsError NOTIFY operationChanged)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // What the screens' buttons do beyond the state held here.
    struct Actions {
        std::function<void()> showDashboard, showAbout, showAddProject, showIntegrationGuide, showServiceSetup, quit;
        std::function<void(const QString& projectId)> showExcludePatterns;
        std::function<void()> installUpdate, dismissUpdate, checkForUpdates;
        std::function<void()> showSettings;
    };

    // `auth` is shared with the account calls running on the pool, which hold it weakly. Signing in
    // is the account screens' (app/account).
    AppModel(MainLoop& loop, AppState& state, std::shared_ptr<AuthService> auth, ProjectManagerHolder& projects,
             Actions actions, QObject* parent = nullptr);
    ~AppModel() override;

    // Makes `model` what `AppModel` means in the screens `engine` loads; the model must outlive
    // the engine. An engine asking for the singleton without one gets none and logs an error.
    static void exposeTo(QQmlEngine& engine, AppModel& model);
    // The singleton factory QML calls once per engine: the instance exposed to that engine.
    static AppModel* create(QQmlEngine* engine, QJSEngine* script);

    bool ready() const { return ready_; }
    void setReady(bool ready);
    // The panel is a normal window because there is no tray (or --show-panel asked for one): with
    // no tray menu to quit from, the panel offers Quit itself.
    bool panelIsWindow() const { return panelIsWindow_; }
    void setPanelIsWindow(bool window);
    bool signedIn() const;
    QString userEmail() const;
    bool authBusy() const;
    QString authError() const;
    bool onboardingDone() const;
    bool servicesReady() const { return projects_.ready(); }
    ProjectListModel* projects() { return &projectList_; }
    SessionListModel* sessions() { return &sessions_; }
    PersonalIndexListModel* personalIndexes() { return &personalIndexes_; }
    // Fed by whoever knows the language servers in use (none is shown yet).
    LanguageServerListModel* languageServers() { return &languageServers_; }
    // Fed by the application from its model download manager.
    EmbeddingModelListModel* embeddingModels() { return &embeddingModels_; }
    QString overallStatus() const;
    bool embeddingRunning() const;
    bool vectorStoreRunning() const;
    bool cloudRunning() const;
    bool localStorage() const;
    bool updateAvailable() const { return updateAvailable_; }
    // The update state the panel's banner shows (an UpdateModel), set by the application.
    QObject* updates() const { return updates_; }
    void setUpdates(QObject* updates);
    void setUpdateAvailable(bool available);
    QString operationText() const;
    bool operationIsError() const;
    QString version() const;

    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openAddProject();
    Q_INVOKABLE void openIntegrationGuide();
    Q_INVOKABLE void openServiceSetup();
    Q_INVOKABLE void openExcludePatterns(const QString& projectId);
    Q_INVOKABLE void quit();
    Q_INVOKABLE void installUpdate();
    Q_INVOKABLE void dismissUpdate();
    Q_INVOKABLE void checkForUpdates();
    // A person's add of a folder, made by the add-project rule (name from the folder, its port);
    // the project manager indexes it. Fails with "Add Project Failed" shown before the services
    // are up or when the folder is not usable.
    Q_INVOKABLE void addProjectFolder(const QString& path);
    Q_INVOKABLE void completeOnboarding();
    Q_INVOKABLE void signOut();
    // Asks the server for the account's signed-in devices; `sessions` follows when it answers.
    Q_INVOKABLE void refreshSessions();

signals:
    void readyChanged();
    void panelIsWindowChanged();
    void accountChanged();
    void settingsChanged();
    void servicesReadyChanged();
    void projectsChanged();
    void serviceStatusChanged();
    void updateChanged();
    void operationChanged();

private:
    // `call` runs on a pool worker; what it returns (if anything) then runs on the main loop.
    void runAuth(std::function<std::function<void()>(AuthService&)> call);
    void showProjects();

    MainLoop& loop_;
    AppState& state_;
    std::shared_ptr<AuthService> auth_;
    ProjectManagerHolder& projects_;
    Actions actions_;
    bool ready_ = false;
    bool panelIsWindow_ = false;
    bool updateAvailable_ = false;
    QObject* updates_ = nullptr;
    ProjectListModel projectList_;
    SessionListModel sessions_;
    PersonalIndexListModel personalIndexes_;
    LanguageServerListModel languageServers_;
    EmbeddingModelListModel embeddingModels_;
    Observable::Token stateToken_ = 0;
    // Everything that reports back to the model later (the auth service's observer, sign-in calls
    // on the pool, the project manager's completions) comes through this link. The model closes
    // it when it goes, before the loop does: posts after that are dropped, and a task already
    // queued finds it closed when it runs and does nothing.
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
