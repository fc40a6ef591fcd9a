#pragma once
// The menu-bar window's model: which of its four screens shows (home, projects, indexing, not
// connected), the home screen's usage figures and live feed of tool calls, the projects screen's
// rows with their copy and re-index actions, the indexing screen's progress and pipeline, the
// not-connected screen's last ping, and the model download banner. It follows the application
// state, its request log and metrics, and the model downloader, and recomputes on every change.
// The application makes one and hands it to the panel (PanelWindow.qml → RootView.qml →
// MenuBarView.qml). Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/AppActions.h"
#include "app/DesktopActions.h"
#include "app/ProjectManagerHolder.h"
#include "app/menubar/MenuBarFigures.h"
#include "app/menubar/MenuBarLists.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app {

class MenuBarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the menu-bar model")
    // "home", "projects", "indexing" or "notConnected".
    Q_PROPERTY(QString screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(QString tokens READ tokens NOTIFY figuresChanged)
    Q_PROPERTY(QString calls READ calls NOTIFY figuresChanged)
    Q_PROPERTY(QString saved READ saved NOTIFY figuresChanged)
    Q_PROPERTY(vq::app::LiveFeedListModel* feed READ feed CONSTANT)
    Q_PROPERTY(vq::app::MenuBarProjectListModel* projects READ projects CONSTANT)
    Q_PROPERTY(QString indexingName READ indexingName NOTIFY indexingChanged)
    Q_PROPERTY(double indexingFraction READ indexingFraction NOTIFY indexingChanged)
    Q_PROPERTY(QString indexingFiles READ indexingFiles NOTIFY indexingChanged)
    // Empty when there is no estimate.
    Q_PROPERTY(QString indexingEstimate READ indexingEstimate NOTIFY indexingChanged)
    Q_PROPERTY(vq::app::PipelineListModel* pipeline READ pipeline CONSTANT)
    Q_PROPERTY(QString lastPing READ lastPing NOTIFY lastPingChanged)
    // "done", "required" or "downloading".
    Q_PROPERTY(QString bannerCase READ bannerCase NOTIFY bannerChanged)
    Q_PROPERTY(QString bannerProgressText READ bannerProgressText NOTIFY bannerChanged)
    Q_PROPERTY(double bannerProgress READ bannerProgress NOTIFY bannerChanged)

public:
    struct Services {
        MainLoop& loop;
        AppState& state;
        ProjectManagerHolder& projects;
        ModelDownloadManager& models;
        ClipboardWriter& clipboard;
        // The bridge an agent launches, by its real path (beside the application executable).
        std::string bridgePath;
        // Now, for the last-ping line; the system clock when empty.
        std::function<Date()> clock;
    };
    // Everything in `services` must outlive the model; `actions` opens the windows its buttons name.
    MenuBarModel(Services services, ActionRouter actions, QObject* parent = nullptr);
    ~MenuBarModel() override;

    // How long a row shows its configuration as copied.
    static constexpr std::chrono::seconds kCopiedFor{2};

    menubar::Screen currentScreen() const { return choice_.screen; }
    QString screen() const;
    QString tokens() const { return QString::fromStdString(figures_.tokens); }
    QString calls() const { return QString::fromStdString(figures_.calls); }
    QString saved() const { return QString::fromStdString(figures_.saved); }
    LiveFeedListModel* feed() { return &feed_; }
    MenuBarProjectListModel* projects() { return &projectRows_; }
    QString indexingName() const;
    double indexingFraction() const;
    QString indexingFiles() const;
    QString indexingEstimate() const;
    PipelineListModel* pipeline() { return &pipeline_; }
    QString lastPing() const { return lastPing_; }
    QString bannerCase() const;
    QString bannerProgressText() const;
    double bannerProgress() const;
    const std::optional<Uuid>& copiedProjectId() const { return copiedProjectId_; }

    // Home: the projects screen; its back and add buttons leave it.
    Q_INVOKABLE void showProjects();
    Q_INVOKABLE void back();
    Q_INVOKABLE void addProject();
    Q_INVOKABLE void openDashboard();
    // The settings (the dashboard on its settings page, as the tray menu's entry opens them).
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void openServiceSetup();
    Q_INVOKABLE void openIntegrationGuide();
    // The project's agent configuration to the clipboard; the row reads copied for two seconds.
    Q_INVOKABLE void copyProjectConfig(const QString& projectId);
    // An incremental re-index; a failure becomes the "Re-index Failed" operation state. Nothing
    // happens before the services are up.
    Q_INVOKABLE void reindexProject(const QString& projectId);
    // Starts (or resumes) each model download that is not complete.
    Q_INVOKABLE void downloadAllModels();

Q_SIGNALS:
    void screenChanged();
    void figuresChanged();
    void indexingChanged();
    void lastPingChanged();
    void bannerChanged();

private:
    void refreshScreen();
    void refreshFigures();
    void refreshFeed();
    void refreshProjects();
    void refreshBanner();
    void setShowProjectsList(bool show);
    Date now() const;

    void perform(AppAction action);

    Services s_;
    ActionRouter actions_;
    bool showProjectsList_ = false;
    std::optional<Uuid> copiedProjectId_;
    menubar::ScreenChoice choice_;
    menubar::UsageFigures figures_;
    QString lastPing_;
    DownloadState embedding_, reranker_;
    LiveFeedListModel feed_;
    MenuBarProjectListModel projectRows_;
    PipelineListModel pipeline_;
    Observable::Token stateToken_ = 0, logToken_ = 0, metricsToken_ = 0;
    int modelsObserver_ = 0;
    // The downloader reports from its transfer threads and the project manager's completions may
    // come after the model has gone: both come through this link, closed by the destructor.
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
