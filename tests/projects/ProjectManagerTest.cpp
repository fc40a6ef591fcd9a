// The project manager against our real vector database and embedding server, real git
// repositories and real project HTTP servers.

#include <signal.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <future>

#include "ManagerFixture.h"

#include <fstream>
#include "base/ThreadPool.h"
#include "core/http/HttpClient.h"
#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Ports.h"
#include "core/system/Process.h"
#include "indexing/SemanticProjectIndexer.h"
#include "projects/ServiceStatus.h"
#include "vectorstore/VectorStore.h"

namespace {

namespace fs = std::filesystem;
using namespace managertest;
using vqtest::git;
using Kind = vq::ProjectManagerEvent::Kind;

// 0 when no reply came (curl exit 52: the connection closed without one).
int curlStatus(int port, const std::string& path, const std::optional<std::string>& postBody = std::nullopt) {
    vq::RunOptions o;
    o.process.argv = {"/usr/bin/curl", "-s", "-o",
                      "/dev/null",     "-w", "%{http_code}",
                      "--max-time",    "20", "http://127.0.0.1:" + std::to_string(port) + path};
    if (postBody) {
        for (const std::string a : {"-H", "Content-Type: application/json", "--data-binary"})
            o.process.argv.push_back(a);
        o.process.argv.push_back(*postBody);
    }
    o.timeout = std::chrono::seconds(30);
    const auto r = vq::runProcess(o);
    return r.out.empty() ? 0 : std::atoi(r.out.c_str());
}

// The project servers answer on the main loop, so the loop runs while curl waits.
int httpStatus(ManagerTest& test, int port, const std::string& path) {
    auto status = std::async(std::launch::async, [port, path] { return curlStatus(port, path); });
    test.loopUntil([&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return status.get();
}

TEST_F(ManagerTest, RestoreRepairsDuplicatePortsOnceAndBuildsEveryProjectOnce) {
    vqtest::TempDir a, b, c, disabled;
    for (auto* d : {&a, &b, &c, &disabled}) writeProject(d->path(), "p", false);
    std::vector<vq::Project> projects = {project(a.path(), "A"), project(b.path(), "B"), project(c.path(), "C"),
                                         project(disabled.path(), "Off")};
    for (auto& p : projects) p.port = vq::kProjectPortFirst;
    projects[3].isEnabled = false;
    registerProjects(projects);
    // What the probe finds free now: 3334 and 3335 when nothing else holds them.
    const auto first = vq::findAvailablePort(vq::kProjectPortFirst, vq::kProjectPortLast, {vq::kProjectPortFirst});
    ASSERT_TRUE(first);
    const auto second =
        vq::findAvailablePort(vq::kProjectPortFirst, vq::kProjectPortLast, {vq::kProjectPortFirst, *first});

    start();
    // Every save renames a new file over the settings file.
    vqtest::FileReplacements saves(vq::velquarionDirectory(), "config.json");
    await([&](auto done) { manager_->restoreProjects(done); });

    const auto& s = state_->settings();
    EXPECT_EQ(s.findProject(projects[0].id)->port, vq::kProjectPortFirst);
    EXPECT_EQ(s.findProject(projects[1].id)->port, *first);
    EXPECT_EQ(s.findProject(projects[2].id)->port, *second);
    EXPECT_EQ(s.findProject(projects[3].id)->port, vq::kProjectPortFirst)
        << "a disabled project neither conflicts nor moves";
    EXPECT_EQ(s.portHistory.at(projects[1].path), *first);
    EXPECT_EQ(s.portHistory.at(projects[2].path), *second);
    // The repair is saved once; the restore saves once more after building the services, and
    // nothing else here (no git, nothing indexed, nothing to start) writes the file.
    state_->flushSettings();
    EXPECT_EQ(saves.count(), 2);
    const auto onDisk = vq::AppSettings::load();
    EXPECT_EQ(onDisk.findProject(projects[2].id)->port, *second);

    for (const auto& p : projects) {
        EXPECT_TRUE(manager_->hasServices(p.id)) << p.name;
        EXPECT_EQ(manager_->servicesBuildCount(p.id), 1) << p.name;
        EXPECT_EQ(manager_->activeBranch(p.id), "_default");
        EXPECT_EQ(manager_->collectionName(p.id), vq::Project::collectionNameFor(p.id) + "__default");
        EXPECT_FALSE(manager_->isWatchingBranch(p.id)) << "no git, no branch watcher";
        EXPECT_FALSE(state_->runtimeState(p.id).serverRunning);
    }
    EXPECT_EQ(manager_->projectVectorStores().size(), 4u);
}

TEST_F(ManagerTest, RestoreStartsTheServersOfEnabledProjectsThatWereRunning) {
    vqtest::TempDir running, idle, off;
    for (auto* d : {&running, &idle, &off}) writeProject(d->path(), "r", true);
    vq::Project wasRunning = project(running.path(), "running");
    wasRunning.wasRunning = true;
    vq::Project notRunning = project(idle.path(), "idle");
    vq::Project disabled = project(off.path(), "off");
    disabled.isEnabled = false;
    disabled.wasRunning = true;
    registerProjects({wasRunning, notRunning, disabled});

    start();
    await([&](auto done) { manager_->restoreProjects(done); });

    ASSERT_TRUE(manager_->serverManager(wasRunning.id));
    EXPECT_TRUE(manager_->serverManager(wasRunning.id)->isRunning());
    EXPECT_TRUE(state_->runtimeState(wasRunning.id).serverRunning);
    EXPECT_EQ(httpStatus(*this, wasRunning.port, "/health"), 200);
    for (const auto& p : {notRunning, disabled}) {
        ASSERT_TRUE(manager_->serverManager(p.id)) << p.name << ": services are built all the same";
        EXPECT_FALSE(manager_->serverManager(p.id)->isRunning()) << p.name;
        EXPECT_FALSE(state_->runtimeState(p.id).serverRunning) << p.name;
    }
    // Git projects: on their branch, watched, the branch shown and its access recorded.
    EXPECT_EQ(manager_->activeBranch(wasRunning.id), "main");
    EXPECT_TRUE(manager_->isWatchingBranch(wasRunning.id));
    EXPECT_EQ(state_->runtimeState(wasRunning.id).currentBranch, "main");
    EXPECT_TRUE(state_->settings().findProject(wasRunning.id)->branchLastAccessed.count("main"));
    EXPECT_EQ(manager_->collectionName(wasRunning.id), vq::Project::collectionNameFor(wasRunning.id) + "_main");

    // Building a project's services again first stops the old ones: its server frees the port.
    const auto oldServer = manager_->serverManager(wasRunning.id);
    await([&](auto done) { manager_->setUpProjectServices(wasRunning, done); });
    EXPECT_FALSE(oldServer->isRunning());
    EXPECT_NE(manager_->serverManager(wasRunning.id), oldServer);
    EXPECT_NE(httpStatus(*this, wasRunning.port, "/health"), 200);
    EXPECT_EQ(manager_->servicesBuildCount(wasRunning.id), 2);
    EXPECT_TRUE(manager_->isWatchingBranch(wasRunning.id));
    EXPECT_FALSE(awaitCompletion([&](auto done) { manager_->startServer(wasRunning.id, done); }));
    EXPECT_EQ(httpStatus(*this, wasRunning.port, "/health"), 200);
    const auto unknown = awaitCompletion([&](auto done) { manager_->startServer(vq::Uuid::random(), done); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code(), vq::ProjectManagerErrorCode::projectNotFound);
}

TEST_F(ManagerTest, AddToggleReindexAndRemoveLeaveOtherProjectsAlone) {
    vqtest::TempDir one, two;
    writeProject(one.path(), "one", true);
    writeProject(two.path(), "two", true);
    std::vector<std::pair<std::string, nlohmann::json>> analytics;
    start([&](vq::ProjectManagerOptions& o) {
        o.analytics = [&](const std::string& event, const nlohmann::json& properties) {
            if (event == "project_added") analytics.emplace_back(event, properties);
        };
    });
    const vq::Project a = project(one.path(), "one");
    const vq::Project b = project(two.path(), "two");

    EXPECT_FALSE(awaitCompletion([&](auto done) { manager_->addProject(a, done); }));
    ASSERT_TRUE(manager_->serverManager(a.id));
    EXPECT_TRUE(manager_->serverManager(a.id)->isRunning());
    EXPECT_EQ(httpStatus(*this, a.port, "/health"), 200);
    // The add has started the project's first run by the time it answers.
    EXPECT_TRUE(manager_->isIndexing(a.id));
    EXPECT_TRUE(state_->runtimeState(a.id).status.isIndexing());

    // Refusals change nothing.
    vq::Project samePath = project(one.path(), "again");
    auto refused = awaitCompletion([&](auto done) { manager_->addProject(samePath, done); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), vq::ProjectManagerErrorCode::duplicatePath);
    EXPECT_EQ(std::string(refused->what()),
              "A project at \"" + fs::path(a.path).filename().string() + "\" already exists");
    vq::Project samePort = project(two.path(), "two");
    samePort.port = a.port;
    refused = awaitCompletion([&](auto done) { manager_->addProject(samePort, done); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), vq::ProjectManagerErrorCode::portInUse);
    EXPECT_EQ(state_->settings().projects.size(), 1u);
    ASSERT_EQ(analytics.size(), 1u) << "refused additions are not counted";
    EXPECT_EQ(analytics[0].second, (nlohmann::json{{"storage_mode", "LOCAL"}, {"is_enabled", true}}));

    EXPECT_FALSE(awaitCompletion([&](auto done) { manager_->addProject(b, done); }));
    EXPECT_TRUE(manager_->isIndexing(b.id));

    // The first runs index everything, store the counts and leave the folder watched.
    ASSERT_TRUE(waitFor([&] { return !manager_->isIndexing(a.id) && !manager_->isIndexing(b.id); }));
    for (const auto& p : {a, b}) {
        EXPECT_TRUE(state_->runtimeState(p.id).status.isReady()) << p.name;
        EXPECT_GT(state_->settings().findProject(p.id)->chunkCount, 0) << p.name;
        EXPECT_TRUE(manager_->indexer(p.id)->isWatching()) << p.name;
    }

    // A full run stores the counts of what it indexed. On the way, the progress counts the run's
    // files as files (never its symbols or chunks) and names their kinds.
    std::vector<vq::IndexingProgress> shown;
    const auto watch = state_->observe([&](std::string_view property) {
        if (property == vq::AppState::kProjectStates) shown.push_back(state_->runtimeState(a.id).indexingProgress);
    });
    const auto first = index(a.id, true);
    state_->unobserve(watch);
    ASSERT_TRUE(first.ok()) << first.error->what();
    bool kindsNamed = false;
    for (const auto& p : shown) {
        EXPECT_LE(p.processedFiles, p.totalFiles);
        EXPECT_LE(p.totalFiles, 4) << p.currentPhase;
        kindsNamed = kindsNamed || std::find(p.fileKinds.begin(), p.fileKinds.end(), ".ts") != p.fileKinds.end();
    }
    EXPECT_TRUE(kindsNamed);
    EXPECT_GT(first.outcome->report.symbols, 0);
    EXPECT_EQ(first.outcome->codeFiles, 3);
    EXPECT_EQ(first.outcome->documentFiles, 1);
    EXPECT_GT(first.outcome->documentChunks, 0);
    const auto stored = *state_->settings().findProject(a.id);
    EXPECT_EQ(stored.chunkCount, first.outcome->report.chunks + first.outcome->documentChunks)
        << "the chunks stored, not the symbols";
    EXPECT_EQ(stored.chunkCount, manager_->indexer(a.id)->storedChunkCount());
    EXPECT_EQ(stored.fileCount, 4);
    EXPECT_TRUE(stored.lastIndexed);
    EXPECT_TRUE(state_->runtimeState(a.id).status.isReady());
    state_->flushSettings();
    EXPECT_EQ(vq::AppSettings::load().findProject(a.id)->chunkCount, stored.chunkCount) << "saved";
    ASSERT_TRUE(index(b.id, true).ok());

    // Incremental refresh after a commit.
    fs::path added = fs::path(a.path) / "src/payments/refund.ts";
    std::ofstream(added) << "export function refundInvoice(amount: number): number {\n  return -amount;\n}\n";
    git(a.path, {"add", "-A"});
    git(a.path, {"commit", "-q", "-m", "refunds"});
    // (A forced run records no commit; the add's first run, a full one, recorded it.)
    ASSERT_TRUE(index(a.id, false).ok());
    std::ofstream(fs::path(a.path) / "src/payments/credit.ts")
        << "export function creditNote(amount: number): number {\n  return amount / 2;\n}\n";
    git(a.path, {"add", "-A"});
    git(a.path, {"commit", "-q", "-m", "credit notes"});
    const auto refresh = index(a.id, false);
    ASSERT_TRUE(refresh.ok()) << refresh.error->what();
    EXPECT_FALSE(refresh.outcome->report.fullRun);
    const auto symbols = manager_->indexer(a.id)->indexedSymbols();
    EXPECT_TRUE(
        std::any_of(symbols.begin(), symbols.end(), [](const auto& s) { return s.symbolName == "creditNote"; }));
    EXPECT_EQ(state_->settings().findProject(a.id)->chunkCount, manager_->indexer(a.id)->storedChunkCount())
        << "an incremental run records the whole index, not what it added";

    // Toggle: off, then on again.
    await([&](auto done) { manager_->toggleServer(a.id, [done](auto) { done(); }); });
    EXPECT_FALSE(manager_->serverManager(a.id)->isRunning());
    EXPECT_FALSE(state_->runtimeState(a.id).serverRunning);
    EXPECT_FALSE(state_->settings().findProject(a.id)->wasRunning);
    EXPECT_FALSE(awaitCompletion([&](auto done) { manager_->toggleServer(a.id, done); }));
    EXPECT_TRUE(manager_->serverManager(a.id)->isRunning());
    EXPECT_EQ(httpStatus(*this, a.port, "/health"), 200);

    // A second branch the project knows, with its own collection and cache folder.
    vq::Project known = *state_->settings().findProject(a.id);
    known.branchLastAccessed["feature/x"] = std::chrono::system_clock::now();
    state_->updateProject(known);
    vq::VectorStore(servers_->dbURL(), collectionOf(a, "feature_x")).ensureCollection(768);
    fs::create_directories(vq::velquarionDirectory() / "cache" / (a.id.string() + "_feature_x"));
    ASSERT_TRUE(collectionExists(collectionOf(a, "main")));
    ASSERT_EQ(cacheFoldersOf(a.id).size(), 2u);
    const int otherPoints = pointCount(collectionOf(b, "main"));
    ASSERT_GT(otherPoints, 0);

    await([&](auto done) { manager_->removeProject(a.id, done); });
    EXPECT_FALSE(state_->settings().findProject(a.id));
    state_->flushSettings();
    EXPECT_FALSE(vq::AppSettings::load().findProject(a.id));
    EXPECT_FALSE(manager_->hasServices(a.id));
    EXPECT_FALSE(collectionExists(collectionOf(a, "main")));
    EXPECT_FALSE(collectionExists(collectionOf(a, "feature_x")));
    EXPECT_TRUE(cacheFoldersOf(a.id).empty());
    EXPECT_NE(httpStatus(*this, a.port, "/health"), 200) << "its server is stopped";
    // The other project keeps everything.
    EXPECT_EQ(pointCount(collectionOf(b, "main")), otherPoints);
    EXPECT_FALSE(cacheFoldersOf(b.id).empty());
    EXPECT_TRUE(manager_->serverManager(b.id)->isRunning());
    EXPECT_EQ(httpStatus(*this, b.port, "/health"), 200);
}

TEST_F(ManagerTest, ManyProjectsIndexAtOnceOnASmallPoolAndASecondStartIsRefused) {
    vq::ThreadPool pool(2);
    constexpr int kProjects = 5;  // more concurrent runs than pool threads
    std::vector<std::unique_ptr<vqtest::TempDir>> dirs;
    std::vector<vq::Project> projects;
    for (int i = 0; i < kProjects; ++i) {
        dirs.push_back(std::make_unique<vqtest::TempDir>());
        writeProject(dirs.back()->path(), "n" + std::to_string(i), true);
        projects.push_back(project(dirs.back()->path(), "p" + std::to_string(i)));
    }
    registerProjects(projects);
    start([&](vq::ProjectManagerOptions& o) { o.pool = &pool; });
    await([&](auto done) { manager_->restoreProjects(done); });

    std::map<vq::Uuid, vq::IndexingResult> results;
    for (const auto& p : projects)
        manager_->startIndexing(p.id, true, [&, id = p.id](const vq::IndexingResult& r) { results[id] = r; });
    for (const auto& p : projects) EXPECT_TRUE(manager_->isIndexing(p.id));

    // While the first project's run is under way a second start is refused at once, and the
    // running one's status is left as it was.
    const auto statusBefore = state_->runtimeState(projects[0].id).status;
    std::optional<vq::IndexingResult> second;
    manager_->startIndexing(projects[0].id, false, [&](const vq::IndexingResult& r) { second = r; });
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->error);
    EXPECT_EQ(second->error->code(), vq::ProjectManagerErrorCode::alreadyIndexing);
    EXPECT_EQ(state_->runtimeState(projects[0].id).status, statusBefore);
    EXPECT_TRUE(statusBefore.isIndexing());

    ASSERT_TRUE(waitFor([&] { return results.size() == projects.size(); })) << "the runs deadlocked or never ended";
    for (const auto& p : projects) {
        ASSERT_TRUE(results[p.id].ok()) << p.name << ": " << results[p.id].error->what();
        EXPECT_GT(pointCount(collectionOf(p, "main")), 0) << p.name;
        EXPECT_TRUE(state_->runtimeState(p.id).status.isReady()) << p.name;
        EXPECT_EQ(state_->settings().findProject(p.id)->chunkCount, results[p.id].outcome->chunkCount);
    }
    // A project that is not registered: refused before any status change.
    const vq::Uuid stranger = vq::Uuid::random();
    std::optional<vq::IndexingResult> missing;
    manager_->startIndexing(stranger, true, [&](const vq::IndexingResult& r) { missing = r; });
    ASSERT_TRUE(missing && missing->error);
    EXPECT_EQ(std::string(missing->error->what()), "Project not found");
    EXPECT_FALSE(state_->projectStates().count(stranger));
}

TEST_F(ManagerTest, ABranchWithoutAnIndexIsIndexedInTheBackgroundThenServed) {
    vqtest::TempDir repo;
    writeProject(repo.path(), "b", true);
    vq::Project p = project(repo.path(), "repo");
    p.wasRunning = true;
    registerProjects({p});
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(index(p.id, true).ok());
    ASSERT_EQ(manager_->activeBranch(p.id), "main");
    const std::string mainCollection = collectionOf(p, "main");
    const int mainPoints = pointCount(mainCollection);
    ASSERT_GT(mainPoints, 0);

    // A new branch with a file of its own, made in a clone and fetched, then checked out: HEAD
    // moves once, with the branch's files in place.
    vqtest::TempDir clone;
    git(clone.path(), {"clone", "-q", repo.path().string(), "."});
    git(clone.path(), {"checkout", "-q", "-b", "feature/login"});
    std::ofstream(clone.path() / "src/auth/login.ts")
        << "export function submitLoginForm(user: string, password: string): boolean {\n"
           "  // Sends the login form of the sign-in page to the server.\n"
           "  return user.length > 0 && password.length > 0;\n"
           "}\n";
    git(clone.path(), {"add", "-A"});
    git(clone.path(), {"commit", "-q", "-m", "login page"});
    git(repo.path(), {"fetch", "-q", clone.path().string(), "feature/login:feature/login"});
    git(repo.path(), {"checkout", "-q", "feature/login"});
    const std::string featureCollection = collectionOf(p, "feature_login");

    ASSERT_TRUE(waitFor([&] { return manager_->activeBranch(p.id) == "feature/login"; }))
        << "the switch to the new branch never happened";
    EXPECT_TRUE(waitFor([&] { return state_->runtimeState(p.id).status.isReady(); }));
    EXPECT_EQ(manager_->collectionName(p.id), featureCollection);
    EXPECT_GT(pointCount(featureCollection), 0);
    const auto symbols = manager_->indexer(p.id)->indexedSymbols();
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), [](const auto& s) {
        return s.symbolName == "submitLoginForm";
    })) << "the services serve the new branch's index, with its new file";
    EXPECT_EQ(pointCount(mainCollection), mainPoints) << "the old branch's index is kept as it was";
    EXPECT_TRUE(manager_->indexer(p.id)->isWatching()) << "the new branch's changes are followed";
    EXPECT_EQ(state_->runtimeState(p.id).currentBranch, "feature/login");
    EXPECT_TRUE(state_->settings().findProject(p.id)->branchLastAccessed.count("feature/login"));
    EXPECT_TRUE(manager_->serverManager(p.id)->isRunning()) << "the rebuilt server runs again";
    EXPECT_TRUE(manager_->isWatchingBranch(p.id));
    EXPECT_TRUE(fs::exists(vq::velquarionDirectory() / "cache" / (p.id.string() + "_feature_login")));

    // Back to main, whose collection holds points: served at once, then brought up to date.
    events_.clear();
    git(repo.path(), {"checkout", "-q", "main"});
    ASSERT_TRUE(waitFor([&] { return manager_->collectionName(p.id) == mainCollection; }));
    EXPECT_EQ(manager_->activeBranch(p.id), "main");
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(events_.begin(), events_.end(),
                           [](const auto& e) { return e.kind == Kind::indexingFinished; });
    }));
    EXPECT_TRUE(waitFor([&] { return state_->runtimeState(p.id).status.isReady(); }));
    EXPECT_EQ(state_->runtimeState(p.id).currentBranch, "main");
}

TEST_F(ManagerTest, EvictionKeepsProtectedBranchesAndTheMostRecentOneByAControllableClock) {
    vqtest::TempDir repo, teamDir;
    writeProject(repo.path(), "e", true);
    writeProject(teamDir.path(), "t", false);
    vq::Date now = vq::decodeISO8601Date("2031-03-01T12:00:00Z").value();
    vq::Project p = project(repo.path(), "evict");
    p.pinnedBranches = {"main", "develop"};
    using std::chrono::hours;
    p.branchLastAccessed = {{"develop", now - hours(24 * 30)},
                            {"feature-a", now - hours(1)},
                            {"feature-b", now - hours(3)},
                            {"old-fix", now - hours(24 * 5)},
                            {"feature/x", now - hours(2)}};
    vq::Project team = project(teamDir.path(), "team");
    team.collectionName = "team_abcdef12";
    team.branchLastAccessed = {{"old", now - hours(24 * 9)}, {"older", now - hours(24 * 10)}};
    registerProjects({p, team});
    for (const std::string b : {"develop", "feature-a", "feature-b", "old-fix", "feature_x", "main"})
        vq::VectorStore(servers_->dbURL(), collectionOf(p, b)).ensureCollection(768);
    vq::VectorStore(servers_->dbURL(), "team_abcdef12").ensureCollection(768);

    start([&](vq::ProjectManagerOptions& o) { o.clock = [&] { return now; }; });
    await([&](auto done) { manager_->evictStaleBranchIndexes(p.id, std::nullopt, done); });

    // old-fix for its age; feature/x and feature-b because only the most recent unprotected one stays.
    for (const std::string b : {"old-fix", "feature-b", "feature_x"})
        EXPECT_FALSE(collectionExists(collectionOf(p, b))) << b;
    for (const std::string b : {"develop", "feature-a", "main"}) EXPECT_TRUE(collectionExists(collectionOf(p, b))) << b;
    auto entries = state_->settings().findProject(p.id)->branchLastAccessed;
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries.count("feature-a") && entries.count("develop"));
    state_->flushSettings();
    EXPECT_EQ(vq::AppSettings::load().findProject(p.id)->branchLastAccessed.size(), 2u) << "saved";

    // Ten minutes on, nothing changes; two days on, feature-a is too old; `keep` protects.
    now += std::chrono::minutes(10);
    await([&](auto done) { manager_->evictStaleBranchIndexes(p.id, std::nullopt, done); });
    EXPECT_TRUE(collectionExists(collectionOf(p, "feature-a")));
    now += hours(48);
    await([&](auto done) { manager_->evictStaleBranchIndexes(p.id, std::string("feature-a"), done); });
    EXPECT_TRUE(collectionExists(collectionOf(p, "feature-a")));
    await([&](auto done) { manager_->evictStaleBranchIndexes(p.id, std::nullopt, done); });
    EXPECT_FALSE(collectionExists(collectionOf(p, "feature-a")));
    EXPECT_TRUE(collectionExists(collectionOf(p, "develop"))) << "pinned";

    // A team project's branches all share its live team collection: never evicted.
    await([&](auto done) { manager_->evictStaleBranchIndexes(team.id, std::nullopt, done); });
    EXPECT_TRUE(collectionExists("team_abcdef12"));
    EXPECT_EQ(state_->settings().findProject(team.id)->branchLastAccessed.size(), 2u);
}

TEST_F(ManagerTest, TeamProjectsNeedSafeIdsAndAreBuiltOnce) {
    start();
    vq::TeamProject shared{"3f2a9c1e-0000-4000-8000-00000000abcd", "Shared", std::nullopt, 0, 0, {}, {}};
    vq::TeamProjectSyncState sync;
    sync.projectId = shared.id;
    sync.localProjectId = vq::Uuid::random();
    await([&](auto done) { manager_->setUpTeamProject(shared, sync, done); });
    const auto record = state_->settings().findProject(sync.localProjectId);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->collectionName, "team_3f2a9c1e");
    EXPECT_EQ(record->path, (vq::velquarionDirectory() / "team-projects" / shared.id).string());
    EXPECT_TRUE(record->excludePatterns.empty());
    EXPECT_EQ(manager_->collectionName(sync.localProjectId), "team_3f2a9c1e");
    EXPECT_EQ(manager_->indexer(sync.localProjectId)->projectId(), sync.localProjectId.string())
        << "one symbol cache for every branch of a team project";
    EXPECT_FALSE(manager_->isWatchingBranch(sync.localProjectId));

    // Restore after the team set-up, and the team set-up again: the services stay the ones built.
    await([&](auto done) { manager_->restoreProjects(done); });
    await([&](auto done) { manager_->setUpTeamProject(shared, sync, done); });
    EXPECT_EQ(manager_->servicesBuildCount(sync.localProjectId), 1);
    EXPECT_EQ(state_->settings().projects.size(), 1u);

    for (const std::string bad : {"../escape", "a/b", "", "..", "id with space"}) {
        vq::TeamProjectSyncState hostile = sync;
        hostile.projectId = bad;
        hostile.localProjectId = vq::Uuid::random();
        await([&](auto done) { manager_->setUpTeamProject(shared, hostile, done); });
        EXPECT_FALSE(state_->settings().findProject(hostile.localProjectId)) << bad;
    }
}

}  // namespace

namespace {

TEST_F(ManagerTest, RefreshesThatRebuildTheCollectionStoreTheDocumentsAgain) {
    // Without git every refresh is a full run, which clears the collection: the documents must
    // come back each time, not be skipped as unchanged.
    vqtest::TempDir plain;
    writeProject(plain.path(), "d", false);
    const vq::Project p = project(plain.path(), "plain");
    registerProjects({p});
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    const std::string collection = collectionOf(p, "_default");
    for (bool force : {true, false, false}) {
        const auto run = index(p.id, force);
        ASSERT_TRUE(run.ok()) << run.error->what();
        EXPECT_TRUE(run.outcome->report.fullRun);
        EXPECT_EQ(run.outcome->documentFiles, 1);
        EXPECT_GT(run.outcome->documentChunks, 0) << (force ? "forced run" : "refresh");
        EXPECT_EQ(state_->settings().findProject(p.id)->chunkCount, run.outcome->chunkCount);
    }
}

// The application's analytics client reaches the project's indexer: a full run captures its end
// once, with its counts and the indexer's id.
TEST_F(ManagerTest, AFullRunCapturesItsCompletionOnceWithItsCounts) {
    vqtest::TempDir plain;
    writeProject(plain.path(), "e", false);
    const vq::Project p = project(plain.path(), "plain");
    registerProjects({p});
    struct Recorder {
        std::mutex m;
        std::vector<std::pair<std::string, nlohmann::json>> events;
    };
    const auto recorder = std::make_shared<Recorder>();
    start([recorder](vq::ProjectManagerOptions& o) {
        o.analytics = [recorder](const std::string& event, const nlohmann::json& properties) {
            std::lock_guard lock(recorder->m);
            recorder->events.emplace_back(event, properties);
        };
    });
    await([&](auto done) { manager_->restoreProjects(done); });
    const auto run = index(p.id, true);
    ASSERT_TRUE(run.ok()) << run.error->what();
    std::vector<nlohmann::json> completed;
    {
        std::lock_guard lock(recorder->m);
        for (const auto& [event, properties] : recorder->events)
            if (event == "project_indexing_completed") completed.push_back(properties);
    }
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_GT(run.outcome->report.symbols, 0);
    EXPECT_EQ(completed[0], (nlohmann::json{{"symbol_count", run.outcome->report.symbols},
                                            {"file_count", run.outcome->report.files},
                                            {"project_id", manager_->indexer(p.id)->projectId()}}));
}

TEST_F(ManagerTest, ExcludePatternChangesAreSavedAndReindexedWithoutTheExcludedFiles) {
    vqtest::TempDir repo;
    writeProject(repo.path(), "x", true);
    const vq::Project p = project(repo.path(), "patterns");
    registerProjects({p});
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(index(p.id, true).ok());
    auto has = [&](const std::string& name) {
        const auto symbols = manager_->indexer(p.id)->indexedSymbols();
        return std::any_of(symbols.begin(), symbols.end(), [&](const auto& s) { return s.symbolName == name; });
    };
    ASSERT_TRUE(has("format_report_header_x"));

    events_.clear();
    auto list = manager_->updateExcludePatterns(p.id, "add", {"tools/**", "tools/**"});
    EXPECT_EQ(std::count(list.begin(), list.end(), "tools/**"), 1);
    state_->flushSettings();
    EXPECT_EQ(vq::AppSettings::load().findProject(p.id)->excludePatterns, list) << "saved at once";
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(events_.begin(), events_.end(),
                           [](const auto& e) { return e.kind == Kind::indexingFinished; });
    }));
    EXPECT_TRUE(events_.back().error.empty()) << events_.back().error;
    EXPECT_FALSE(has("format_report_header_x"));
    EXPECT_TRUE(has("calculateInvoiceTotalx"));

    const auto before = manager_->updateExcludePatterns(p.id, "no-such-action", {"x/**"});
    EXPECT_EQ(before, list);
    EXPECT_EQ(manager_->updateExcludePatterns(p.id, "remove", {"tools/**"}).size(), list.size() - 1);
    EXPECT_EQ(manager_->updateExcludePatterns(p.id, "reset_defaults", {"ignored"}), vq::defaultExcludePatterns());
    try {
        manager_->updateExcludePatterns(vq::Uuid::random(), "add", {"a"});
        ADD_FAILURE() << "an unknown project must be refused";
    } catch (const vq::ProjectManagerError& e) {
        EXPECT_EQ(e.code(), vq::ProjectManagerErrorCode::projectNotFound);
    }
    // Let the re-indexes these changes started finish before the servers go.
    EXPECT_TRUE(waitFor([&] { return !manager_->isIndexing(p.id) && state_->runtimeState(p.id).status.isReady(); }));
}

// The exclude-pattern editor's save: the record as it is now takes the whole list (a rename made
// while the editor was open stays), the project is indexed again without the excluded files, and
// the caller learns how that run went, also when a run was under way.
TEST_F(ManagerTest, SavedEditorPatternsReplaceOnlyThePatternsAndReportTheReindex) {
    vqtest::TempDir repo;
    writeProject(repo.path(), "s", true);
    const vq::Project p = project(repo.path(), "saved-patterns");
    registerProjects({p});
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(index(p.id, true).ok());
    auto has = [&](const std::string& name) {
        const auto symbols = manager_->indexer(p.id)->indexedSymbols();
        return std::any_of(symbols.begin(), symbols.end(), [&](const auto& s) { return s.symbolName == name; });
    };
    ASSERT_TRUE(has("format_report_header_s"));

    const vq::Project opened = *state_->settings().findProject(p.id);
    vq::Project renamed = opened;
    renamed.name = "saved-patterns-renamed";
    state_->updateProject(renamed);
    std::vector<std::string> patterns = opened.excludePatterns;
    patterns.push_back("tools/**");

    // A run under way scanned with the old patterns: the answer is the run after it.
    manager_->startIndexing(p.id, true);
    std::optional<vq::IndexingResult> result;
    manager_->setExcludePatterns(p.id, patterns, [&](const vq::IndexingResult& r) { result = r; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok()) << result->error->what();
    EXPECT_FALSE(has("format_report_header_s"));
    state_->flushSettings();
    const auto stored = vq::AppSettings::load().findProject(p.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "saved-patterns-renamed");
    EXPECT_EQ(stored->excludePatterns, patterns);

    std::optional<vq::IndexingResult> unknown;
    manager_->setExcludePatterns(vq::Uuid::random(), {}, [&](const vq::IndexingResult& r) { unknown = r; });
    ASSERT_TRUE(unknown && unknown->error);
    EXPECT_EQ(unknown->error->code(), vq::ProjectManagerErrorCode::projectNotFound);
    EXPECT_TRUE(waitFor([&] { return !manager_->isIndexing(p.id); }));
}

// The change arrives over the project's own server: every reply comes back, the server and every
// other request to it carry on, and the indexer gets the patterns and indexes without the files.
TEST_F(ManagerTest, ExcludePatternChangesOverHttpAnswerEveryCallAndKeepTheServerUp) {
    vqtest::TempDir repo;
    writeProject(repo.path(), "h", true);
    vq::Project p = project(repo.path(), "over-http");
    p.wasRunning = true;
    registerProjects({p});
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(index(p.id, true).ok());
    const auto server = manager_->serverManager(p.id);
    ASSERT_TRUE(server && server->isRunning());
    const int builds = manager_->servicesBuildCount(p.id);

    // Ten changes one after the other, while another client keeps asking the same server.
    const std::vector<std::string> added = {"tools/**", "docs/**", "a/**", "b/**", "c/**",
                                            "d/**",     "e/**",    "f/**", "g/**", "h/**"};
    std::atomic<bool> changing{true};
    std::vector<std::string> unlisted;  // added, yet not in the "list" asked right after
    auto changes = std::async(std::launch::async, [&] {
        std::vector<int> statuses;
        for (const auto& pattern : added) {
            statuses.push_back(curlStatus(p.port, "/tools/manage_exclude_patterns",
                                          R"({"action":"add","patterns":[")" + pattern + R"("]})"));
            vq::HttpRequest list;
            list.method = "POST";
            list.url = "http://127.0.0.1:" + std::to_string(p.port) + "/tools/manage_exclude_patterns";
            list.headers = {{"Content-Type", "application/json"}};
            list.body = R"({"action":"list"})";
            const auto listed = nlohmann::json::parse(vq::HttpClient().send(list).body, nullptr, false);
            const auto current = listed.is_object() ? listed.value("current_patterns", nlohmann::json::array())
                                                    : nlohmann::json::array();
            if (std::find(current.begin(), current.end(), pattern) == current.end()) unlisted.push_back(pattern);
        }
        changing = false;
        return statuses;
    });
    auto others = std::async(std::launch::async, [&] {
        std::vector<int> statuses;
        while (changing) statuses.push_back(curlStatus(p.port, "/tools/index_status"));
        return statuses;
    });
    auto ready = [](auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(loopUntil([&] { return ready(changes) && ready(others); }));
    EXPECT_EQ(changes.get(), std::vector<int>(added.size(), 200));
    EXPECT_EQ(unlisted, std::vector<std::string>{}) << "an agent's list right after its add shows the pattern";
    for (int status : others.get()) EXPECT_EQ(status, 200);

    EXPECT_EQ(manager_->serverManager(p.id), server) << "the project's server was torn down";
    EXPECT_TRUE(server->isRunning());
    EXPECT_EQ(manager_->servicesBuildCount(p.id), builds);
    EXPECT_EQ(httpStatus(*this, p.port, "/health"), 200);
    const auto saved = state_->settings().findProject(p.id)->excludePatterns;
    for (const auto& pattern : added) EXPECT_NE(std::find(saved.begin(), saved.end(), pattern), saved.end()) << pattern;

    // The re-index runs in the background with the new patterns.
    auto has = [&](const std::string& name) {
        const auto symbols = manager_->indexer(p.id)->indexedSymbols();
        return std::any_of(symbols.begin(), symbols.end(), [&](const auto& s) { return s.symbolName == name; });
    };
    EXPECT_TRUE(waitFor([&] { return !manager_->isIndexing(p.id) && !has("format_report_header_h"); }));
    EXPECT_TRUE(has("calculateInvoiceTotalh"));
    EXPECT_EQ(manager_->indexer(p.id)->excludePatterns(), saved);
    EXPECT_TRUE(waitFor([&] { return !manager_->isIndexing(p.id) && state_->runtimeState(p.id).status.isReady(); }));
}

TEST_F(ManagerTest, CloudModeSwitchesBranchesAtOnceAndBringsTheIndexUpToDate) {
    // The cloud index serves every branch: no probe of a local collection, no background index.
    // Without a signed-in client the services fall back to the local database, which is enough to
    // see the switch and its incremental run.
    vq::AppSettings::modify([](vq::AppSettings& s) { s.storageMode = vq::StorageMode::cloud; });
    vqtest::TempDir repo;
    writeProject(repo.path(), "c", true);
    const vq::Project p = project(repo.path(), "cloudy");
    registerProjects({p});
    start();
    await([&](auto done) { manager_->restoreProjects(done); });
    ASSERT_TRUE(index(p.id, true).ok());

    events_.clear();
    git(repo.path(), {"checkout", "-q", "-b", "topic"});
    ASSERT_TRUE(waitFor([&] {
        return std::any_of(events_.begin(), events_.end(),
                           [](const auto& e) { return e.kind == Kind::indexingFinished; });
    }));
    EXPECT_FALSE(std::any_of(events_.begin(), events_.end(),
                             [](const auto& e) { return e.kind == Kind::backgroundIndexFailed; }));
    EXPECT_EQ(manager_->activeBranch(p.id), "topic");
    EXPECT_FALSE(manager_->hasBackgroundIndex(p.id));
    EXPECT_TRUE(state_->runtimeState(p.id).status.isReady());
    EXPECT_EQ(state_->runtimeState(p.id).currentBranch, "topic");
}

TEST_F(ManagerTest, TheStatusRefreshReportsTheRunningServices) {
    start();
    vq::LiveServiceHealth health(*servers_->manager, nullptr);
    vq::ServiceStatusRefresh status(*loop_, *state_, health);
    status.refresh();
    status.startTimer(std::chrono::milliseconds(100));
    EXPECT_TRUE(
        waitFor([&] { return state_->serviceStatus().ollamaRunning && state_->serviceStatus().qdrantRunning; }));
    // The model named is the one the running server serves: ours, not the model it stands in for.
    EXPECT_EQ(state_->serviceStatus().embeddingModel, "velquarion-lexical");
    servers_->database->kill(SIGKILL);
    servers_->database->wait();
    EXPECT_TRUE(waitFor([&] { return !state_->serviceStatus().qdrantRunning; }));
    EXPECT_TRUE(state_->serviceStatus().ollamaRunning);
}

}  // namespace

namespace {

// The application quits by its fallback while the restore still runs: the loop stops for good
// with a step of the restore waiting for it. Abandoning releases that wait, so the manager can go
// on the main thread at once, without running anything more.
TEST_F(ManagerTest, AbandoningReleasesAnOperationThatWaitsForAStoppedLoop) {
    vqtest::TempDir repo;
    writeProject(repo.path(), "quit", true);
    const vq::Project p = project(repo.path(), "quitting");
    registerProjects({p});
    start();
    bool finished = false;
    manager_->restoreProjects([&] { finished = true; });
    // The loop runs until the restore is inside the project's set-up, then never again.
    ASSERT_TRUE(waitFor([&] { return state_->runtimeState(p.id).currentBranch == "main"; }));

    manager_->abandon();
    std::weak_ptr<vq::ProjectManager> weak = manager_;
    manager_.reset();
    EXPECT_TRUE(weak.expired()) << "the operations worker still holds the manager";

    // What the abandoned step had posted does nothing when a loop runs it after all.
    loop_->runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(std::none_of(events_.begin(), events_.end(), [](const vq::ProjectManagerEvent& e) {
        return e.kind == vq::ProjectManagerEvent::Kind::restoreFinished;
    }));
}

}  // namespace

namespace {

// The application quits during an indexing run: the manager goes, then the application state and
// the main loop, while the run is still on the pool. When the run goes on after all, neither its
// progress nor its end may reach the loop that is gone.
TEST_F(ManagerTest, AnIndexingRunThatOutlivesTheLoopPostsNothing) {
    vq::ThreadPool pool(1);
    vqtest::TempDir repo;
    writeProject(repo.path(), "late", true);
    const vq::Project p = project(repo.path(), "late");
    registerProjects({p});
    start([&](vq::ProjectManagerOptions& o) { o.pool = &pool; });
    await([&](auto done) { manager_->restoreProjects(done); });

    // The pool's only worker is held until the application has gone, so the whole run comes after.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    pool.submit([opened] { opened.wait(); });
    bool finished = false;
    manager_->startIndexing(p.id, true, [&](const vq::IndexingResult&) { finished = true; });
    ASSERT_TRUE(manager_->isIndexing(p.id));

    manager_.reset();
    state_.reset();
    loop_.reset();
    gate.set_value();
    // One worker runs in order: this returns once the indexing run has ended.
    pool.submit([] {}).get();
    EXPECT_FALSE(finished);
}

}  // namespace
