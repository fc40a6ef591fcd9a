#include "app/AppWindows.h"

#include <algorithm>

#include "app/account/AccountPaneModel.h"
#include "app/account/AuthGateModel.h"
#include "app/addproject/ProjectEditing.h"
#include "app/dashboard/DashboardModel.h"
#include "app/services/IntegrationGuideModel.h"
#include "app/services/ServiceSetupModel.h"
#include "app/settings/LanguageServerSettings.h"
#include "app/settings/SettingsModel.h"
#include "app/settings/UpdateModel.h"

namespace vq::app {

namespace {

QVariant object(QObject* o) { return QVariant::fromValue(o); }

// A screen that takes one model, as its required `model` property.
WindowView modelView(QObject* model) { return WindowView{.properties = {{QStringLiteral("model"), object(model)}}}; }

// A screen with a model made for its window alone.
std::optional<WindowView> ownModelView(std::unique_ptr<QObject> model) {
    if (!model) return std::nullopt;
    WindowView view = modelView(model.get());
    view.ownedModel = std::move(model);
    return view;
}

}  // namespace

const std::array<WindowTraits, kWindowKinds>& windowTable() {
    static const std::array<WindowTraits, kWindowKinds> rows = {{
        {.kind = WindowKind::setup,
         .title = QStringLiteral("Service Setup"),
         .size = {420, 580},
         .minimizable = true,
         .view = QStringLiteral("ServiceSetupView.qml"),
         // The application's one model, starting over in each new window.
         .makeView = [](const WindowObjects& o, const QVariantMap&) -> std::optional<WindowView> {
             o.serviceSetup.startOver();
             return modelView(&o.serviceSetup);
         }},
        {.kind = WindowKind::integration,
         .title = QStringLiteral("Connect to AI Tools"),
         .size = {700, 550},
         .minimumSize = QSize(600, 450),
         .minimizable = true,
         .resizable = true,
         .view = QStringLiteral("IntegrationGuideView.qml"),
         .makeView = [](const WindowObjects& o, const QVariantMap&) -> std::optional<WindowView> {
             o.integrationGuide.startOver();
             return modelView(&o.integrationGuide);
         }},
        {.kind = WindowKind::addProject,
         .title = QStringLiteral("Add Project"),
         .size = {450, 400},
         .view = QStringLiteral("AddProjectSheet.qml"),
         .makeView = [](const WindowObjects& o, const QVariantMap&) -> std::optional<WindowView> {
             return ownModelView(o.editing.makeAddProjectWindowModel());
         }},
        // The editor of the project named by the call's `projectId`; an id of no registered project
        // builds no window.
        {.kind = WindowKind::excludePatterns,
         .title = QStringLiteral("Exclude Patterns - "),
         .titleSuffix = QStringLiteral("projectName"),
         .size = {520, 580},
         .view = QStringLiteral("ExcludePatternsSheet.qml"),
         .makeView = [](const WindowObjects& o, const QVariantMap& properties) -> std::optional<WindowView> {
             const auto id = Uuid::parse(properties.value(QStringLiteral("projectId")).toString().toStdString());
             return ownModelView(id ? o.editing.makeExcludePatternsWindowModel(*id) : nullptr);
         }},
        // The settings are a page of the dashboard, not a window of their own. The dashboard's one
        // model outlives its windows and starts afresh in each.
        {.kind = WindowKind::dashboard,
         .size = {900, 600},
         .minimumSize = QSize(800, 560),
         .minimizable = true,
         .resizable = true,
         .leavesTaskbar = true,
         .view = QStringLiteral("DashboardView.qml"),
         .makeView = [](const WindowObjects& o, const QVariantMap&) -> std::optional<WindowView> {
             o.dashboard.windowOpened();
             return WindowView{.properties = {{QStringLiteral("dashboard"), object(&o.dashboard)},
                                              {QStringLiteral("authGate"), object(&o.authGate)},
                                              {QStringLiteral("settingsModel"), object(&o.settings)},
                                              {QStringLiteral("updateModel"), object(&o.updates)},
                                              {QStringLiteral("languageServersModel"), object(&o.languageServers)},
                                              {QStringLiteral("accountModel"), object(&o.accountPane)}},
                               .hidden = [&dashboard = o.dashboard] { dashboard.windowClosed(); }};
         }},
        {.kind = WindowKind::about,
         .title = QStringLiteral("About Velquarion"),
         // The content's own height: the icon, the name and version, the divider and the two
         // buttons with their spacing and the padding around them.
         .size = {300, 328},
         .view = QStringLiteral("AboutWindowView.qml"),
         .makeView = [](const WindowObjects& o, const QVariantMap&) -> std::optional<WindowView> {
             return modelView(&o.settings);
         }},
        // The account pane on its own, reached by its link.
        {.kind = WindowKind::account,
         .title = QStringLiteral("Account"),
         .size = {460, 620},
         .minimizable = true,
         .resizable = true,
         .view = QStringLiteral("AccountWindowView.qml"),
         .makeView = [](const WindowObjects& o, const QVariantMap&) -> std::optional<WindowView> {
             return modelView(&o.accountPane);
         }},
    }};
    return rows;
}

const WindowTraits& windowTraits(WindowKind kind) {
    // Each row names its kind, so the table's order is free and a row cannot stand for another kind.
    const auto& rows = windowTable();
    const auto row = std::find_if(rows.begin(), rows.end(), [kind](const WindowTraits& s) { return s.kind == kind; });
    if (row == rows.end()) qFatal("A window kind has no row in the table of windows");
    return *row;
}

QUrl screenUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/qt/qml/Velquarion/App/") + file); }

}  // namespace vq::app
