/*
 * Drives AppState through its public calls and checks the result in memory, in counted
 * notifications and in the settings file. The fixture empties the settings folder before each
 * test, so a state starts without a file unless the test writes one before constructing it. Saves
 * go out on a writer thread and deferred callbacks arrive through the loop, so tests flush before
 * reading the disk and run the loop before expecting a callback. HeldWriteLock stalls that writer
 * by occupying the settings lock. The tests at the end check plain runtime records and need
 * neither a state nor a file.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/state/AppState.h"
#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"
#include "support/TestSupport.h"

using namespace vq;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(velquarionDirectory()); }

    // Counts notifications per property.
    void watch(AppState& s) {
        // The view is copied into a string key, so the count does not depend on how long the
        // notified name lives.
        s.observe([this](std::string_view p) { ++notes[std::string(p)]; });
    }
    // Looking up a property that has not been notified inserts a zero, so a test can expect a
    // count of 0 without preparing the map.
    int count(std::string_view p) { return notes[std::string(p)]; }
    // Saves are written on the settings writer's thread: waits for them before reading the file.
    AppSettings onDisk(AppState& s) {
        s.flushSettings();
        // Loads a fresh record instead of asking the state, so a change that stayed in memory
        // shows up as a difference.
        return AppSettings::load();
    }
    // The next case starts without a file (the state's waiting saves written first).
    void startAfresh(AppState& s) {
        // A save still waiting could otherwise bring the file back after the folder is removed,
        // and the next case would load the old projects.
        s.flushSettings();
        fs::remove_all(velquarionDirectory());
    }

    // A fixture member, so it outlives the states that the test bodies build on it.
    PlainMainLoop loop;
    std::map<std::string, int> notes;
};

Project project(const char* name, int port) { return Project::create(name, std::string("/home/u/") + name, port); }

// Holds the settings write lock on a thread of its own, as a disk that does not answer would hold
// the writer, until released or half a minute has passed.
class HeldWriteLock {
public:
    HeldWriteLock() {
        thread_ = std::thread([this] {
            // Taken before mutex_, so once the constructor sees holding_ the settings lock is
            // already held. Waiting on changed_ gives up mutex_ but keeps this one; both go when
            // the lambda ends.
            SettingsWriteLock held(settingsWriteMutex());
            std::unique_lock lock(mutex_);
            holding_ = true;
            changed_.notify_all();
            // wait_for returns the predicate's last value, so a timeout with released_ still false
            // sets gaveUp_. The limit keeps a test whose saves wait on this lock from hanging for
            // good.
            gaveUp_ = !changed_.wait_for(lock, seconds(30), [&] { return released_; });
        });
        std::unique_lock lock(mutex_);
        // The predicate covers a thread that notified before this wait began.
        changed_.wait(lock, [&] { return holding_; });
    }
    // Joins the thread if the test has not done so; destroying a joinable std::thread would end
    // the process.
    ~HeldWriteLock() { release(); }
    // Lets go; false when the lock had already been given up because nobody released it in time.
    bool release() {
        {
            // Scoped so that mutex_ is free again before the join: the thread must retake it to
            // wake up, and joining while holding it would deadlock.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        // After the first join the thread is no longer joinable, so the destructor may call
        // release again. The join also makes it sound to read gaveUp_ without the lock.
        if (thread_.joinable()) thread_.join();
        return !gaveUp_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
    bool gaveUp_ = false;
    // Started in the constructor's body, when the members its lambda uses are already initialised.
    std::thread thread_;
};

}  // namespace

// The file has to be saved before the state is constructed, because the state reads it while being
// made. Each stored project gets a default runtime record, and the first one is selected.
TEST_F(AppStateTest, ConstructionFromFile) {
    AppSettings file;
    Project a = project("a", 3333), b = project("b", 3334);
    file.addProject(a);
    file.addProject(b);
    file.save();
    AppState s(loop);
    EXPECT_EQ(s.projectStates().size(), 2u);
    EXPECT_EQ(s.projectStates().at(a.id), ProjectRuntimeState{});
    EXPECT_EQ(s.selectedProjectId(), a.id);
    EXPECT_TRUE(s.operationState().isIdle());
    EXPECT_FALSE(s.serviceStatus().ollamaRunning || s.serviceStatus().qdrantRunning ||
                 s.serviceStatus().cloudApiRunning);
    EXPECT_EQ(s.mcpRequestLogger().totalRequestCount(), 0);
}

TEST_F(AppStateTest, ConstructionWithoutFile) {
    AppState s(loop);
    EXPECT_TRUE(s.projectStates().empty());
    EXPECT_FALSE(s.selectedProjectId());
    EXPECT_EQ(s.overallStatus(), OverallStatus::idle);
    EXPECT_TRUE(s.projectsWithRuntimeState().empty());
    EXPECT_EQ(s.runningServerCount(), 0);
}

// Adding a project selects it. Removing one moves the selection only if it was the selected one:
// with a, b and c stored and a selected, removing c changes nothing, removing a selects b, and
// removing b leaves no selection.
TEST_F(AppStateTest, AddAndRemoveMoveTheSelection) {
    AppState s(loop);
    Project a = project("a", 3333), b = project("b", 3334), c = project("c", 3335);
    s.addProject(a);
    EXPECT_EQ(s.selectedProjectId(), a.id);
    EXPECT_EQ(onDisk(s).projects.size(), 1u);
    s.addProject(b);
    EXPECT_EQ(s.selectedProjectId(), b.id);
    s.addProject(c);
    s.setSelectedProjectId(a.id);
    s.removeProject(c.id);  // not selected: selection stays
    EXPECT_EQ(s.selectedProjectId(), a.id);
    s.removeProject(a.id);  // selected: the first one left
    EXPECT_EQ(s.selectedProjectId(), b.id);
    EXPECT_FALSE(s.projectStates().count(a.id));
    s.removeProject(b.id);
    EXPECT_FALSE(s.selectedProjectId());
    EXPECT_TRUE(onDisk(s).projects.empty());
    // Removing projects does not take their ports out of the history: all three stay although the
    // project list is empty.
    EXPECT_EQ(onDisk(s).portHistory.size(), 3u);
    // Observing starts here, so the additions and removals above are not counted. Removing an
    // unknown id still notifies.
    watch(s);
    s.removeProject(Uuid::random());
    EXPECT_EQ(count(AppState::kProjectStates), 1);
    EXPECT_GE(count(AppState::kSettings), 1);
}

// The handler is due when a project goes from enabled to disabled, and also when a disabled
// project arrives under an id that is not stored. Staying disabled or being enabled does not call
// it.
TEST_F(AppStateTest, DisablingCallsTheHandlerLater) {
    struct Case {
        std::optional<bool> before;  // absent: no stored project with the id
        bool after;
        int calls;
    };
    const Case cases[] = {
        {true, false, 1}, {false, true, 0}, {true, true, 0}, {false, false, 0}, {std::nullopt, false, 1}};
    for (const auto& c : cases) {
        AppState s(loop);
        Project p = project("p", 3333);
        if (c.before) {
            p.isEnabled = *c.before;
            s.addProject(p);
        }
        std::vector<Uuid> called;
        s.setOnProjectDisabled([&](const Uuid& id) { called.push_back(id); });
        p.isEnabled = c.after;
        s.updateProject(p);
        EXPECT_TRUE(called.empty()) << "never inside updateProject";
        // The predicate stays false, so the loop runs for the whole 20 ms; a second, unwanted call
        // would have time to arrive and be counted.
        loop.runUntil([] { return false; }, milliseconds(20));
        EXPECT_EQ(int(called.size()), c.calls);
        if (!called.empty()) {
            EXPECT_EQ(called[0], p.id);
        }
        // Without a stored project there is no first entry to compare, so the disk check is left
        // out.
        if (c.before) {
            EXPECT_EQ(onDisk(s).projects.at(0).isEnabled, c.after);
        }
        startAfresh(s);
    }
}

TEST_F(AppStateTest, ServerRunningAndIndexingCompleteSave) {
    AppState s(loop);
    Project p = project("p", 3333);
    // Set to false first, so that true on disk can only come from setServerRunning.
    p.wasRunning = false;
    s.addProject(p);
    s.setServerRunning(p.id, true);
    EXPECT_TRUE(s.runtimeState(p.id).serverRunning);
    EXPECT_TRUE(onDisk(s).projects.at(0).wasRunning);
    EXPECT_EQ(s.runningServerCount(), 1);

    // The preceding onDisk has flushed the writer, so these bytes are a settled baseline for the
    // unknown id below.
    const std::string before = vqtest::readFile(AppSettings::filePath());
    const Uuid stranger = Uuid::random();
    s.setServerRunning(stranger, true);
    EXPECT_TRUE(s.runtimeState(stranger).serverRunning);
    // The count goes by runtime records, not by stored projects: p and the stranger make 2.
    EXPECT_EQ(s.runningServerCount(), 2);
    s.flushSettings();
    EXPECT_EQ(vqtest::readFile(AppSettings::filePath()), before) << "nothing saved for an unknown id";

    // The two readings bracket the call. The lower bound is floored below because the file drops
    // fractions: a call at 5.7 s is stored as 5 s, which would be less than an unfloored start of
    // 5.6 s.
    const auto t0 = system_clock::now();
    s.markIndexingComplete(p.id, 120, 7);
    const auto t1 = system_clock::now();
    const ProjectRuntimeState rs = s.runtimeState(p.id);
    EXPECT_TRUE(rs.status.isReady());
    // The argument orders differ: markIndexingComplete takes chunks before files, while finished
    // takes files before chunks.
    EXPECT_EQ(rs.indexingProgress, IndexingProgress::finished(7, 120));
    EXPECT_EQ(rs.indexingProgress.currentPhase, "Indexing complete");
    EXPECT_FALSE(rs.indexingProgress.estimatedTimeRemaining());
    const Project stored = onDisk(s).projects.at(0);
    EXPECT_EQ(stored.chunkCount, 120);
    EXPECT_EQ(stored.fileCount, 7);
    ASSERT_TRUE(stored.lastIndexed);
    // The moment of the call, as the file keeps it: in whole seconds.
    EXPECT_GE(*stored.lastIndexed, floor<seconds>(t0));
    EXPECT_LE(*stored.lastIndexed, t1);
    EXPECT_EQ(*stored.lastIndexed, floor<seconds>(*stored.lastIndexed));

    const Uuid other = Uuid::random();
    s.setProjectStatus(other, ProjectStatus::error("x"));
    EXPECT_EQ(s.runtimeState(other).status, ProjectStatus::error("x"));
    EXPECT_FALSE(s.runtimeState(other).serverRunning);
    s.setCurrentBranch(p.id, "feature");
    EXPECT_EQ(s.runtimeState(p.id).currentBranch, "feature");
    // By now there are runtime records for p, the stranger and the other id, but only p is a
    // stored project.
    EXPECT_EQ(s.projectsWithRuntimeState().size(), 1u) << "states of unknown ids are not listed";
}

// Indexing outranks ready, and ready outranks an error. Errors alone give idle, so an error does
// not show in the overall status.
TEST_F(AppStateTest, OverallStatus) {
    struct Case {
        std::vector<ProjectStatus> statuses;
        OverallStatus want;
    };
    const Case cases[] = {
        {{ProjectStatus::indexing(0.2, "m"), ProjectStatus::ready()}, OverallStatus::indexing},
        {{ProjectStatus::ready(), ProjectStatus::error("e")}, OverallStatus::ready},
        {{ProjectStatus::error("e"), ProjectStatus::error("f")}, OverallStatus::idle},
        {{ProjectStatus::idle()}, OverallStatus::idle},
    };
    for (const auto& c : cases) {
        AppState s(loop);
        // One stored project is needed, although the statuses go to random ids: without any
        // project the result is idle even while a record says indexing, as the end of the test
        // checks.
        s.addProject(project("p", 3333));
        for (const auto& st : c.statuses) s.setProjectStatus(Uuid::random(), st);
        EXPECT_EQ(s.overallStatus(), c.want);
        startAfresh(s);
    }
    AppState empty(loop);
    empty.setProjectStatus(Uuid::random(), ProjectStatus::indexing(0.5, "left over"));
    EXPECT_EQ(empty.overallStatus(), OverallStatus::idle);
}

TEST_F(AppStateTest, NotificationRules) {
    AppState s(loop);
    watch(s);
    // An absent argument leaves that service's flag as it is.
    s.updateServiceStatus(true, std::nullopt, std::nullopt);
    EXPECT_EQ(count(AppState::kServiceStatus), 1);
    s.updateServiceStatus(true, std::nullopt, std::nullopt);
    s.updateServiceStatus(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(count(AppState::kServiceStatus), 1);
    // Each flag that changes notifies on its own: one goes to false and two to true, so the count
    // rises from 1 to 4.
    s.updateServiceStatus(false, true, true);
    EXPECT_EQ(count(AppState::kServiceStatus), 4);

    // Nothing was selected before, so this assigns an equal value and does not notify.
    s.setSelectedProjectId(std::nullopt);
    EXPECT_EQ(count(AppState::kSelectedProjectId), 0);
    s.setTeams({});
    EXPECT_EQ(count(AppState::kTeams), 1) << "teams have no equality: every assignment notifies";
    s.setOperationState(OperationState::success("done"));
    s.setOperationState(OperationState::success("done"));
    EXPECT_EQ(count(AppState::kOperationState), 1);
    // Three assignments but two changes: the second settings selection equals the one before it.
    s.setPendingDashboardSelection(DashboardSelection::project(Uuid::random()));
    s.setPendingDashboardSelection(DashboardSelection::settings());
    s.setPendingDashboardSelection(DashboardSelection::settings());
    EXPECT_EQ(count(AppState::kPendingDashboardSelection), 2);
    PersonalIndex idx;
    idx.id = "i";
    s.setPersonalIndexes({idx});
    s.setPersonalIndexes({idx});
    EXPECT_EQ(count(AppState::kPersonalIndexes), 1);
}

// The delayed clear looks at what is shown when it fires. An error that has replaced the success
// stays, while a newer success is taken down with the timer started for the first one.
TEST_F(AppStateTest, SuccessBannerClearsAfterTwoSeconds) {
    {
        AppState s(loop);
        s.setOperationState(OperationState::success("saved"));
        s.clearSuccessAfterDelay();
        loop.postAfter(seconds(1), [&] { s.setOperationState(OperationState::error("t", "m")); });
        // Runs past the two-second mark with 300 ms to spare, so the clear has fired before the
        // error is checked.
        loop.runUntil([] { return false; }, milliseconds(2300));
        EXPECT_EQ(s.operationState(), OperationState::error("t", "m"));
    }
    {
        AppState s(loop);
        s.setOperationState(OperationState::success("first"));
        s.clearSuccessAfterDelay();
        loop.postAfter(seconds(1), [&] { s.setOperationState(OperationState::success("second")); });
        // The limit of 2.5 s is less than two seconds after the second success at 1 s, so a clear
        // counted from that one would come too late.
        loop.runUntil([&] { return s.operationState().isIdle(); }, milliseconds(2500));
        EXPECT_TRUE(s.operationState().isIdle());
    }
}

// A file of an earlier release: loading it writes nothing; the state's writer saves what the
// migration made before anything else reads the file, so every reader sees the same project id.
TEST_F(AppStateTest, AMigratedFileIsSavedByTheStateAlone) {
    // Opening an ofstream does not create folders. The temporary stream below closes at the end of
    // its statement, so the text is complete before it is read back.
    fs::create_directories(velquarionDirectory());
    std::ofstream(AppSettings::filePath()) << R"({"projectPath":"/home/u/app","embeddingModel":"all-minilm"})";
    const std::string before = vqtest::readFile(AppSettings::filePath());
    EXPECT_EQ(AppSettings::load().projects.size(), 1u);
    EXPECT_EQ(vqtest::readFile(AppSettings::filePath()), before) << "a plain load writes nothing";

    AppState s(loop);
    ASSERT_EQ(s.settings().projects.size(), 1u);
    const AppSettings disk = AppSettings::load();  // no flush: the state saved it as it was made
    ASSERT_EQ(disk.projects.size(), 1u);
    EXPECT_EQ(disk.projects[0].id, s.settings().projects[0].id);
    // Migration also replaces the old model name with the default, and the single path becomes an
    // entry in the project list.
    EXPECT_EQ(disk.embeddingModel, std::string(kDefaultEmbeddingModelName));
    EXPECT_FALSE(disk.projectPath);
}

// A worker's change goes into the held record and through the one writer, and the worker hears
// how the save ended: done, failed with its text, or the state gone.
TEST_F(AppStateTest, AWorkerChangesTheSettingsThroughTheState) {
    // Held by pointer so that the test can destroy the state while the update function taken from
    // it lives on.
    auto s = std::make_unique<AppState>(loop);
    const SettingsUpdate update = s->settingsUpdate();
    // Runs the update on a worker while the loop runs; what it threw, if anything.
    auto fromWorker = [&](int debounce) {
        std::optional<std::string> thrown;
        bool finished = false;
        std::thread worker([&] {
            try {
                update([debounce](AppSettings& f) { f.debounceMs = debounce; });
            } catch (const OperationAbandoned&) {
                // Caught ahead of the general handler, so that a state that has gone is told apart
                // from a save that failed.
                thrown = "abandoned";
            } catch (const std::exception& e) {
                thrown = e.what();
            }
            // Posted to the loop instead of set here, so the flag is written and read on the
            // loop's thread and needs no lock.
            loop.post([&] { finished = true; });
        });
        EXPECT_TRUE(loop.runUntil([&] { return finished; }, seconds(10)));
        // The worker refers to locals of this lambda, so it has to end before they go out of
        // scope.
        worker.join();
        return thrown;
    };

    EXPECT_EQ(fromWorker(801), std::nullopt);
    EXPECT_EQ(s->settings().debounceMs, 801) << "the held record has it";
    EXPECT_EQ(AppSettings::load().debounceMs, 801) << "on disk when the call returns";

    fs::remove(AppSettings::filePath());
    // A file cannot be renamed over a folder, so the write fails. The file is removed first
    // because a folder cannot be created beneath it.
    fs::create_directories(AppSettings::filePath() / "blocked");  // a folder where the file goes
    const auto failed = fromWorker(802);
    ASSERT_TRUE(failed);
    // A search from the end limited to position 0 finds the prefix only at the very start.
    EXPECT_EQ(failed->rfind(kSettingsNotSavedPrefix, 0), 0u) << *failed;
    EXPECT_EQ(s->settings().debounceMs, 802) << "the held record keeps it for the next save";
    fs::remove_all(AppSettings::filePath());

    s.reset();
    EXPECT_EQ(fromWorker(803), "abandoned") << "the state has gone";
}

TEST_F(AppStateTest, SavesNeverWaitForTheDiskAndABurstEndsWithTheLastRecord) {
    AppState s(loop);
    s.addProject(project("a", 3333));
    ASSERT_EQ(onDisk(s).projects.size(), 1u);
    // Counting begins once the first save has been flushed, so that write is not among those
    // compared with kSaves.
    vqtest::FileReplacements writes(velquarionDirectory(), "config.json");

    // The writer is held up at its first write; the burst waits behind it as one record.
    HeldWriteLock held;
    constexpr int kSaves = 20;
    for (int i = 1; i <= kSaves; ++i) {
        // Each save carries its own value, 1001 up to 1020, so the number on disk tells which
        // record was written last.
        s.modifySettings([i](AppSettings& f) { f.debounceMs = 1000 + i; });
        s.saveSettings();
    }
    bool ran = false;
    loop.post([&] { ran = true; });
    EXPECT_TRUE(loop.runUntil([&] { return ran; }, seconds(10))) << "the main loop goes on meanwhile";
    // False would mean that the lock ran out after 30 seconds, which is what saves waiting for the
    // disk would lead to.
    EXPECT_TRUE(held.release()) << "the saves returned while the writer could not write";

    EXPECT_EQ(onDisk(s).debounceMs, 1000 + kSaves) << "the newest record is the one on disk";
    // The bound is loose because the writer may or may not have taken a record before the later
    // ones arrived, so the exact number of writes can vary.
    EXPECT_LT(writes.count(), kSaves) << "saves that waited together were written once";
}

// Both obstacles are put up after the state is constructed, so it is the save that fails and not
// the load.
TEST_F(AppStateTest, AFailedSaveIsShownAndTheNextSaveWritesItAll) {
    struct Case {
        const char* what;
        std::function<void()> block;    // makes the write fail
        std::function<void()> unblock;  // lets it succeed again
    };
    const Case cases[] = {
        {"a folder where the file goes", [] { fs::create_directories(AppSettings::filePath() / "blocked"); },
         [] { fs::remove_all(AppSettings::filePath()); }},
        {"a file where the folder goes",
         [] {
             fs::remove_all(velquarionDirectory());
             std::ofstream(velquarionDirectory()) << "not a folder";
         },
         [] { fs::remove(velquarionDirectory()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppState s(loop);
        c.block();
        const Project a = project("a", 3333);
        s.addProject(a);
        ASSERT_TRUE(loop.runUntil([&] { return !s.operationState().isIdle(); }, seconds(10)));
        // get_if gives null for another kind of state; the assertion then ends the test before the
        // pointer is used.
        const auto* shown = std::get_if<OperationState::Error>(&s.operationState().value);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, kSettingsNotSavedTitle);
        EXPECT_EQ(shown->message.rfind(kSettingsNotSavedPrefix, 0), 0u) << shown->message;
        EXPECT_TRUE(s.settings().findProject(a.id)) << "the held record keeps the change";

        // A caller that waits for its save hears the failure itself.
        std::optional<std::optional<std::string>> heard;
        // The outer optional tells whether the callback has run, and the inner one holds the error
        // text, absent on success. A single optional could not tell waiting from success.
        s.saveSettings([&](const std::optional<std::string>& error) { heard = error; });
        ASSERT_TRUE(loop.runUntil([&] { return heard.has_value(); }, seconds(10)));
        EXPECT_TRUE(*heard);

        // In the second case this leaves no folder at all, so the next save has to make the folder
        // as well as the file.
        c.unblock();
        s.saveSettings();
        ASSERT_TRUE(loop.runUntil([&] { return s.operationState().isIdle(); }, seconds(10)))
            << "the banner goes once the settings are saved";
        EXPECT_TRUE(onDisk(s).findProject(a.id));
        startAfresh(s);
    }
}

// The estimate is elapsed time × (1 − done) / done, cut down to a whole unit: 10 s at 0.25 gives
// 30 s, 1800 s at 0.2 gives 7200 s and so 2h, and 7199 s at 0.5 gives 1h. There is none without a
// start time, at 0.05 or less, or from 1.0 upwards.
TEST(RuntimeRecords, EstimatedTimeRemaining) {
    const Date now = system_clock::now();
    struct Case {
        std::optional<double> secondsAgo;
        double percentage;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {std::nullopt, 0.5, std::nullopt},
        {10, 0.05, std::nullopt},
        {10, 1.0, std::nullopt},
        {10, 0.0, std::nullopt},
        {10, 1.2, std::nullopt},
        {10, 0.25, "30s"},
        {59.9, 0.5, "59s"},
        {60, 0.5, "1m"},
        {90, 0.5, "1m"},
        {3599, 0.5, "59m"},
        {3600, 0.5, "1h"},
        {1800, 0.2, "2h"},
        {7199, 0.5, "1h"},
    };
    for (const auto& c : cases) {
        IndexingProgress p;
        p.percentage = c.percentage;
        // Counted back from the same now that is passed to the estimate, so time spent running the
        // test cannot tip a boundary such as 59.9 s.
        if (c.secondsAgo) p.startTime = now - duration_cast<system_clock::duration>(duration<double>(*c.secondsAgo));
        EXPECT_EQ(p.estimatedTimeRemaining(now), c.want) << c.percentage << " " << c.secondsAgo.value_or(-1);
    }
}

TEST(RuntimeRecords, Equality) {
    ProjectRuntimeState a, b;
    b.currentBranch = "main";
    EXPECT_NE(a, b);
    IndexingProgress p, q;
    q.startTime = system_clock::now();
    EXPECT_NE(p, q);
    // An empty third argument differs from one left out, so the two errors are not equal.
    EXPECT_NE(OperationState::error("t", "m"), OperationState::error("t", "m", std::string()));
    EXPECT_EQ(OperationState::success("x"), OperationState::success("x"));
    EXPECT_NE(OperationState::loading("x"), OperationState::success("x"));
    EXPECT_EQ(DashboardSelection::aggregate(), DashboardSelection::aggregate());
    const Uuid id = Uuid::random();
    EXPECT_EQ(DashboardSelection::project(id), DashboardSelection::project(id));
    EXPECT_NE(DashboardSelection::project(id), DashboardSelection::project(Uuid::random()));
}
