// Start-up and service initialisation with a fake backend and a clock the test moves: the order of
// the steps, the account and team data, the model poll, the status refresh and the benchmark.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "ManualLoop.h"
#include "app/AppStartup.h"
#include "core/settings/AppSettings.h"
#include "support/FakeProjectManager.h"

namespace {

using namespace std::chrono_literals;
using vq::DownloadState;
using vq::PerformanceLevel;
using vq::app::AppStartup;

class FakeManager final : public vqtest::FakeProjectManager {
public:
    explicit FakeManager(std::function<void(std::string)> record) : record_(std::move(record)) {}
    void restoreProjects(std::function<void()> done) override {
        record_("restoreProjects");
        done();
    }
    void setUpTeamProject(const vq::TeamProject& p, const vq::TeamProjectSyncState&,
                          std::function<void()> done) override {
        record_("setUpTeamProject:" + p.id);
        done();
    }
    void stopServer(const vq::Uuid& id, std::function<void(bool)> done) override {
        record_("stopServer");
        done(running.count(id) > 0);
    }
    void startIndexing(const vq::Uuid&, bool, std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void toggleServer(const vq::Uuid&, std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void removeProject(const vq::Uuid&, std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    std::set<vq::Uuid> running;

private:
    std::function<void(std::string)> record_;
};

class FakeBackend final : public vq::app::StartupBackend {
public:
    // What the fake answers; the test changes it as it goes.
    std::atomic<DownloadState::Case> model{DownloadState::Case::downloaded};
    std::atomic<bool> signedIn{true};
    std::atomic<bool> serverStarts{true};
    std::atomic<bool> healthy{false};  // becomes true once the server started
    std::optional<PerformanceLevel> measured = PerformanceLevel::max;
    std::vector<vq::Team> teams;
    std::map<std::string, std::vector<vq::TeamProject>> teamProjects;
    std::atomic<bool> holdHealth{false};
    std::atomic<bool> accountFails{false};
    std::promise<void> releaseHealth;
    std::shared_future<void> healthGate = releaseHealth.get_future().share();

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string& name) {
        auto c = calls();
        return static_cast<int>(std::count(c.begin(), c.end(), name));
    }
    void record(std::string name) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(name));
    }
    std::shared_ptr<FakeManager> manager;
    std::optional<vq::app::EmbeddingClientShape> shape;

    DownloadState embeddingModelState() override { return DownloadState{model.load(), 0, {}}; }
    void downloadEmbeddingModel() override { record("downloadEmbeddingModel"); }
    void downloadRerankerModel() override { record("downloadRerankerModel"); }
    vq::LlamaServerConfig embeddingServerConfig() override {
        return vq::app::embeddingServerConfig("/models/m.gguf", 8384);
    }
    void installTokenHook() override { record("installTokenHook"); }
    std::shared_ptr<vq::app::ProjectManagerHandle> createProjectManager(std::shared_ptr<const vq::EncryptionService>,
                                                                        vq::app::EmbeddingClientShape s) override {
        record("createProjectManager");
        shape = s;
        manager = std::make_shared<FakeManager>([this](std::string n) { record(std::move(n)); });
        return manager;
    }
    void restartEmbeddingServer(const vq::LlamaServerConfig& c) override {
        record("restartEmbeddingServer");
        EXPECT_EQ(c.port, 8384);
        EXPECT_EQ(c.contextSize, 8192);
        EXPECT_EQ(c.gpuLayers, 99);
        EXPECT_EQ(c.poolingType, "last");
        if (!serverStarts) throw vq::LlamaServerError::startTimeout();
        healthy = true;
    }
    bool embeddingServerHealthy() override {
        record("embeddingServerHealthy");
        if (holdHealth) healthGate.wait();
        return healthy;
    }
    std::optional<PerformanceLevel> measureThroughput() override {
        record("measureThroughput");
        return measured;
    }
    bool vectorStoreHealthy(const std::string&) override {
        record("vectorStoreHealthy");
        return true;
    }
    void restoreSession() override { record("restoreSession"); }
    bool isAuthenticated() override { return signedIn; }
    bool hasAccessToken() override { return signedIn; }
    std::vector<vq::PersonalIndex> fetchPersonalIndexes() override {
        record("fetchPersonalIndexes");
        if (accountFails) throw std::runtime_error("cloud unreachable");
        vq::PersonalIndex index;
        index.id = "idx-1";
        return {index};
    }
    std::shared_ptr<const vq::EncryptionService> fetchEncryptionKey() override {
        record("fetchEncryptionKey");
        return nullptr;
    }
    void loadTeamData(const std::vector<vq::TeamProjectSyncState>& states, const vq::TeamDataSink& sink) override {
        record("loadTeamData");
        sink.teams(teams);
        for (const auto& t : teams) {
            sink.teamProjects(t.id, teamProjects[t.id]);
            for (const auto& p : teamProjects[t.id])
                for (const auto& s : states)
                    if (s.projectId == p.id) {
                        sink.setUpMirror(p, s);
                        break;
                    }
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class Startup : public testing::Test {
protected:
    void SetUp() override { state = std::make_unique<vq::AppState>(loop); }
    void build() {
        AppStartup::Hooks hooks;
        hooks.ready = [this] { backend.record("ready"); };
        hooks.servicesInitialized = [this] { initialised = true; };
        startup =
            std::make_unique<AppStartup>(loop, *state, backend, holder, workers.runner(), AppStartup::Timing{}, hooks);
    }
    void launch() {
        build();
        startup->startup([this] { finished = true; });
        loop.advance(300ms);
        ASSERT_TRUE(loop.runUntil([&] { return finished.load(); }));
    }
    std::vector<std::string> without(std::vector<std::string> calls, const std::string& name) {
        std::erase(calls, name);
        return calls;
    }

    apptest::ManualLoop loop;
    FakeBackend backend;
    vq::app::ProjectManagerHolder holder;
    std::unique_ptr<vq::AppState> state;
    apptest::Workers workers;
    std::unique_ptr<AppStartup> startup;
    std::atomic<bool> finished{false};
    bool initialised = false;
};

TEST_F(Startup, SignedInLaunchRunsEveryStepInOrder) {
    backend.teams = {vq::Team{}};
    backend.teams[0].id = "team-1";
    vq::TeamProject first, second;
    first.id = "tp-1";
    second.id = "tp-2";
    backend.teamProjects["team-1"] = {first, second};
    state->modifySettings([](vq::AppSettings& s) {
        vq::TeamProjectSyncState sync;
        sync.projectId = "tp-2";
        sync.syncStatus = vq::SyncStatus::upToDate;
        s.teamProjectSyncStates = {sync};
    });
    build();
    startup->startup([this] { finished = true; });
    loop.advance(299ms);
    EXPECT_TRUE(backend.calls().empty()) << "nothing before the short pause has passed";
    loop.advance(1ms);
    ASSERT_TRUE(loop.runUntil([&] { return finished.load(); }));

    const std::vector<std::string> expected = {
        "downloadEmbeddingModel", "installTokenHook",      "restoreSession",
        "fetchPersonalIndexes",   "fetchEncryptionKey",    "ready",
        "restartEmbeddingServer", "downloadRerankerModel", "createProjectManager",
        "loadTeamData",           "setUpTeamProject:tp-2", "embeddingServerHealthy",
        "restoreProjects",        "measureThroughput"};
    EXPECT_EQ(backend.calls(), expected);
    EXPECT_TRUE(startup->isReady());
    EXPECT_TRUE(initialised);
    EXPECT_TRUE(holder.ready());
    ASSERT_EQ(state->personalIndexes().size(), 1u);
    ASSERT_EQ(state->teams().size(), 1u);
    ASSERT_EQ(state->teamProjectsList().at("team-1").size(), 2u);
    EXPECT_EQ(state->teamSyncStatuses().count("tp-1"), 0u) << "a team project without a sync state is skipped";
    EXPECT_EQ(state->teamSyncStatuses().at("tp-2"), vq::SyncStatus::upToDate);
    EXPECT_TRUE(state->serviceStatus().ollamaRunning);
    EXPECT_TRUE(state->serviceStatus().cloudApiRunning) << "cloud mode: the client holds a token";
    // The measured level is kept in memory and in the settings file.
    EXPECT_EQ(state->settings().benchmarkedLevel, PerformanceLevel::max);
    EXPECT_EQ(state->settings().performanceLevel, PerformanceLevel::max);
    state->flushSettings();
    EXPECT_EQ(vq::AppSettings::load().benchmarkedLevel, PerformanceLevel::max);
}

TEST_F(Startup, SignedOutLaunchAsksForNoAccountOrTeamData) {
    backend.signedIn = false;
    launch();
    const auto calls = backend.calls();
    for (const char* call : {"fetchPersonalIndexes", "fetchEncryptionKey", "loadTeamData"})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), call), 0) << call;
    EXPECT_TRUE(state->teams().empty());
    EXPECT_FALSE(state->serviceStatus().cloudApiRunning);
    EXPECT_EQ(backend.count("restoreProjects"), 1);
}

TEST_F(Startup, AStepThatThrowsDoesNotStopTheLaunch) {
    backend.accountFails = true;
    launch();
    EXPECT_TRUE(startup->isReady());
    EXPECT_TRUE(state->personalIndexes().empty());
    EXPECT_EQ(backend.count("restoreProjects"), 1);
}

TEST_F(Startup, ASecondInitialisationChangesNothing) {
    launch();
    const auto before = backend.calls();
    bool done = false;
    testing::internal::CaptureStderr();
    startup->initializeServices([&] { done = true; });
    // Said at the level a launch's lines are seen at, not only when debugging.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[VelquarionApp] Services already initialized, skipping\n"),
              std::string::npos);
    EXPECT_TRUE(done);
    EXPECT_EQ(backend.calls(), before);
}

TEST_F(Startup, AServerThatFailsToStartStillLeavesProjectsRestored) {
    backend.serverStarts = false;
    launch();
    EXPECT_EQ(backend.count("restoreProjects"), 1);
    EXPECT_EQ(backend.count("downloadRerankerModel"), 0);
    EXPECT_FALSE(state->serviceStatus().ollamaRunning);
    EXPECT_EQ(backend.count("measureThroughput"), 0) << "no server, no measurement";
    EXPECT_FALSE(state->settings().benchmarkedLevel);
}

TEST_F(Startup, AFailedMeasurementSavesNoLevel) {
    backend.measured = std::nullopt;
    launch();
    EXPECT_EQ(backend.count("measureThroughput"), 1);
    EXPECT_FALSE(state->settings().benchmarkedLevel);
    EXPECT_EQ(state->settings().performanceLevel, PerformanceLevel::high) << "the default stays";
    state->flushSettings();
    EXPECT_FALSE(vq::AppSettings::load().benchmarkedLevel);
}

TEST_F(Startup, AMeasuredLevelIsNotMeasuredAgain) {
    state->modifySettings([](vq::AppSettings& s) {
        s.benchmarkedLevel = PerformanceLevel::low;
        s.performanceLevel = PerformanceLevel::low;
    });
    launch();
    EXPECT_EQ(backend.count("measureThroughput"), 0);
    EXPECT_EQ(backend.shape, (vq::app::EmbeddingClientShape{4, 1}));
}

TEST(EmbeddingClientShape, FollowsThePerformanceLevel) {
    const std::pair<PerformanceLevel, vq::app::EmbeddingClientShape> table[] = {{PerformanceLevel::low, {4, 1}},
                                                                                {PerformanceLevel::medium, {8, 1}},
                                                                                {PerformanceLevel::high, {12, 2}},
                                                                                {PerformanceLevel::max, {20, 3}}};
    for (const auto& [level, shape] : table) EXPECT_EQ(vq::app::embeddingClientShape(level), shape);
}

// The model arrives after launch; a failed download is retried; the file is deleted and fetched
// again: each time it becomes downloaded the server starts with it.
TEST_F(Startup, TheServerStartsWheneverTheModelBecomesDownloaded) {
    backend.model = DownloadState::Case::downloading;
    launch();
    EXPECT_EQ(backend.count("restartEmbeddingServer"), 0);
    EXPECT_EQ(backend.count("measureThroughput"), 0) << "waits for a server";

    loop.advance(3s);
    EXPECT_EQ(backend.count("restartEmbeddingServer"), 0);
    backend.model = DownloadState::Case::error;
    loop.advance(3s);
    EXPECT_EQ(backend.count("restartEmbeddingServer"), 0);

    backend.model = DownloadState::Case::downloaded;  // the user retried
    loop.advance(3s);
    ASSERT_TRUE(loop.runUntil([&] { return backend.count("measureThroughput") == 1; }));
    EXPECT_EQ(backend.count("restartEmbeddingServer"), 1);
    EXPECT_EQ(backend.count("downloadRerankerModel"), 1);
    EXPECT_TRUE(state->serviceStatus().ollamaRunning) << "status refreshed after the start";
    EXPECT_EQ(state->settings().benchmarkedLevel, PerformanceLevel::max)
        << "first launch measured once the server is up";

    loop.advance(3s);
    EXPECT_EQ(backend.count("restartEmbeddingServer"), 1) << "still downloaded: no second start";
    backend.model = DownloadState::Case::notDownloaded;
    loop.advance(3s);
    backend.model = DownloadState::Case::downloaded;
    loop.advance(3s);
    ASSERT_TRUE(loop.runUntil([&] { return backend.count("restartEmbeddingServer") == 2; }));
    loop.runUntil([&] { return backend.count("downloadRerankerModel") == 2; });
    EXPECT_EQ(backend.count("measureThroughput"), 1);
}

TEST_F(Startup, ATimerFiringIsSkippedWhileARefreshIsInFlight) {
    launch();
    const int before = backend.count("embeddingServerHealthy");
    backend.holdHealth = true;
    loop.advance(30s);
    ASSERT_TRUE(loop.runUntil([&] { return backend.count("embeddingServerHealthy") == before + 1; }));
    loop.advance(30s);
    loop.advance(30s);
    EXPECT_EQ(backend.count("embeddingServerHealthy"), before + 1) << "skipped while the first waits";

    // An explicit refresh asked for meanwhile runs after the one in flight, and waits for it.
    bool refreshed = false;
    startup->refreshServiceStatus([&] { refreshed = true; });
    backend.holdHealth = false;
    backend.releaseHealth.set_value();
    ASSERT_TRUE(loop.runUntil([&] { return refreshed; }));
    EXPECT_EQ(backend.count("embeddingServerHealthy"), before + 2);
    loop.advance(30s);
    ASSERT_TRUE(loop.runUntil([&] { return backend.count("embeddingServerHealthy") == before + 3; }));
}

TEST_F(Startup, LocalModeAsksTheVectorStoreAndCloudModeDoesNot) {
    state->modifySettings([](vq::AppSettings& s) { s.storageMode = vq::StorageMode::local; });
    launch();
    EXPECT_EQ(backend.count("vectorStoreHealthy"), 1);
    EXPECT_TRUE(state->serviceStatus().qdrantRunning);
    EXPECT_FALSE(state->serviceStatus().cloudApiRunning);
}

TEST_F(Startup, DisablingAProjectStopsItsServer) {
    vq::Project running = vq::Project::create("a", "/tmp/a", 3333);
    vq::Project idle = vq::Project::create("b", "/tmp/b", 3334);
    state->addProject(running);
    state->addProject(idle);
    state->setServerRunning(running.id, true);
    launch();
    backend.manager->running.insert(running.id);
    ASSERT_TRUE(state->onProjectDisabled());
    state->onProjectDisabled()(running.id);
    loop.runPending();
    EXPECT_FALSE(state->runtimeState(running.id).serverRunning);
    EXPECT_FALSE(state->settings().findProject(running.id)->wasRunning);
    state->onProjectDisabled()(idle.id);
    EXPECT_EQ(backend.count("stopServer"), 2);
}

TEST(ProjectManagerHolder, AFlowBeforeTheServicesExistFailsAndLaterOnesSeeTheManager) {
    vq::app::ProjectManagerHolder holder;
    int told = 0;
    holder.observe([&] { ++told; });
    EXPECT_THROW(holder.require(), vq::app::ServicesNotReady);
    auto manager = std::make_shared<FakeManager>([](std::string) {});
    holder.set(manager);
    EXPECT_EQ(&holder.require(), manager.get());
    EXPECT_EQ(told, 1);
}

}  // namespace
