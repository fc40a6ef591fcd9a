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
    app.model().openAddProject();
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

    app.model().openExcludePatterns(QString::fromStdString(project.id.string()));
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
    // The closed windows go with the event loop; their models with them.
    QTest::qWait(50);
}

}  // namespace
