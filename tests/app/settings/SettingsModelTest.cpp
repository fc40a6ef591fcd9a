// The settings pane's models over the application state of the test's HOME: every control writes
// the settings file (or shows why it could not), projects go through the project manager, the
// language-server sheet's flows go through its installer, the update section answers the service.

#include <gtest/gtest.h>

#include <QDir>
#include <QQuickWindow>

#include <fstream>

#include "ListWatch.h"
#include "SettingsFixture.h"
#include "core/settings/AppSettings.h"
#include "support/OffscreenQt.h"

namespace {

using settingstest::SettingsWorld;
using settingstest::settle;

// Gives each test a freshly written settings file and a new world, so changes saved by one test do
// not reach the next.
class SettingsModelTest : public testing::Test {
protected:
    void SetUp() override {
        vqtest::offscreenQtApp();
        // Has to come before the world is built, since the state reads its projects from this
        // file.
        settingstest::writeFixtureSettings();
        w = std::make_unique<SettingsWorld>();
    }
    void TearDown() override { w.reset(); }
    // Saves run on the saver's worker: waits until the file holds what `check` looks for.
    bool fileShows(const std::function<bool(const vq::AppSettings&)>& check) {
        // Loads the file anew for each check instead of asking the state, so a true result means
        // the change was really written.
        return settle(*w, [&] { return check(vq::AppSettings::load()); });
    }
    std::unique_ptr<SettingsWorld> w;
};

TEST_F(SettingsModelTest, WorkspaceListsTheProjectsAndTheSwitchWritesTheFile) {
    auto& m = *w->settings;
    EXPECT_EQ(m.projectsLabel(), "projects (3)");
    const auto* rows = m.projects();
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(rows->value(0, "name").toString(), "webshop");
    // The short path is the last two parts of the full one: /home/dev/code/webshop gives
    // code/webshop.
    EXPECT_EQ(rows->value(0, "shortPath").toString(), "code/webshop");
    EXPECT_EQ(rows->value(1, "port").toInt(), 3334);
    EXPECT_FALSE(rows->value(0, "running").toBool());
    {
        // The cast only lets the watch attach to the model. The block ends the watch before the
        // menu bar change below.
        apptest::ListWatch watch(*const_cast<vq::app::SettingsProjectListModel*>(rows));
        w->state->setServerRunning(w->state->settings().projects[0].id, true);
        EXPECT_EQ(watch.changedRows(), std::vector<int>{0}) << "one project's server is its row alone";
        EXPECT_EQ(watch.inserted.count() + watch.removed.count() + watch.moved.count() + watch.reset.count(), 0);
    }
    EXPECT_TRUE(rows->value(0, "running").toBool());

    m.setMenuBarOnly(true);
    EXPECT_TRUE(m.menuBarOnly());
    // The switch has three effects, checked in turn: the model's value, one call to the platform,
    // and the saved file.
    EXPECT_EQ(w->platform.menuBarOnly, std::vector<bool>{true});
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) { return s.menuBarOnly; }));
}

TEST_F(SettingsModelTest, RemovingAProjectGoesThroughTheManager) {
    auto& m = *w->settings;
    // A copy, because the removal below changes the list it comes from and the id is still needed
    // afterwards.
    const vq::Project billing = w->state->settings().projects[1];
    m.removeProject(QString::fromStdString(billing.id.string()));
    ASSERT_EQ(w->manager->removed.size(), 1u);
    EXPECT_EQ(w->manager->removed[0], billing.id);
    EXPECT_EQ(m.projects()->count(), 2);
    EXPECT_EQ(m.projectsLabel(), "projects (2)");
    // The fake manager calls back before it returns, so the busy text is already cleared without
    // running the loop.
    EXPECT_TRUE(m.busyText().isEmpty());

    // Before the services exist the removal is refused and says why.
    vq::app::ProjectManagerHolder empty;
    // This world reads the same settings file as the first one, whose removal may or may not have
    // been saved by now.
    SettingsWorld early;
    // The six empty values are the benchmark, the config folder, the two version texts and the two
    // window openers, none of which this removal needs.
    vq::app::SettingsModel::Services s{early.loop, *early.state, empty, early.platform, *early.models, true, {}, {}, {},
                                       {},         {},           {}};
    vq::app::SettingsModel notReady(std::move(s));
    // Counted from the state instead of assumed to be 3, since the shared file can already hold
    // two projects.
    const std::size_t count = early.state->settings().projects.size();
    notReady.removeProject(QString::fromStdString(early.state->settings().projects[0].id.string()));
    EXPECT_EQ(notReady.errorText(), vq::app::ServicesNotReady::kMessage);
    EXPECT_EQ(early.state->settings().projects.size(), count);
}

TEST_F(SettingsModelTest, ServicesTabReadsTheStateAndSavesValidHostsOnly) {
    auto& m = *w->settings;
    EXPECT_TRUE(m.localStorage());
    EXPECT_EQ(m.runningText(), "0 of 3");
    w->state->setServerRunning(w->state->settings().projects[2].id, true);
    EXPECT_EQ(m.runningText(), "1 of 3");
    // The first flag is Ollama and the second Qdrant. Giving them different values shows that the
    // two are not swapped.
    w->state->updateServiceStatus(true, false, std::nullopt);
    EXPECT_TRUE(m.ollamaRunning());
    EXPECT_FALSE(m.qdrantRunning());

    // commitHost returns whether the text was accepted. An accepted host shows in the model at
    // once and reaches the file later.
    EXPECT_TRUE(m.commitHost("qdrant", "http://10.0.0.5:6333"));
    EXPECT_EQ(m.qdrantHost(), "http://10.0.0.5:6333");
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) { return s.qdrantHost == "http://10.0.0.5:6333"; }));

    // The space makes this host invalid. The refusal leaves an error for that field and the old
    // value, here still the default since the fixture sets no Ollama host.
    EXPECT_FALSE(m.commitHost("ollama", "localhost 11434"));
    EXPECT_FALSE(m.ollamaHostError().isEmpty());
    EXPECT_EQ(m.ollamaHost().toStdString(), vq::kDefaultOllamaHost) << "an invalid host is not taken";
    EXPECT_TRUE(m.commitHost("ollama", "http://127.0.0.1:11500"));
    // Accepting a valid host also clears the error left by the refused one.
    EXPECT_TRUE(m.ollamaHostError().isEmpty());
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) { return s.ollamaHost == "http://127.0.0.1:11500"; }));

    // The tab's ways to the two set-up windows, open whatever the services' state.
    m.openServiceSetup();
    m.openIntegrationGuide();
    EXPECT_EQ(w->windowsOpened, (std::vector<std::string>{"setup", "integration"}));
}

TEST_F(SettingsModelTest, AdvancedFiguresLevelsAndBenchmark) {
    auto& m = *w->settings;
    // The sums run over the three fixture projects: 4210 + 1875 + 0 = 6085 chunks, and 312 + 143 +
    // 0 = 455 files.
    EXPECT_EQ(m.totalChunks(), "6085");
    EXPECT_EQ(m.totalFiles(), "455");
    EXPECT_EQ(m.projectCount(), "3");
    // The fixture sets only benchmarkedLevel, so this level is the default, while the
    // recommendation below comes from the benchmarked one.
    EXPECT_EQ(m.performanceLevel(), "high");
    EXPECT_EQ(m.recommendedText(), "Recommended: High");
    EXPECT_EQ(m.performanceLevels().size(), 4);
    ASSERT_EQ(m.performanceLevelLabels().size(), m.performanceLevels().size()) << "one label per level";
    // Levels and labels are parallel lists, so the index found in one has to be valid in the
    // other.
    EXPECT_EQ(m.performanceLevelLabels().at(m.performanceLevels().indexOf("high")), "High");

    m.setPerformanceLevel("low");
    EXPECT_EQ(m.performanceDescription(), "2 files, 4 embeddings per batch");
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) { return s.performanceLevel == vq::PerformanceLevel::low; }));

    // Set before the call because the world's benchmark function returns whatever this field holds
    // when it runs.
    w->benchmarkResult = vq::PerformanceLevel::max;
    m.rebenchmark();
    // The flag is up as soon as the call returns, and the result arrives only when the loop runs.
    EXPECT_TRUE(m.benchmarking());
    ASSERT_TRUE(settle(*w, [&] { return !m.benchmarking(); }));
    EXPECT_EQ(m.performanceLevel(), "max");
    EXPECT_EQ(m.recommendedText(), "Recommended: Max");
    // A benchmark stores its result twice, as the recommendation and as the level in use, so the
    // low chosen above is replaced by max.
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) {
        return s.performanceLevel == vq::PerformanceLevel::max && s.benchmarkedLevel == vq::PerformanceLevel::max;
    }));

    m.setLspEnabled(false);
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) { return !s.lspEnabled; }));
    m.openConfigFolder();
    EXPECT_EQ(w->platform.opened, QStringList{"/home/dev/.velquarion"});
}

TEST_F(SettingsModelTest, ResetsChangeTheFileAndRemoveProjectsThroughTheManager) {
    auto& m = *w->settings;
    // Only the onboarding flag is cleared. The three projects have to survive it.
    m.resetOnboarding();
    EXPECT_TRUE(
        fileShows([](const vq::AppSettings& s) { return !s.hasCompletedOnboarding && s.projects.size() == 3; }));

    // Records one call first, so that the zero below is the work of the reset and not the starting
    // value.
    w->state->metricsStore().record(120, w->state->settings().projects[0].id);
    m.resetUsageMetrics();
    EXPECT_EQ(w->state->metricsStore().totalCalls(), 0);

    // A copy from before the clearing, to show that the projects come back with the same id and
    // path.
    const auto before = w->state->settings().projects;
    // Each project is removed and then registered again with its counts and index date emptied,
    // which is why both lists of the fake end with three entries.
    m.clearAllIndexes();
    ASSERT_TRUE(settle(*w, [&] { return m.busyText().isEmpty(); }));
    EXPECT_EQ(w->manager->removed.size(), 3u) << "every project's data is deleted by the manager";
    ASSERT_EQ(w->manager->registered.size(), 3u) << "and the project is registered again";
    EXPECT_TRUE(w->manager->added.empty()) << "without the first run of a person's add";
    EXPECT_TRUE(fileShows([&](const vq::AppSettings& s) {
        if (s.projects.size() != 3) return false;
        for (const auto& p : s.projects)
            if (p.chunkCount != 0 || p.fileCount != 0 || p.lastIndexed) return false;
        return s.projects[0].id == before[0].id && s.projects[0].path == before[0].path;
    }));
    EXPECT_EQ(m.totalChunks(), "0");

    // Emptied so that the next count covers the full reset alone. Otherwise it would be six.
    w->manager->removed.clear();
    m.resetAllSettings();
    ASSERT_TRUE(settle(*w, [&] { return m.busyText().isEmpty(); }));
    EXPECT_EQ(w->manager->removed.size(), 3u);
    EXPECT_TRUE(w->state->projectStates().empty());
    // The fixture wrote local storage, language servers on and a benchmarked level, so cloud, off
    // and unset show that the defaults are back.
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) {
        return s.projects.empty() && s.storageMode == vq::StorageMode::cloud && !s.lspEnabled &&
               s.performanceLevel == vq::PerformanceLevel::high && !s.benchmarkedLevel;
    }));
}

// A removal that fails neither stops the others nor passes unnoticed: the failed projects are named
// with their errors, in the pane's single removal and in a reset of everything.
TEST_F(SettingsModelTest, AFailedRemovalIsNamedAndTheOthersStillGo) {
    auto& m = *w->settings;
    const auto projects = w->state->settings().projects;
    // Failures are keyed by project id. The first and third projects fail and the second does not,
    // so a success lies between two failures.
    w->manager->removalErrors[projects[0].id.string()] = "the index server refused: 503";
    w->manager->removalErrors[projects[2].id.string()] = "permission denied: /srv/cache";

    m.removeProject(QString::fromStdString(projects[0].id.string()));
    EXPECT_EQ(m.errorText(), "webshop could not be removed: the index server refused: 503");
    EXPECT_TRUE(m.busyText().isEmpty());
    // Clears the message of the single removal, so the text checked later comes from the reset
    // alone.
    m.dismissError();

    m.resetAllSettings();
    ASSERT_TRUE(settle(*w, [&] { return m.busyText().isEmpty(); }));
    // One request from the single removal plus three from the reset makes four.
    EXPECT_EQ(w->manager->removed.size(), 4u) << "every project was asked for, after the failures too";
    // One line per failed project, in project order. billing-api was removed and is not named.
    EXPECT_EQ(m.errorText(),
              "webshop could not be removed: the index server refused: 503\n"
              "infra-scripts could not be removed: permission denied: /srv/cache");
    // The settings are reset even though two removals failed, so those projects leave the file
    // too.
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) { return s.projects.empty(); })) << "the reset is done";
}

TEST_F(SettingsModelTest, AFailedSaveIsShown) {
    auto& m = *w->settings;
    // The settings file cannot be replaced: a folder stands in its place.
    std::filesystem::remove(vq::AppSettings::filePath());
    // Creates a folder under the file's own name with another inside it, so writing the file there
    // fails. The file has to be removed first for this to work.
    std::filesystem::create_directories(vq::AppSettings::filePath() / "blocked");
    m.setPerformanceLevel("medium");
    // The save runs on a worker, so its failure shows up only after the loop has run.
    ASSERT_TRUE(settle(*w, [&] { return !m.errorText().isEmpty(); }));
    EXPECT_TRUE(m.errorText().startsWith("Could not save the settings: ")) << m.errorText().toStdString();
    EXPECT_EQ(m.performanceLevel(), "medium") << "nothing is lost: the change stays for the next save";
    // The folder has to go before the next test, whose set-up calls plain remove, which throws on
    // a folder that is not empty.
    std::filesystem::remove_all(vq::AppSettings::filePath());
    m.dismissError();
    EXPECT_TRUE(m.errorText().isEmpty());
}

TEST_F(SettingsModelTest, ModelRowsShowTheDownloadManagersStates) {
    // The built-in server brings its own model.
    auto* rows = w->settings->modelRows();
    // Row 0 is the embedding model and row 1 the reranker. The checks below rely on this order.
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->value(0, "state").toString(), "downloaded");
    EXPECT_FALSE(rows->value(0, "deletable").toBool());
    EXPECT_EQ(rows->value(1, "state").toString(), "unavailable");

    // With a server that needs the model files, the rows follow the downloader.
    SettingsWorld files(false);
    // This world was built without bundled models, so the same row that read downloaded above now
    // offers a download.
    auto* fileRows = files.settings->modelRows();
    EXPECT_EQ(fileRows->value(0, "state").toString(), "notDownloaded");
    EXPECT_EQ(fileRows->value(0, "downloadLabel").toString(), "Download (600 MB)");
    apptest::ListWatch watch(*fileRows);
    // The state is set directly, so no transfer takes place. The row follows once the loop has
    // run.
    files.models->setState(vq::ModelKind::reranker, vq::DownloadState::downloading(0.427));
    ASSERT_TRUE(settle(files, [&] { return fileRows->value(1, "state").toString() == "downloading"; }));
    // The percentage is cut, not rounded: 0.427 is 42.7 percent and shows as 42%.
    EXPECT_EQ(fileRows->value(1, "percentText").toString(), "42%");
    for (int row : watch.changedRows()) EXPECT_EQ(row, 1) << "the reranker's download changes its row alone";
    EXPECT_EQ(watch.reset.count() + watch.inserted.count() + watch.removed.count(), 0);
    files.settings->cancelModelDownload("reranker");
    ASSERT_TRUE(settle(files, [&] { return fileRows->value(1, "state").toString() == "notDownloaded"; }));

    // Puts a real file where the manager looks for the model, so the deletion below has something
    // to remove. The temporary stream closes it at the end of the statement.
    std::ofstream(files.modelsFolder / files.models->embeddingInfo().filename) << "gguf";
    files.models->setState(vq::ModelKind::embedding, vq::DownloadState::downloaded());
    ASSERT_TRUE(settle(files, [&] { return fileRows->value(0, "deletable").toBool(); }));
    files.settings->deleteModel("embedding");
    ASSERT_TRUE(settle(files, [&] { return fileRows->value(0, "state").toString() == "notDownloaded"; }));
    // The row's state alone would not prove the deletion, so the file itself is checked.
    EXPECT_FALSE(std::filesystem::exists(files.modelsFolder / files.models->embeddingInfo().filename));
}

TEST_F(SettingsModelTest, UpdateSectionAnswersTheService) {
    auto& u = *w->updateModel;
    EXPECT_EQ(u.version(), "1.4.0");
    EXPECT_EQ(u.osText(), "Debian GNU/Linux 12");
    EXPECT_TRUE(u.lastCheckedText().isEmpty());
    EXPECT_TRUE(u.canCheck());
    u.checkForUpdates();
    // The request has to reach the updater exactly once. The scripted updater only counts it, so
    // the service stays in its checking state.
    EXPECT_EQ(w->updater->checks, 1);
    EXPECT_EQ(u.section()->statusText(), "Checking for updates...");
    // No second check can start while one is running.
    EXPECT_FALSE(u.canCheck());
    EXPECT_EQ(u.lastCheckedText(), "just now");

    // The service's state is set by hand, as the scripted updater never reports a result.
    w->updates->setState(vq::update::UpdateState::available("1.5.0"));
    EXPECT_EQ(u.banner()->title(), "Update available \u2014 v1.5.0");
    u.skip();
    // Skipping a version returns the service to idle, so the error set next starts from a clean
    // state.
    EXPECT_EQ(w->updates->state(), vq::update::UpdateState::idle());
    w->updates->setState(vq::update::UpdateState::error("feed unreachable"));
    EXPECT_TRUE(u.canCheck()) << "the check is the retry";
    u.dismiss();
    // An empty card name means that the banner shows nothing.
    EXPECT_EQ(u.banner()->card(), "");
}

TEST_F(SettingsModelTest, LanguageServerSheetLoadsInstallsChoosesAndUninstalls) {
    auto& sheet = *w->languageServers;
    auto& installer = *w->installer;
    EXPECT_EQ(sheet.statusFolder(), "/home/dev/code/webshop") << "the selected project's folder";
    // Statuses are fetched away from the main thread, so the sheet is loading until the loop has
    // delivered them.
    sheet.refresh();
    EXPECT_TRUE(sheet.loading());
    ASSERT_TRUE(settle(*w, [&] { return !sheet.loading(); }));
    auto* rows = sheet.rows();
    ASSERT_EQ(rows->count(), 6) << "one row for TypeScript and JavaScript";
    EXPECT_EQ(rows->keyAt(0), "swift");
    EXPECT_EQ(rows->value(0, "action").toString(), "none") << "the toolchain's server has no action";
    EXPECT_EQ(rows->keyAt(1), "typescript");
    EXPECT_EQ(rows->value(2, "title").toString(), "Python");
    // The fake starts with Python and Swift installed. Installed but not connected reads as ready,
    // and Go, which is missing, offers an install.
    EXPECT_EQ(rows->value(2, "tag").toString(), "ready");
    EXPECT_EQ(rows->value(2, "action").toString(), "menu");
    EXPECT_EQ(rows->value(3, "tag").toString(), "not installed");
    EXPECT_EQ(rows->value(3, "action").toString(), "install");
    const QVariantList goOptions = rows->value(3, "installOptions").toList();
    ASSERT_EQ(goOptions.size(), 2) << "the custom path is no install option";
    EXPECT_TRUE(rows->value(3, "canChoosePath").toBool());
    // The fake's node path is unset, which the sheet reports as Node.js not found.
    EXPECT_FALSE(sheet.nodeFound());

    // Install: the installer's states reach the row, the choice is stored and taken into the state.
    sheet.install("go", goOptions[0].toMap()["id"].toString());
    // The row shows the install before the loop has run, so the user sees it at once.
    EXPECT_TRUE(rows->value(3, "installing").toBool());
    // Waits for three things that can arrive separately: the reload's end, the row's new tag and
    // the choice in the state.
    ASSERT_TRUE(settle(*w, [&] {
        return !sheet.loading() && rows->value(3, "tag").toString() == "ready" &&
               w->state->settings().lspServers.count("go") == 1;
    }));
    EXPECT_EQ(w->state->settings().lspServers.at("go").method, vq::LSPInstallMethod::packageManager);
    // This is the path the fake's install returned, carried through the stored choice back to the
    // row.
    EXPECT_EQ(rows->value(3, "executablePath").toString(), "/home/dev/.velquarion/lsp-servers/go/bin/server");
    // A later save of the whole record keeps the manager's section.
    w->settings->setPerformanceLevel("medium");
    // Both values have to be in the same file. A save from a stale copy of the settings would drop
    // the go entry.
    EXPECT_TRUE(fileShows([](const vq::AppSettings& s) {
        return s.performanceLevel == vq::PerformanceLevel::medium && s.lspServers.count("go") == 1;
    }));

    // A failed install shows its description and keeps the rows.
    installer.installError = "npm not found. Install Node.js first";
    sheet.install("rust", rows->value(4, "installOptions").toList()[0].toMap()["id"].toString());
    ASSERT_TRUE(settle(*w, [&] { return !sheet.errorMessage().isEmpty(); }));
    EXPECT_EQ(sheet.errorMessage(), "npm not found. Install Node.js first");
    // The row leaves its installing state after a failure, so the install can be tried again.
    EXPECT_FALSE(rows->value(4, "installing").toBool());
    sheet.dismissError();

    // Choose an executable through the picker, then uninstall.
    w->platform.nextPick = "/opt/kotlin/bin/kotlin-language-server";
    sheet.chooseExecutable("kotlin");
    ASSERT_TRUE(settle(*w, [&] { return w->state->settings().lspServers.count("kotlin") == 1 && !sheet.loading(); }));
    EXPECT_EQ(w->state->settings().lspServers.at("kotlin").method, vq::LSPInstallMethod::customPath);
    sheet.uninstall("kotlin");
    // Waits for the stored choice to disappear, which is the work of forget and not of uninstall.
    ASSERT_TRUE(settle(*w, [&] { return w->state->settings().lspServers.count("kotlin") == 0 && !sheet.loading(); }));
    {
        // The call log is written from worker threads, so it is read under the installer's own
        // mutex.
        std::lock_guard lock(installer.mutex);
        EXPECT_NE(std::find(installer.calls.begin(), installer.calls.end(), "uninstall:kotlin"), installer.calls.end());
        // Uninstalling takes both calls: one removes the server, the other its entry in the
        // settings.
        EXPECT_NE(std::find(installer.calls.begin(), installer.calls.end(), "forget:kotlin"), installer.calls.end());
    }

    sheet.copyNodeInstallCommand();
    EXPECT_EQ(w->platform.copied, QStringList{"sudo apt install nodejs npm"});
}

// The sheet's rows change row by row: a server that connects changes its language's row alone.
TEST(LanguageServerRows, AConnectedServerChangesItsRowAlone) {
    vqtest::offscreenQtApp();
    vq::app::LanguageServerRowsModel rows;
    const auto definitions = vq::lspServerDefinitions({});
    // Only two languages get a status, yet every definition still has a row, as the count below
    // shows.
    std::map<vq::ProgrammingLanguage, vq::LSPLanguageStatus> statuses = {
        {vq::ProgrammingLanguage::python, {vq::ProgrammingLanguage::python, "pylsp", true, false, std::nullopt}},
        {vq::ProgrammingLanguage::go, {vq::ProgrammingLanguage::go, "gopls", false, false, "go install gopls"}}};
    rows.update(definitions, statuses, {});
    ASSERT_EQ(rows.count(), int(definitions.size()));
    int python = -1;
    // Finds the row by its key, so the test does not depend on the order of the definitions.
    for (int i = 0; i < rows.count(); ++i)
        if (rows.keyAt(i) == QString::fromUtf8(vq::rawValue(vq::ProgrammingLanguage::python))) python = i;
    ASSERT_GE(python, 0);
    EXPECT_EQ(rows.value(python, "title").toString(), "Python");
    EXPECT_EQ(rows.value(python, "tag").toString(), "ready");
    // Attached after the first update, so the inserts that filled the list are not counted.
    apptest::ListWatch watch(rows);
    statuses[vq::ProgrammingLanguage::python].isConnected = true;
    // Same definitions and one changed flag: the model has to compare with its current rows and
    // report just the difference, without a reset.
    rows.update(definitions, statuses, {});
    EXPECT_EQ(watch.changedRows(), std::vector<int>{python});
    EXPECT_EQ(rows.value(python, "tag").toString(), "running");
    EXPECT_EQ(watch.reset.count() + watch.inserted.count() + watch.removed.count() + watch.moved.count(), 0);
}

TEST_F(SettingsModelTest, TheSheetsFolderFallsBackToTheFirstProjectThenHome) {
    // A random id matches no project, so the selection leads nowhere and the first project's
    // folder is used.
    w->state->setSelectedProjectId(vq::Uuid::random());
    EXPECT_EQ(w->languageServers->statusFolder(), "/home/dev/code/webshop");
    // Loops over a copy because each removal changes the state's own list, which would invalidate
    // the iteration.
    for (const auto& p : std::vector<vq::Project>(w->state->settings().projects)) w->state->removeProject(p.id);
    EXPECT_EQ(w->languageServers->statusFolder(), QDir::homePath().toStdString());
}

}  // namespace

#include "app/WindowManager.h"

namespace {

// "Menu bar only" on Linux: the dashboard's window, where the settings are, leaves the taskbar and
// stays open; other windows keep their entry.
bool isTool(const QWindow* w) { return (w->flags() & Qt::WindowType_Mask) == Qt::Tool; }

// Checks that the setting reaches an open window, a window built later and, when turned off, the
// open one again.
TEST(SettingsMenuBarOnly, TheDashboardWindowsLeaveTheTaskbarAndStayOpen) {
    vqtest::offscreenQtApp();
    // The factory returns a plain window for each kind, so the Tool type seen below can only come
    // from the manager.
    vq::app::WindowManager windows(
        [](vq::app::WindowKind, const vq::app::WindowTraits&, const QVariantMap&) { return new QQuickWindow(); });
    QQuickWindow* dashboard = windows.show(vq::app::WindowKind::dashboard);
    ASSERT_TRUE(dashboard);
    EXPECT_FALSE(isTool(dashboard));
    windows.setHiddenFromTaskbar(true);
    EXPECT_TRUE(isTool(dashboard));
    EXPECT_TRUE(dashboard->isVisible()) << "the dashboard stays open";
    windows.close(vq::app::WindowKind::dashboard);
    // The pointer is taken again because the window from before the close must not be used any
    // more.
    dashboard = windows.show(vq::app::WindowKind::dashboard);
    EXPECT_TRUE(isTool(dashboard)) << "a window built later follows the setting";
    // The about window is shown while the setting is on and still keeps its normal type, so the
    // setting applies by window kind.
    EXPECT_FALSE(isTool(windows.show(vq::app::WindowKind::about)));
    windows.setHiddenFromTaskbar(false);
    EXPECT_FALSE(isTool(dashboard));
    // Changing the type back must not hide the window either.
    EXPECT_TRUE(dashboard->isVisible());
}

}  // namespace
