// The dashboard's model and flows over a real application state and a project manager that
// answers when the test says: every action's confirmation, progress and error texts, the delete
// question, the pending page, the operation card's visibility and the sidebar's add limit.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ListWatch.h"
#include "ManualLoop.h"
#include "app/dashboard/DashboardModel.h"
#include "core/system/HomeDirectory.h"
#include "support/FakeProjectManager.h"
#include "support/OffscreenQt.h"

namespace {

using vq::DashboardSelection;
using vq::OperationState;
using vq::Project;

// Keeps every call and its answer until the test answers it.
class ScriptedManager final : public vqtest::FakeProjectManager {
public:
    using Answer = std::function<void(std::optional<std::string>)>;
    // One recorded request. The id and the force flag are copied from the arguments, and force can
    // be true for "index" alone, since the other overrides store false. Holding the answer back
    // lets a test look at the progress text for as long as it likes before the manager's reply
    // arrives.
    struct Call {
        std::string what;
        vq::Uuid id;
        bool force = false;
        Answer answer;
    };
    // Answered calls stay in the list, so its size counts each request the model made and
    // calls.back() is the latest one.
    std::vector<Call> calls;

    void addProject(const Project& p, Answer done) override { calls.push_back({"add", p.id, false, std::move(done)}); }
    void startIndexing(const vq::Uuid& id, bool force, Answer done) override {
        calls.push_back({"index", id, force, std::move(done)});
    }
    void toggleServer(const vq::Uuid& id, Answer done) override {
        calls.push_back({"toggle", id, false, std::move(done)});
    }
    void removeProject(const vq::Uuid& id, Answer done) override {
        calls.push_back({"remove", id, false, std::move(done)});
    }

    // Answers the last call.
    void answer(std::optional<std::string> error = std::nullopt) {
        // back() on an empty vector is undefined behaviour. The fatal assertion returns from this
        // helper alone; the test that called it goes on.
        ASSERT_FALSE(calls.empty());
        // The answer is moved out first because a callback that led to another request would push
        // into calls, and a reallocation would then destroy the function while it runs. The stored
        // answer is left moved-from, so a call can be answered once.
        auto a = std::move(calls.back().answer);
        a(std::move(error));
    }
};

// Runs the model over a real AppState with two registered projects whose servers are stopped. Time
// and queued work move when a test drives the loop, so the three seconds of a success text cost no
// waiting. The model is declared last and therefore destroyed first, before the holder, the state
// and the loop it was built from.
class Dashboard : public testing::Test {
protected:
    void SetUp() override {
        vqtest::offscreenQtApp();
        // Every case starts from a first launch: no settings, no metrics.
        std::filesystem::remove_all(vq::velquarionDirectory());
        state = std::make_unique<vq::AppState>(loop);
        api = Project::create("payments-api", "/home/ann/src/payments-api", 3342);
        web = Project::create("storefront", "/home/ann/src/storefront", 3343);
        // The order of registration is the order of the sidebar's rows: payments-api is row 0 and
        // storefront row 1, and the tests read rows by these numbers.
        state->addProject(api);
        state->addProject(web);
        manager = std::make_shared<ScriptedManager>();
        // The holder is filled before the model is built, so the fixture's model does not report
        // that it is starting. Tests of that phase bring their own empty holder.
        holder.set(manager);
        model = makeModel();
    }
    // Builds a model whose window is already open. Without a factory there is no add form; the
    // test of the add form passes its own and replaces the fixture's model. The null service is
    // the place where the screens test passes its signed-in account.
    std::unique_ptr<vq::app::DashboardModel> makeModel(vq::app::AddPanelModelFactory factory = {}) {
        auto m = std::make_unique<vq::app::DashboardModel>(vq::app::DashboardModel::Services{
            loop, *state, nullptr, holder, std::move(factory), "1.4.2",
            [this](const QString& projectId) { excludeEditors.push_back(projectId); }});
        // An open window takes a pending page at once, while a closed one leaves it waiting in the
        // state, so a test of the waiting has to call windowClosed() first.
        m->windowOpened();
        return m;
    }
    OperationState op() const { return state->operationState(); }
    // The model's actions take a project's id as text, while the state and the recorded calls use
    // the Uuid itself.
    QString id(const Project& p) const { return QString::fromStdString(p.id.string()); }

    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    vq::app::ProjectManagerHolder holder;
    std::shared_ptr<ScriptedManager> manager;
    Project api, web;
    QStringList excludeEditors;  // the projects whose exclude-pattern editor was opened
    std::unique_ptr<vq::app::DashboardModel> model;
};

// The sidebar's rows follow the state row by row: a project's new status changes its row alone, an
// added or removed project is one inserted or removed row, never a reset.
TEST_F(Dashboard, OneProjectsNewStatusChangesItsRowAlone) {
    auto& rows = *model->projects();
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows.value(0, "name").toString(), "payments-api");
    EXPECT_EQ(rows.value(1, "statusTone").toString(), "muted");
    // The watch starts once both rows exist, so the rows made in SetUp are not among its counts.
    apptest::ListWatch watch(rows);
    state->setProjectStatus(web.id, vq::ProjectStatus::ready());
    EXPECT_EQ(watch.changedRows(), std::vector<int>{1});
    EXPECT_EQ(rows.value(1, "statusTone").toString(), "success");
    state->setServerRunning(web.id, true);
    // The watch accumulates: the status change gave the first 1 and the server's start the second.
    // A change reported for row 0, or a doubled one for row 1, would show up as an extra entry.
    EXPECT_EQ(watch.changedRows(), (std::vector<int>{1, 1}));
    EXPECT_EQ(rows.value(1, "statusWord").toString(), "live");
    // Counts cannot be negative, so a sum of zero means that each of the three is zero.
    EXPECT_EQ(watch.inserted.count() + watch.removed.count() + watch.moved.count(), 0);

    const Project notes = Project::create("notes", "/home/ann/src/notes", 3344);
    state->addProject(notes);
    EXPECT_EQ(watch.inserted.count(), 1);
    // Row 0 goes while later rows stay: three rows become two, storefront and notes.
    state->removeProject(api.id);
    EXPECT_EQ(watch.removed.count(), 1);
    EXPECT_EQ(rows.count(), 2);
    // A reset would make an attached view throw away and rebuild its delegates, even if the rows
    // came out the same.
    EXPECT_EQ(watch.reset.count(), 0);
}

TEST_F(Dashboard, TheDetailPaneOpensTheProjectsExcludePatternEditor) {
    model->editExcludePatterns(id(web));
    // The id is well formed but belongs to no registered project, so the lookup in the state has
    // to stop it before the callback runs.
    model->editExcludePatterns(QStringLiteral("0D7E5C52-0000-4000-8000-000000000000"));
    EXPECT_EQ(excludeEditors, QStringList{id(web)}) << "only a registered project's editor opens";
}

TEST_F(Dashboard, ReindexShowsProgressThenSuccessThatClearsItself) {
    model->reindex(id(api));
    ASSERT_EQ(manager->calls.size(), 1u);
    EXPECT_EQ(manager->calls[0].what, "index");
    EXPECT_TRUE(manager->calls[0].force) << "a full re-index";
    // The whole OperationState is compared, its kind as well as its text. The text names the
    // project although the action was given an id alone.
    EXPECT_EQ(op(), OperationState::loading("Re-indexing payments-api…"));
    manager->answer();
    EXPECT_EQ(op(), OperationState::success("Re-indexed payments-api"));
    // The clock is moved by hand to the end of the success text's life. An error gets the same
    // three seconds in the next test and stays.
    loop.advance(std::chrono::seconds(3));
    EXPECT_TRUE(op().isIdle());
}

TEST_F(Dashboard, EveryFailureShowsItsTitleAndTheReasonUntilDismissed) {
    model->reindex(id(api));
    manager->answer("Embedding server unreachable");
    EXPECT_EQ(op(), OperationState::error("Re-index Failed", "Embedding server unreachable"));
    loop.advance(std::chrono::seconds(3));
    EXPECT_EQ(op(), OperationState::error("Re-index Failed", "Embedding server unreachable")) << "stays";
    EXPECT_TRUE(model->operationVisible());
    model->dismissOperation();
    EXPECT_TRUE(op().isIdle());

    // The web project's server is not running, so the toggle means a start. The error of the step
    // before was dismissed, so the loading text here is new.
    model->toggleServer(id(web));
    EXPECT_EQ(op(), OperationState::loading("Starting…"));
    manager->answer("Port 3343 is already in use");
    // The manager's reason passes through unchanged. The third text is the model's own advice,
    // made from the project's port, 3343.
    EXPECT_EQ(op(), OperationState::error("Server Error", "Port 3343 is already in use", "Check port 3343"));

    // The project is selected first, so that the return to the overview after the confirmation is
    // a real change and not the page the model started on.
    model->select(DashboardSelection::project(api.id));
    model->requestDelete(id(api));
    model->confirmDelete();
    // Checked before the manager answers: the confirmation itself leaves the project's page,
    // whether or not the deletion succeeds later.
    EXPECT_EQ(model->selection(), DashboardSelection::aggregate()) << "the overview at once";
    EXPECT_EQ(op(), OperationState::loading("Deleting payments-api…"));
    manager->answer("metadata file is read-only");
    EXPECT_EQ(op(), OperationState::error("Delete Failed", "metadata file is read-only"));
}

TEST_F(Dashboard, StartStopSaysWhichWayAndEndsIdle) {
    // The direction comes from the state's running flag. Nothing has to flip it afterwards, as the
    // scripted manager only records the request.
    state->setServerRunning(api.id, true);
    model->toggleServer(id(api));
    EXPECT_EQ(op(), OperationState::loading("Stopping…"));
    manager->answer();
    // Unlike a re-index, a finished toggle leaves no success text behind, so no time has to pass
    // before the state is idle.
    EXPECT_TRUE(op().isIdle());
}

TEST_F(Dashboard, DeleteAsksFirstAndCancelDeletesNothing) {
    model->requestDelete(id(web));
    EXPECT_TRUE(model->deletePending());
    EXPECT_EQ(model->deleteTitle(), "Delete \"storefront\"?");
    EXPECT_EQ(model->deleteMessage(),
              "This will stop the MCP server and permanently delete the index. This cannot be undone.");
    EXPECT_TRUE(manager->calls.empty()) << "nothing happens before the answer";
    model->cancelDelete();
    EXPECT_FALSE(model->deletePending());
    // Confirming after the cancel shows that the model dropped the project in question; if it kept
    // the id, this call would reach the manager as a "remove".
    model->confirmDelete();
    EXPECT_TRUE(manager->calls.empty()) << "a dismissed question deletes nothing";

    model->requestDelete(id(web));
    model->confirmDelete();
    ASSERT_EQ(manager->calls.size(), 1u);
    EXPECT_EQ(manager->calls[0].what, "remove");
    EXPECT_EQ(manager->calls[0].id, web.id);
    // The question closes with the confirmation, while the manager's answer is still outstanding.
    EXPECT_FALSE(model->deletePending());
    manager->answer();
    EXPECT_TRUE(op().isIdle());
}

TEST_F(Dashboard, AddShowsTheNewProjectOrReportsTheFailureOnTheOverview) {
    model->select(DashboardSelection::addProject());
    const Project docs = Project::create("docs", "/home/ann/src/docs", 3344);
    model->addProjectFromPanel(docs);
    // Read before the answer, when a re-index or a toggle would already show a loading text.
    EXPECT_TRUE(op().isIdle()) << "no loading state";
    manager->answer();
    // The scripted manager does not register docs in the state, so the selection can come only
    // from the project that was handed to addProjectFromPanel.
    EXPECT_EQ(model->selection(), DashboardSelection::project(docs.id));

    model->select(DashboardSelection::addProject());
    model->addProjectFromPanel(Project::create("dup", "/home/ann/src/docs", 3345));
    manager->answer("A project already uses /home/ann/src/docs");
    EXPECT_EQ(op(), OperationState::error("Add Project Failed", "A project already uses /home/ann/src/docs"));
    // The failure also leaves the add page, so the error is read on the overview.
    EXPECT_EQ(model->selection(), DashboardSelection::aggregate());
}

TEST_F(Dashboard, BeforeTheServicesExistAnActionFailsInPlace) {
    vq::app::ProjectManagerHolder empty;
    // A second model on the same state but with an empty holder. Its operations land in the shared
    // state, which is why op() can read them.
    vq::app::DashboardModel early({loop, *state, nullptr, empty, {}, "", {}});
    early.reindex(id(api));
    // No answer is played: with no manager to ask, the error is there as soon as the action
    // returns.
    EXPECT_EQ(op(), OperationState::error("Re-index Failed", vq::app::ServicesNotReady::kMessage));
    // The new error replaces the old one without a dismissal in between.
    early.toggleServer(id(api));
    EXPECT_EQ(op(), OperationState::error("Server Error", vq::app::ServicesNotReady::kMessage));
    // An empty version string is shown as a dash after the "v".
    EXPECT_EQ(early.version(), "v—");
}

TEST_F(Dashboard, OpenedWhileStartingItSaysSoUntilTheManagerExists) {
    vq::app::ProjectManagerHolder later;
    vq::app::DashboardModel early({loop, *state, nullptr, later, {}, "", {}});
    early.windowOpened();
    EXPECT_TRUE(early.starting());
    EXPECT_EQ(early.startingText(), vq::app::ServicesNotReady::kMessage);
    QSignalSpy changed(&early, &vq::app::DashboardModel::changed);
    later.set(manager);
    // The news of the manager is let through by running the loop's pending work; only then does
    // the test read the model again.
    loop.runPending();
    EXPECT_FALSE(early.starting());
    // A lower bound is enough, because a repeated signal merely makes the view read the same
    // values again.
    EXPECT_GE(changed.count(), 1) << "the window learns that the services are up";
    EXPECT_FALSE(model->starting());
}

TEST_F(Dashboard, AnAnswerAfterTheModelWentChangesNothing) {
    model->reindex(id(api));
    // The manager still holds the answer, so the callback outlives the model that made it.
    model.reset();
    // Running it now must neither touch the destroyed model nor write to the state, which is still
    // alive. The loading text therefore stays and "late" appears nowhere.
    manager->answer("late");
    EXPECT_EQ(op(), OperationState::loading("Re-indexing payments-api…"));
}

TEST_F(Dashboard, TheCardWaitsWhileAnyProjectIndexes) {
    model->toggleServer(id(api));
    manager->answer("refused");
    EXPECT_TRUE(model->operationVisible());
    state->setProjectStatus(web.id, vq::ProjectStatus::indexing(0.2, "Scanning"));
    // The error is hidden, not cleared: once web is ready again the same card returns without a
    // new operation.
    EXPECT_FALSE(model->operationVisible());
    // Nothing is selected, yet an indexing project takes the overview's place.
    EXPECT_EQ(model->pane(), "indexing");
    state->setProjectStatus(web.id, vq::ProjectStatus::ready());
    EXPECT_TRUE(model->operationVisible());
    EXPECT_EQ(model->pane(), "overview");
}

TEST_F(Dashboard, TheIndexingCardsFirstStepReadsScanningFiles) {
    model->select(DashboardSelection::project(web.id));
    vq::IndexingProgress progress;
    progress.percentage = 0.2;
    // The kinds are set to show that this card ignores them. From the same progress the menu bar's
    // labels would read "Scanning files (.ts .md)".
    progress.fileKinds = {".ts", ".md"};
    state->setProjectStatus(web.id, vq::ProjectStatus::indexing(0.2, "Scanning"));
    state->setIndexingProgress(web.id, progress);
    ASSERT_EQ(model->pane(), "indexing");
    const auto* steps = model->indexing()->steps();
    ASSERT_EQ(steps->rowCount(), 4);
    const auto label = [&](int row) { return steps->value(row, "label").toString().toStdString(); };
    EXPECT_EQ(label(0), "Scanning files") << "the kinds found are not named on this card";
    EXPECT_EQ(label(1), "Parsing with tree-sitter");
    EXPECT_EQ(label(3), "Writing vectors");
}

TEST_F(Dashboard, APendingPageOpensTheWindowOnItAndSwitchesAnOpenOne) {
    // The fixture has opened the window already, and an open window would take the page at once.
    model->windowClosed();
    state->setPendingDashboardSelection(DashboardSelection::settings());
    EXPECT_TRUE(state->pendingDashboardSelection()) << "waits while the window is closed";
    model->windowOpened();
    EXPECT_EQ(model->page(), "settings");
    // Taking the page also clears it in the state; left there, it would pull the user back to
    // settings at the next opening.
    EXPECT_FALSE(state->pendingDashboardSelection());
    // Settings is the active page, so its entry acts as the way back to the overview.
    model->clickSettings();
    EXPECT_EQ(model->page(), "aggregate");
    state->setPendingDashboardSelection(DashboardSelection::settings());
    EXPECT_EQ(model->page(), "settings") << "an open window switches";
    EXPECT_FALSE(state->pendingDashboardSelection());
}

TEST_F(Dashboard, TheAddEntryStopsAtTenProjectsUnlessItIsActive) {
    // Seven more beside the two from SetUp make nine, one below the limit.
    for (int i = 0; i < 7; ++i)
        state->addProject(Project::create("p" + std::to_string(i), "/home/ann/p" + std::to_string(i), 3350 + i));
    EXPECT_TRUE(model->addEnabled()) << "nine";
    state->addProject(Project::create("tenth", "/home/ann/tenth", 3360));
    EXPECT_FALSE(model->addEnabled()) << "ten";
    // A click on the disabled entry leaves the page as it is.
    model->clickAdd();
    EXPECT_EQ(model->page(), "aggregate");
    // select() does not apply the limit that clickAdd() keeps, so the add page can be active with
    // ten projects. The entry must then stay enabled, or it could not lead back.
    model->select(DashboardSelection::addProject());
    EXPECT_TRUE(model->addEnabled()) << "active: leads back";
    model->clickAdd();
    EXPECT_EQ(model->page(), "aggregate");
}

TEST_F(Dashboard, TheAddFormGetsAFreshModelPerVisitAndItsHooksDriveTheFlow) {
    int made = 0;
    vq::app::AddPanelHooks hooks;
    // The factory's hooks are moved into a local, so the test can press the form's cancel and add
    // buttons itself. They are replaced on each visit.
    model = makeModel([&](vq::app::AddPanelHooks h) {
        ++made;
        hooks = std::move(h);
        // A bare QObject will do, since the test looks only at whether a form model exists and how
        // often one was made.
        return std::make_unique<QObject>();
    });
    EXPECT_EQ(model->addProjectModel(), nullptr);
    model->clickAdd();
    ASSERT_NE(model->addProjectModel(), nullptr);
    // Cancel does two things: it returns to the overview and drops the form model, so nothing
    // typed on one visit can turn up on the next.
    hooks.cancel();
    EXPECT_EQ(model->page(), "aggregate");
    EXPECT_EQ(model->addProjectModel(), nullptr);
    model->clickAdd();
    EXPECT_EQ(made, 2) << "fresh each visit";
    const Project docs = Project::create("docs", "/home/ann/src/docs", 3344);
    hooks.add(docs);
    ASSERT_EQ(manager->calls.back().what, "add");
    manager->answer();
    EXPECT_EQ(model->selection(), DashboardSelection::project(docs.id));
}

TEST_F(Dashboard, RowsFiguresAndDetailFollowTheState) {
    // The chunks come first and the files second: 412 is what the detail pane shows as its file
    // count.
    state->markIndexingComplete(api.id, 24000, 412);
    state->setCurrentBranch(api.id, "main");
    model->clickRow(id(api));
    EXPECT_EQ(model->pane(), "project");
    // The pointer is read again after the second click, so the list has to be updated in place and
    // not replaced.
    const auto* rows = model->projects();
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->value(0, "name").toString(), "payments-api");
    EXPECT_EQ(rows->value(0, "branches").toString(), "main");
    EXPECT_TRUE(rows->value(0, "selected").toBool());
    EXPECT_FALSE(rows->value(1, "selected").toBool());
    EXPECT_EQ(model->detail()->files(), "412");
    EXPECT_EQ(model->detail()->indexSize(), "12.3 MB");
    EXPECT_EQ(model->detail()->calls(), "0");
    // Only payments-api has finished a run here, yet both registered projects are counted.
    EXPECT_EQ(model->overview()->indexedText(), "2 projects indexed");
    model->clickRow(id(api));
    EXPECT_EQ(model->pane(), "overview") << "a second click returns to the overview";
    EXPECT_FALSE(rows->value(0, "selected").toBool());
}

}  // namespace
