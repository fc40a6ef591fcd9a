// The add-project sheet (with its validation banner), the dashboard's inline add-project panel and
// the exclude-pattern editor, rendered from fixture state at their window sizes.

#include <gtest/gtest.h>

#include <QQuickItem>

#include <filesystem>

#include "app/WindowManager.h"
#include "app/addproject/AddProjectModel.h"
#include "app/addproject/ExcludePatternsModel.h"
#include "core/system/HomeDirectory.h"
#include "support/ScreenCapture.h"

namespace {

// Settings built in memory with three enabled projects. Their folders differ from the ones the
// add-project tests enter, so the message for an already added folder cannot appear there.
vq::AppSettings fixtureSettings() {
    vq::AppSettings s;
    const std::string code = "/home/ann/code/";
    s.projects.push_back(vq::Project::create("ledger-api", code + "ledger-api", 3334));
    s.projects.push_back(vq::Project::create("invoice-worker", code + "invoice-worker", 3341));
    s.projects.push_back(vq::Project::create("docs-site", code + "docs-site", 3359));
    return s;
}

// The variant holds only the pointer, so the model must outlive the screen. Each test declares its
// model before its ScreenView, and locals are destroyed in reverse order.
QVariantMap withModel(QObject* model) { return {{QStringLiteral("model"), QVariant::fromValue(model)}}; }

// Scrolls a screen's form to its end (the part between the header and the footer scrolls).
void scrollToEnd(vqtest::ScreenView& screen) {
    QObject* scroller = screen.find("scroller");
    ASSERT_TRUE(scroller);
    // The last scroll position is the content height minus the visible height: content of 700 in a
    // view of 500 gives 200. Content shorter than the view would give a negative offset, which is
    // clamped to 0.
    const double end = scroller->property("contentHeight").toDouble() - scroller->property("height").toDouble();
    scroller->setProperty("contentY", std::max(0.0, end));
}

TEST(ProjectEditingScreens, AddProjectSheetWithTheValidationBanner) {
    // No folder picker and no host callbacks are supplied, because the test only renders the form
    // and never browses, confirms or cancels.
    vq::app::AddProjectModel model(fixtureSettings(), nullptr, {});
    vqtest::ScreenView screen;
    // A mistyped folder: the port it would get and the banner saying why it cannot be added.
    model.setPath("/home/ann/code/billing-servce");
    model.setName("billing-service");
    ASSERT_TRUE(screen.load(vq::app::screenUrl("AddProjectSheet.qml"), withModel(&model), {450, 400}));
    auto* banner = qobject_cast<QQuickItem*>(screen.find("validationBanner"));
    ASSERT_TRUE(banner);
    // isVisible() reports effective visibility, so it is also false when a parent item is hidden.
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->property("message").toString(), "Selected folder does not exist");
    auto* port = qobject_cast<QQuickItem*>(screen.find("portSection"));
    ASSERT_TRUE(port);
    EXPECT_TRUE(port->isVisible());
    EXPECT_FALSE(screen.find("addButton")->property("enabled").toBool());
    scrollToEnd(screen);
    screen.capture("add-project-sheet");
}

TEST(ProjectEditingScreens, AddProjectInlinePanel) {
    const auto folder = vq::homeDirectory() / "code" / "storefront";
    // The form tests whether the path exists, so the folder has to be on disk for the add button
    // to be enabled and the banner hidden.
    std::filesystem::create_directories(folder);
    vq::app::AddProjectModel model(fixtureSettings(), nullptr, {});
    vqtest::ScreenView screen;
    model.setPath(QString::fromStdString(folder.string()));
    model.setName("storefront");
    // The dashboard's main pane beside its sidebar.
    ASSERT_TRUE(screen.load(vq::app::screenUrl("AddProjectInlinePanel.qml"), withModel(&model), {680, 600}));
    EXPECT_TRUE(screen.find("addButton")->property("enabled").toBool());
    EXPECT_FALSE(qobject_cast<QQuickItem*>(screen.find("validationBanner"))->isVisible());
    EXPECT_TRUE(qobject_cast<QQuickItem*>(screen.find("portSection"))->isVisible());
    screen.capture("add-project-inline");
}

TEST(ProjectEditingScreens, ExcludePatternEditor) {
    vq::Project project = fixtureSettings().projects[0];
    project.excludePatterns.push_back("*.log");
    project.excludePatterns.push_back("fixtures/large/**");
    vq::app::ExcludePatternsModel model(project, {});
    vqtest::ScreenView screen;
    // Thirteen defaults and the two patterns pushed above are the saved state, and this preset
    // makes sixteen. It is also the change that enables the save button; the text typed into the
    // entry field next is not counted until it is added.
    model.addPreset("*.lock");
    model.setNewPattern("tmp/**");
    ASSERT_TRUE(screen.load(vq::app::screenUrl("ExcludePatternsSheet.qml"), withModel(&model), {520, 580}));
    EXPECT_TRUE(screen.find("saveButton")->property("enabled").toBool());
    EXPECT_EQ(screen.find("countText")->property("text").toString(), "16 patterns");
    scrollToEnd(screen);
    screen.capture("exclude-patterns");
}

}  // namespace
