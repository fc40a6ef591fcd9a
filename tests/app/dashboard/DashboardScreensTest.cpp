// The dashboard rendered offscreen from fixture state at its window size (pictures under
// test-artifacts/screens), and driven with the mouse: the sidebar switches the detail area, and a
// delete asks first. Signed in for real against our cloud server.
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QTest>

#include "CloudFixture.h"
#include "DashboardPoints.h"
#include "ManualLoop.h"
#include "account/AccountFakes.h"
#include "app/WindowManager.h"
#include "app/account/AuthGateModel.h"
#include "app/dashboard/DashboardModel.h"
#include "core/system/HomeDirectory.h"
#include "support/FakeProjectManager.h"
#include "support/ScreenCapture.h"
#include "ui/design/Palette.h"

namespace {

using vq::Project;

// The points in DashboardPoints.h are coordinates in a window of this size. With another size the
// layout moves and those points have to be measured again.
constexpr QSize kWindow(900, 600);

// Counts what the dashboard asks of the project manager; answers nothing.
class CountingManager final : public vqtest::FakeProjectManager {
public:
    // The names of the requests in call order; ids and arguments are not kept, so a test tells
    // requests apart by kind alone.
    std::vector<std::string> calls;
    // The callback is dropped here and in the next three methods, so an action stays in its
    // loading state for the rest of the test. The delete test relies on that to find the
    // "Deleting" card on the screen.
    void addProject(const Project&, std::function<void(std::optional<std::string>)>) override {
        calls.push_back("add");
    }
    void startIndexing(const vq::Uuid&, bool, std::function<void(std::optional<std::string>)>) override {
        calls.push_back("index");
    }
    void toggleServer(const vq::Uuid&, std::function<void(std::optional<std::string>)>) override {
        calls.push_back("toggle");
    }
    void removeProject(const vq::Uuid&, std::function<void(std::optional<std::string>)>) override {
        calls.push_back("remove");
    }
    // The exception: it answers at once, so that whoever shuts the manager down is not left
    // waiting for the end.
    void shutdown(std::function<void()> done) override { done(); }
};

// Loads the real QML view over a fixture state. The cloud server and the signed-in account are
// shared by the whole suite, while the view, the state, the manager and the model are new for each
// case. A test fills the state, calls open(), then finds items by object name and clicks them.
class DashboardScreen : public testing::Test {
protected:
    // Runs once for the suite, so the server is started and the account registered a single time.
    // release() hands the account over to the raw static pointer, which TearDownTestSuite deletes.
    static void SetUpTestSuite() {
        cloud = new vqtest::CloudServer();
        account = vqtest::CloudAccount::registered(*cloud, "ann@example.com").release();
    }
    static void TearDownTestSuite() {
        // The account goes before the server it was registered with.
        delete account;
        delete cloud;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a failed sign-in is
        // reported here and not as a row of missing items.
        ASSERT_TRUE(account->auth->isAuthenticated());
        view = std::make_unique<vqtest::ScreenView>();
        std::filesystem::remove_all(vq::velquarionDirectory());
        state = std::make_unique<vq::AppState>(loop);
        manager = std::make_shared<CountingManager>();
        holder.set(manager);
    }
    void TearDown() override {
        // The scene was given the model as a plain QObject pointer, so it has to go first. The
        // members alone would be destroyed the other way round, since model is declared after
        // view.
        view.reset();
        model.reset();
    }
    // Registers a project as already indexed. The path lies under the home directory, which lets
    // the detail pane shorten it to "~/src/…". Here the files come before the chunks, while
    // markIndexingComplete takes the chunks first. The returned copy does not follow later changes
    // in the state.
    Project project(const std::string& name, int port, int files, int chunks) {
        Project p = Project::create(name, (vq::homeDirectory() / "src" / name).string(), port);
        state->addProject(p);
        state->markIndexingComplete(p.id, chunks, files);
        return p;
    }
    // Four projects in the states a working day leaves them in, a session of calls and figures.
    void fillWorkingDay() {
        // One reading of the clock serves all entries, so the distances between them are exact.
        const auto now = std::chrono::system_clock::now();
        api = project("payments-api", 3342, 412, 24000);
        web = project("storefront-web", 3343, 1288, 61234);
        infra = project("infra-terraform", 3344, 96, 1530);
        ml = project("ml-pipeline", 3345, 230, 8800);
        state->modifySettings([&](vq::AppSettings& s) {
            // api is a copy, so the branch times have to be written to the project inside the
            // settings, found by its id.
            for (auto& p : s.projects)
                if (p.id == api.id)
                    p.branchLastAccessed = {{"main", now - std::chrono::hours(20)}, {"feat/refunds", now}};
        });
        state->setProjectStatus(api.id, vq::ProjectStatus::ready());
        state->setServerRunning(api.id, true);
        state->setCurrentBranch(api.id, "feat/refunds");
        state->setProjectStatus(web.id, vq::ProjectStatus::ready());
        state->setCurrentBranch(web.id, "main");
        state->setProjectStatus(ml.id, vq::ProjectStatus::error("Embedding server unreachable"));
        state->setCurrentBranch(ml.id, "develop");
        const std::string tools[] = {"/tools/search_codebase", "/tools/find_symbol",
                                     "/tools/check_onboarding_performed", "/tools/find_references",
                                     "/tools/get_file_context"};
        for (int i = 0; i < 14; ++i) {
            vq::MCPLogEntry e;
            // The oldest is logged first: entry 0 is 14 × 40 = 560 seconds old and entry 13 is 40
            // seconds old.
            e.timestamp = now - std::chrono::seconds(40 * (14 - i));
            // Entries 2, 5, 8 and 11 belong to storefront-web and the other ten to payments-api.
            const Project& p = i % 3 == 2 ? web : api;
            e.projectId = p.id;
            e.projectName = p.name;
            // Five names in turn: any five neighbouring entries include the longest path, which
            // the overview test needs to see wrapped.
            e.toolName = tools[i % 5];
            e.duration = 0.04 + 0.031 * i;
            // Entry 9 is the single failed call.
            e.success = i != 9;
            state->mcpRequestLogger().log(e);
            state->metricsStore().record(1200 + 850 * i, p.id);
        }
    }
    // Call it once the state is filled. The view gets the dashboard but no authGate; the
    // signed-out test loads the view itself to pass one. A failed load returns from this helper
    // alone, and the test goes on.
    void open() {
        model = std::make_unique<vq::app::DashboardModel>(
            vq::app::DashboardModel::Services{loop, *state, account->auth, holder, {}, "1.4.2", {}});
        model->windowOpened();
        ASSERT_TRUE(view->load(vq::app::screenUrl("DashboardView.qml"),
                               {{"dashboard", QVariant::fromValue<QObject*>(model.get())}}, kWindow));
    }
    // Repeater rows are items of the visual tree, not children of an object: search that tree.
    static QQuickItem* findItem(QQuickItem* under, const QString& name) {
        // Searches depth first, testing an item before its children, and returns the first match.
        // With a name that several rows share, such as "rowName", that is the first one in the
        // tree. A null start is allowed, so a view without a root yields null.
        if (!under) return nullptr;
        if (under->objectName() == name) return under;
        for (QQuickItem* child : under->childItems())
            if (QQuickItem* found = findItem(child, name)) return found;
        return nullptr;
    }
    QQuickItem* item(const QString& name) const { return findItem(view->root(), name); }
    // A missing item counts as not shown. In Qt Quick isVisible() is also false when a parent is
    // hidden, so an item on a hidden pane does not count either.
    bool shown(const QString& name) const {
        auto* i = item(name);
        return i && i->isVisible();
    }
    void click(const QString& name) {
        QQuickItem* i = item(name);
        ASSERT_TRUE(i) << name.toStdString();
        ASSERT_TRUE(i->isVisible()) << name.toStdString();
        // The centre is taken in the item's own coordinates and mapped to the scene, so the click
        // follows the item wherever the layout puts it. It goes through the window, which means
        // that something lying on top would receive it instead.
        const QPointF centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2));
        QTest::mouseClick(&view->view(), Qt::LeftButton, {}, centre.toPoint());
    }
    // Whether the visible item NAME lies under the window's point P.
    bool under(const QString& name, dashpoints::Point p) const {
        QQuickItem* i = item(name);
        // contains() expects the item's own coordinates, so the window's point is mapped back
        // first.
        return i && i->isVisible() && i->contains(i->mapFromScene(QPointF(p.x, p.y)));
    }
    QString textOf(const QString& name) const {
        QQuickItem* i = item(name);
        // The marker tells a missing item apart from one whose text is empty when a comparison
        // fails.
        return i ? i->property("text").toString() : QStringLiteral("<missing>");
    }

    static inline vqtest::CloudServer* cloud = nullptr;
    static inline vqtest::CloudAccount* account = nullptr;
    apptest::ManualLoop loop;
    std::unique_ptr<vqtest::ScreenView> view;
    std::unique_ptr<vq::AppState> state;
    vq::app::ProjectManagerHolder holder;
    std::shared_ptr<CountingManager> manager;
    std::unique_ptr<vq::app::DashboardModel> model;
    Project api, web, infra, ml;
};

TEST_F(DashboardScreen, Empty) {
    // No project has been added, which is what brings up the empty pane.
    open();
    EXPECT_TRUE(shown("emptyPane"));
    EXPECT_FALSE(shown("overviewPane"));
    EXPECT_FALSE(shown("signInCover"));
    EXPECT_TRUE(under("addFirstButton", dashpoints::kAddFirst)) << "where the end-to-end test clicks it";
    view->capture("dashboard-empty");
    click("addFirstButton");
    EXPECT_EQ(model->pane(), "addProject");
    EXPECT_TRUE(shown("placeholderPane")) << "the add form's place until its screen is built in";
}

TEST_F(DashboardScreen, SignedOutTheSignInCardLiesOverTheDashboardOnItsShadow) {
    fillWorkingDay();
    // A second account on the same server that is never registered, so its auth stays signed out
    // while the suite's shared account is left alone.
    vqtest::CloudAccount nobody(*cloud);
    ASSERT_FALSE(nobody.auth->isAuthenticated());
    // The gate works on a fake account and ignores the actions it is asked for, as this test looks
    // only at the picture.
    vq::app::AuthGateModel gate{loop, std::make_shared<accounttest::FakeAccount>(), [](vq::app::AppAction) {}};
    model = std::make_unique<vq::app::DashboardModel>(
        vq::app::DashboardModel::Services{loop, *state, nobody.auth, holder, {}, "1.4.2", {}});
    model->windowOpened();
    ASSERT_TRUE(view->load(
        vq::app::screenUrl("DashboardView.qml"),
        {{"dashboard", QVariant::fromValue<QObject*>(model.get())}, {"authGate", QVariant::fromValue<QObject*>(&gate)}},
        kWindow));
    EXPECT_TRUE(shown("signInCover"));
    EXPECT_TRUE(shown("signInShadow"));
    const QImage withShadow = view->capture("dashboard-signed-out");
    // The picture itself shows the shadow: what it darkens is the difference to the same window
    // drawn without it. It lies 8 points down, so it is darker under the card than over it, and it
    // fades out before it is 3 blur deviations (36 points) away.
    item("signInShadow")->setVisible(false);
    // Nothing but the shadow has changed since the capture, so any difference between the two
    // pictures is the shadow's.
    const QImage without = view->view().grabWindow();
    // The card's rectangle in the window's coordinates, with its width of 340 written out and its
    // height read from the item.
    const QRectF card = item("signInCard")->mapRectToScene(QRectF(0, 0, 340, item("signInCard")->height()));
    // How much the shadow darkens the pixel at height y on the card's vertical centre line, summed
    // over the three channels: 12 less in each gives 36, and 0 means no shadow. The coordinates
    // serve directly as pixel positions, which holds at a device pixel ratio of 1.
    const auto darkening = [&](double y) {
        const QPoint at(int(card.center().x()), int(y));
        const QColor a = withShadow.pixelColor(at), b = without.pixelColor(at);
        return (b.red() + b.green() + b.blue()) - (a.red() + a.green() + a.blue());
    };
    // Both samples lie just outside the card, which would cover the shadow. For a shadow of the
    // card's size moved down by 8, the first is 5 points inside the shadow's lower edge and the
    // second 12 points beyond its upper edge, hence the clear difference.
    const int below = darkening(card.bottom() + 3), above = darkening(card.top() - 4);
    EXPECT_GE(below, 30) << "no shadow under the card";
    EXPECT_GT(above, 0) << "the blur reaches over the card's top";
    EXPECT_GT(below, 2 * above) << "the shadow lies lower than the card";
    // The shadow ends 8 + 36 = 44 points below the card, so 50 is just past it.
    EXPECT_EQ(darkening(card.bottom() + 50), 0);
    // nobody and gate are locals and end with this body, before TearDown runs. The view and then
    // the model, which use them, have to go first.
    view.reset();
    model.reset();
}

TEST_F(DashboardScreen, OpenedWhileStartingItSaysSo) {
    // The fixture's holder is already filled, so the starting phase needs an empty one of its own.
    vq::app::ProjectManagerHolder later;
    model = std::make_unique<vq::app::DashboardModel>(
        vq::app::DashboardModel::Services{loop, *state, account->auth, later, {}, "1.4.2", {}});
    model->windowOpened();
    ASSERT_TRUE(view->load(vq::app::screenUrl("DashboardView.qml"),
                           {{"dashboard", QVariant::fromValue<QObject*>(model.get())}}, kWindow));
    EXPECT_TRUE(shown("startingBanner"));
    view->capture("dashboard-starting");
    later.set(manager);
    // The banner goes once the loop has run its pending work, in the same loaded view.
    loop.runPending();
    EXPECT_FALSE(shown("startingBanner"));
    // The holder is a local of this test, so the model and the view over it must not live on until
    // TearDown.
    view.reset();
    model.reset();
}

TEST_F(DashboardScreen, Overview) {
    fillWorkingDay();
    open();
    EXPECT_TRUE(shown("overviewPane"));
    EXPECT_EQ(textOf("indexedText"), "4 projects indexed");
    ASSERT_TRUE(item("callRows"));
    // Fourteen calls were logged, and the list stops at eight.
    EXPECT_EQ(item("callRows")->childItems().size(), 8 + 1) << "eight rows beside their repeater";
    // Each row names its call by the path the log holds, in a column 120 wide (the play mark
    // and the path); a path longer than that goes on below, whole.
    int tools = 0, wrapped = 0;
    for (QQuickItem* row : item("callRows")->childItems()) {
        QQuickItem* tool = findItem(row, "callTool");
        // The repeater is a child item too but holds no call, so it is skipped. The count of eight
        // after the loop makes sure that the checks inside it really ran.
        if (!tool) continue;
        ++tools;
        const QString name = tool->property("text").toString();
        EXPECT_TRUE(name.startsWith(QStringLiteral("/tools/"))) << name.toStdString();
        EXPECT_EQ(tool->parentItem()->width(), 120) << name.toStdString();
        // Neither cut off here nor, by the next check, wider than its column: together they leave
        // wrapping as the way a long path fits.
        EXPECT_FALSE(tool->property("truncated").toBool()) << name.toStdString();
        EXPECT_LE(tool->property("contentWidth").toReal(), tool->width()) << name.toStdString();
        if (tool->property("lineCount").toInt() > 1) ++wrapped;
    }
    EXPECT_EQ(tools, 8);
    EXPECT_GT(wrapped, 0) << "the longest path needs a second line";
    view->capture("dashboard-overview");
}

TEST_F(DashboardScreen, OverviewBeforeAnyCall) {
    project("payments-api", 3342, 412, 24000);
    open();
    EXPECT_TRUE(shown("overviewPane"));
    EXPECT_TRUE(shown("noCalls"));
    ASSERT_TRUE(shown("sinePlaceholder"));
    // The placeholder keeps the design's own faint ink: the muted ink at a fifth of its strength.
    const QColor drawn = item("sinePlaceholder")->property("color").value<QColor>();
    // The factor applies to the alpha the muted ink already has; setting the alpha to 0.2 would
    // differ if that ink were itself translucent.
    QColor faint = vq::ui::palette<"inkMuted">();
    faint.setAlphaF(faint.alphaF() * 0.2f);
    // The failure text uses HexArgb because QColor's plain name leaves out the alpha, the very
    // part under test.
    EXPECT_EQ(drawn, faint) << drawn.name(QColor::HexArgb).toStdString();
    view->capture("dashboard-overview-no-calls");
}

TEST_F(DashboardScreen, Project) {
    fillWorkingDay();
    open();
    // A sidebar row's object name is "projectRow_" followed by the project's name.
    click("projectRow_payments-api");
    EXPECT_TRUE(shown("projectPane"));
    EXPECT_EQ(textOf("projectPath"), "~/src/payments-api");
    EXPECT_FALSE(shown("startButton")) << "its server runs";
    // The point holds for the layout without a Start button, so the project clicked has to be the
    // one whose server runs.
    EXPECT_TRUE(under("reindexButton", dashpoints::kReindex)) << "where the end-to-end test clicks it";
    view->capture("dashboard-project");
}

TEST_F(DashboardScreen, Indexing) {
    fillWorkingDay();
    vq::IndexingProgress progress;
    progress.percentage = 0.72;
    // The figures agree with each other: 927 of 1288 files is 0.72, and 1288 is the file count the
    // project was registered with.
    progress.processedFiles = 927;
    progress.totalFiles = 1288;
    progress.fileKinds = {".tsx", ".ts", ".css", ".md"};
    progress.startTime = std::chrono::system_clock::now() - std::chrono::seconds(150);
    state->updateServiceStatus(true, std::nullopt, std::nullopt, "velquarion-lexical");
    state->setProjectStatus(web.id, vq::ProjectStatus::indexing(0.72, "Embedding"));
    state->setIndexingProgress(web.id, progress);
    // Nothing is selected; the running index alone brings up its pane.
    open();
    EXPECT_TRUE(shown("indexingPane"));
    EXPECT_EQ(textOf("indexingName"), "storefront-web");
    EXPECT_EQ(textOf("filesProgress"), "927 / 1288 files");
    view->capture("dashboard-indexing");
}

TEST_F(DashboardScreen, SidebarSelectionSwitchesTheDetailArea) {
    fillWorkingDay();
    open();
    click("projectRow_storefront-web");
    EXPECT_TRUE(shown("projectPane"));
    EXPECT_FALSE(shown("overviewPane"));
    // The name item's text ends in a space, which the comparison includes.
    EXPECT_EQ(textOf("projectName"), "storefront-web ");
    EXPECT_TRUE(shown("startButton")) << "its server is stopped";
    click("projectRow_payments-api");
    EXPECT_EQ(textOf("projectName"), "payments-api ");
    click("projectRow_payments-api");
    EXPECT_TRUE(shown("overviewPane")) << "the selected row leads back to the overview";
    click("settingsEntry");
    EXPECT_TRUE(shown("placeholderPane"));
    EXPECT_TRUE(shown("settingsEntryActive"));
    // The active entry is found under a name of its own, so the second click cannot use
    // "settingsEntry".
    click("settingsEntryActive");
    EXPECT_TRUE(shown("overviewPane"));
    // The view collects the warnings of the whole run, so a broken binding on any page visited
    // above fails here.
    EXPECT_TRUE(view->warnings().isEmpty()) << view->warnings().join("\n").toStdString();
}

TEST_F(DashboardScreen, ADeleteAsksFirst) {
    fillWorkingDay();
    open();
    click("projectRow_infra-terraform");
    click("deleteButton");
    EXPECT_TRUE(shown("deleteDialog"));
    EXPECT_EQ(textOf("deleteTitle"), "Delete \"infra-terraform\"?");
    EXPECT_TRUE(manager->calls.empty()) << "nothing is deleted before the answer";
    click("cancelDeleteButton");
    EXPECT_FALSE(shown("deleteDialog"));
    EXPECT_TRUE(manager->calls.empty());
    EXPECT_TRUE(shown("projectPane")) << "cancel leaves the page as it was";

    // The question is asked anew each time, so both ways of cancelling start from the same open
    // dialog.
    click("deleteButton");
    QTest::keyClick(&view->view(), Qt::Key_Escape);
    EXPECT_FALSE(shown("deleteDialog")) << "Escape cancels";
    EXPECT_TRUE(manager->calls.empty());

    click("deleteButton");
    click("confirmDeleteButton");
    // The list is compared as a whole, so it also shows that neither cancelled question sent
    // anything.
    ASSERT_EQ(manager->calls, std::vector<std::string>{"remove"});
    // The manager has not answered, so the overview and the card come from the confirmation alone.
    EXPECT_TRUE(shown("overviewPane"));
    EXPECT_TRUE(shown("operationCard"));
    ASSERT_TRUE(item("toast"));
    EXPECT_EQ(item("toast")->property("text").toString(), "Deleting infra-terraform…")
        << "the card shows the model's operation";
    EXPECT_TRUE(view->warnings().isEmpty()) << view->warnings().join("\n").toStdString();
}

TEST_F(DashboardScreen, ProjectNamesAreShownAsPlainText) {
    // The name looks like markup, which a Qt Quick Text in its default format would render as bold
    // instead of showing the tags.
    const Project odd = project("<b>bold</b> & co", 3350, 3, 12);
    open();
    click(QStringLiteral("projectRow_") + QString::fromStdString(odd.name));
    EXPECT_EQ(textOf("projectName"), "<b>bold</b> & co ");
    // The text property returns the raw string in any format, so the check above would pass even
    // for a rendered name. The format has to be checked as well.
    EXPECT_EQ(item("projectName")->property("textFormat").toInt(), int(Qt::PlainText));
    // One project is registered, so the first "rowName" found is its row.
    EXPECT_EQ(item("rowName")->property("textFormat").toInt(), int(Qt::PlainText));
}

}  // namespace
