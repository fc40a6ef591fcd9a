#pragma once
// The dashboard window's model: the sidebar selection and the pane it routes the detail area to,
// the sidebar rows, the figures of the overview, of one project and of a running index, the
// operation card, the sign-in cover, the delete confirmation, and the project actions (through
// DashboardFlows, on the real project manager). The screen DashboardView.qml receives it as its
// `dashboard` property. Panes other areas own (the inline add-project form, the settings pane)
// are loaded by file name; the add form's model is made here, fresh each time the page opens,
// by the factory the application gives. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/ProjectManagerHolder.h"
#include "app/dashboard/DashboardFigureObjects.h"
#include "app/dashboard/DashboardFigures.h"
#include "app/dashboard/DashboardFlows.h"
#include "app/dashboard/DashboardLists.h"
#include "cloud/AuthService.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"

namespace vq::app {

// What the inline add-project form calls when it is done: `add` with the project it built,
// `cancel` when the user abandons it.
struct AddPanelHooks {
    std::function<void(const Project& project)> add;
    std::function<void()> cancel;
};
// Makes the form's model for one showing of the add page.
using AddPanelModelFactory = std::function<std::unique_ptr<QObject>(AddPanelHooks hooks)>;

class DashboardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the dashboard's model")
    Q_PROPERTY(QString page READ page NOTIFY changed)
    Q_PROPERTY(QString selectedProjectId READ selectedProjectId NOTIFY changed)
    Q_PROPERTY(QString pane READ pane NOTIFY changed)
    Q_PROPERTY(QString paneProjectId READ paneProjectId NOTIFY changed)
    Q_PROPERTY(bool settingsActive READ settingsActive NOTIFY changed)
    Q_PROPERTY(bool addActive READ addActive NOTIFY changed)
    Q_PROPERTY(bool addEnabled READ addEnabled NOTIFY changed)
    Q_PROPERTY(vq::app::DashboardProjectListModel* projects READ projects CONSTANT)
    Q_PROPERTY(vq::app::RecentCallListModel* recentCalls READ recentCalls CONSTANT)
    // For the project shown, else for all projects.
    Q_PROPERTY(vq::app::DashboardActivity* activity READ activity CONSTANT)
    Q_PROPERTY(vq::app::DashboardOverview* overview READ overview CONSTANT)
    Q_PROPERTY(vq::app::DashboardDetail* detail READ detail CONSTANT)
    Q_PROPERTY(vq::app::DashboardIndexing* indexing READ indexing CONSTANT)
    Q_PROPERTY(vq::app::DashboardToast* operationToast READ operationToast CONSTANT)
    Q_PROPERTY(bool operationVisible READ operationVisible NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    // Opened before start-up has made the project manager: the window says it is still starting.
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(QString startingText READ startingText CONSTANT)
    Q_PROPERTY(bool deletePending READ deletePending NOTIFY changed)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY changed)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QObject* addProjectModel READ addProjectModel NOTIFY addProjectModelChanged)

public:
    struct Services {
        MainLoop& loop;
        AppState& state;
        std::shared_ptr<AuthService> auth;  // reports on any thread; held for the model's life
        ProjectManagerHolder& projects;
        AddPanelModelFactory addPanelModel;  // none: the add page shows its placeholder
        std::string version;                 // empty: "v—"
        // Opens the exclude-pattern editor of a project (by id).
        std::function<void(const QString&)> showExcludePatterns;
    };
    explicit DashboardModel(Services services, QObject* parent = nullptr);
    ~DashboardModel() override;

    QString page() const;
    QString selectedProjectId() const;
    QString pane() const;
    QString paneProjectId() const;
    bool settingsActive() const { return selection_.page == DashboardSelection::Page::settings; }
    bool addActive() const { return selection_.page == DashboardSelection::Page::addProject; }
    bool addEnabled() const;
    DashboardProjectListModel* projects() { return &projects_; }
    RecentCallListModel* recentCalls() { return &recent_; }
    DashboardActivity* activity() { return &activity_; }
    DashboardOverview* overview() { return &overview_; }
    DashboardDetail* detail() { return &detail_; }
    DashboardIndexing* indexing() { return &indexing_; }
    DashboardToast* operationToast() { return &toast_; }
    bool operationVisible() const;
    bool signedIn() const { return auth_ && auth_->isAuthenticated(); }
    bool starting() const { return !holder_.ready(); }
    QString startingText() const { return QString::fromUtf8(ServicesNotReady::kMessage); }
    bool deletePending() const { return flows_.pendingDelete().has_value(); }
    QString deleteTitle() const;
    QString deleteMessage() const { return QString::fromUtf8(dashtext::kDeleteMessage); }
    QString version() const { return version_; }
    QObject* addProjectModel() const { return addPanel_.get(); }

    const DashboardSelection& selection() const { return selection_; }
    const DetailRoute& route() const { return route_; }
    void select(const DashboardSelection& selection);
    // A window built anew starts on the overview, then takes the page another window asked for.
    // While it is open, a page asked for later switches it; while it is closed, the request waits.
    void windowOpened();
    void windowClosed() { windowOpen_ = false; }
    // Takes the pending page other windows asked for, if any, and clears it.
    void applyPendingSelection();

    // The sidebar and the empty state.
    Q_INVOKABLE void clickRow(const QString& projectId);
    Q_INVOKABLE void clickSettings();
    Q_INVOKABLE void clickAdd();
    Q_INVOKABLE void showAddPage();
    // The project actions, by id, with the project as it is registered now.
    Q_INVOKABLE void reindex(const QString& projectId);
    Q_INVOKABLE void editExcludePatterns(const QString& projectId);
    Q_INVOKABLE void toggleServer(const QString& projectId);
    Q_INVOKABLE void requestDelete(const QString& projectId);
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void cancelDelete();
    Q_INVOKABLE void dismissOperation();
    // The inline form's hand-over, for the form's model (and the application's test hooks).
    void addProjectFromPanel(const Project& project);

Q_SIGNALS:
    void changed();
    void addProjectModelChanged();

private:
    void refresh();
    void refreshFigures();
    // The activity and the call counts of the scope shown, with the overview's and the detail's
    // other figures as given.
    void publishFigures(DashboardOverview::Values overview, DashboardDetail::Values detail);
    void followAddPage();
    std::optional<Project> registered(const QString& projectId) const;

    AppState& state_;
    ProjectManagerHolder& holder_;
    std::shared_ptr<AuthService> auth_;
    AddPanelModelFactory addPanelFactory_;
    std::function<void(const QString&)> showExcludePatterns_;
    QString version_;
    bool windowOpen_ = false;
    DashboardSelection selection_;
    DetailRoute route_;
    DashboardFlows flows_;
    DashboardProjectListModel projects_;
    RecentCallListModel recent_;
    DashboardActivity activity_{this};
    DashboardOverview overview_{this};
    DashboardDetail detail_{this};
    DashboardIndexing indexing_{this};
    DashboardToast toast_{this};
    std::unique_ptr<QObject, void (*)(QObject*)> addPanel_{nullptr, [](QObject* o) { o->deleteLater(); }};
    Observable::Token stateToken_ = 0, logToken_ = 0, metricsToken_ = 0;
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
