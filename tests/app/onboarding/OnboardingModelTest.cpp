// The wizard's model with the real application state and settings file in a temporary home, a
// project manager that records what it is handed, fake model downloads and a clock the test moves:
// each step's action, the first project, the recent repositories, the indexing progress, the
// connect step and its check, completion.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "ManualLoop.h"
#include "app/onboarding/OnboardingModel.h"
#include "core/settings/AppSettings.h"
#include "projects/IndexingRun.h"
#include "support/FakeProjectManager.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vq::DownloadState;

// Records the projects handed over and answers each with the error the test chose.
class RecordingManager final : public vqtest::FakeProjectManager {
public:
    // Copies in the order of arrival, so a test can count the registrations and look at the port
    // and id the model chose.
    std::vector<vq::Project> added;
    // Empty accepts the project; a text refuses it with that message. It must be set before the
    // step is left, because the answer is given within the call.
    std::optional<std::string> answer;

    // Calls back before it returns, so a test can check the outcome right after forward() without
    // turning the loop. It stores nothing in the application state; tests that need the project
    // there add it themselves.
    void addProject(const vq::Project& p, std::function<void(std::optional<std::string>)> done) override {
        added.push_back(p);
        done(answer);
    }
    void shutdown(std::function<void()> done) override { done(); }
};

// Builds the state on a temporary home and leaves the model to make(), so a test can first prepare
// repositories, settings or download states that the wizard finds when it appears.
class Wizard : public testing::Test {
protected:
    Wizard() {
        // getenv gives null when the variable is unset, and a std::string must not be built from
        // null.
        if (const char* h = std::getenv("HOME")) oldHome = h;
        ::setenv("HOME", home.path().c_str(), 1);
        // Created in the body and not in an initializer, so that HOME already points at the
        // temporary directory.
        state = std::make_unique<vq::AppState>(loop);
    }
    ~Wizard() override {
        // The model refers to the state, so it goes first. The loop then runs what both left
        // pending, while HOME still names the temporary directory; only after that is the old
        // value put back.
        model.reset();
        state.reset();
        loop.runPending();
        ::setenv("HOME", oldHome.c_str(), 1);
    }

    // A model over the state; `withManager` hands it the recording project manager.
    vq::app::OnboardingModel& make(bool withManager = true) {
        // Left unset, the holder is empty and the model takes its other path, which writes the
        // project to the settings.
        if (withManager) holder.set(manager);
        vq::app::OnboardingModel::Platform p;
        // The callbacks read the fixture's members when they are called, so a test can change a
        // download state after make() and have the model see it with refreshModels().
        p.embeddingState = [this] { return embedding; };
        p.rerankerState = [this] { return reranker; };
        p.retryEmbeddingDownload = [this] { ++retries; };
        p.capture = [this](const std::string& e, const nlohmann::json& props) { events.push_back({e, props}); };
        p.copyToClipboard = [this](const QString& t) { clipboard = t; };
        // Answers at once with whatever the test put in `picked`, in place of a dialog.
        p.chooseFolder = [this](std::function<void(std::optional<std::string>)> done) { done(picked); };
        p.bridgeCommand = "/opt/velquarion/bin/velquarion-mcp";
        p.openDashboard = [this] {
            // Taken at the moment of the call, because a check made afterwards could not tell
            // whether completion came before or after the dashboard opened.
            dashboardOpenedDone = state->settings().hasCompletedOnboarding;
            ++dashboards;
        };
        model = std::make_unique<vq::app::OnboardingModel>(loop, *state, holder, std::move(p));
        // The appearance announces the agent choice twice: at once, and after the scan answered.
        int announced = 0;
        // Connected before appear(), since the first announcement is made during that call and
        // would otherwise be missed, leaving the wait below one short.
        QObject::connect(model.get(), &vq::app::OnboardingModel::agentChanged, [&announced] { ++announced; });
        model->appear();
        // Waiting for the scan here lets every test start from a settled model: a late answer
        // could otherwise replace an agent that the test has just selected.
        EXPECT_TRUE(loop.runUntil([&] { return announced >= 2; })) << "the scan answered";
        // The slot writes to a local variable, so the connection must be gone before this function
        // returns.
        QObject::disconnect(model.get(), &vq::app::OnboardingModel::agentChanged, nullptr, nullptr);
        return *model;
    }
    // An empty .git directory is enough for the scan to list the folder. Parent folders are
    // created as well, and the full path is returned.
    fs::path repository(const std::string& at) {
        const fs::path p = home.path() / at;
        fs::create_directories(p / ".git");
        return p;
    }

    // Members are destroyed in reverse order, so the directory, declared first, outlasts
    // everything that may still use it.
    vqtest::TempDir home;
    std::string oldHome;
    apptest::ManualLoop loop;
    std::unique_ptr<vq::AppState> state;
    vq::app::ProjectManagerHolder holder;
    std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
    // Both models are present by default, so the heights are those without the banner unless a
    // test changes one of these.
    DownloadState embedding = DownloadState::downloaded(), reranker = DownloadState::downloaded();
    int retries = 0;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    QString clipboard;
    int dashboards = 0;
    bool dashboardOpenedDone = false;  // the onboarding was complete when the dashboard opened
    // The folder chooser's answer, empty until a test sets it.
    std::optional<std::string> picked;
    std::unique_ptr<vq::app::OnboardingModel> model;
};

TEST_F(Wizard, StartsAtTheWelcomeAndWalksForwardAndBackWithTheFooter) {
    auto& m = make();
    EXPECT_EQ(m.currentStep(), 0);
    EXPECT_EQ(m.windowHeight(), 520);
    EXPECT_FALSE(m.backShown());
    EXPECT_EQ(m.forwardTitle(), "Let's go \u2192");
    m.forward();
    EXPECT_EQ(m.currentStep(), 1);
    m.back();
    EXPECT_EQ(m.currentStep(), 0);
    // Five skips lead from step 0 to step 5; the sixth below must change nothing.
    for (int i = 0; i < 5; ++i) m.skip();
    EXPECT_EQ(m.currentStep(), 5);
    EXPECT_FALSE(m.skipShown());
    EXPECT_TRUE(m.forwardAccent());
    m.skip();
    EXPECT_EQ(m.currentStep(), 5) << "never past the last step";

    embedding = DownloadState::downloading(0.42);
    // The model does not follow the platform's states by itself in this test; it reads them again
    // on this call.
    m.refreshModels();
    // The last step's 440 plus the banner's 50.
    EXPECT_EQ(m.windowHeight(), 490);
    EXPECT_EQ(m.bannerRow(), "embedding");
    EXPECT_EQ(m.bannerPercent(), "42%");
    embedding = DownloadState::error("interrupted");
    m.refreshModels();
    EXPECT_EQ(m.bannerRow(), "failed");
    m.retryDownload();
    EXPECT_EQ(retries, 1);
}

TEST_F(Wizard, SavesTheAgentChoiceOnlyWhenLeavingItsStepForward) {
    auto& m = make();
    m.forward();
    m.selectAgent("cursor");
    m.skip();
    // Writes pending settings out, so that load() reads what the model really saved and the check
    // does not pass merely because a write is still waiting.
    state->flushSettings();
    EXPECT_FALSE(vq::AppSettings::load().preferredIDE) << "Skip saves nothing";
    EXPECT_EQ(m.connectTitle(), "Wire up Cursor") << "the connect step follows the choice";
    // Skip kept the choice in the model and moved to the connect step, so one step back returns to
    // the agents.
    m.back();
    m.selectAgent("windsurf");
    m.forward();
    state->flushSettings();
    // Checked in the file and in the running state, as the choice has to reach both.
    EXPECT_EQ(vq::AppSettings::load().preferredIDE, vq::IntegrationTool::windsurf);
    EXPECT_EQ(state->settings().preferredIDE, vq::IntegrationTool::windsurf);
}

TEST_F(Wizard, ListsRecentRepositoriesAndRestoresTheStoredAgentAfterTheScan) {
    repository("code/atlas");
    repository("Work/billing");
    // The stored agent and the repositories have to exist before make(), because the model looks
    // for them when it appears.
    state->modifySettings([](vq::AppSettings& s) { s.preferredIDE = vq::IntegrationTool::claudeDesktop; });
    auto& m = make();
    ASSERT_TRUE(loop.runUntil([&] { return m.recentRepos()->count() == 2; }));
    EXPECT_EQ(m.selectedIDE(), "claude-desktop");
    EXPECT_EQ(m.recentRepos()->value(0, "displayPath").toString().left(2), "~/");
}

TEST_F(Wizard, HandsTheChosenFolderToTheProjectManagerOnceWhenLeavingTheProjectStep) {
    const fs::path atlas = repository("code/atlas");
    auto& m = make();
    m.forward();
    m.forward();
    ASSERT_EQ(m.currentStep(), 2);
    // Leaving without a choice is allowed: the wizard moves on to step 3, which is why the test
    // goes back before it chooses a folder.
    m.forward();
    EXPECT_TRUE(manager->added.empty()) << "nothing chosen: nothing registered";
    m.back();
    m.chooseFolder(QString::fromStdString(atlas.string()));
    EXPECT_EQ(m.selectedProjectName(), "atlas");
    EXPECT_EQ(m.selectedDisplayPath(), "~/code/atlas");
    m.forward();
    ASSERT_EQ(manager->added.size(), 1u);
    const vq::Project& p = manager->added[0];
    EXPECT_EQ(p.path, atlas.string());
    EXPECT_EQ(p.name, "atlas");
    // The port comes from a range of fifty, 3333 to 3382 with both ends included.
    EXPECT_GE(p.port, 3333);
    EXPECT_LE(p.port, 3382);
    m.back();
    m.forward();
    EXPECT_EQ(manager->added.size(), 1u) << "back and forward again registers nothing more";

    // The block follows the registered project. Its second argument is the port as text, hence the
    // conversion before comparing.
    const auto snippet = nlohmann::json::parse(m.snippet().toStdString());
    EXPECT_EQ(snippet["mcpServers"]["atlas"]["args"][1], std::to_string(p.port));
    EXPECT_EQ(snippet["mcpServers"]["atlas"]["command"], "/opt/velquarion/bin/velquarion-mcp");

    // "Change" forgets the registered project; another folder becomes a second one.
    m.back();
    m.changeFolder();
    EXPECT_FALSE(m.hasAddedProject());
    // The total is two because the first registration stays with the manager; "Change" clears only
    // the wizard's own selection.
    m.chooseFolder(QString::fromStdString(repository("src/ledger").string()));
    m.forward();
    EXPECT_EQ(manager->added.size(), 2u);
}

TEST_F(Wizard, ShowsTheProjectManagersRefusalOnTheIndexingStep) {
    // Set before the model leaves the project step, since the manager answers within that very
    // call.
    manager->answer = "Port 3340 is already used by another project";
    auto& m = make();
    m.skip();
    m.skip();
    m.chooseFolder(QString::fromStdString(repository("code/atlas").string()));
    m.forward();
    EXPECT_EQ(m.projectError(), "Port 3340 is already used by another project");
}

TEST_F(Wizard, WithoutAProjectManagerWritesTheProjectToTheSettings) {
    const fs::path atlas = repository("code/atlas");
    auto& m = make(/*withManager=*/false);
    m.skip();
    m.skip();
    m.chooseFolder(QString::fromStdString(atlas.string()));
    m.forward();
    state->flushSettings();
    const vq::AppSettings saved = vq::AppSettings::load();
    ASSERT_EQ(saved.projects.size(), 1u);
    EXPECT_EQ(saved.projects[0].path, atlas.string());
    // The project is saved as having been running, and its port is also stored in the history
    // under its path. Looking that up with at() throws if the entry is missing.
    EXPECT_TRUE(saved.projects[0].wasRunning);
    EXPECT_EQ(saved.portHistory.at(atlas.string()), saved.projects[0].port);
    EXPECT_FALSE(m.hasProgress()) << "no runtime state: the hint line shows";
}

TEST_F(Wizard, SkipsAFolderThatIsAlreadyAProject) {
    const fs::path atlas = repository("code/atlas");
    // Registered before the model appears, so that the scan already knows the path and leaves it
    // out of the list.
    state->addProject(vq::Project::create("atlas", atlas.string(), 3345));
    auto& m = make();
    EXPECT_EQ(m.recentRepos()->count(), 0) << "a registered repository is not offered";
    m.skip();
    m.skip();
    m.chooseFolder(QString::fromStdString(atlas.string()));
    m.forward();
    // The folder can still be chosen by hand, but leaving the step hands nothing over, because its
    // path already belongs to a project.
    EXPECT_TRUE(manager->added.empty());
    EXPECT_FALSE(m.hasAddedProject());
}

TEST_F(Wizard, TakesTheFirstItemOfADropAndABrowsedFolder) {
    const fs::path atlas = repository("code/atlas");
    auto& m = make();
    m.setDragTargeted(true);
    EXPECT_TRUE(m.dragTargeted());
    // A drop arrives as a URI list with CRLF between the entries. The first becomes the selection
    // and /tmp is ignored.
    m.dropUris(QString::fromStdString("file://" + atlas.string() + "\r\nfile:///tmp\r\n"));
    EXPECT_FALSE(m.dragTargeted());
    // The drop is resolved through the loop, unlike chooseFolder(), so the selection has to be
    // waited for.
    ASSERT_TRUE(loop.runUntil([&] { return m.hasSelection(); }));
    EXPECT_EQ(m.selectedProjectPath().toStdString(), atlas.string());
    m.changeFolder();
    // This folder is only the parent of a repository and has no .git of its own: browsing accepts
    // any directory.
    picked = (home.path() / "code").string();
    m.browse();
    EXPECT_EQ(m.selectedProjectName(), "code");
}

TEST_F(Wizard, FollowsTheAddedProjectsIndexingProgress) {
    auto& m = make();
    m.skip();
    m.skip();
    m.chooseFolder(QString::fromStdString(repository("code/Atlas_Web").string()));
    m.forward();
    ASSERT_TRUE(m.hasAddedProject());
    EXPECT_EQ(manager->added[0].name, "Atlas_Web") << "named by the folder, unchanged";
    const vq::Uuid id = manager->added[0].id;
    EXPECT_FALSE(m.hasProgress()) << "the recording manager records no runtime state";
    vq::IndexingProgress progress;
    // 0.9 lies above 0.85, where the third row is done, and not above 0.95, where the fourth would
    // be, so writing is the row that runs.
    progress.percentage = 0.9;
    progress.processedFiles = 1234;
    progress.totalFiles = 5000;
    progress.currentFile = "/home/u/code/atlas/src/auth/session.ts";
    state->setIndexingProgress(id, progress);
    EXPECT_TRUE(m.hasProgress());
    EXPECT_EQ(m.filesText(), "1234 / 5000 files");
    EXPECT_EQ(m.currentFileName(), "session.ts");
    // No chunk count has been reported so far, and the text shows zero instead of staying empty.
    EXPECT_EQ(m.chunksText(), "0 chunks indexed");
    EXPECT_EQ(m.pipeline()->value(3, "stateWord").toString(), "running");
    EXPECT_EQ(m.pipeline()->value(2, "stateWord").toString(), "done");
    // The rows name the run's kinds of files and the model that serves, as they become known.
    EXPECT_EQ(m.pipeline()->value(0, "label").toString(), "Scanning files");
    EXPECT_EQ(m.pipeline()->value(2, "label").toString(), "Embedding");
    progress.fileKinds = {".ts"};
    state->setIndexingProgress(id, progress);
    // The last argument is the name of the serving model, which the embedding row takes into its
    // label.
    state->updateServiceStatus(true, std::nullopt, std::nullopt, "velquarion-lexical");
    EXPECT_EQ(m.pipeline()->value(0, "label").toString(), "Scanning files (.ts)");
    EXPECT_EQ(m.pipeline()->value(2, "label").toString(), "Embedding with velquarion-lexical");

    // The run ends: the count it stored on the project shows.
    state->addProject(manager->added[0]);
    int notified = 0;
    QObject::connect(&m, &vq::app::OnboardingModel::progressChanged, [&notified] { ++notified; });
    // The chunk count is stored on the project in the state. The recording manager never put it
    // there, so it had to be added first.
    state->markIndexingComplete(id, 135, 43);
    EXPECT_GT(notified, 0);
    EXPECT_EQ(m.chunksText(), "135 chunks indexed");
    EXPECT_EQ(m.pipeline()->value(3, "stateWord").toString(), "done");
}

// A first run's reports as the indexer makes them, taken in as the project manager takes them in:
// at every change the steps shown and the chunk figure agree. A step done has its chunks counted,
// and every step is done only once the run's figures are stored.
TEST_F(Wizard, TheStepsAndTheChunkFigureAgreeThroughoutARun) {
    auto& m = make();
    m.skip();
    m.skip();
    m.chooseFolder(QString::fromStdString(repository("code/Atlas_Web").string()));
    m.forward();
    ASSERT_TRUE(m.hasAddedProject());
    const vq::Uuid id = manager->added[0].id;
    state->addProject(manager->added[0]);

    // The run itself embeds 120 chunks; the documents add 15 more, which gives the 135 stored at
    // the end. The two figures differ so that the test can tell which one is shown.
    constexpr int kFiles = 33, kSymbols = 90, kChunks = 120, kStored = 135;  // stored: with the documents'
    std::vector<vq::IndexingUpdate> reports;
    const auto files = [](int done) { return vq::IndexingFiles{done, kFiles, {".ts"}}; };
    reports.push_back({"Checking", 0, 2, "Checking services availability...", vq::IndexingFiles{}});
    reports.push_back({"Checking", 1, 2, "Checking vector database...", std::nullopt});
    reports.push_back({"Scanning", 0, 0, "Scanning project files...", std::nullopt});
    reports.push_back({"Scanning", 0, 0, "Found 33 files", files(0)});
    // One report per file, from 1 of 33 to 33 of 33, each with its file figures. The dependency
    // reports start again at 0 and carry none, which must not move the steps back.
    for (int f = 1; f <= kFiles; ++f) reports.push_back({"Parsing", f, kFiles, "Parsing files", files(f)});
    for (int f = 0; f <= kFiles; ++f) reports.push_back({"Dependencies", f, kFiles, "Extracting", std::nullopt});
    reports.push_back({"Chunking", 0, kSymbols, "Creating RAG chunks...", std::nullopt});
    // Five reports: 0, 30, 60, 90 and 120 chunks. The last one has every chunk embedded while the
    // phase is still "Embedding", the case examined in the observer.
    for (int c = 0; c <= kChunks; c += 30) reports.push_back({"Embedding", c, kChunks, "Embedding", std::nullopt});
    reports.push_back({"Complete", kSymbols, kSymbols, "Indexed", files(kFiles)});

    const auto chunksShown = [&] {
        const std::string text = m.chunksText().toStdString();
        // Takes the number before the first blank, so "120 chunks indexed" gives 120.
        return std::stoi(text.substr(0, text.find(' ')));
    };
    const auto done = [&](int row) { return m.pipeline()->value(row, "stateWord").toString() == "done"; };
    double highest = 0;
    int checks = 0;
    // Runs inside the state's setters, so it sees each moment a view could draw, including those
    // between two setters of the same report. Properties that do not feed the steps or the figure
    // are ignored.
    const auto check = [&](std::string_view property) {
        if (property != vq::AppState::kProjectStates && property != vq::AppState::kSettings) return;
        ++checks;
        const double p = m.progress();
        // Progress may stand still but never fall, even where a new phase starts counting from
        // zero again.
        EXPECT_GE(p, highest) << "the steps went back at " << state->runtimeState(id).indexingProgress.currentPhase;
        highest = std::max(highest, p);
        if (done(2)) {
            EXPECT_GT(chunksShown(), 0) << "embedded, with no chunk counted, at " << p;
        }
        const auto& shown = state->runtimeState(id).indexingProgress;
        // With 120 of 120 chunks handed over, embedding has to show as done and writing as
        // running, so the fraction must lie above 0.85 and not above 0.95.
        if (shown.currentPhase == "Embedding" && shown.chunks == kChunks) {
            EXPECT_TRUE(done(2)) << "every chunk embedded and handed to the store while embedding still runs";
            EXPECT_EQ(m.pipeline()->value(3, "stateWord").toString(), "running")
                << "every chunk handed to the store while writing them waits";
        }
        if (done(0) && done(1) && done(2) && done(3)) {
            EXPECT_EQ(chunksShown(), kStored) << "every step done before the stored chunks were counted, at " << p;
        }
    };
    const auto token = state->observe(check);
    for (const auto& u : reports) {
        // Each report is applied to the progress left by the one before it, so figures can carry
        // over between reports.
        const auto progress = vq::progressAfter(state->runtimeState(id).indexingProgress, u, u.message);
        state->setIndexingProgress(id, progress);
        // A second change for the same report: the status gets the same fraction as the progress,
        // so the observer finds the two in agreement here as well.
        state->setProjectStatus(id, vq::ProjectStatus::indexing(progress.percentage, u.message));
    }
    EXPECT_FALSE(done(3)) << "the run is not over before its figures are stored";
    EXPECT_EQ(chunksShown(), kChunks) << "the chunks the run has stored so far";
    // The documents are indexed after the code. At exactly 0.95 the fourth row still runs, as it
    // is done only above that value.
    state->setProjectStatus(id, vq::ProjectStatus::indexing(0.95, "Indexing 2 documents..."));
    state->markIndexingComplete(id, kStored, kFiles + 2);
    // The observer holds references to locals of this test, so it has to be removed before they go
    // out of scope.
    state->unobserve(token);
    // Every report makes at least one relevant change and the ending adds more. Without this count
    // the test would also pass if the observer had never been called.
    EXPECT_GT(checks, int(reports.size()));
    EXPECT_TRUE(done(0) && done(1) && done(2) && done(3));
    EXPECT_EQ(chunksShown(), kStored);
}

TEST_F(Wizard, TurnsTheCarouselEveryFiveSecondsWhileTheIndexingStepShows) {
    auto& m = make();
    // Three skips lead to the indexing step, where the carousel begins to turn.
    for (int i = 0; i < 3; ++i) m.skip();
    EXPECT_EQ(m.carouselSlide(), 0);
    loop.advance(5s);
    EXPECT_EQ(m.carouselSlide(), 1);
    m.showSlide(2);
    // From slide 2 the next turn wraps round to 0, so there are three slides.
    loop.advance(5s);
    EXPECT_EQ(m.carouselSlide(), 0) << "a tap does not restart the wait";
    m.skip();
    EXPECT_EQ(m.carouselSlide(), 1) << "leaving shows the next slide on return";
    // Long enough for four turns if the timer were still running.
    loop.advance(20s);
    EXPECT_EQ(m.carouselSlide(), 1) << "no turning while another step shows";
}

TEST_F(Wizard, CopiesTheBlockAndTurnsTheFeedbackOffTwoSecondsAfterTheFirstCopy) {
    auto& m = make();
    m.copyConfig();
    EXPECT_EQ(clipboard, m.snippet());
    EXPECT_TRUE(m.configCopied());
    loop.advance(1s);
    // The second copy comes one second after the first and does not extend the feedback, which
    // ends two seconds after the first one.
    m.copyConfig();
    loop.advance(1s);
    EXPECT_FALSE(m.configCopied());
}

// Claude Code alone is offered its one-line command, copied with the same two seconds of feedback.
TEST_F(Wizard, OffersClaudeCodeItsCommandToCopy) {
    auto& m = make();
    EXPECT_TRUE(m.offersCommand());
    // No agent or project has been chosen, so Claude Code is the default and the name and port are
    // the fallback ones. Single quotes keep the JSON together as one shell argument.
    EXPECT_EQ(m.addCommand(),
              "claude mcp add-json --scope user velquarion "
              "'{\"command\":\"/opt/velquarion/bin/velquarion-mcp\",\"args\":[\"--port\",\"9401\"]}'");
    m.copyCommand();
    EXPECT_EQ(clipboard, m.addCommand());
    EXPECT_TRUE(m.commandCopied());
    // The two copy buttons have separate flags, so copying the command does not mark the block as
    // copied.
    EXPECT_FALSE(m.configCopied());
    loop.advance(2s);
    EXPECT_FALSE(m.commandCopied());
    m.selectAgent("cursor");
    EXPECT_FALSE(m.offersCommand());
}

TEST_F(Wizard, VerifiesTheConnectionAndReachesTheDoneStep) {
    auto& m = make();
    for (int i = 0; i < 4; ++i) m.skip();
    m.verify();
    EXPECT_EQ(m.verifyState(), "checking");
    loop.advance(3s);
    // Three seconds without a connection leave the check running. Any project's connection counts,
    // hence the random id.
    state->mcpRequestLogger().recordConnection(vq::Uuid::random());
    loop.advance(500ms);
    EXPECT_EQ(m.verifyState(), "success");
    // The success stays visible for two seconds before the wizard moves on by itself.
    loop.advance(2s);
    EXPECT_EQ(m.currentStep(), 5);
}

TEST_F(Wizard, EndsTheCheckWhenItsStepIsLeft) {
    auto& m = make();
    for (int i = 0; i < 4; ++i) m.skip();
    m.verify();
    m.back();
    EXPECT_EQ(m.verifyState(), "idle");
    state->mcpRequestLogger().recordConnection(vq::Uuid::random());
    // Longer than the half second to notice a connection and the two seconds before the move
    // together, so a check still alive would show.
    loop.advance(5s);
    EXPECT_EQ(m.currentStep(), 3) << "a check from the connect step moves nothing from another step";

    // A success whose move is still pending when the user goes on by hand.
    m.skip();
    m.verify();
    state->mcpRequestLogger().recordConnection(vq::Uuid::random());
    loop.advance(500ms);
    ASSERT_EQ(m.verifyState(), "success");
    // Goes on by hand within those two seconds. The pending move must then add nothing to the step
    // already reached.
    m.skip();
    loop.advance(5s);
    EXPECT_EQ(m.currentStep(), 5);
}

TEST_F(Wizard, GivesUpAfterALongWaitAndShowsTheTips) {
    auto& m = make();
    for (int i = 0; i < 4; ++i) m.skip();
    m.selectAgent("cursor");
    m.verify();
    loop.advance(120s);
    EXPECT_EQ(m.verifyState(), "failed");
    EXPECT_EQ(m.tips().value(0), "Fully quit and relaunch Cursor \u2014 not just restart");
    // Returns to idle and does not start a new check; that takes another call of verify().
    m.tryAgain();
    EXPECT_EQ(m.verifyState(), "idle");
}

TEST_F(Wizard, CompletesWithTheFlagSavedAndOneEventOfFourProperties) {
    auto& m = make();
    m.skip();
    m.skip();
    // A folder is chosen so that the event reports an added project. The remaining steps are
    // skipped, and the last forward() is the one that completes.
    m.chooseFolder(QString::fromStdString(repository("code/atlas").string()));
    m.forward();
    m.skip();
    m.skip();
    m.forward();
    state->flushSettings();
    EXPECT_TRUE(vq::AppSettings::load().hasCompletedOnboarding);
    EXPECT_TRUE(state->settings().hasCompletedOnboarding);
    // Fatal, because the next checks read the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "onboarding_completed");
    // The step is a number and the added project a yes-or-no, as the analytics service stores them.
    EXPECT_EQ(events[0].second, (nlohmann::json{{"storage_mode", "CLOUD"},
                                                {"step_reached", 5},
                                                {"preferred_ide", "claude-code"},
                                                {"added_project", true}}));
}

// The done step's "Open Dashboard" leaves the wizard for the dashboard, not for the panel alone.
TEST_F(Wizard, OpenDashboardCompletesAndOpensTheDashboard) {
    auto& m = make();
    for (int i = 0; i < 5; ++i) m.skip();
    m.openDashboard();
    EXPECT_EQ(dashboards, 1);
    EXPECT_TRUE(dashboardOpenedDone) << "completed first, so the panel behind it shows the menu";
    state->flushSettings();
    EXPECT_TRUE(vq::AppSettings::load().hasCompletedOnboarding);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.at("step_reached"), 5);
    // Shows the wizard again and completes it the other way, to tell the two endings apart by the
    // dashboard count.
    m.appear();
    m.completeOnboarding();
    EXPECT_EQ(dashboards, 1) << "the footer's completion alone opens nothing";
}

TEST_F(Wizard, SkipSetupCompletesAtOnceFromTheWelcome) {
    auto& m = make();
    m.completeOnboarding();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.at("step_reached"), 0);
    // The type is checked on its own because the JSON library treats 0 and 0.0 as equal.
    EXPECT_TRUE(events[0].second.at("step_reached").is_number_integer());
    EXPECT_EQ(events[0].second.at("added_project"), false);
    EXPECT_TRUE(events[0].second.at("added_project").is_boolean());
    // A wizard shown again later starts afresh.
    m.appear();
    EXPECT_EQ(m.currentStep(), 0);
    EXPECT_FALSE(m.hasAddedProject());
}

// The connect step's block names the project and the bridge as the integration guide does: a second
// "atlas" under a key of its own, and the installed bridge once "Install MCP Bridge" put it there.
TEST_F(Wizard, TheBlockNamesTheProjectAndTheBridgeAsTheGuideDoes) {
    const vq::Project older = vq::Project::create("atlas", "/srv/old/atlas", 3340);
    // The older project has the same name but another path and port, so the new folder is
    // registered and only its key has to differ.
    state->modifySettings([&](vq::AppSettings& s) { s.projects = {older}; });
    const fs::path atlas = repository("code/atlas");
    auto& m = make();
    m.forward();
    m.forward();
    m.chooseFolder(QString::fromStdString(atlas.string()));
    m.forward();
    ASSERT_EQ(manager->added.size(), 1u);
    const vq::Project added = manager->added[0];
    // The recording manager leaves the settings alone, so the test does this part. The older
    // project keeps the plain name and the added one becomes "atlas (2)".
    state->modifySettings([&](vq::AppSettings& s) { s.projects = {older, added}; });  // as the manager registers it

    auto snippet = nlohmann::json::parse(m.snippet().toStdString());
    ASSERT_TRUE(snippet["mcpServers"].contains("atlas (2)")) << snippet.dump();
    EXPECT_EQ(snippet["mcpServers"]["atlas (2)"]["args"][1], std::to_string(added.port));
    EXPECT_EQ(snippet["mcpServers"]["atlas (2)"]["command"], "/opt/velquarion/bin/velquarion-mcp");
    // Claude Code's command line takes no blank or bracket in a name.
    EXPECT_EQ(m.addCommand(), QString::fromStdString("claude mcp add-json --scope user atlas-2 "
                                                     "'{\"command\":\"/opt/velquarion/bin/velquarion-mcp\","
                                                     "\"args\":[\"--port\",\"" +
                                                     std::to_string(added.port) + "\"]}'"));

    const fs::path installed = home.path() / ".local/bin/velquarion-mcp";
    fs::create_directories(installed.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its permissions change.
    std::ofstream(installed) << "#!/bin/sh\n";
    // A file created through a stream has no execute permission, and a bridge has to be
    // executable.
    fs::permissions(installed, fs::perms::owner_all);
    // Asked again without any notice to the model: the bridge's path is looked up when the block
    // is built, so a fresh installation shows at once.
    snippet = nlohmann::json::parse(m.snippet().toStdString());
    EXPECT_EQ(snippet["mcpServers"]["atlas (2)"]["command"], installed.string());
}

}  // namespace
