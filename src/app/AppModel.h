#pragma once
// The application's state as the QML screens read it, and the actions they call. It mirrors the
// plain C++ state objects (application state, auth service) into Qt properties and signals.
// Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

#include "app/ProjectManagerHolder.h"
#include "cloud/AuthService.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"

namespace vq::app {

class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY accountChanged)
    Q_PROPERTY(bool authBusy READ authBusy NOTIFY accountChanged)
    Q_PROPERTY(QString authError READ authError NOTIFY accountChanged)
    Q_PROPERTY(bool onboardingDone READ onboardingDone NOTIFY settingsChanged)
    Q_PROPERTY(bool servicesReady READ servicesReady NOTIFY servicesReadyChanged)
    Q_PROPERTY(QVariantList projects READ projects NOTIFY projectsChanged)
    Q_PROPERTY(QString overallStatus READ overallStatus NOTIFY projectsChanged)
    Q_PROPERTY(bool embeddingRunning READ embeddingRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool vectorStoreRunning READ vectorStoreRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool cloudRunning READ cloudRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool localStorage READ localStorage NOTIFY settingsChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateChanged)
    Q_PROPERTY(QString updateText READ updateText NOTIFY updateChanged)
    Q_PROPERTY(QString operationText READ operationText NOTIFY operationChanged)
    Q_PROPERTY(bool operationIsError READ operationIsError NOTIFY operationChanged)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    // What the screens' buttons do beyond the state held here.
    struct Actions {
        std::function<void()> showDashboard, showAbout, showAddProject, showIntegrationGuide, showServiceSetup, quit;
        std::function<void(const QString& projectId)> showExcludePatterns;
        std::function<void()> installUpdate, dismissUpdate, checkForUpdates;
    };

    AppModel(MainLoop& loop, AppState& state, AuthService& auth, ProjectManagerHolder& projects, Actions actions,
             QObject* parent = nullptr);
    ~AppModel() override;

    bool ready() const { return ready_; }
    void setReady(bool ready);
    bool signedIn() const;
    QString userEmail() const;
    bool authBusy() const;
    QString authError() const;
    bool onboardingDone() const;
    bool servicesReady() const { return projects_.ready(); }
    QVariantList projects() const;
    QString overallStatus() const;
    bool embeddingRunning() const;
    bool vectorStoreRunning() const;
    bool cloudRunning() const;
    bool localStorage() const;
    bool updateAvailable() const { return updateAvailable_; }
    QString updateText() const { return updateText_; }
    void setUpdate(bool available, const QString& text);
    QString operationText() const;
    bool operationIsError() const;
    QString version() const;

    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void openAbout();
    Q_INVOKABLE void openAddProject();
    Q_INVOKABLE void openIntegrationGuide();
    Q_INVOKABLE void openServiceSetup();
    Q_INVOKABLE void openExcludePatterns(const QString& projectId);
    Q_INVOKABLE void quit();
    Q_INVOKABLE void installUpdate();
    Q_INVOKABLE void dismissUpdate();
    Q_INVOKABLE void checkForUpdates();
    // Registers a folder as a project (name from the folder, a free port). Fails with a shown error
    // before the services are up or when the folder is not usable.
    Q_INVOKABLE void addProjectFolder(const QString& path);
    Q_INVOKABLE void completeOnboarding();
    Q_INVOKABLE void signIn(const QString& email, const QString& password);
    // Registers the address with the password; the new account is signed in.
    Q_INVOKABLE void createAccount(const QString& email, const QString& password);
    Q_INVOKABLE void signInWithBrowser(const QString& provider);
    Q_INVOKABLE void signOut();

signals:
    void readyChanged();
    void accountChanged();
    void settingsChanged();
    void servicesReadyChanged();
    void projectsChanged();
    void serviceStatusChanged();
    void updateChanged();
    void operationChanged();

private:
    void runAuth(std::function<void(AuthService&)> call);

    MainLoop& loop_;
    AppState& state_;
    AuthService& auth_;
    ProjectManagerHolder& projects_;
    Actions actions_;
    bool ready_ = false;
    bool updateAvailable_ = false;
    QString updateText_;
    Observable::Token stateToken_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The auth service keeps its observers for its whole life and may outlive the loop (a pool
    // task can hold it past quitting): its reports reach the loop through this link, closed when
    // the model goes, which is before the loop does.
    std::shared_ptr<MainLoopLink> authLink_;
};

}  // namespace vq::app
