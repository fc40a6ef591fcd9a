// The real application object, offscreen: its add-project and exclude-pattern windows show the
// project-editing screens with models built from its own state, and their buttons close them.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <cstdlib>

#include "app/VelquarionApp.h"
#include "support/OffscreenQt.h"
#include "support/TestSupport.h"

namespace {

QObject* contentOf(QQuickWindow* window) {
    QObject* loader = window ? window->findChild<QObject*>("content") : nullptr;
    return loader ? loader->property("item").value<QObject*>() : nullptr;
}

TEST(EditingWindows, TheApplicationOpensTheRealScreensWithTheirModels) {
    vqtest::offscreenQtApp();
    vqtest::TempDir noBus;
    // No Secret Service here: the application keeps secrets in memory and starts no bus for them.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (noBus.path() / "bus").string()).c_str(), 1);
    const vq::Project project = vq::Project::create("ledger-api", noBus.path().string(), 3339);
    vq::AppSettings::modify([&](vq::AppSettings& s) { s.addProject(project); });

    vq::app::VelquarionApp app(vq::app::LaunchOptions{});
    using vq::app::WindowKind;
    app.perform(vq::app::AppAction::addProject);
    QQuickWindow* add = app.windows().window(WindowKind::addProject);
    ASSERT_TRUE(add);
    QObject* sheet = contentOf(add);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->objectName(), "addProjectSheet");
    auto* addModel = sheet->property("model").value<vq::app::AddProjectModel*>();
    ASSERT_TRUE(addModel);
    addModel->setPath(QString::fromStdString(project.path));
    EXPECT_EQ(addModel->bannerText(), "This folder is already added as a project.") << "the application's settings";
    addModel->cancel();
    EXPECT_FALSE(app.windows().window(WindowKind::addProject));

    app.showExcludePatterns(QString::fromStdString(project.id.string()));
    QQuickWindow* exclude = app.windows().window(WindowKind::excludePatterns);
    ASSERT_TRUE(exclude);
    EXPECT_EQ(exclude->title(), "Exclude Patterns - ledger-api");
    QObject* editor = contentOf(exclude);
    ASSERT_TRUE(editor);
    auto* excludeModel = editor->property("model").value<vq::app::ExcludePatternsModel*>();
    ASSERT_TRUE(excludeModel);
    EXPECT_EQ(excludeModel->countText(), "13 patterns");
    excludeModel->cancel();
    EXPECT_FALSE(app.windows().window(WindowKind::excludePatterns));

    // The editor of no registered project is no window, whichever way it is asked for.
    app.showExcludePatterns(QString::fromStdString(vq::Uuid::random().string()));
    EXPECT_FALSE(app.windows().window(WindowKind::excludePatterns));
    for (const QString& id : {QStringLiteral("not-an-id"), QString::fromStdString(vq::Uuid::random().string())})
        EXPECT_FALSE(app.windows().show(WindowKind::excludePatterns, {{"projectId", id}, {"projectName", "x"}}))
            << id.toStdString();
    EXPECT_FALSE(app.windows().window(WindowKind::excludePatterns));
    // The closed windows go with the event loop; their models with them.
    QTest::qWait(50);
}

// The tray menu's entries and the menu-bar window's buttons go through the application's one
// router: "Settings" from either is the dashboard on its settings page (switching an open
// dashboard to it), and every entry of the tray menu opens its window.
TEST(EditingWindows, TheTrayAndTheMenuBarOpenTheSameSettingsAndEveryEntryItsWindow) {
    vqtest::offscreenQtApp();
    vqtest::TempDir noBus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (noBus.path() / "bus").string()).c_str(), 1);
    vq::app::VelquarionApp app(vq::app::LaunchOptions{});
    using vq::app::AppAction;
    using vq::app::WindowKind;
    const auto settingsShown = [&] {
        QObject* view = contentOf(app.windows().window(WindowKind::dashboard));
        QObject* pane = view ? view->findChild<QObject*>("settingsPane") : nullptr;
        return pane && pane->property("active").toBool();
    };

    app.perform(AppAction::dashboard);
    ASSERT_TRUE(app.windows().window(WindowKind::dashboard));
    EXPECT_FALSE(settingsShown()) << "the dashboard opens without asking for a page";
    app.menuBar().openSettings();
    EXPECT_TRUE(settingsShown()) << "the menu bar's gear switches the open dashboard";
    EXPECT_FALSE(app.state().pendingDashboardSelection()) << "the open dashboard took the page";

    app.windows().close(WindowKind::dashboard);
    QTest::qWait(50);
    app.perform(AppAction::settings);
    ASSERT_TRUE(app.windows().window(WindowKind::dashboard));
    EXPECT_TRUE(settingsShown()) << "the tray's Settings opens the dashboard on its settings page";

    const std::pair<AppAction, WindowKind> entries[] = {{AppAction::serviceSetup, WindowKind::setup},
                                                        {AppAction::integrationGuide, WindowKind::integration},
                                                        {AppAction::about, WindowKind::about},
                                                        {AppAction::addProject, WindowKind::addProject},
                                                        {AppAction::account, WindowKind::account}};
    for (const auto& [action, kind] : entries) {
        app.perform(action);
        QQuickWindow* window = app.windows().window(kind);
        ASSERT_TRUE(window) << vq::app::windowTraits(kind).title.toStdString();
        EXPECT_TRUE(contentOf(window)) << vq::app::windowTraits(kind).title.toStdString() << " shows its screen";
    }
    for (const vq::app::AppActionEntry& entry : vq::app::kAppActions)
        EXPECT_EQ(vq::app::appActionNamed(entry.name), entry.action) << entry.name;
    QTest::qWait(50);
}

}  // namespace
