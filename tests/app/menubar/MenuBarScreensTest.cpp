// The menu-bar window's screens rendered offscreen at the panel's width from state that looks like
// a working day: home with figures and live calls, the projects list, a running index, the
// not-connected screen and the model banner during a download.

#include <QQuickItem>

#include "MenuBarFixture.h"
#include "app/AppModel.h"
#include "app/WindowManager.h"
#include "cloud/APIClient.h"
#include "cloud/AuthService.h"
#include "cloud/KeychainService.h"
#include "support/ScreenCapture.h"

namespace menubartest {
namespace {

using namespace std::chrono_literals;

// Renders each screen of the menu-bar window from a prepared application state and checks the
// resulting items by object name. A test first fills the state, the call log and the downloads,
// then calls render(), which makes the model if the test has not, loads the QML over it and
// captures the picture. The lookups go through the view that render() creates, so they work only
// after it. The projects are registered before the calls are logged, because the metrics are
// recorded under the first project's id.
class MenuBarScreens : public MenuBarFixture {
protected:
    void SetUp() override {
        MenuBarFixture::SetUp();
        auto api = std::make_shared<vq::APIClient>("http://127.0.0.1:9/api/v1");
        auth = std::make_shared<vq::AuthService>(
            api, std::make_shared<vq::KeychainService>(std::make_shared<vq::MemorySecretStore>()));
        app = std::make_unique<vq::app::AppModel>(loop, *state, auth, vq::app::ActionRouter{});
        downloads->setState(vq::ModelKind::embedding, vq::DownloadState::downloaded());
        downloads->setState(vq::ModelKind::reranker, vq::DownloadState::downloaded());
    }
    void TearDown() override {
        // The view goes first because its engine shows the application model and the menu-bar
        // model. The application model was built over the fixture's loop and state, so it goes
        // before the fixture's own teardown.
        view.reset();
        app.reset();
        MenuBarFixture::TearDown();
    }

    // A day's projects: three registered, served, on their branches.
    void registerProjects() {
        shop = addProject("shop-frontend", 3334, "main");
        addProject("billing-api", 3341, "feature/tax-rates");
        addProject("docs-site", 3352, std::nullopt, vq::ProjectStatus::idle(), false);
    }
    void logCalls() {
        const char* calls[][2] = {{"/tools/search_code", "billing-api"},
                                  {"/tools/find_symbol", "shop-frontend"},
                                  {"/tools/get_file_outline", "shop-frontend"},
                                  {"/tools/find_references", "billing-api"},
                                  {"/tools/search_code", "shop-frontend"}};
        int i = 0;
        // The list runs from oldest to newest: the ages are 200, 163, 126, 89 and 52 seconds
        // before the fixture's time.
        for (const auto& c : calls) logCall(c[0], c[1], now - std::chrono::seconds(200 - 37 * i++));
        // Adds 48 metrics records with values from 1820 up to 1820 + 97 * 47 = 6379, all under the
        // shop project, whichever project the calls above name.
        for (int k = 0; k < 48; ++k) state->metricsStore().record(1820 + 97 * k, shop.id);
    }

    QImage render(const std::string& name) {
        // The loop moves only when the test drives it, so work queued during the set-up is run
        // before the model and the screen are made.
        loop.runPending();
        // Keeps a model the test has already made and moved to another screen; a new one would
        // lose that navigation.
        makeModelOnce();
        view = std::make_unique<vqtest::ScreenView>(
            [this](QQmlEngine& engine) { vq::app::AppModel::exposeTo(engine, *app); });
        // The height of 400 is provisional. A failed load returns a null image, and the test's
        // later checks then run against a view without its screen.
        if (!view->load(vq::app::screenUrl("MenuBarView.qml"), {{"model", QVariant::fromValue<QObject*>(model.get())}},
                        QSize(360, 400)))
            return {};
        // The panel is as tall as what it shows.
        view->view().resize(360, int(view->root()->implicitHeight()));
        const QImage image = view->capture(name);
        EXPECT_EQ(image.width(), 360);
        return image;
    }
    void makeModelOnce() {
        if (!model) makeModel();
    }
    // Delegates of a repeater are children of the scene, not of the QObject tree under the root.
    int countItems(const QString& objectName) const {
        int n = 0;
        // A std::function, because the lambda has to call itself by name. It counts the root as
        // well and ignores visibility, so hidden items with the name are included.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->objectName() == objectName) ++n;
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(view->root());
        return n;
    }
    QString textOf(const char* objectName) {
        QObject* o = view->find(objectName);
        // A missing item gives a readable marker in place of a null dereference, so the comparison
        // fails with the item's name in its message.
        return o ? o->property("text").toString() : QString("<missing " + QString(objectName) + ">");
    }

    std::shared_ptr<vq::AuthService> auth;
    std::unique_ptr<vq::app::AppModel> app;
    std::unique_ptr<vqtest::ScreenView> view;
    vq::Project shop;
};

TEST_F(MenuBarScreens, Home) {
    registerProjects();
    state->updateServiceStatus(true, std::nullopt, std::nullopt);
    logCalls();
    const QImage image = render("menubar-home");
    EXPECT_TRUE(view->find("menuBarHome"));
    // Five calls were logged and four rows are expected, so this also checks that the feed is cut
    // to its limit.
    EXPECT_EQ(countItems("feedRow"), 4);
    EXPECT_FALSE(view->find("modelDownloadBanner")->property("visible").toBool()) << "both models in place";
    EXPECT_GT(image.height(), 250);
}

TEST_F(MenuBarScreens, HomeOnAFreshInstall) {
    // No project is registered and no service status is reported, yet the home screen is expected.
    // With projects registered, the same missing status leads to the not-connected screen, as
    // NotConnected checks.
    const QImage image = render("menubar-home-empty");
    EXPECT_TRUE(view->find("menuBarHome"));
    EXPECT_TRUE(view->find("feedPlaceholder")->property("visible").toBool());
    EXPECT_EQ(textOf("feedPlaceholder"), QString::fromUtf8("waiting for first MCP call\u2026"));
}

TEST_F(MenuBarScreens, Projects) {
    registerProjects();
    state->updateServiceStatus(true, std::nullopt, std::nullopt);
    // The model has to exist before it can be switched to the projects list; render() then reuses
    // it.
    makeModelOnce();
    model->showProjects();
    model->copyProjectConfig(QString::fromStdString(shop.id.string()));
    render("menubar-projects");
    EXPECT_TRUE(view->find("menuBarProjects"));
    EXPECT_EQ(countItems("projectRow"), 3);
}

TEST_F(MenuBarScreens, Indexing) {
    registerProjects();
    state->updateServiceStatus(true, std::nullopt, std::nullopt, "velquarion-lexical");
    // Projects keep the order of registration, so index 1 is billing-api, the name expected on the
    // screen below.
    const vq::Project api = state->settings().projects[1];
    vq::IndexingProgress progress;
    // Agrees with the file counts below: 287 / 463 is about 0.62. The status set further down
    // carries the same fraction.
    progress.percentage = 0.62;
    progress.processedFiles = 287;
    progress.totalFiles = 463;
    progress.fileKinds = {".go", ".md", ".sql"};
    progress.startTime = now - 95s;
    state->setProjectStatus(api.id, vq::ProjectStatus::indexing(0.62, "Embedding chunks"));
    state->setIndexingProgress(api.id, progress);
    render("menubar-indexing");
    EXPECT_TRUE(view->find("menuBarIndexing"));
    EXPECT_EQ(textOf("indexingName"), "billing-api");
    EXPECT_EQ(textOf("indexingFiles"), "287 / 463 files");
    EXPECT_EQ(model->pipeline()->value(0, "label").toString(), "Scanning files (.go .md .sql)");
    // The name at the end of this label is the last argument given to updateServiceStatus above,
    // while the first label joins the progress's file kinds with spaces.
    EXPECT_EQ(model->pipeline()->value(2, "label").toString(), "Embedding with velquarion-lexical");
    EXPECT_EQ(countItems("pipelineStep"), 4);
}

TEST_F(MenuBarScreens, NotConnected) {
    registerProjects();
    // The service is never reported as up here, which selects the not-connected screen. The call's
    // age of 12 minutes is what the "Last ping" text is made from.
    logCall("/tools/search_code", "shop-frontend", now - 12min);
    render("menubar-not-connected");
    EXPECT_TRUE(view->find("menuBarNotConnected"));
    EXPECT_EQ(textOf("lastPing"), "Last ping: 12m ago");
}

TEST_F(MenuBarScreens, ModelBannerDuringADownload) {
    registerProjects();
    state->updateServiceStatus(true, std::nullopt, std::nullopt);
    logCalls();
    // Replaces the downloaded state that SetUp gave both models, which would keep the banner
    // hidden.
    downloads->setState(vq::ModelKind::embedding, vq::DownloadState::downloading(0.426));
    downloads->setState(vq::ModelKind::reranker, vq::DownloadState::downloading(0.1));
    render("menubar-model-banner");
    QObject* banner = view->find("modelDownloadBanner");
    // Stops the test here if the banner is missing, since the next line dereferences it.
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->property("visible").toBool());
    EXPECT_TRUE(view->find("downloadProgress")->property("visible").toBool());
    EXPECT_FALSE(view->find("downloadAll")->property("visible").toBool());
}

}  // namespace
}  // namespace menubartest
