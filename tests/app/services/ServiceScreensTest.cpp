// The service-setup window and the integration guide rendered offscreen at their window sizes from
// fixture state, into build/test-artifacts/screens; and the clicks that change what they show.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QQuickItem>
#include <QTest>

#include "ServicesFixture.h"
#include "app/WindowManager.h"
#include "core/system/HomeDirectory.h"
#include "support/OffscreenQt.h"
#include "support/ScreenCapture.h"

namespace {

using namespace servicestest;
using vq::app::IntegrationGuideModel;
using vq::app::screenUrl;

class ServiceScreens : public testing::Test {
protected:
    void SetUp() override {
        vqtest::offscreenQtApp();
        state = std::make_unique<vq::AppState>(loop);
        addProjects(*state);
        std::filesystem::remove(installed);
    }
    // The pictures name real bridges: the one this build made, beside the application, and the
    // stable copy in the home folder that "Install MCP Bridge" writes.
    std::unique_ptr<IntegrationGuideModel> guide(
        const std::filesystem::path& beside = vqtest::builtProgram("velquarion-mcp")) {
        IntegrationGuideModel::Options o;
        o.bridgePath = installed;
        o.besideApplication = beside;
        o.installBridge = [this, beside] {
            std::filesystem::create_directories(installed.parent_path());
            std::filesystem::copy_file(beside, installed, std::filesystem::copy_options::overwrite_existing);
        };
        return std::make_unique<IntegrationGuideModel>(loop, *state, clipboard, opener, std::move(o));
    }
    std::string namedBridge(vqtest::ScreenView& screen) {
        const QString code = screen.find("configBlock")->property("code").toString();
        return nlohmann::json::parse(code.toStdString())["mcpServers"]["billing-api"]["command"];
    }
    void settle(IntegrationGuideModel& model) {
        model.waitForWorker();
        loop.runPending();
    }
    // Repeater delegates are children of the items they stand in, not of the Repeater: the
    // search walks the visual tree.
    static QQuickItem* findItem(QQuickItem* item, const QString& objectName) {
        if (!item) return nullptr;
        if (item->objectName() == objectName) return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = findItem(child, objectName)) return found;
        return nullptr;
    }
    void click(vqtest::ScreenView& screen, const QString& objectName) {
        QQuickItem* item = findItem(screen.root(), objectName);
        ASSERT_TRUE(item) << objectName.toStdString();
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&screen.view(), Qt::LeftButton, {}, centre.toPoint());
    }

    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    const std::filesystem::path installed = vq::homeDirectory() / ".local/bin/velquarion-mcp";
    FakeClipboard clipboard;
    FakeOpener opener;
};

TEST_F(ServiceScreens, LocalServicesWithSomePresentSomeMissingAndOneRunning) {
    state->modifySettings([](vq::AppSettings& s) { s.storageMode = vq::StorageMode::local; });
    ServiceSetupRig rig(loop, *state);
    writeTool(rig.tools, "docker", "[ \"$1\" = run ] && exit 125; exit 0");
    rig.environment->embeddingProgram = "/opt/velquarion/bin/velquarion-embedding-server";
    rig.environment->embeddingUp = true;
    vqtest::ScreenView screen;
    ASSERT_TRUE(screen.load(screenUrl("ServiceSetupView.qml"),
                            {{"model", QVariant::fromValue<QObject*>(rig.model.get())}}, {420, 580}));
    rig.model->waitForWorker();
    loop.runPending();
    rig.model->install("vectorDatabase");  // the container does not start and ours is missing: an error row
    rig.model->waitForWorker();
    loop.runPending();
    click(screen, "manualToggle");
    // Taller than the window with the manual text open: it scrolls, and says so with its bar.
    QQuickItem* bar = findItem(screen.root(), "scrollBar");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->isVisible());
    QQuickItem* description = findItem(findItem(screen.root(), "row:embeddingServer"), "description");
    ASSERT_TRUE(description);
    EXPECT_EQ(description->property("text"), "Uses /opt/velquarion/bin/velquarion-embedding-server");
    EXPECT_FALSE(description->property("truncated").toBool());
    screen.capture("service-setup-local");
    EXPECT_EQ(rig.model->rows()->value(4, "status"), "error");
    EXPECT_EQ(rig.model->rows()->value(2, "running"), true);

    click(screen, "closeButton");
    EXPECT_EQ(rig.closed, 1);
}

TEST_F(ServiceScreens, CloudStatus) {
    state->setServiceStatus({false, false, true, {}});
    ServiceSetupRig rig(loop, *state);
    vqtest::ScreenView screen;
    ASSERT_TRUE(screen.load(screenUrl("ServiceSetupView.qml"),
                            {{"model", QVariant::fromValue<QObject*>(rig.model.get())}}, {420, 580}));
    screen.capture("service-setup-cloud");
    EXPECT_TRUE(screen.find("apiReady")->property("visible").toBool());
}

// A first run: the block names the bridge beside the application, which works, so the guide says
// so and offers the stable copy as an option; taking it, the block names the copy.
TEST_F(ServiceScreens, TheGuideWithTheBridgeBesideTheApplication) {
    auto model = guide();
    vqtest::ScreenView screen;
    ASSERT_TRUE(screen.load(screenUrl("IntegrationGuideView.qml"),
                            {{"model", QVariant::fromValue<QObject*>(model.get())}}, {700, 550}));
    settle(*model);
    EXPECT_EQ(model->installationStatus(), "installed");
    EXPECT_EQ(screen.find("setupTag")->property("customText"), "ready");
    EXPECT_TRUE(findItem(screen.root(), "installOption")->isVisible());
    EXPECT_EQ(namedBridge(screen), vqtest::builtProgram("velquarion-mcp").string());
    screen.capture("integration-guide");
    // Claude Code: told to merge into its file, and offered the commands (a scroll down), copied as
    // shown.
    EXPECT_TRUE(screen.find("configHint")->property("visible").toBool());
    EXPECT_TRUE(screen.find("commandBlock")->property("visible").toBool());
    QObject* scroller = screen.find("detailScroller");
    scroller->setProperty("contentY",
                          scroller->property("contentHeight").toReal() - scroller->property("height").toReal());
    screen.capture("integration-guide-commands");
    click(screen, "copyCommandsButton");
    EXPECT_EQ(clipboard.text, screen.find("commandBlock")->property("code").toString());
    EXPECT_EQ(clipboard.text, model->addCommands());

    scroller->setProperty("contentY", 0);
    click(screen, "installCopyButton");
    settle(*model);
    EXPECT_EQ(namedBridge(screen), installed.string());
    EXPECT_FALSE(findItem(screen.root(), "installOption")->isVisible());
    EXPECT_FALSE(findItem(screen.root(), "installCopyButton")->isVisible());
    screen.capture("integration-guide-installed");

    // A click on a tool chooses it; a click on Copy copies what the block shows.
    click(screen, "tool:cursor");
    EXPECT_EQ(model->selectedTool(), "cursor");
    EXPECT_EQ(screen.find("toolName")->property("text"), "Cursor");
    click(screen, "copyButton");
    EXPECT_EQ(clipboard.text, screen.find("configBlock")->property("code").toString());
    EXPECT_EQ(screen.find("copyButton")->property("text"), "Copied!");
    EXPECT_FALSE(screen.find("configHint")->property("visible").toBool());
    EXPECT_FALSE(screen.find("commandBlock")->property("visible").toBool());
    click(screen, "tool:http-api");
    EXPECT_FALSE(findItem(screen.root(), "openFileButton")->property("visible").toBool());
    EXPECT_FALSE(findItem(screen.root(), "configPath")->property("visible").toBool());
}

// At the window's first size and at its smallest, every line of every tool's page reads whole: the
// configuration and the terminal commands go on below where a line is longer than the block, and
// nothing reaches out of sight sideways, at the top of the page or scrolled to its end.
TEST_F(ServiceScreens, TheGuideReadsWholeAtItsFirstAndSmallestSizes) {
    struct Size {
        QSize size;
        const char* name;
    };
    for (const Size& s :
         {Size{{700, 550}, "integration-guide-700x550"}, Size{{600, 450}, "integration-guide-600x450"}}) {
        SCOPED_TRACE(s.name);
        auto model = guide();
        vqtest::ScreenView screen;
        ASSERT_TRUE(screen.load(screenUrl("IntegrationGuideView.qml"),
                                {{"model", QVariant::fromValue<QObject*>(model.get())}}, s.size));
        settle(*model);
        QObject* scroller = screen.find("detailScroller");
        for (const char* tool : {"claude-code", "cursor", "claude-desktop", "windsurf", "http-api"}) {
            SCOPED_TRACE(tool);
            click(screen, QStringLiteral("tool:") + QString::fromLatin1(tool));
            QTest::qWait(50);
            const bool pictured = std::string(tool) == "claude-code";
            for (bool end : {false, true}) {
                const double bottom =
                    scroller->property("contentHeight").toReal() - scroller->property("height").toReal();
                scroller->setProperty("contentY", end ? std::max(0.0, bottom) : 0.0);
                QTest::qWait(50);
                EXPECT_EQ(vqtest::cutTexts(screen.root()).join(QStringLiteral("\n")).toStdString(), "");
                if (pictured) screen.capture(std::string(s.name) + (end ? "-commands" : ""));
            }
        }
        // The terminal commands, each longer than the block, are shown whole over more lines.
        click(screen, QStringLiteral("tool:claude-code"));
        QQuickItem* code = findItem(findItem(screen.root(), "commandBlock"), "code");
        ASSERT_TRUE(code);
        EXPECT_GT(code->property("lineCount").toInt(), 3);
        EXPECT_EQ(code->property("text").toString(), model->addCommands());
    }
}

TEST_F(ServiceScreens, TheGuidesDividerDragsWithinItsBoundsAndTheDetailScrolls) {
    auto model = guide();
    vqtest::ScreenView screen;
    ASSERT_TRUE(screen.load(screenUrl("IntegrationGuideView.qml"),
                            {{"model", QVariant::fromValue<QObject*>(model.get())}}, {600, 500}));
    model->waitForWorker();
    loop.runPending();
    QQuickItem* sidebar = findItem(screen.root(), "sidebar");
    QQuickItem* splitter = findItem(screen.root(), "splitter");
    ASSERT_TRUE(sidebar && splitter);
    const auto drag = [&](int dx) {
        const QPoint from = splitter->mapToScene(QPointF(splitter->width() / 2, 200)).toPoint();
        QTest::mousePress(&screen.view(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(&screen.view(), from + QPoint(dx * step / 4, 0));
        QTest::mouseRelease(&screen.view(), Qt::LeftButton, {}, from + QPoint(dx, 0));
    };
    struct Case {
        int dx;
        double width;
    };
    for (const Case& c : {Case{-12, 168}, Case{-100, 160}, Case{100, 200}}) {
        drag(c.dx);
        EXPECT_EQ(sidebar->width(), c.width) << c.dx;
    }
    // At the window's smallest size the detail pane is taller than its view: the bar shows.
    QQuickItem* bar = findItem(screen.root(), "detailScrollBar");
    QQuickItem* scroller = findItem(screen.root(), "detailScroller");
    ASSERT_TRUE(bar && scroller);
    EXPECT_GT(scroller->property("contentHeight").toDouble(), scroller->height());
    EXPECT_TRUE(bar->isVisible());
    screen.capture("integration-guide-narrow");
}

// A broken installation: no bridge beside the application and no copy. The block still names
// where the application's bridge belongs; the install is the step that is needed.
TEST_F(ServiceScreens, TheGuideWithoutTheBridge) {
    auto model = guide("/opt/velquarion/bin/velquarion-mcp");
    vqtest::ScreenView screen;
    ASSERT_TRUE(screen.load(screenUrl("IntegrationGuideView.qml"),
                            {{"model", QVariant::fromValue<QObject*>(model.get())}}, {700, 550}));
    settle(*model);
    model->select("windsurf");
    EXPECT_EQ(model->installationStatus(), "notInstalled");
    screen.capture("integration-guide-no-bridge");
    EXPECT_EQ(screen.find("setupTag")->property("customText"), "setup needed");
    EXPECT_TRUE(findItem(screen.root(), "installBridgeButton")->isVisible());
    EXPECT_FALSE(findItem(screen.root(), "installOption")->isVisible());
    EXPECT_EQ(namedBridge(screen), "/opt/velquarion/bin/velquarion-mcp");
}

}  // namespace
