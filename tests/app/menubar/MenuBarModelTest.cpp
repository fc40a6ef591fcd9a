// The menu-bar model on the real application state: its screen follows the state, the figures the
// metrics, the feed every logged call; copy, re-index, the dashboard buttons and the model banner
// call what they should.

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "MenuBarFixture.h"
#include "support/OffscreenQt.h"
#include "ui/design/Formatting.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace menubartest {
namespace {

using namespace std::chrono_literals;
using vq::app::menubar::Screen;

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class MenuBarModelTest : public MenuBarFixture {};

// One model lives through the whole test and each step starts from the state the previous one
// left, so the steps can't be reordered. The model is built before any project exists, which means
// that every later screen has to come from a change notification, not from what it read at
// construction.
TEST_F(MenuBarModelTest, TheScreenFollowsTheApplicationState) {
    makeModel();
    EXPECT_EQ(model->screen(), "home") << "fresh install";
    // addProject marks the server as running by default, yet the expected screen is notConnected:
    // a running project server alone doesn't count as a connection.
    const vq::Project shop = addProject("shop", 3334);
    EXPECT_EQ(model->screen(), "notConnected") << "a project, nothing up";
    // The spy is attached after the project was added, so the count of 1 below covers just the
    // service update.
    QSignalSpy screens(model.get(), &vq::app::MenuBarModel::screenChanged);
    state->updateServiceStatus(true, std::nullopt, std::nullopt, "velquarion-lexical");
    EXPECT_EQ(model->screen(), "home");
    EXPECT_EQ(screens.count(), 1);

    const vq::Project billing = addProject("billing", 3335);
    vq::IndexingProgress progress;
    progress.percentage = 0.5;
    progress.processedFiles = 21;
    progress.totalFiles = 42;
    progress.fileKinds = {".go", ".md"};
    // The status selects the indexing screen, while the progress record supplies the file counts
    // and the file kinds, so both are set before the checks.
    state->setProjectStatus(billing.id, vq::ProjectStatus::indexing(0.5, "Embedding"));
    state->setIndexingProgress(billing.id, progress);
    EXPECT_EQ(model->screen(), "indexing");
    EXPECT_EQ(model->indexingName(), "billing");
    EXPECT_DOUBLE_EQ(model->indexingFraction(), 0.5);
    EXPECT_EQ(model->indexingFiles(), "21 / 42 files");
    EXPECT_EQ(model->indexingEstimate(), "") << "no start time, no estimate";
    // Checks the model's indexes and signals on each change and aborts on an inconsistency. It
    // stays attached to the end of the test, so it also covers the changes made when indexing
    // ends.
    QAbstractItemModelTester tester(model->pipeline(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->pipeline()->count(), 4);
    EXPECT_EQ(model->pipeline()->value(1, "mark").toString(), QString::fromUtf8("\u25CF"));
    // The run's own kinds of files and the model that really serves, not a fixed text.
    EXPECT_EQ(model->pipeline()->value(0, "label").toString(), "Scanning files (.go .md)");
    EXPECT_EQ(model->pipeline()->value(2, "label").toString(), "Embedding with velquarion-lexical");

    model->showProjects();
    EXPECT_EQ(model->screen(), "projects") << "even while a project indexes";
    model->back();
    EXPECT_EQ(model->screen(), "indexing") << "back returns to the screen the window would show";
    // Setting the status back is enough to leave the indexing screen; the test doesn't touch the
    // progress record.
    state->setProjectStatus(billing.id, vq::ProjectStatus::ready());
    EXPECT_EQ(model->screen(), "home");
    state->updateServiceStatus(false, std::nullopt, std::nullopt);
    EXPECT_EQ(model->screen(), "notConnected");
    // The embedding server was just reported down, so the third argument alone has to bring the
    // home screen back.
    state->updateServiceStatus(std::nullopt, std::nullopt, true);
    EXPECT_EQ(model->screen(), "home") << "cloud mode with a token";
    (void)shop;
}

TEST_F(MenuBarModelTest, TheFiguresFollowTheMetrics) {
    makeModel();
    // With no usage recorded the figures show a dash instead of a zero. This relies on SetUp
    // having reset the metrics store, which would otherwise carry counts over from an earlier
    // test.
    EXPECT_EQ(model->tokens(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(model->calls(), QString::fromUtf8("\u2014"));
    EXPECT_EQ(model->saved(), QString::fromUtf8("\u2014"));
    QSignalSpy figures(model.get(), &vq::app::MenuBarModel::figuresChanged);
    const vq::Uuid project = vq::Uuid::random();
    // The id belongs to no registered project, so the figures must count usage whether or not the
    // project is in the list.
    state->metricsStore().record(999, project);
    EXPECT_EQ(model->tokens(), "999");
    EXPECT_EQ(model->calls(), "1");
    EXPECT_EQ(model->saved(), "<1s");
    for (int i = 0; i < 11; ++i) state->metricsStore().record(341000, project);
    // The total is 999 + 11 * 341000 = 3751999 tokens. Millions are cut, not rounded, which gives
    // ~3M and not ~4M. The saved time fits one second per thousand tokens: 3751 seconds are 1h 2m
    // 31s, shown without the seconds, and the first 999 tokens stay just under one second.
    EXPECT_EQ(model->tokens(), "~3M");
    EXPECT_EQ(model->calls(), "12");
    EXPECT_EQ(model->saved(), "1h 2m");
    // Twelve records were made, but only a lower bound is checked, so the model is free to merge
    // notifications.
    EXPECT_GE(figures.count(), 2);
}

TEST_F(MenuBarModelTest, TheFeedFollowsEveryLoggedCall) {
    makeModel();
    QAbstractItemModelTester tester(model->feed(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model->feed()->count(), 0);
    std::vector<vq::MCPLogEntry> logged;
    for (const char* tool : {"A", "B", "C", "D", "E", "F"})
        logged.push_back(logCall(std::string("/tools/") + tool, "shop", now - 30s));
    // The feed keeps the last four calls: of A to F, A and B have dropped out and C is the top
    // row.
    ASSERT_EQ(model->feed()->count(), 4);
    EXPECT_EQ(model->feed()->value(0, "call").toString(), "/tools/C(\"shop\")");
    EXPECT_EQ(model->feed()->value(3, "call").toString(), "/tools/F(\"shop\")") << "newest at the bottom";
    // Rows are keyed by the id of the log entry, not by their text, so two calls that look the
    // same remain separate rows.
    EXPECT_EQ(model->feed()->keyAt(3), QString::fromStdString(logged.back().id.string()));
    // The expected text comes from the same formatter the model uses, so the check doesn't depend
    // on the machine's time zone.
    EXPECT_EQ(model->feed()->value(3, "time").toString(),
              QString::fromStdString(vq::app::menubar::clockTime(now - 30s)));

    // One new call: one row leaves at the top, one comes in at the bottom, the others stay.
    QSignalSpy removed(model->feed(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model->feed(), &QAbstractItemModel::rowsInserted);
    // The counts rule out a rebuilt list: a model reset would emit no row signals and leave both
    // spies at 0, and replacing all rows would report more than one change.
    logCall("/tools/G", "billing", now);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(model->feed()->value(0, "call").toString(), "/tools/D(\"shop\")");
    EXPECT_EQ(model->feed()->value(3, "call").toString(), "/tools/G(\"billing\")");
}

TEST_F(MenuBarModelTest, TheLastPingFollowsTheMostRecentCall) {
    addProject("shop", 3334);
    makeModel();
    EXPECT_EQ(model->screen(), "notConnected");
    EXPECT_EQ(model->lastPing(), "No MCP calls received yet.");
    logCall("/tools/search", "shop", now - 3h);
    EXPECT_EQ(model->lastPing(), "Last ping: 3h ago");
    logCall("/tools/search", "shop", now - 125s);
    // 125 seconds are 2 minutes and 5 seconds; the remainder is dropped.
    EXPECT_EQ(model->lastPing(), "Last ping: 2m ago");
    // Worked out on a redraw, not by a timer: the next change of the state brings it up to date.
    now += 2h;
    // Moving now sends no signal, because the model only reads it through the clock callback.
    // These status calls provide the change that makes it work out the text again.
    state->updateServiceStatus(false, std::nullopt, std::nullopt);
    state->updateServiceStatus(std::nullopt, false, std::nullopt);
    state->setServiceStatus(state->serviceStatus());
    // The latest call is now 2 hours and 125 seconds old, and only the largest unit is shown.
    EXPECT_EQ(model->lastPing(), "Last ping: 2h ago");
}

TEST_F(MenuBarModelTest, ProjectRowsShowPortBranchAndTag) {
    // The projects are registered before the model is built, so this test covers the rows read at
    // construction. They keep the order of registration.
    addProject("shop", 3334, "main", vq::ProjectStatus::ready(), true);
    addProject("billing", 3335, std::nullopt, vq::ProjectStatus::ready(), true);
    addProject("website", 3336, "feature/login", vq::ProjectStatus::error("boom"), false);
    makeModel();
    auto* rows = model->projects();
    QAbstractItemModelTester tester(rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(rows->value(0, "name").toString(), "shop");
    EXPECT_EQ(rows->value(0, "endpoint").toString(), "localhost:3334");
    EXPECT_EQ(rows->value(0, "branch").toString(), "main");
    // The tag follows the project's state: ready with a running server gives Live, while the
    // failed and stopped project in row 2 gives Stale.
    EXPECT_EQ(rows->value(0, "tag").toInt(), int(vq::ui::TagVariant::Live));
    EXPECT_EQ(rows->value(1, "branch").toString(), "") << "no branch: only the endpoint is shown";
    EXPECT_EQ(rows->value(2, "tag").toInt(), int(vq::ui::TagVariant::Stale));
    EXPECT_FALSE(rows->value(2, "indexing").toBool());
}

TEST_F(MenuBarModelTest, CopyingPutsTheConfigurationOnTheClipboardForTwoSeconds) {
    const vq::Project a = addProject("shop", 3334);
    const vq::Project b = addProject("billing", 3335);
    makeModel();
    auto* rows = model->projects();
    const auto copied = [&](int row) { return rows->value(row, "copied").toBool(); };

    model->copyProjectConfig(QString::fromStdString(a.id.string()));
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(clipboard.texts[0], vq::app::menubar::mcpConfigText("shop", 3334, "/opt/velquarion/bin/velquarion-mcp"));
    EXPECT_TRUE(copied(0));
    // Timeline from here: the first project is copied at 0s and the second at 1s. The first timer
    // fires at 2s and must not clear the second project's mark, which lasts until its own timer
    // fires at 3s.
    loop.advance(1s);
    model->copyProjectConfig(QString::fromStdString(b.id.string()));
    EXPECT_FALSE(copied(0)) << "one row at a time";
    EXPECT_TRUE(copied(1));
    loop.advance(1s);
    EXPECT_TRUE(copied(1)) << "the first copy's timer leaves the later copy alone";
    loop.advance(1s);
    EXPECT_FALSE(copied(1)) << "the second copy's own timer clears it";

    // The same project twice: the first copy's timer ends the period.
    model->copyProjectConfig(QString::fromStdString(a.id.string()));
    // Here both timers belong to the same project. The copies are made at 3s and 4s, and the timer
    // of the first one clears the mark at 5s, only one second after the second copy.
    loop.advance(1s);
    model->copyProjectConfig(QString::fromStdString(a.id.string()));
    loop.advance(1s);
    EXPECT_FALSE(copied(0));
    // Two copies from the first part and two here: copying a project that is already marked still
    // writes to the clipboard.
    EXPECT_EQ(clipboard.texts.size(), 4u);
}

// A second project called "shop" (another folder of that name) is copied under the key the
// integration guide gives it, so pasting both copies keeps both projects.
TEST_F(MenuBarModelTest, ACopyOfTheSecondProjectOfOneNameHasAKeyOfItsOwn) {
    addProject("shop", 3334);
    const vq::Project second = addProject("shop", 3336);
    makeModel();
    // The project is chosen by id, as the name fits both. Port 3336 in the expected text shows
    // that the second one was copied.
    model->copyProjectConfig(QString::fromStdString(second.id.string()));
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(clipboard.texts[0],
              vq::app::menubar::mcpConfigText("shop (2)", 3336, "/opt/velquarion/bin/velquarion-mcp"));
}

TEST_F(MenuBarModelTest, ReindexIsIncrementalAndAFailureIsReported) {
    const vq::Project a = addProject("shop", 3334);
    makeModel();
    model->reindexProject(QString::fromStdString(a.id.string()));  // before the services are up
    EXPECT_TRUE(state->operationState().isIdle());

    auto manager = std::make_shared<IndexingManager>();
    // The holder is filled after the model was built, so the model has to ask it for the manager
    // at each call and not keep what it found at construction.
    holder.set(manager);
    model->reindexProject(QString::fromStdString(a.id.string()));
    // Exactly one request: the earlier call, made while the holder was empty, was dropped and not
    // queued for later.
    ASSERT_EQ(manager->requests.size(), 1u);
    EXPECT_EQ(manager->requests[0].id, a.id);
    EXPECT_FALSE(manager->requests[0].force) << "the git-based incremental run";
    manager->requests[0].done(std::nullopt);
    EXPECT_TRUE(state->operationState().isIdle()) << "success reports nothing";

    model->reindexProject(QString::fromStdString(a.id.string()));
    manager->requests[1].done(std::string("Indexing already in progress for shop"));
    EXPECT_EQ(state->operationState(),
              vq::OperationState::error("Re-index Failed", "Indexing already in progress for shop"));

    // A run that ends after the window's model went reports nowhere.
    model->reindexProject(QString::fromStdString(a.id.string()));
    // The previous failure is still in the operation state, so it is cleared first; otherwise a
    // late report couldn't be told from the old one.
    state->setOperationState(vq::OperationState::idle());
    // The manager still holds the completion callback after the model is destroyed. Calling it
    // must neither reach the dead model nor change the state.
    model.reset();
    manager->requests[2].done(std::string("late"));
    EXPECT_TRUE(state->operationState().isIdle());
}

// The buttons name the application's actions; the settings are the tray menu's "Settings", which
// the application performs as the dashboard on its settings page (EditingWindowsTest).
TEST_F(MenuBarModelTest, ButtonsOpenTheirWindows) {
    using vq::app::AppAction;
    makeModel();
    model->openDashboard();
    EXPECT_EQ(opened, std::vector<AppAction>{AppAction::dashboard});
    EXPECT_FALSE(state->pendingDashboardSelection()) << "the dashboard opens without asking for a page";
    model->openSettings();
    EXPECT_EQ(opened.back(), AppAction::settings);
    model->showProjects();
    model->addProject();
    EXPECT_EQ(opened.back(), AppAction::addProject);
    EXPECT_EQ(model->screen(), "home") << "+ Add leaves the projects screen";
    model->openServiceSetup();
    model->openIntegrationGuide();
    // Comparing the whole list also shows that showProjects asked nothing of the application and
    // that no button sent its action twice.
    EXPECT_EQ(opened, (std::vector<AppAction>{AppAction::dashboard, AppAction::settings, AppAction::addProject,
                                              AppAction::serviceSetup, AppAction::integrationGuide}));
}

TEST_F(MenuBarModelTest, TheBannerFollowsTheDownloaderAndStartsWhatIsMissing) {
    makeModel();
    // The models folder is a fresh temporary one, so both models are missing at the start.
    EXPECT_EQ(model->bannerCase(), "required");
    // States are set directly, without a transfer, so the banner can be checked at exact
    // fractions.
    downloads->setState(vq::ModelKind::embedding, vq::DownloadState::downloading(0.426));
    downloads->setState(vq::ModelKind::reranker, vq::DownloadState::downloading(0.1));
    // The manual loop runs posted work only when told to, so updates the downloader may have
    // queued are delivered before the banner is read.
    loop.runPending();
    EXPECT_EQ(model->bannerCase(), "downloading");
    // Percentages are cut, not rounded: 0.426 shows as 42%. The bar keeps the full 0.426 of the
    // embedding model, not the mean of both downloads, which would be 0.263.
    EXPECT_EQ(model->bannerProgressText(), QString::fromUtf8("Embedding 42% \u00B7 Reranker 10%"));
    EXPECT_DOUBLE_EQ(model->bannerProgress(), 0.426);
    downloads->setState(vq::ModelKind::embedding, vq::DownloadState::downloaded());
    downloads->setState(vq::ModelKind::reranker, vq::DownloadState::downloaded());
    loop.runPending();
    EXPECT_EQ(model->bannerCase(), "done");

    // Only the missing model is fetched; this host refuses, so it ends in an error and the banner
    // asks again.
    downloads->setState(vq::ModelKind::reranker, vq::DownloadState::notDownloaded());
    loop.runPending();
    EXPECT_EQ(model->bannerCase(), "required");
    model->downloadAllModels();
    EXPECT_EQ(downloads->embeddingModelState(), vq::DownloadState::downloaded());
    EXPECT_EQ(downloads->rerankerModelState().state, vq::DownloadState::Case::downloading);
    EXPECT_EQ(model->bannerCase(), "downloading");
    // The text names only the model being fetched; the embedding model, already downloaded, is
    // left out.
    EXPECT_EQ(model->bannerProgressText(), "Reranker 0%");
    // The refusal arrives at a time the test can't predict, so the loop is run until the error
    // state appears instead of being drained once. An error then counts as missing for the banner.
    ASSERT_TRUE(loop.runUntil([&] { return downloads->rerankerModelState().state == vq::DownloadState::Case::error; }));
    EXPECT_EQ(model->bannerCase(), "required");
}

}  // namespace
}  // namespace menubartest

namespace menubartest {
namespace {

// The application's clipboard is the desktop's: what the copy puts there is what a paste reads.
TEST(MenuBarSystemClipboard, HoldsTheCopiedTextAsPlainText) {
    // This test doesn't use the fixture, so it creates the Qt application itself; the system
    // clipboard is only available once one exists.
    vqtest::offscreenQtApp();
    vq::app::SystemClipboard clipboard;
    // The quotes in the name give text with characters that need escaping, so the comparison shows
    // that they come back from the clipboard unchanged.
    const std::string text = vq::app::menubar::mcpConfigText("say \"hi\"", 3337, "/usr/bin/velquarion-mcp");
    clipboard.setText(QString::fromStdString(text));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasHtml());
}

}  // namespace
}  // namespace menubartest
