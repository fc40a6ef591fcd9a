/*
 * Runs the launch as a chain of continuations on the main thread: blocking backend calls leave
 * through offMain, and each result comes back to start the next step. The account is restored
 * first, because its encryption key goes into the project manager; server, manager, team data,
 * service status and restored projects follow, then the benchmark. Beside the chain, a poll timer
 * starts the server when the model becomes downloaded later. The two paths share serverUp_ and
 * benchmarkWanted_, which settle which of them runs the benchmark.
 */
#include "app/AppStartup.h"

#include "base/Log.h"
#include "base/ThreadPool.h"
#include "core/model/EmbeddingModel.h"

namespace vq::app {

namespace {
constexpr std::string_view kStartupLog = "VelquarionApp";

}  // namespace

EmbeddingClientShape embeddingClientShape(PerformanceLevel level) {
    return {static_cast<int>(embeddingBatchSize(level)), static_cast<int>(concurrentBatches(level))};
}

LlamaServerConfig embeddingServerConfig(const std::filesystem::path& modelPath, int port) {
    LlamaServerConfig c;
    c.modelPath = modelPath;
    c.port = port;
    c.extraArgs = {};
    c.contextSize = 8192;
    c.gpuLayers = 99;
    // Comes from the built-in model's own description, so exchanging that model carries its
    // pooling along; the context size and GPU layers above are fixed here.
    c.poolingType = builtInEmbeddingModel().poolingType;
    return c;
}

// A job holds its pool thread until it returns, and the team data job also holds it while waiting
// for the main thread. The runner must run every job it accepts, as the destructor waits for each
// one.
BackgroundRunner threadPoolRunner() {
    return [](std::function<void()> job) { ThreadPool::shared().submit(std::move(job)); };
}

// status_ is given the member background_, not the parameter, which has been moved from by then.
// This relies on background_ being declared before status_ in the class.
AppStartup::AppStartup(MainLoop& loop, AppState& state, StartupBackend& backend, ProjectManagerHolder& projects,
                       BackgroundRunner background, Timing timing, Hooks hooks)
    : loop_(loop),
      state_(state),
      backend_(backend),
      projects_(projects),
      background_(std::move(background)),
      timing_(timing),
      hooks_(std::move(hooks)),
      status_(loop, state, backend, background_),
      calls_(std::make_shared<MainLoopLink>(loop)) {}

AppStartup::~AppStartup() {
    // Closing comes before the wait below: a team data job may be blocked on an answer from this
    // very thread, and only the close releases it. In the other order the two would wait for each
    // other.
    calls_.close();
    // The timer's callback holds a bare `this` with no check, so it must be cancelled here.
    if (pollTimer_) loop_.cancelTimer(*pollTimer_);
    std::unique_lock lock(jobsMutex_);
    jobsDone_.wait(lock, [this] { return jobs_ == 0; });
}

// R needs a default value, which is what `then` receives when `work` throws. If restoreSession
// throws, for instance, restoreAccount gets false and goes on as signed out.
template <class R>
void AppStartup::offMain(std::function<R()> work, std::function<void(R)> then) {
    {
        // Counted before the job is handed over, so a destructor that runs before the job has
        // begun still waits for it.
        std::lock_guard lock(jobsMutex_);
        ++jobs_;
    }
    background_([this, work = std::move(work), then = std::move(then)]() mutable {
        // Start-up never stops on a failure: a step that throws counts as one that found nothing.
        auto result = std::make_shared<R>();
        try {
            *result = work();
        } catch (const std::exception& e) {
            logError(kStartupLog, std::string("A start-up step failed: ") + e.what());
        }
        // Runs only while this object lives (its destructor closes the calls).
        calls_.post([result, then = std::move(then)] { then(std::move(*result)); });
        // Comes after the post, since the count is what keeps calls_ alive for it. Notifying under
        // the lock keeps the destructor from waking and destroying the condition variable during
        // the call.
        std::lock_guard lock(jobsMutex_);
        if (--jobs_ == 0) jobsDone_.notify_all();
    });
}

// `then` runs whether or not `work` threw, as the flag is ignored.
void AppStartup::offMain(std::function<void()> work, std::function<void()> then) {
    offMain<bool>(
        [work = std::move(work)] {
            work();
            return true;
        },
        [then = std::move(then)](bool) { then(); });
}

void AppStartup::startup(std::function<void()> done) {
    // The delayed task is not cancelled by the destructor, so it carries its own copy of calls_
    // and asks that before touching `this`.
    loop_.postAfter(timing_.startDelay, [this, calls = calls_, done = std::move(done)]() mutable {
        if (calls.abandoned()) return;  // this object has gone
        backend_.downloadEmbeddingModel();
        restoreAccount([this, done = std::move(done)]() mutable {
            ready_ = true;
            if (hooks_.ready) hooks_.ready();
            if (hooks_.activationPolicy) hooks_.activationPolicy(state_.settings().menuBarOnly);
            initializeServices([this, done = std::move(done)]() mutable { runBenchmarkIfWanted(std::move(done)); });
        });
    });
}

void AppStartup::restoreAccount(std::function<void()> done) {
    // Installed before the session is restored, so tokens renewed during the restore are saved
    // too.
    backend_.installTokenHook();
    offMain<bool>(
        [this] {
            backend_.restoreSession();
            return backend_.isAuthenticated();
        },
        [this, done = std::move(done)](bool signedIn) mutable {
            if (!signedIn) return done();
            offMain<std::vector<PersonalIndex>>(
                [this] { return backend_.fetchPersonalIndexes(); },
                [this, done = std::move(done)](std::vector<PersonalIndex> indexes) mutable {
                    state_.setPersonalIndexes(std::move(indexes));
                    offMain<std::shared_ptr<const EncryptionService>>(
                        [this] { return backend_.fetchEncryptionKey(); },
                        [this, done = std::move(done)](std::shared_ptr<const EncryptionService> key) mutable {
                            // Stays null when nobody is signed in or the fetch throws;
                            // continueInitialisation passes it on as it is.
                            encryption_ = std::move(key);
                            done();
                        });
                });
        });
}

void AppStartup::initializeServices(std::function<void()> done) {
    if (!done) done = [] {};
    if (initStarted_) {
        logInfo(kStartupLog, "Services already initialized, skipping");
        return done();
    }
    // Set before the first asynchronous step, so a second call made while the first is still under
    // way also skips; its `done` runs at once.
    initStarted_ = true;
    const DownloadState model = backend_.embeddingModelState();
    // Recorded before the server starts, so a model already downloaded at launch is no change to
    // pollModel and the server is not started twice.
    lastModelState_ = model.state;
    auto next = [this, done = std::move(done)]() mutable {
        pollModel();
        pollTimer_ = loop_.startTimer(timing_.modelPoll, [this] { pollModel(); });
        continueInitialisation(std::move(done));
    };
    // The result is ignored: initialisation goes on even when the server fails to start.
    if (model.state == DownloadState::Case::downloaded)
        startEmbeddingServer([next = std::move(next)](bool) mutable { next(); }, false);
    else
        next();
}

void AppStartup::startEmbeddingServer(std::function<void(bool started)> done, bool afterDownload) {
    const LlamaServerConfig config = backend_.embeddingServerConfig();
    offMain<std::optional<std::string>>(
        [this, config]() -> std::optional<std::string> {
            // Caught here and not left to offMain, whose default for this type is an empty
            // optional, which the continuation reads as success.
            try {
                backend_.restartEmbeddingServer(config);
                return std::nullopt;
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        },
        [this, afterDownload, done = std::move(done)](std::optional<std::string> error) mutable {
            if (error) {
                logError(kStartupLog, std::string(afterDownload ? "Failed to start embedding server after download: "
                                                                : "Failed to start embedding server: ") +
                                          *error);
                return done(false);
            }
            serverUp_ = true;
            if (!afterDownload) {
                logInfo(kStartupLog, "Embedding server started successfully");
                backend_.downloadRerankerModel();
                return done(true);
            }
            refreshServiceStatus([this, done = std::move(done)]() mutable {
                backend_.downloadRerankerModel();
                logInfo(kStartupLog, "Embedding server started after model download completed");
                // A first launch whose model arrived only after start-up measures its throughput now.
                if (!benchmarkWanted_) return done(true);
                runBenchmarkIfWanted([done = std::move(done)]() mutable { done(true); });
            });
        });
}

// Every few seconds for the whole run: each time the model becomes downloaded (the first download,
// or a retry after a failed one, or a download after the file was deleted) the server is started
// with it. An error state only waits for the next download.
void AppStartup::pollModel() {
    const DownloadState::Case now = backend_.embeddingModelState().state;
    // With polls reading downloading, downloaded, downloaded, only the second starts the server. A
    // failed start is not repeated until the state has left downloaded and come back.
    const bool becameDownloaded = now == DownloadState::Case::downloaded && lastModelState_ != now;
    lastModelState_ = now;
    if (becameDownloaded) startEmbeddingServer([](bool) {}, true);
}

void AppStartup::continueInitialisation(std::function<void()> done) {
    auto manager = backend_.createProjectManager(encryption_, embeddingClientShape(state_.settings().performanceLevel));
    projects_.set(manager);
    // Weak, so the callback kept by the state does not keep the manager alive.
    std::weak_ptr<ProjectManagerHandle> weak = manager;
    state_.setOnProjectDisabled([this, weak, calls = calls_](const Uuid& id) {
        auto m = weak.lock();
        if (!m) return;
        m->stopServer(id, [this, id, calls](bool stopped) {
            if (stopped && !calls.abandoned()) state_.setServerRunning(id, false);
        });
    });
    // Team mirrors are set up before the status check, and projects are restored after it; the
    // periodic refresh starts only once the restore has ended.
    auto afterTeams = [this, manager, done = std::move(done)]() mutable {
        refreshServiceStatus([this, manager, done = std::move(done)]() mutable {
            manager->restoreProjects([this, done = std::move(done)]() mutable {
                status_.startTimer(timing_.statusRefresh);
                if (hooks_.servicesInitialized) hooks_.servicesInitialized();
                done();
            });
        });
    };
    if (backend_.isAuthenticated())
        loadTeamData(std::move(afterTeams));
    else
        afterTeams();
}

void AppStartup::loadTeamData(std::function<void()> done) {
    // Copied on the main thread, because the worker must not read the settings itself.
    const std::vector<TeamProjectSyncState> states = state_.settings().teamProjectSyncStates;
    // The sink runs on the worker and waits for the main thread to take each piece, so the team
    // projects are set up strictly one after the other, in order.
    auto onMain = [calls = calls_](std::function<void(std::function<void()> finished)> step) {
        auto finished = calls.handoff<bool>();
        // A refused post means the calls are closed and no answer will come, so the worker returns
        // without waiting.
        if (!calls.post([step = std::move(step), finished] { step([finished] { finished->deliver(true); }); })) return;
        try {
            calls.wait(finished);
        } catch (const OperationAbandoned&) {
            // The application went away before the main thread could answer.
        }
    };
    TeamDataSink sink;
    sink.teams = [this, onMain](const std::vector<Team>& teams) {
        onMain([this, teams](auto finished) {
            state_.setTeams(teams);
            finished();
        });
    };
    sink.teamProjects = [this, onMain](const std::string& teamId, const std::vector<TeamProject>& list) {
        onMain([this, teamId, list](auto finished) {
            // Replaces the list of this team alone; the entries of the other teams are kept.
            auto all = state_.teamProjectsList();
            all[teamId] = list;
            state_.setTeamProjectsList(std::move(all));
            finished();
        });
    };
    sink.setUpMirror = [this, onMain](const TeamProject& project, const TeamProjectSyncState& sync) {
        onMain([this, project, sync](auto finished) {
            auto manager = projects_.current();
            // Must still report finished, or the worker would wait for this project until
            // shutdown.
            if (!manager) return finished();
            manager->setUpTeamProject(project, sync, [this, project, sync, finished] {
                state_.setTeamSyncStatus(project.id, sync.syncStatus);
                finished();
            });
        });
    };
    offMain([this, states, sink] { backend_.loadTeamData(states, sink); }, std::move(done));
}

void AppStartup::runBenchmarkIfWanted(std::function<void()> done) {
    if (!done) done = [] {};
    if (state_.settings().benchmarkedLevel) {
        benchmarkWanted_ = false;
        return done();
    }
    // Measured against a running server only; otherwise when the server first comes up.
    if (!serverUp_) {
        // On a first launch without the model this sets the flag and ends start-up; a later poll
        // starts the server, whose continuation finds the flag and measures. If the server comes
        // up before this call, the flag stays false and the measurement runs from here.
        benchmarkWanted_ = true;
        return done();
    }
    benchmarkWanted_ = false;
    offMain<std::optional<PerformanceLevel>>(
        [this] { return backend_.measureThroughput(); },
        [this, done = std::move(done)](std::optional<PerformanceLevel> level) {
            // benchmarkedLevel stays empty, which is what makes the next launch measure again.
            if (!level) {
                logWarning(kStartupLog, "Throughput benchmark measured nothing; it runs again at the next launch");
                return done();
            }
            state_.modifySettings([&](AppSettings& s) {
                s.performanceLevel = *level;
                s.benchmarkedLevel = *level;
            });
            state_.saveSettings();
            done();
        });
}

}  // namespace vq::app
