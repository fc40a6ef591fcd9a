// Every settings screen rendered offscreen at its window size from real-looking state, kept under
// build/test-artifacts/screens and judged by the shared renderer (not blank, no QML warning).

#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

#include <cstdlib>

#include "SettingsFixture.h"
#include "app/CloudModeText.h"
#include "app/WindowManager.h"
#include "cloud/APIClient.h"
#include "support/ScreenCapture.h"
#include "support/TestSupport.h"
#include "ui/design/Palette.h"

namespace {

using settingstest::SettingsWorld;

QVariant object(QObject* o) { return QVariant::fromValue(o); }

// Items made by repeaters and loaders hang in the visual tree, not always under their QObject
// parent: every visible one of that name under `under`.
void visibleItems(QQuickItem* under, const QString& name, std::vector<QQuickItem*>& found) {
    if (!under || !under->isVisible()) return;
    if (under->objectName() == name) found.push_back(under);
    for (QQuickItem* child : under->childItems()) visibleItems(child, name, found);
}
QQuickItem* visibleItem(vqtest::ScreenView& view, const QString& name) {
    std::vector<QQuickItem*> found;
    visibleItems(view.root(), name, found);
    return found.empty() ? nullptr : found.front();
}

class SettingsScreens : public testing::Test {
protected:
    void SetUp() override {
        settingstest::writeFixtureSettings();
        w = std::make_unique<SettingsWorld>();
        const auto& projects = w->state->settings().projects;
        w->state->setServerRunning(projects[0].id, true);
        w->state->setServerRunning(projects[1].id, true);
    }
    void TearDown() override { w.reset(); }
    QVariantMap pane(const QString& tab) {
        return {{"model", object(w->settings.get())},
                {"updates", object(w->updateModel.get())},
                {"languageServers", object(w->languageServers.get())},
                {"selectedTab", tab}};
    }
    std::unique_ptr<SettingsWorld> w;
};

TEST_F(SettingsScreens, AccountTabWithAnUpdateFound) {
    w->updateModel->checkForUpdates();
    w->updates->setState(vq::update::UpdateState::available("1.5.0"));
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("SettingsPane.qml"), pane("Account"), {660, 600}));
    auto* status = view.find("updateStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->property("text").toString(), "Update Available");
    view.capture("settings-account");
}

TEST_F(SettingsScreens, WorkspaceTab) {
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("SettingsPane.qml"), pane("Workspace"), {660, 600}));
    EXPECT_EQ(view.find("projectsLabel")->property("text").toString(), "projects (3)");
    // The remove control is drawn in the danger colour and says what it does when hovered.
    QQuickItem* remove = visibleItem(view, "removeProject");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->property("toolTip").toString(), "Delete project and its index");
    EXPECT_EQ(remove->property("glyphColor").value<QColor>(), QColor(0xE7, 0x4C, 0x3C));
    view.capture("settings-workspace");
}

TEST_F(SettingsScreens, ServicesTabWithOneServiceDown) {
    w->state->updateServiceStatus(true, false, std::nullopt);
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("SettingsPane.qml"), pane("Services"), {660, 600}));
    view.capture("settings-services");
}

// Cloud storage: the note says the embeddings are made here and where the cloud server is.
TEST_F(SettingsScreens, ServicesTabInCloudMode) {
    w->state->modifySettings([](vq::AppSettings& s) { s.storageMode = vq::StorageMode::cloud; });
    w->state->updateServiceStatus(true, std::nullopt, true);
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("SettingsPane.qml"), pane("Services"), {660, 600}));
    ASSERT_TRUE(view.find("cloudModeNote"));
    EXPECT_EQ(view.find("cloudModeNote")->property("message").toString().toStdString(),
              vq::app::cloudModeMessage(vq::apiBaseURL()));
    view.capture("settings-services-cloud");
}

TEST_F(SettingsScreens, AdvancedTab) {
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("SettingsPane.qml"), pane("Advanced"), {660, 600}));
    view.capture("settings-advanced");

    // While it measures, the spinner turns inside the disabled button, beside "Measuring...".
    w->settings->rebenchmark();
    auto* button = qobject_cast<QQuickItem*>(view.find("rebenchmark"));
    auto* spinner = qobject_cast<QQuickItem*>(view.find("rebenchmarkSpinner"));
    ASSERT_TRUE(button && spinner);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(spinner->isVisible());
    const QRectF inButton = spinner->mapRectToItem(button, QRectF(0, 0, spinner->width(), spinner->height()));
    EXPECT_TRUE(QRectF(0, 0, button->width(), button->height()).contains(inButton));
    view.capture("settings-advanced-measuring");
    ASSERT_TRUE(settingstest::settle(*w, [&] { return !w->settings->benchmarking(); }));
}

TEST_F(SettingsScreens, LanguageServerSheetWithRealServers) {
    // The real installer: what this machine has (pylsp, gopls) and what it lacks.
    vqtest::TempDir project;
    vq::app::LanguageServerSettingsModel sheet(
        w->loop, *w->state, vq::app::makeLanguageServerInstaller(w->state->settingsUpdate()), w->platform);
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("LanguageServerSheet.qml"), {{"model", object(&sheet)}}, {560, 620}));
    ASSERT_TRUE(w->loop.runUntil([&] { return !sheet.loading(); }, std::chrono::seconds(120)));
    EXPECT_EQ(sheet.rows()->count(), 6);
    view.capture("settings-language-servers");

    // An installed server's "···" opens a real menu: "Specify path...", a divider, "Uninstall".
    QQuickItem* button = visibleItem(view, "serverMenu");
    if (!button) GTEST_SKIP() << "no language server is installed on this machine";
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(&view.view(), Qt::LeftButton, {}, centre.toPoint());
    QObject* popup = button->findChild<QObject*>("serverPopup");
    ASSERT_TRUE(popup && popup->property("visible").toBool()) << "the menu opened";
    std::vector<QString> entries;
    for (int i = 0; i < popup->property("count").toInt(); ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(popup, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        entries.push_back(entry ? entry->objectName() : QString());
    }
    EXPECT_EQ(entries, (std::vector<QString>{"specifyPath", "menuSeparator", "uninstall"}));
    view.capture("settings-language-servers-menu");
}

// Without Node.js the install command is one press away, and the button says what it copies.
TEST_F(SettingsScreens, LanguageServerSheetWithoutNode) {
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("LanguageServerSheet.qml"), {{"model", object(w->languageServers.get())}},
                          {560, 620}));
    w->languageServers->refresh();
    ASSERT_TRUE(settingstest::settle(*w, [&] { return !w->languageServers->loading(); }));
    ASSERT_FALSE(w->languageServers->nodeFound());
    QQuickItem* copyNode = visibleItem(view, "copyNodeInstall");
    ASSERT_TRUE(copyNode);
    EXPECT_EQ(copyNode->property("toolTip").toString(), "Copy install command");
    view.capture("settings-language-servers-without-node");
}

TEST_F(SettingsScreens, UpdateBannerDownloadingAndFailed) {
    w->updates->setState(vq::update::UpdateState::downloading({0.2706, 12.34, 45.6, 1.26}));
    {
        vqtest::ScreenView view;
        ASSERT_TRUE(view.load(vq::app::screenUrl("UpdateBannerView.qml"), {{"model", object(w->updateModel.get())}},
                              {360, 80}));
        const QImage picture = view.capture("update-banner-downloading");
        // The download card's fill and outline are the warning roles' background and border tints
        // over the window's paper: looked for inside the card and on its top edge.
        const auto over = [](QColor tint) {
            const QColor paper = vq::ui::palette<"paper">();
            const double a = tint.alphaF();
            return QColor::fromRgbF(float(tint.redF() * a + paper.redF() * (1 - a)),
                                    float(tint.greenF() * a + paper.greenF() * (1 - a)),
                                    float(tint.blueF() * a + paper.blueF() * (1 - a)));
        };
        const auto near = [](QColor seen, QColor wanted) {
            return std::abs(seen.red() - wanted.red()) <= 1 && std::abs(seen.green() - wanted.green()) <= 1 &&
                   std::abs(seen.blue() - wanted.blue()) <= 1;
        };
        const QColor fill = picture.pixelColor(8, 40), outline = picture.pixelColor(180, 0);
        EXPECT_TRUE(near(fill, over(vq::ui::palette<"warningBackground">()))) << fill.name().toStdString();
        EXPECT_TRUE(near(outline, over(vq::ui::palette<"warningBorder">()))) << outline.name().toStdString();
    }
    w->updates->setState(vq::update::UpdateState::error("The update's signature does not match the feed's key"));
    vqtest::ScreenView view;
    ASSERT_TRUE(
        view.load(vq::app::screenUrl("UpdateBannerView.qml"), {{"model", object(w->updateModel.get())}}, {360, 80}));
    EXPECT_EQ(view.find("bannerTitle")->property("text").toString(), "Update failed");
    view.capture("update-banner-failed");
}

TEST_F(SettingsScreens, AboutWindow) {
    vqtest::ScreenView view;
    ASSERT_TRUE(
        view.load(vq::app::screenUrl("AboutWindowView.qml"), {{"model", object(w->settings.get())}}, {300, 328}));
    EXPECT_EQ(view.find("aboutVersion")->property("text").toString(), "Version 1.4.0 (142)");
    // The application's icon over its name, at 80 by 80.
    QQuickItem* icon = visibleItem(view, "aboutIcon");
    ASSERT_TRUE(icon) << "the icon is drawn";
    EXPECT_EQ(icon->size(), QSizeF(80, 80));
    auto* version = qobject_cast<QQuickItem*>(view.find("aboutVersion"));
    ASSERT_TRUE(version);
    EXPECT_GT(version->mapToScene({}).y(), icon->mapToScene({}).y() + 80);
    // Everything fits the window: the last button ends above its bottom padding.
    auto* last = qobject_cast<QQuickItem*>(view.find("aboutResetAll"));
    ASSERT_TRUE(last);
    EXPECT_LE(last->mapToScene({0, last->height()}).y(), 328 - 32 + 0.5);
    view.capture("about");
}

// Where the resources hold no icon (its source is empty) nothing takes its place: the name opens the window.
TEST_F(SettingsScreens, AboutWindowWithoutItsIcon) {
    vqtest::ScreenView view;
    ASSERT_TRUE(view.load(vq::app::screenUrl("AboutWindowView.qml"),
                          {{"model", object(w->settings.get())}, {"iconSource", QUrl()}}, {300, 328}));
    EXPECT_FALSE(visibleItem(view, "aboutIcon"));
    auto* version = qobject_cast<QQuickItem*>(view.find("aboutVersion"));
    ASSERT_TRUE(version);
    EXPECT_LT(version->mapToScene({}).y(), 32 + 40);
    view.capture("about-without-icon");
}

TEST_F(SettingsScreens, AboutWindowWithAFailedReset) {
    // Before the services are up a reset of all data cannot remove the projects: the window says so.
    w->holder.set(nullptr);
    vqtest::ScreenView view;
    ASSERT_TRUE(
        view.load(vq::app::screenUrl("AboutWindowView.qml"), {{"model", object(w->settings.get())}}, {300, 328}));
    w->settings->resetAllSettings();
    auto* alert = view.find("aboutError");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->property("shown").toBool());
    EXPECT_EQ(alert->property("message").toString(), vq::app::ServicesNotReady::kMessage);
    view.capture("about-reset-failed");
}

// A project whose removal fails during "Reset All Data" is named in the window with its error.
TEST_F(SettingsScreens, AboutWindowNamesAFailedRemoval) {
    w->manager->removalErrors[w->state->settings().projects[1].id.string()] = "its index could not be deleted";
    vqtest::ScreenView view;
    ASSERT_TRUE(
        view.load(vq::app::screenUrl("AboutWindowView.qml"), {{"model", object(w->settings.get())}}, {300, 328}));
    w->settings->resetAllSettings();
    ASSERT_TRUE(settingstest::settle(*w, [&] { return w->settings->busyText().isEmpty(); }));
    auto* alert = view.find("aboutError");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->property("shown").toBool());
    EXPECT_EQ(alert->property("message").toString(),
              "billing-api could not be removed: its index could not be deleted");
    view.capture("about-removal-failed");
}

}  // namespace
