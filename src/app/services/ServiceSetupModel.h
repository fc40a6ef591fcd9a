#pragma once
// The service-setup window: in local storage mode one row per local service with its status and
// its install or start control, the task under way, "Refresh Status", "Install All" and the manual
// commands; in cloud mode the cloud API's state. The checks and actions are
// integrations::ServiceSetupFlow, run one at a time on the model's own worker; their state changes
// come back to the main thread through a MainLoopLink.
//
// Thread rules: main thread only. The destructor stops a running command and waits for the worker.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <set>

#include "app/KeyedListModel.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "core/system/SerialExecutor.h"
#include "integrations/ServiceSetup.h"

namespace vq::app {

// The five rows: key ("docker", ...), name, description, status ("checking", "notInstalled", "installed",
// "installing", "error"), message and recovery (of an error), running, showDot, control ("install",
// "start", "progress" or "none"), controlEnabled, accentLeft.
class ServiceRowListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The service-setup window's rows")
public:
    explicit ServiceRowListModel(QObject* parent = nullptr);
    void update(const integrations::ServiceSetupState& state, const std::set<integrations::ServiceItem>& installing,
                const std::set<integrations::ServiceItem>& starting);
};

// The window's fixed texts.
class ServiceSetupTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The service-setup window's model makes its texts")
    Q_PROPERTY(QString cloudLabel READ cloudLabel CONSTANT)
    Q_PROPERTY(QString apiStatus READ apiStatus CONSTANT)
    Q_PROPERTY(QString cloudTitle READ cloudTitle CONSTANT)
    Q_PROPERTY(QString cloudMessage READ cloudMessage CONSTANT)
    Q_PROPERTY(QString prerequisites READ prerequisites CONSTANT)
    Q_PROPERTY(QString requiredServices READ requiredServices CONSTANT)
    Q_PROPERTY(QString quickActions READ quickActions CONSTANT)
    Q_PROPERTY(QString refresh READ refresh CONSTANT)
    Q_PROPERTY(QString installAll READ installAll CONSTANT)
    Q_PROPERTY(QString install READ install CONSTANT)
    Q_PROPERTY(QString start READ start CONSTANT)
    Q_PROPERTY(QString manual READ manual CONSTANT)
    Q_PROPERTY(QString manualIntro READ manualIntro CONSTANT)
public:
    using QObject::QObject;
    QString cloudLabel() const { return QStringLiteral("Velquarion Cloud"); }
    QString apiStatus() const { return QStringLiteral("API Status"); }
    QString cloudTitle() const { return QStringLiteral("Cloud Mode"); }
    // Names the cloud API this build talks to.
    QString cloudMessage() const;
    QString prerequisites() const { return QStringLiteral("Prerequisites"); }
    QString requiredServices() const { return QStringLiteral("Required Services"); }
    QString quickActions() const { return QStringLiteral("Quick Actions"); }
    QString refresh() const { return QStringLiteral("Refresh Status"); }
    QString installAll() const { return QStringLiteral("Install All"); }
    QString install() const { return QStringLiteral("Install"); }
    QString start() const { return QStringLiteral("Start"); }
    QString manual() const { return QStringLiteral("Manual Installation"); }
    QString manualIntro() const {
        return QStringLiteral("If automatic installation fails, run these commands in a terminal:");
    }
};

class ServiceSetupModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application for the service-setup window")
    Q_PROPERTY(bool localMode READ localMode NOTIFY modeChanged)
    Q_PROPERTY(QString title READ title NOTIFY modeChanged)
    Q_PROPERTY(int minimumHeight READ minimumHeight NOTIFY modeChanged)
    Q_PROPERTY(bool cloudApiRunning READ cloudApiRunning NOTIFY cloudChanged)
    Q_PROPERTY(QString currentTask READ currentTask NOTIFY stateChanged)
    Q_PROPERTY(bool canInstallAll READ canInstallAll NOTIFY stateChanged)
    Q_PROPERTY(vq::app::ServiceRowListModel* rows READ rows CONSTANT)
    Q_PROPERTY(QString manualText READ manualText CONSTANT)
    Q_PROPERTY(vq::app::ServiceSetupTexts* texts READ texts CONSTANT)

public:
    struct Options {
        integrations::ShellRunner::Options shell;
        // What the application knows; made with the stop token the model ends its work with.
        std::function<std::unique_ptr<integrations::ServiceEnvironment>(std::stop_token)> makeEnvironment;
        std::filesystem::path vectorDatabaseProgram;  // shown in the manual commands
        std::function<void()> closeWindow;
    };
    ServiceSetupModel(MainLoop& loop, AppState& state, Options options, QObject* parent = nullptr);
    ~ServiceSetupModel() override;

    bool localMode() const;
    QString title() const;
    int minimumHeight() const { return localMode() ? 500 : 300; }
    bool cloudApiRunning() const { return state_.serviceStatus().cloudApiRunning; }
    QString currentTask() const { return QString::fromStdString(shown_.currentTask); }
    bool canInstallAll() const { return integrations::canInstallAll(shown_); }
    ServiceRowListModel* rows() { return &rows_; }
    QString manualText() const { return manualText_; }
    ServiceSetupTexts* texts() { return &texts_; }
    const integrations::ServiceSetupState& shown() const { return shown_; }

    // A new window: every row back to "checking" and no task, before it comes on screen.
    void startOver();
    // The window came on screen: a fresh look at every row (local mode only).
    Q_INVOKABLE void appear();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void install(const QString& key);
    Q_INVOKABLE void start(const QString& key);
    Q_INVOKABLE void installAll();
    Q_INVOKABLE void close();

    // Returns once every task queued so far has ended and its changes are on the loop (tests).
    void waitForWorker();

Q_SIGNALS:
    void modeChanged();
    void cloudChanged();
    void stateChanged();

private:
    void run(std::function<void(integrations::ServiceSetupFlow&)> job, std::function<void()> done = {});
    void show(const integrations::ServiceSetupState& state);
    void showRows();

    MainLoop& loop_;
    AppState& state_;
    Options options_;
    std::stop_source stop_;
    std::shared_ptr<MainLoopLink> link_;
    int stateToken_ = 0;
    QString manualText_;
    integrations::ServiceSetupState shown_;
    std::set<integrations::ServiceItem> installing_, starting_;
    ServiceRowListModel rows_;
    ServiceSetupTexts texts_{this};
    // Declared last: destroyed first, so its queued jobs end while everything they use is here.
    std::unique_ptr<integrations::ServiceEnvironment> environment_;
    std::unique_ptr<integrations::ShellRunner> shell_;
    std::unique_ptr<integrations::ServiceSetupFlow> flow_;
    std::unique_ptr<SerialExecutor> worker_;
};

}  // namespace vq::app
