#pragma once
// The settings pane's model: the Workspace, Services and Advanced tabs and the About window's
// resets. It reads the application state, saves its settings through the state's one settings
// writer (a failed save is shown in `errorText`), removes projects through the project manager,
// runs the benchmark on a worker, and shows the model files of the download manager. The screens
// receive it as their `model` property. Main thread only; everything given to it outlives it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/KeyedListModel.h"
#include "app/ProjectManagerHolder.h"
#include "app/settings/SettingsPlatform.h"
#include "core/state/AppState.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app {

// The Workspace tab's rows: id (the key), name, shortPath, port, running.
class SettingsProjectListModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings' project list")
public:
    explicit SettingsProjectListModel(QObject* parent = nullptr);
    void update(const std::vector<Project>& projects, const std::map<Uuid, ProjectRuntimeState>& states);
};

// The Advanced tab's model rows (settings::ModelRowView): kind (the key), title, state,
// downloadLabel, downloadingText, progress, percentText, message, note, deletable.
class ModelFileRowsModel : public vq::app::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings' model rows")
public:
    explicit ModelFileRowsModel(QObject* parent = nullptr);
    void update(const ModelDownloadManager& models, bool bundled);
};

class SettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's settings")
    Q_PROPERTY(QStringList tabs READ tabs CONSTANT)
    // Workspace.
    Q_PROPERTY(bool menuBarOnly READ menuBarOnly NOTIFY settingsChanged)
    Q_PROPERTY(QString projectsLabel READ projectsLabel NOTIFY settingsChanged)
    Q_PROPERTY(vq::app::SettingsProjectListModel* projects READ projects CONSTANT)
    // Services.
    Q_PROPERTY(bool localStorage READ localStorage NOTIFY settingsChanged)
    Q_PROPERTY(QString ollamaHost READ ollamaHost NOTIFY settingsChanged)
    Q_PROPERTY(QString qdrantHost READ qdrantHost NOTIFY settingsChanged)
    Q_PROPERTY(QString ollamaHostError READ ollamaHostError NOTIFY hostErrorsChanged)
    Q_PROPERTY(QString qdrantHostError READ qdrantHostError NOTIFY hostErrorsChanged)
    Q_PROPERTY(bool ollamaRunning READ ollamaRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool qdrantRunning READ qdrantRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(bool cloudApiRunning READ cloudApiRunning NOTIFY serviceStatusChanged)
    Q_PROPERTY(QString portRangeText READ portRangeText CONSTANT)
    Q_PROPERTY(QString cloudModeMessage READ cloudModeMessage CONSTANT)
    Q_PROPERTY(QString runningText READ runningText NOTIFY projectStatesChanged)
    // Advanced.
    Q_PROPERTY(QString performanceLevel READ performanceLevel NOTIFY settingsChanged)
    Q_PROPERTY(QStringList performanceLevels READ performanceLevels CONSTANT)
    // What the picker shows for each of performanceLevels, in its order.
    Q_PROPERTY(QStringList performanceLevelLabels READ performanceLevelLabels CONSTANT)
    Q_PROPERTY(QString performanceDescription READ performanceDescription NOTIFY settingsChanged)
    Q_PROPERTY(QString recommendedText READ recommendedText NOTIFY settingsChanged)
    Q_PROPERTY(bool benchmarking READ benchmarking NOTIFY benchmarkingChanged)
    Q_PROPERTY(QString totalChunks READ totalChunks NOTIFY settingsChanged)
    Q_PROPERTY(QString totalFiles READ totalFiles NOTIFY settingsChanged)
    Q_PROPERTY(QString projectCount READ projectCount NOTIFY settingsChanged)
    Q_PROPERTY(QString configFolderText READ configFolderText CONSTANT)
    Q_PROPERTY(bool lspEnabled READ lspEnabled NOTIFY settingsChanged)
    Q_PROPERTY(vq::app::ModelFileRowsModel* modelRows READ modelRows CONSTANT)
    // Operations of the pane: a long one under way, and the last failure.
    Q_PROPERTY(QString busyText READ busyText NOTIFY operationChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY operationChanged)
    // About.
    Q_PROPERTY(QString aboutVersion READ aboutVersion CONSTANT)

public:
    struct Services {
        MainLoop& loop;
        AppState& state;
        ProjectManagerHolder& projects;
        settings::SettingsPlatform& platform;
        ModelDownloadManager& models;
        bool bundledModels = false;  // the embedding server brings its own model
        // Measures the embedding server; blocking, run on the model's own thread; never throws.
        std::function<PerformanceLevel()> benchmark;
        QString configFolder;  // ~/.velquarion
        QString version, build;
        // The Services tab's ways to the service set-up window and the integration guide.
        std::function<void()> showServiceSetup, showIntegrationGuide;
    };

    explicit SettingsModel(Services services, QObject* parent = nullptr);
    ~SettingsModel() override;

    QStringList tabs() const;
    bool menuBarOnly() const { return state_.settings().menuBarOnly; }
    QString projectsLabel() const;
    SettingsProjectListModel* projects() { return &projects_; }
    bool localStorage() const { return state_.settings().storageMode == StorageMode::local; }
    QString ollamaHost() const { return QString::fromStdString(state_.settings().ollamaHost); }
    QString qdrantHost() const { return QString::fromStdString(state_.settings().qdrantHost); }
    QString ollamaHostError() const { return ollamaHostError_; }
    QString qdrantHostError() const { return qdrantHostError_; }
    bool ollamaRunning() const { return state_.serviceStatus().ollamaRunning; }
    bool qdrantRunning() const { return state_.serviceStatus().qdrantRunning; }
    bool cloudApiRunning() const { return state_.serviceStatus().cloudApiRunning; }
    QString portRangeText() const;
    QString cloudModeMessage() const;
    QString runningText() const;
    QString performanceLevel() const;
    // The levels' raw values in the control's order; the label shows each one's name.
    QStringList performanceLevels() const;
    QStringList performanceLevelLabels() const;
    QString performanceDescription() const;
    QString recommendedText() const;
    bool benchmarking() const { return benchmarking_; }
    QString totalChunks() const;
    QString totalFiles() const;
    QString projectCount() const;
    QString configFolderText() const { return QStringLiteral("~/.velquarion/"); }
    bool lspEnabled() const { return state_.settings().lspEnabled; }
    ModelFileRowsModel* modelRows() { return &modelRows_; }
    QString busyText() const { return busyText_; }
    QString errorText() const { return errorText_; }
    QString aboutVersion() const;

    // Texts the confirmations build.
    Q_INVOKABLE QString deleteProjectTitle(const QString& name) const;

    Q_INVOKABLE void setMenuBarOnly(bool on);
    Q_INVOKABLE void removeProject(const QString& id);
    // Saves the host when it is a URL ("ollama" or "qdrant"); otherwise shows why and keeps the
    // saved value. Answers whether it was accepted.
    Q_INVOKABLE bool commitHost(const QString& which, const QString& text);
    Q_INVOKABLE void setPerformanceLevel(const QString& level);
    Q_INVOKABLE void rebenchmark();
    Q_INVOKABLE void setLspEnabled(bool on);
    Q_INVOKABLE void openConfigFolder();
    Q_INVOKABLE void openServiceSetup();
    Q_INVOKABLE void openIntegrationGuide();
    Q_INVOKABLE void downloadModel(const QString& kind);
    Q_INVOKABLE void cancelModelDownload(const QString& kind);
    Q_INVOKABLE void deleteModel(const QString& kind);
    Q_INVOKABLE void resetOnboarding();
    // Removes every project through the project manager (servers stopped, collections and caches
    // deleted) and registers it again with no index, to be indexed anew.
    Q_INVOKABLE void clearAllIndexes();
    Q_INVOKABLE void resetUsageMetrics();
    // Removes every project through the project manager, then writes the default settings.
    Q_INVOKABLE void resetAllSettings();
    Q_INVOKABLE void dismissError();

Q_SIGNALS:
    void settingsChanged();
    void serviceStatusChanged();
    void projectStatesChanged();
    void hostErrorsChanged();
    void benchmarkingChanged();
    void operationChanged();

private:
    void save();
    void showError(const QString& text);
    void setBusy(const QString& text);
    void showProjects();
    static QString removalFailure(const std::string& name, const std::string& error);
    // Removes the projects one after another, then runs `then`; each removal that failed is shown.
    // False (and shown) without a manager.
    bool removeAll(std::vector<Project> projects, std::function<void()> then);
    void readdAll(std::vector<Project> projects);

    MainLoop& loop_;
    AppState& state_;
    ProjectManagerHolder& holder_;
    settings::SettingsPlatform& platform_;
    ModelDownloadManager& models_;
    bool bundledModels_;
    std::function<PerformanceLevel()> benchmark_;
    QString configFolder_, version_, build_;
    std::function<void()> showServiceSetup_, showIntegrationGuide_;
    SettingsProjectListModel projects_;
    ModelFileRowsModel modelRows_;
    QString ollamaHostError_, qdrantHostError_;
    bool benchmarking_ = false;
    QString busyText_, errorText_;
    Observable::Token stateToken_ = 0;
    int modelsObserver_ = 0;
    // Completions of the manager and of workers come back through it; closed when the model goes.
    std::shared_ptr<MainLoopLink> link_;
    // The running benchmark: it uses the embedding server, so it is joined before the model (and
    // the server after it) goes.
    std::jthread benchmarkThread_;
};

}  // namespace vq::app
