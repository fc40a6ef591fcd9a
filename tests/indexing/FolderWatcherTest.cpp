#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "indexing/FolderWatcher.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Hidden entries and a node_modules folder stay out, as the indexer's rules would keep them out.
bool testExclusion(const std::string& rel, bool isDir) {
    const auto name = fs::path(rel).filename().string();
    if (!name.empty() && name[0] == '.') return true;
    return isDir && name == "node_modules";
}

struct Collector {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> batches;
    int rescans = 0;
    std::function<void()> onFirstBatch;  // runs on the watcher thread, may block it

    void batch(std::vector<std::string> paths) {
        std::function<void()> hook;
        {
            std::lock_guard l(m);
            if (batches.empty()) hook = onFirstBatch;
        }
        if (hook) hook();
        std::lock_guard l(m);
        batches.push_back(std::move(paths));
        cv.notify_all();
    }
    void rescan() {
        std::lock_guard l(m);
        ++rescans;
        cv.notify_all();
    }
    bool waitBatches(std::size_t n, std::chrono::milliseconds t = 5s) {
        std::unique_lock l(m);
        return cv.wait_for(l, t, [&] { return batches.size() >= n; });
    }
    bool waitRescans(int n, std::chrono::milliseconds t = 10s) {
        std::unique_lock l(m);
        return cv.wait_for(l, t, [&] { return rescans >= n; });
    }
    std::vector<std::string> all() {
        std::lock_guard l(m);
        std::vector<std::string> out;
        for (auto& b : batches) out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

struct Watched {
    vqtest::TempDir dir;
    Collector c;
    std::unique_ptr<vq::FolderWatcher> w;

    explicit Watched(std::function<void(const fs::path&)> setup = {}, std::size_t maxWatches = 0,
                     std::chrono::milliseconds latency = 80ms) {
        if (setup) setup(dir.path());
        vq::FolderWatcher::Options o;
        o.latency = latency;
        o.isExcluded = testExclusion;
        o.maxWatches = maxWatches;
        w = std::make_unique<vq::FolderWatcher>(
            dir.path(), o, [this](std::vector<std::string> p) { c.batch(std::move(p)); }, [this] { c.rescan(); });
        std::string err;
        if (!w->start(&err)) throw std::runtime_error(err);
    }
    std::string abs(const std::string& rel) const { return (dir.path() / rel).string(); }
};

// Captures the log (standard error) for a scope and always gives it back, also when an assertion returns early.
struct LogCapture {
    std::string text;
    bool done = false;
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture() { finish(); }
    const std::string& finish() {
        if (!done) text = testing::internal::GetCapturedStderr();
        done = true;
        return text;
    }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

struct ChangeCase {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::function<void(const fs::path&)> act;
    std::vector<std::string> expected;  // relative paths that must be in the first batch
};

TEST(FolderWatcher, ReportsChangesAsOneCoalescedBatch) {
    const std::vector<ChangeCase> cases = {
        {"edit in place",
         [](const fs::path& r) { std::ofstream(r / "a.ts") << "x"; },
         [](const fs::path& r) { std::ofstream(r / "a.ts", std::ios::app) << "y"; },
         {"a.ts"}},
        {"new nested folder with a file",
         {},
         [](const fs::path& r) {
             fs::create_directories(r / "src/deep");
             std::ofstream(r / "src/deep/b.py") << "def f(): pass";
         },
         {"src/deep/b.py"}},
        {"rename is old path plus new path",
         [](const fs::path& r) { std::ofstream(r / "old.go") << "package a"; },
         [](const fs::path& r) { fs::rename(r / "old.go", r / "new.go"); },
         {"old.go", "new.go"}},
        {"delete",
         [](const fs::path& r) { std::ofstream(r / "gone.rs") << "fn a(){}"; },
         [](const fs::path& r) { fs::remove(r / "gone.rs"); },
         {"gone.rs"}},
        {"folder moved away reports its files",
         [](const fs::path& r) {
             fs::create_directories(r / "pkg/sub");
             std::ofstream(r / "pkg/sub/x.ts") << "x";
             std::ofstream(r / "pkg/y.ts") << "y";
         },
         [](const fs::path& r) { fs::rename(r / "pkg", r / "moved"); },
         {"pkg/sub/x.ts", "pkg/y.ts", "moved/sub/x.ts", "moved/y.ts"}},
        {"burst of writes",
         {},
         [](const fs::path& r) {
             for (int i = 0; i < 5; ++i) {
                 std::ofstream(r / ("f" + std::to_string(i) + ".js")) << i;
                 std::this_thread::sleep_for(5ms);
             }
         },
         {"f0.js", "f1.js", "f2.js", "f3.js", "f4.js"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Watched w(tc.setup, 0, 300ms);
        tc.act(w.dir.path());
        ASSERT_TRUE(w.c.waitBatches(1));
        std::this_thread::sleep_for(100ms);
        std::lock_guard l(w.c.m);
        ASSERT_EQ(w.c.batches.size(), 1u);
        for (const auto& rel : tc.expected) EXPECT_TRUE(contains(w.c.batches[0], w.abs(rel))) << rel;
    }
}

TEST(FolderWatcher, NewFolderIsWatchedForLaterChanges) {
    Watched w;
    fs::create_directories(w.dir.path() / "lib");
    std::this_thread::sleep_for(200ms);
    std::ofstream(w.dir.path() / "lib/later.ts") << "x";
    ASSERT_TRUE(w.c.waitBatches(1));
    EXPECT_TRUE(contains(w.c.all(), w.abs("lib/later.ts")));
}

TEST(FolderWatcher, ExcludedEntriesCauseNoReaction) {
    Watched w([](const fs::path& r) { fs::create_directories(r / "node_modules/pkg"); });
    std::ofstream(w.dir.path() / "node_modules/pkg/index.js") << "x";
    std::ofstream(w.dir.path() / ".hidden.ts") << "x";
    fs::create_directories(w.dir.path() / ".git/objects");
    std::ofstream(w.dir.path() / ".git/objects/ab") << "x";
    fs::create_directories(w.dir.path() / "fresh/node_modules");
    std::ofstream(w.dir.path() / "fresh/node_modules/m.js") << "x";
    // Events are delivered in order: the control file's batch would carry anything reported before it.
    std::this_thread::sleep_for(50ms);
    std::ofstream(w.dir.path() / "control.ts") << "x";
    ASSERT_TRUE(w.c.waitBatches(1));
    std::this_thread::sleep_for(200ms);
    for (const auto& p : w.c.all()) EXPECT_TRUE(p == w.abs("control.ts")) << p;
}

TEST(FolderWatcher, SymlinkedRootReportsResolvedPaths) {
    vqtest::TempDir real;
    vqtest::TempDir links;
    fs::create_directory_symlink(real.path(), links.path() / "proj");
    Collector c;
    vq::FolderWatcher::Options o;
    o.latency = 50ms;
    vq::FolderWatcher w(
        links.path() / "proj", o, [&](auto p) { c.batch(std::move(p)); }, [&] { c.rescan(); });
    ASSERT_TRUE(w.start());
    EXPECT_EQ(w.resolvedRoot(), real.path());
    std::ofstream(links.path() / "proj/a.ts") << "x";
    ASSERT_TRUE(c.waitBatches(1));
    EXPECT_TRUE(contains(c.all(), (real.path() / "a.ts").string()));
}

TEST(FolderWatcher, QueueOverflowAsksForOneRescan) {
    LogCapture capture;
    {
        std::mutex gate;
        std::unique_lock hold(gate);
        Watched w([](const fs::path& r) { fs::create_directories(r / "many"); });
        // The first batch blocks the reader, so the kernel queue fills up behind it.
        std::atomic<bool> blocked{false};
        w.c.onFirstBatch = [&] {
            blocked = true;
            std::lock_guard wait(gate);
        };
        std::ofstream(w.dir.path() / "first.ts") << "x";
        for (int i = 0; i < 500 && !blocked; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(blocked);
        for (int i = 0; i < 10000; ++i) std::ofstream(w.dir.path() / ("many/f" + std::to_string(i)));
        fs::create_directories(w.dir.path() / "late");
        hold.unlock();
        ASSERT_TRUE(w.c.waitRescans(1));
        std::this_thread::sleep_for(200ms);
        std::lock_guard l(w.c.m);
        EXPECT_EQ(w.c.rescans, 1);
        // The folder made during the lost events is watched after the rescan.
        EXPECT_EQ(w.w->watchCount(), 3u);
    }
    const std::string out = capture.finish();
    EXPECT_NE(out.find("[FSWatcher] Event queue overflowed; rescanning "), std::string::npos) << out;
}

TEST(FolderWatcher, WatchLimitAsksForRescan) {
    LogCapture capture;
    {
        Watched w([](const fs::path& r) { fs::create_directories(r / "one"); }, 2);
        EXPECT_EQ(w.w->watchCount(), 2u);
        fs::create_directories(w.dir.path() / "two");
        ASSERT_TRUE(w.c.waitRescans(1));
    }
    const std::string out = capture.finish();
    EXPECT_NE(out.find("[FSWatcher] Watch limit reached at "), std::string::npos) << out;
}

TEST(FolderWatcher, StopEndsDeliveryAndIsRepeatable) {
    Watched w;
    w.w->stop();
    w.w->stop();
    std::ofstream(w.dir.path() / "after.ts") << "x";
    EXPECT_FALSE(w.c.waitBatches(1, 300ms));
    vq::FolderWatcher missing("/nonexistent/velquarion", {}, {}, {});
    std::string err;
    EXPECT_FALSE(missing.start(&err));
    EXPECT_NE(err.find("not a folder"), std::string::npos);
}
