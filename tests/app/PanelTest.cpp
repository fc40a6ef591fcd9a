// The panel's screens rendered offscreen with the software scene graph from the real QML and the
// real model: the gate while loading and signed out, and the menu-bar window with projects, kept
// as pictures under the build folder and checked not blank.

#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CloudFixture.h"
#include "ManualLoop.h"
#include "app/AppModel.h"
#include "app/TrayIcon.h"
#include "app/WindowManager.h"
#include "app/account/AuthGateModel.h"
#include "app/addproject/ProjectEditing.h"
#include "app/dashboard/DashboardModel.h"
#include "app/menubar/MenuBarModel.h"
#include "app/onboarding/OnboardingModel.h"
#include "app/services/ServicesFixture.h"
#include "app/settings/SettingsModel.h"
#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "cloud/KeychainService.h"
#include "core/system/HomeDirectory.h"
#include "support/OffscreenQt.h"
#include "support/TestSupport.h"
#include "ui/design/DesignModule.h"
#include "ui/design/Palette.h"

namespace {

// Only names the folder; render() creates it. With VQ_BUILD_DIR=/b the pictures go to
// /b/test-artifacts, without it to test-artifacts under the working directory.
std::filesystem::path artifactFolder() {
    const char* build = std::getenv("VQ_BUILD_DIR");
    return std::filesystem::path(build ? build : ".") / "test-artifacts";
}

// Pixels of the region that differ clearly from the paper colour.
int inked(const QImage& image, QRect region) {
    const QRgb paper = vq::ui::palette<"paper">().rgb();
    // Cut to the picture first, because pixel() is only defined inside it. A region wholly outside
    // becomes empty, the loops do not run and the count is 0.
    region = region.intersected(image.rect());
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            // The distances of the three channels are added, and alpha is left out. 20 off in each
            // channel makes 60 and does not count; 21, 20 and 20 make 61 and do. Faint shading
            // near the paper colour is so not taken for drawing.
            if (std::abs(qRed(c) - qRed(paper)) + std::abs(qGreen(c) - qGreen(paper)) +
                    std::abs(qBlue(c) - qBlue(paper)) >
                60)
                ++n;
        }
    return n;
}

class PanelClipboard final : public vq::app::ClipboardWriter {
public:
    void setText(const QString& text) override { last = text.toStdString(); }
    std::string last;
};

// The About window's model never reaches the desktop here.
struct NoDesktop final : vq::app::settings::SettingsPlatform {
    void openFolder(const QString&) override {}
    void copyText(const QString&) override {}
    void setMenuBarOnly(bool) override {}
    // Answers at once, before returning, and with no path, as if the user had cancelled the
    // choice. The caller gets its answer inside its own call.
    void chooseExecutable(std::function<void(const std::optional<QString>&)> picked) override { picked({}); }
};

class Panel : public testing::Test {
protected:
    void SetUp() override {
        vqtest::offscreenQtApp();
        state = std::make_unique<vq::AppState>(loop);
        vq::ModelDownloadManager::Options modelOptions;
        modelOptions.modelHost = "http://127.0.0.1:9";
        modelOptions.modelsFolder = modelsFolder.path();
        modelOptions.mainLoop = &loop;
        downloads = std::make_unique<vq::ModelDownloadManager>(modelOptions);
        menuBar = std::make_unique<vq::app::MenuBarModel>(
            vq::app::MenuBarModel::Services{loop, *state, holder, *downloads, clipboard, "/usr/bin/velquarion-mcp", {}},
            vq::app::ActionRouter{});
        // The secret store is new and in memory, so this account starts signed out and the
        // system's keychain is left alone. Tests that need a signed-in user bring their own
        // service.
        auto api = std::make_shared<vq::APIClient>("http://127.0.0.1:9/api/v1");
        auth = std::make_shared<vq::AuthService>(
            api, std::make_shared<vq::KeychainService>(std::make_shared<vq::MemorySecretStore>()));
        model = std::make_unique<vq::app::AppModel>(loop, *state, auth, vq::app::ActionRouter{});
        gate = std::make_unique<vq::app::AuthGateModel>(loop, vq::app::cloudAccountService(auth),
                                                        [](vq::app::AppAction) {});
        engine = std::make_unique<QQmlEngine>();
        vq::ui::prepareDesignEngine(*engine);
        // Comes before any screen is loaded, because the QML finds AppModel through its engine. An
        // engine shows one AppModel, so a test that needs another one also makes an engine of its
        // own.
        vq::app::AppModel::exposeTo(*engine, *model);
        // A binding that fails in QML is only a warning, and the screen still loads. The warnings
        // are therefore collected, and the tests that draw screens end by wanting none.
        QObject::connect(engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) {
            for (const auto& e : w) warnings << e.toString();
        });
    }
    // Shows the window, waits until it can be drawn, and keeps the picture as well as returning
    // it. The checks are EXPECTs because an ASSERT returns without a value, which a function
    // returning an image does not allow. A blank picture is returned too: the caller's inked() has
    // to catch it.
    QImage render(QQuickWindow& window, const std::string& file) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Lets Qt's event loop turn for another 150 ms before the grab. This does not run the
        // ManualLoop: a task posted there stays until a test runs it.
        QTest::qWait(150);
        const QImage image = window.grabWindow();
        std::filesystem::create_directories(artifactFolder());
        EXPECT_TRUE(image.save(QString::fromStdString((artifactFolder() / file).string())));
        return image;
    }

    void TearDown() override {
        // The engine goes first because its screens use the models. Its warnings also go to
        // `warnings`, which is declared after it and would otherwise be destroyed before it, so a
        // late warning would be added to a dead list.
        engine.reset();
        menuBar.reset();
    }

    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    std::shared_ptr<vq::AuthService> auth;
    vq::app::ProjectManagerHolder holder;
    vqtest::TempDir modelsFolder;
    std::unique_ptr<vq::ModelDownloadManager> downloads;
    PanelClipboard clipboard;
    std::unique_ptr<vq::app::MenuBarModel> menuBar;
    std::unique_ptr<vq::app::AppModel> model;
    std::unique_ptr<vq::app::AuthGateModel> gate;
    std::unique_ptr<QQmlEngine> engine;
    QStringList warnings;
};

TEST_F(Panel, GatesFromLoadingToSignIn) {
    QQmlComponent component(engine.get(), vq::app::screenUrl("PanelWindow.qml"));
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"authGate", QVariant::fromValue(gate.get())}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width(), 360);
    EXPECT_TRUE(window->findChild<QObject*>("loadingText")) << "Loading... until start-up is ready";
    // The window was given the gate but not this model; it learns of the change through its
    // engine's AppModel singleton.
    model->setReady(true);
    // The loading screen goes as soon as the event loop has deleted it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->findChild<QObject*>("loadingText"); }));
    const QImage image = render(*window, "app-panel-signin.png");
    EXPECT_GT(inked(image, image.rect()), 2000) << "the sign-in gate is drawn";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

TEST_F(Panel, MenuBarWindowListsTheProjects) {
    const vq::Project a = vq::Project::create("invoices", "/home/u/invoices", 3333);
    const vq::Project b = vq::Project::create("website", "/home/u/website", 3334);
    state->addProject(a);
    state->addProject(b);
    state->setProjectStatus(a.id, vq::ProjectStatus::ready());
    state->setServerRunning(a.id, true);
    state->updateServiceStatus(true, std::nullopt, false);
    // The menu-bar model was made in SetUp, before these projects, so its list has to have
    // followed the state, and without a turn of the loop.
    ASSERT_EQ(menuBar->projects()->rowCount(), 2);
    EXPECT_EQ(vq::app::trayIconState(false, state->overallStatus()), vq::app::TrayIconState::ready);

    QQuickView view;
    // The view shares the panel's engine set-up: a fresh engine with the same module and model.
    vq::ui::prepareDesignEngine(*view.engine());
    vq::app::AppModel::exposeTo(*view.engine(), *model);
    QObject::connect(view.engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) {
        for (const auto& e : w) warnings << e.toString();
    });
    // Gives the window the colour that inked() takes for blank. With another background an empty
    // view could count as drawn all over.
    view.setColor(vq::ui::palette<"paper">());
    // The view takes its size from the root item, so setting the root's width to 360 below also
    // sets the window's.
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    menuBar->showProjects();
    // Has to come before setSource, which creates the root object: only then is the model there
    // when the view's first bindings run.
    view.setInitialProperties({{"model", QVariant::fromValue<QObject*>(menuBar.get())}});
    view.setSource(vq::app::screenUrl("MenuBarView.qml"));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.rootObject()->setWidth(360);
    const QImage image = render(view, "app-menubar.png");
    // The picture is as wide as the root item, so one picture pixel is one scene unit, and the
    // scene rectangles below serve directly as regions for inked().
    EXPECT_EQ(image.width(), 360);
    auto* list = view.rootObject()->findChild<QQuickItem*>("projectList");
    ASSERT_TRUE(list);
    const QRect listArea = list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).toAlignedRect();
    EXPECT_GE(listArea.height(), 100) << "two project cards";
    EXPECT_GT(inked(image, listArea), 1000) << "the project cards are drawn";
    EXPECT_GT(inked(image, QRect(0, 0, 360, 40)), 200) << "the title is drawn";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

// Signed in for real against our cloud server: onboarding first, then the menu-bar window. The
// panel in this state is the picture kept as the panel's screenshot.
TEST_F(Panel, ASignedInUserSeesOnboardingThenTheMenuBarWindow) {
    vqtest::CloudServer cloud;
    auto account = vqtest::CloudAccount::registered(cloud, "panel@example.com");
    ASSERT_TRUE(account->auth->isAuthenticated());
    const vq::Project a = vq::Project::create("invoices", "/home/u/invoices", 3333);
    state->addProject(a);
    state->setProjectStatus(a.id, vq::ProjectStatus::ready());
    state->setServerRunning(a.id, true);
    state->updateServiceStatus(true, std::nullopt, true);
    vq::app::AppModel signedIn(loop, *state, account->auth, vq::app::ActionRouter{});
    signedIn.setReady(true);
    QQmlEngine own;
    vq::ui::prepareDesignEngine(own);
    vq::app::AppModel::exposeTo(own, signedIn);
    QObject::connect(&own, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) {
        for (const auto& e : w) warnings << e.toString();
    });
    vq::app::OnboardingModel onboarding(loop, *state, holder, {});
    QQmlComponent component(&own, vq::app::screenUrl("PanelWindow.qml"));
    // The gate passed here is still the one over the fixture's signed-out service; what takes the
    // window past it is the signed-in AppModel of this engine.
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{"menuBar", QVariant::fromValue<QObject*>(menuBar.get())},
                                               {"authGate", QVariant::fromValue(gate.get())},
                                               {"onboardingModel", QVariant::fromValue<QObject*>(&onboarding)}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->findChild<QObject*>("onboardingView"));
    EXPECT_EQ(window->width(), 580) << "the wizard is wider than the panel's other screens";
    onboarding.completeOnboarding();
    // Writes out the change before load() reads the settings afresh, so the check is on what was
    // stored and not on the value in memory.
    state->flushSettings();
    EXPECT_TRUE(vq::AppSettings::load().hasCompletedOnboarding) << "saved";
    // Both conditions are needed: a replaced view is deleted later, from the event loop, and a
    // picture taken too soon could still have the wizard in it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->findChild<QObject*>("menuBarView") && !window->findChild<QObject*>("onboardingView"); }));
    const QImage image = render(*window, "app-panel.png");
    EXPECT_EQ(image.width(), 360);
    EXPECT_GT(inked(image, QRect(0, 0, 360, 40)), 200) << "the title is drawn";
    EXPECT_GT(inked(image, image.rect()), 4000) << "the menu-bar window is drawn";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

// With no tray there is no tray menu: the panel, a normal window then, offers Quit under the
// menu-bar window (and the wizard); with a tray it does not.
// Each engine's screens see the instance exposed to that engine, through the module's singleton.
TEST_F(Panel, EachEngineSeesTheModelExposedToIt) {
    // Models and engines are the test's own here, and the local `engine` below hides the
    // fixture's. Only `first` is made ready, so a mixed-up instance shows in the value.
    vq::app::AppModel first(loop, *state, auth, vq::app::ActionRouter{});
    vq::app::AppModel second(loop, *state, auth, vq::app::ActionRouter{});
    first.setReady(true);
    const QByteArray source = "import Velquarion.App\nimport QtQml\nQtObject { property bool ready: AppModel.ready }\n";
    for (auto [model, want] : {std::pair{&first, true}, std::pair{&second, false}}) {
        QQmlEngine engine;
        vq::ui::prepareDesignEngine(engine);
        vq::app::AppModel::exposeTo(engine, *model);
        QQmlComponent component(&engine);
        component.setData(source, QUrl("qrc:/probe.qml"));
        std::unique_ptr<QObject> probe(component.create());
        ASSERT_TRUE(probe) << component.errorString().toStdString();
        EXPECT_EQ(probe->property("ready").toBool(), want);
        EXPECT_EQ(engine.singletonInstance<vq::app::AppModel*>(qmlTypeId("Velquarion.App", 1, 0, "AppModel")), model);
    }
}

TEST_F(Panel, WithoutATrayThePanelWindowOffersQuit) {
    vqtest::CloudServer cloud;
    auto account = vqtest::CloudAccount::registered(cloud, "quit@example.com");
    ASSERT_TRUE(account->auth->isAuthenticated());
    // With onboarding marked as done the panel goes straight to the menu-bar window, which is why
    // no onboarding model is passed below.
    state->modifySettings([](vq::AppSettings& s) { s.hasCompletedOnboarding = true; });
    int quits = 0;
    // Counts the quit actions and drops the others. The button and the key both have to arrive
    // here, and the test process itself goes on running.
    vq::app::AppModel signedIn(loop, *state, account->auth, [&quits](vq::app::AppAction action) {
        if (action == vq::app::AppAction::quit) ++quits;
    });
    signedIn.setReady(true);
    QQmlEngine own;
    vq::ui::prepareDesignEngine(own);
    vq::app::AppModel::exposeTo(own, signedIn);
    QObject::connect(&own, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) {
        for (const auto& e : w) warnings << e.toString();
    });
    QQmlComponent component(&own, vq::app::screenUrl("PanelWindow.qml"));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"menuBar", QVariant::fromValue<QObject*>(menuBar.get())}, {"authGate", QVariant::fromValue(gate.get())}}));
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->findChild<QObject*>("menuBarView"); }));
    auto* row = window->findChild<QQuickItem*>("panelQuitRow");
    ASSERT_TRUE(row);
    EXPECT_FALSE(row->isVisible()) << "the tray's menu has Quit";

    // The row exists before this and only its visibility changes. It has to show at once, with no
    // wait, and isVisible() also wants its parents to be visible.
    signedIn.setPanelIsWindow(true);
    ASSERT_TRUE(row->isVisible());
    const QImage image = render(*window, "app-panel-window.png");
    auto* button = window->findChild<QQuickItem*>("panelQuitButton");
    ASSERT_TRUE(button);
    // The click needs a point in the window, and the scene's coordinates are the window's. A
    // button of 80 by 20 with its corner at (100, 300) gives (140, 310).
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    EXPECT_LE(centre.y(), window->height()) << "the row is inside the window";
    EXPECT_GT(inked(image, row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).toAlignedRect()), 50)
        << "the row is drawn";
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_EQ(quits, 1);
    window->requestActivate();
    // A shortcut answers only in the active window, and activation is a request that takes time,
    // so the key has to wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 2) << "Ctrl+Q quits too";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

TEST_F(Panel, EveryWindowsViewLoadsAndDraws) {
    const vq::Project a = vq::Project::create("invoices", "/home/u/invoices", 3333);
    state->addProject(a);
    NoDesktop desktop;
    vq::ModelDownloadManager::Options modelOptions;
    modelOptions.bundledModels = true;
    modelOptions.modelsFolder = std::filesystem::temp_directory_path() / "vq-panel-models";
    vq::ModelDownloadManager models(modelOptions);
    auto settings = std::make_unique<vq::app::SettingsModel>(vq::app::SettingsModel::Services{
        loop, *state, holder, desktop, models, true, {}, "/home/u/.velquarion", "1.4.0", "142", {}, {}});
    using vq::app::WindowKind;
    // The windows' models, as the application makes them.
    vq::app::ProjectEditing editing(loop, *state, holder, nullptr, {});
    const auto addModel = editing.makeAddProjectWindowModel();
    const auto excludeModel = editing.makeExcludePatternsWindowModel(a.id);
    vq::app::DashboardModel dashboard({loop, *state, auth, holder, {}, "1.0", {}});
    dashboard.windowOpened();
    servicestest::ServiceSetupRig setup(loop, *state);
    servicestest::FakeClipboard clipboard;
    servicestest::FakeOpener opener;
    vq::app::IntegrationGuideModel guide(
        loop, *state, clipboard, opener,
        {vq::homeDirectory() / ".local/bin/velquarion-mcp", [] {}, vqtest::builtProgram("velquarion-mcp")});
    // The models above are made before the loop and outlast each window that uses them: a window
    // is destroyed at the end of its round, before the next one is created.
    for (WindowKind kind : {WindowKind::setup, WindowKind::integration, WindowKind::addProject,
                            WindowKind::excludePatterns, WindowKind::dashboard, WindowKind::about}) {
        const auto& traits = vq::app::windowTraits(kind);
        // These are meant for the inner view, so AppWindow.qml gets them as one map beside the
        // view's address. The dashboard wants two models under names of their own, the other kinds
        // one called "model".
        QVariantMap properties;
        if (kind == WindowKind::addProject) properties["model"] = QVariant::fromValue(addModel.get());
        if (kind == WindowKind::excludePatterns) properties["model"] = QVariant::fromValue(excludeModel.get());
        if (kind == WindowKind::setup) properties["model"] = QVariant::fromValue<QObject*>(setup.model.get());
        if (kind == WindowKind::integration) properties["model"] = QVariant::fromValue<QObject*>(&guide);
        if (kind == WindowKind::dashboard)
            properties = {{"dashboard", QVariant::fromValue<QObject*>(&dashboard)},
                          {"authGate", QVariant::fromValue<QObject*>(gate.get())}};
        if (kind == WindowKind::about) properties["model"] = QVariant::fromValue<QObject*>(settings.get());
        QQmlComponent component(engine.get(), vq::app::screenUrl("AppWindow.qml"));
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{"view", vq::app::screenUrl(traits.view)}, {"properties", properties}}));
        ASSERT_TRUE(object) << traits.view.toStdString() << ": " << component.errorString().toStdString();
        auto* window = qobject_cast<QQuickWindow*>(object.get());
        ASSERT_TRUE(window);
        window->resize(traits.size);
        auto* content = window->findChild<QObject*>("content");
        ASSERT_TRUE(content);
        // Creating AppWindow.qml can succeed while the view inside it fails to load, so the inner
        // item is checked for itself.
        EXPECT_TRUE(content->property("item").value<QObject*>()) << traits.view.toStdString() << " loaded";
        // chopped(4) drops the ".qml": a view called MenuBarView.qml would be kept as
        // app-window-menubarview.png.
        const QImage image = render(*window, "app-window-" + traits.view.chopped(4).toLower().toStdString() + ".png");
        EXPECT_GT(inked(image, image.rect()), 500) << traits.view.toStdString() << " is drawn";

        // Escape closes it, where no window manager draws a close button; a sheet that cancels on
        // Escape takes the key itself (its cancel closes the window in the application).
        const bool viewTakesEscape = kind == WindowKind::addProject || kind == WindowKind::excludePatterns;
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << traits.view.toStdString();
        QTest::keyClick(window, Qt::Key_Escape);
        // The two sheets have to leave the window open, since their cancel is not tied to the
        // window here. The other four windows have to be hidden by the key.
        EXPECT_EQ(window->isVisible(), viewTakesEscape) << traits.view.toStdString();
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

}  // namespace

// The auth service keeps its observers and may outlive the model and the loop (a pool task can
// hold it while the application quits): once the models have gone its reports must reach no loop.
TEST_F(Panel, AuthReportsAfterTheModelWentPostNothing) {
    // Clears whatever the set-up posted, so the count at the end is the logout's alone.
    loop.runPending();
    engine.reset();
    model.reset();
    gate.reset();
    // Runs on another thread, as a pool task would, and is joined so that the logout has returned
    // before the count. The service itself is still held by the fixture.
    std::thread([&] { auth->logout(); }).join();
    // pending() counts posted tasks that have not run, and nothing runs the loop after the logout,
    // so even one posted report would show.
    EXPECT_EQ(loop.pending(), 0u);
}
