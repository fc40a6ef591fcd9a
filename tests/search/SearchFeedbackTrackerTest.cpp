/*
 * Checks how tool calls are linked to earlier searches. Tests record a search, move a hand-set
 * clock, record a tool call, then take the pending signals or read a file's heat. A file tool that
 * names a result soon after gives a positive signal and heat; a new search soon after gives a
 * negative one. Signals are handed out once and per project, while heat stays after they are
 * taken. The last tests follow signals into an upload and look up one folder under several
 * spellings.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/system/ProjectPath.h"
#include "search/SearchCloud.h"
#include "search/SearchFeedbackTracker.h"
#include "support/TestSupport.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

const std::string kProjectA = "/work/a";
const std::string kProjectB = "/work/b";

// The tracker reads the time through the captured this. A Fixture must therefore not be copied or
// moved, or the new tracker would go on reading the old clock.
struct Fixture {
    Date clock = Date{} + std::chrono::hours(24 * 365 * 50);
    SearchFeedbackTracker tracker{[this] { return clock; }};

    void search(const std::string& query, const std::string& project, std::vector<std::string> files,
                std::vector<float> scores = {}) {
        tracker.recordSearch({query, project, std::move(files), std::move(scores), clock, false});
    }
    void advance(std::chrono::milliseconds d) { clock += d; }
};

TEST(SearchFeedbackTrackerTest, NegativeSignalGoesToTheSearchThatANewOneFollows) {
    Fixture f;
    f.search("first", kProjectA, {"a.swift"});
    f.advance(10s);
    // The call is recorded before the second search is, so "first" is the one open search at that
    // moment.
    f.tracker.recordToolCall("search_codebase", std::nullopt, kProjectA);
    f.search("second", kProjectA, {"b.swift"});
    auto signals = f.tracker.takePendingSignals(kProjectA);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].query, "first");
    EXPECT_EQ(signals[0].signal, "negative");
    EXPECT_EQ(signals[0].followUpAction, "search_codebase");
    EXPECT_EQ(signals[0].delayMs, 10000);
    // A negative signal is about the search as a whole, so it carries no file and no score.
    EXPECT_FALSE(signals[0].resultFile);
    EXPECT_FALSE(signals[0].resultScore);
    EXPECT_TRUE(f.tracker.takePendingSignals(kProjectA).empty());
}

TEST(SearchFeedbackTrackerTest, SignalWindowsAndTools) {
    struct Case {
        const char* name;
        std::string tool;
        std::optional<std::string> file;
        std::chrono::milliseconds after;
        std::optional<std::string> signal;
    };
    // Each row follows one search that found src/a.ts and src/b.ts. The rows place the time limit
    // for file tools between 20 and 61 seconds, and that for a new search between 29.9 and 31. In
    // the matching rows the longer path ends in the shorter, whichever side it is on: "b.ts" and
    // "/abs/project/src/b.ts" both find src/b.ts. An empty path fits any result, so it takes the
    // first.
    const std::vector<Case> cases = {
        {"file tool within a minute", "get_file_context", "src/b.ts", 20s, "positive"},
        {"file tool after a minute", "get_file_context", "src/b.ts", 61s, std::nullopt},
        {"read_file with a longer path", "read_file", "/abs/project/src/b.ts", 5s, "positive"},
        {"shorter path naming the same file", "find_references", "b.ts", 5s, "positive"},
        {"not a follow-up tool", "search_for_pattern", "src/b.ts", 5s, std::nullopt},
        {"no file", "get_symbol_tree", std::nullopt, 5s, std::nullopt},
        {"file no result names", "get_symbol_tree", "src/c.ts", 5s, std::nullopt},
        {"empty path matches the first result", "replace_content", "", 5s, "positive"},
        {"search 29.9 s later", "search_codebase", std::nullopt, 29900ms, "negative"},
        {"search 31 s later", "search_codebase", std::nullopt, 31s, std::nullopt},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.search("query", kProjectA, {"src/a.ts", "src/b.ts"}, {0.9f, 0.62f});
        f.advance(c.after);
        f.tracker.recordToolCall(c.tool, c.file, kProjectA);
        auto signals = f.tracker.takePendingSignals(kProjectA);
        if (!c.signal) {
            EXPECT_TRUE(signals.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(signals.size(), 1u) << c.name;
        EXPECT_EQ(signals[0].signal, *c.signal) << c.name;
        EXPECT_EQ(signals[0].followUpAction, c.tool) << c.name;
        EXPECT_EQ(signals[0].delayMs, c.after.count()) << c.name;
        if (*c.signal == "positive") {
            // The positive rows all name a file, so the dereference holds. A score has the same
            // index as its file: src/b.ts is second and brings 0.62.
            const bool first = c.file->empty();
            EXPECT_EQ(signals[0].resultFile, first ? "src/a.ts" : "src/b.ts") << c.name;
            EXPECT_EQ(signals[0].resultScore, first ? 0.9f : 0.62f) << c.name;
        }
    }
}

TEST(SearchFeedbackTrackerTest, OneSignalPerSearchAndFiftyKept) {
    Fixture f;
    f.search("q", kProjectA, {"a.ts"}, {0.7f});
    f.tracker.recordToolCall("get_file_context", "a.ts", kProjectA);
    // The first call has already answered the search, so this one adds no second signal.
    f.tracker.recordToolCall("get_file_context", "a.ts", kProjectA);
    EXPECT_EQ(f.tracker.takePendingSignals(kProjectA).size(), 1u);
    // Taking the signals leaves the heat in place. The one file that was hit is its own maximum,
    // 1/1.
    EXPECT_EQ(f.tracker.fileHeat("a.ts", kProjectA), 1.0f);

    Fixture g;
    g.search("oldest", kProjectA, {"old.ts"});
    // With "oldest" this makes 51 searches for 50 places. The oldest falls out, so the call for
    // old.ts finds nothing, although no time has passed.
    for (int i = 0; i < 50; ++i) g.search("q" + std::to_string(i), kProjectA, {"new.ts"});
    EXPECT_EQ(g.tracker.recentSearchCount(), 50u);
    g.tracker.recordToolCall("get_file_context", "old.ts", kProjectA);
    EXPECT_TRUE(g.tracker.takePendingSignals(kProjectA).empty());
}

TEST(SearchFeedbackTrackerTest, ScoreLeftOutWhenTheSearchHeldNone) {
    Fixture f;
    // Two files but one score: b.ts has index 1, past the end of the scores. The signal is still
    // made, without a score.
    f.search("q", kProjectA, {"a.ts", "b.ts"}, {0.8f});
    f.tracker.recordToolCall("get_symbol_tree", "b.ts", kProjectA);
    auto signals = f.tracker.takePendingSignals(kProjectA);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].resultFile, "b.ts");
    EXPECT_FALSE(signals[0].resultScore);
}

// Follow-ups, heat and pending signals stay within their own project.
TEST(SearchFeedbackTrackerTest, ProjectsAreKeptApart) {
    Fixture f;
    f.search("in a", kProjectA, {"shared.ts"}, {0.9f});
    f.advance(1s);
    f.search("in b", kProjectB, {"shared.ts"}, {0.8f});
    f.advance(1s);
    // A search in project A answers only A's open search, even though B's is newer.
    f.tracker.recordToolCall("search_codebase", std::nullopt, kProjectA);
    // A file tool in project B answers B's search, not A's.
    f.tracker.recordToolCall("get_file_context", "shared.ts", kProjectB);
    // A's search ended with a negative signal, which brings no heat. The answer is then no value,
    // not 0.
    EXPECT_FALSE(f.tracker.fileHeat("shared.ts", kProjectA));
    EXPECT_EQ(f.tracker.fileHeat("shared.ts", kProjectB), 1.0f);

    auto b = f.tracker.takePendingSignals(kProjectB);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].query, "in b");
    EXPECT_EQ(b[0].signal, "positive");
    auto a = f.tracker.takePendingSignals(kProjectA);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].query, "in a");
    EXPECT_EQ(a[0].signal, "negative");
    // A tool call of a project with no searches changes nothing.
    f.tracker.recordToolCall("search_codebase", std::nullopt, "/work/c");
    EXPECT_TRUE(f.tracker.takePendingSignals("/work/c").empty());
}

TEST(SearchFeedbackTrackerTest, HeatIsRelativeToTheHottestFileAndAgesOutAtTheNextRebuild) {
    Fixture f;
    // A search gives one signal at most, so each hit needs a search of its own.
    auto hit = [&](const std::string& file) {
        f.search("q", kProjectA, {file});
        f.tracker.recordToolCall("get_file_context", file, kProjectA);
    };
    EXPECT_FALSE(f.tracker.fileHeat("A.swift", kProjectA));
    hit("A.swift");
    hit("A.swift");
    hit("A.swift");
    hit("B.swift");
    EXPECT_EQ(f.tracker.fileHeat("A.swift", kProjectA), 1.0f);
    // Heat is a file's hits divided by those of the hottest file: A has 3 and B has 1.
    EXPECT_EQ(f.tracker.fileHeat("B.swift", kProjectA), 1.0f / 3.0f);
    EXPECT_EQ(f.tracker.fileHeat("/abs/B.swift", kProjectA), 1.0f / 3.0f);
    EXPECT_FALSE(f.tracker.fileHeat("C.swift", kProjectA));

    // One second past seven days makes all four hits too old to count.
    f.advance(std::chrono::hours(24 * 7) + 1s);
    EXPECT_EQ(f.tracker.fileHeat("A.swift", kProjectA), 1.0f);  // not rebuilt yet
    // This hit rebuilds the heat. The old hits of both files drop out and B's new one remains, so
    // B stands at 1/1 and A has no heat.
    hit("B.swift");
    EXPECT_FALSE(f.tracker.fileHeat("A.swift", kProjectA));
    EXPECT_EQ(f.tracker.fileHeat("B.swift", kProjectA), 1.0f);
}

// Keeps the JSON body of an upload instead of sending it. With fail set it throws first, so a
// failed upload leaves no body.
class RecordingCloud : public SearchCloudApi {
public:
    std::vector<nlohmann::json> bodies;
    bool fail = false;
    SynonymMap fetchSynonyms() override { return {}; }
    SynonymMap saveSynonyms(const SynonymMap& s) override { return s; }
    void sendFeedback(const std::vector<FeedbackSignal>& signals, const std::string& projectId) override {
        if (fail) throw std::runtime_error("offline");
        bodies.push_back(searchFeedbackBody(signals, projectId));
    }
};

TEST(SearchFeedbackTrackerTest, UploadTakesOnlyTheProjectsSignalsAndDropsThemOnFailure) {
    Fixture f;
    // A known start fixes the timestamp in the body: the call comes 1.5 s after 14:07:09, and
    // 14:07:10.5 is written without its fraction as 14:07:10.
    f.clock = *decodeISO8601Date("2026-03-01T14:07:09Z");
    f.search("find user", kProjectA, {"src/user.ts"}, {0.62f});
    f.search("in b", kProjectB, {"x.ts"});
    f.advance(1500ms);
    f.tracker.recordToolCall("read_file", "src/user.ts", kProjectA);
    f.tracker.recordToolCall("search_codebase", std::nullopt, kProjectB);

    RecordingCloud cloud;
    uploadFeedbackSignals(f.tracker, cloud, kProjectA, "A1B2C3D4-0000-0000-0000-000000000000");
    ASSERT_EQ(cloud.bodies.size(), 1u);
    // This json type sorts its keys by name, so the expected text does not depend on the order in
    // which fields were set.
    EXPECT_EQ(
        cloud.bodies[0].dump(),
        R"({"events":[{"delayMs":1500,"followUpAction":"read_file","query":"find user","resultFile":"src/user.ts",)"
        R"("resultScore":0.62,"signal":"positive","timestamp":"2026-03-01T14:07:10Z"}],)"
        R"("projectId":"A1B2C3D4-0000-0000-0000-000000000000"})");
    // Decoding reads back what was sent.
    FeedbackSignal back = cloud.bodies[0]["events"][0].get<FeedbackSignal>();
    EXPECT_EQ(back.resultScore, 0.62f);
    EXPECT_EQ(back.delayMs, 1500);

    cloud.fail = true;
    // The cloud throws, but the error does not reach the caller. B's signal is not put back, so a
    // later upload would not send it.
    uploadFeedbackSignals(f.tracker, cloud, kProjectB, "B");
    EXPECT_TRUE(f.tracker.takePendingSignals(kProjectB).empty());
}

// The search service and the project's server may spell one folder differently (a trailing "/",
// "." or ".." parts, a symbolic link): the signals and the heat still meet.
TEST(SearchFeedbackTrackerTest, SpellingsOfOneFolderMeet) {
    vqtest::TempDir temp;
    // The folders must exist, because links and ".." parts are resolved on disk.
    std::filesystem::create_directories(temp / "work/app");
    std::filesystem::create_directory_symlink(temp / "work/app", temp / "link");
    const std::string folder = (temp / "work/app").string();
    struct Case {
        const char* name;
        std::string searchedAs;
        std::string calledAs;
    };
    const std::vector<Case> cases = {
        {"trailing slash", folder, folder + "/"},
        {"dot parts", folder + "/", (temp / "work/./app/../app").string()},
        {"symbolic link", (temp / "link").string(), folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.search("parse", c.searchedAs, {"src/parse.ts"}, {0.7f});
        f.advance(1s);
        f.tracker.recordToolCall("read_file", "src/parse.ts", c.calledAs);
        EXPECT_EQ(f.tracker.fileHeat("src/parse.ts", c.searchedAs), 1.0f);
        EXPECT_EQ(f.tracker.fileHeat("src/parse.ts", c.calledAs), 1.0f);
        // Yet another spelling: in the "dot parts" row the path now ends in two slashes.
        const auto signals = f.tracker.takePendingSignals(c.searchedAs + "/");
        ASSERT_EQ(signals.size(), 1u);
        EXPECT_EQ(signals[0].signal, "positive");
    }
    // The temp folder may itself lie behind a link, so the expected path is resolved as well.
    const std::string resolved = std::filesystem::canonical(folder).string();
    EXPECT_EQ(vq::ProjectPath::canonicalFolder(folder + "//"), resolved);
    EXPECT_EQ(vq::ProjectPath::canonicalFolder((temp / "link/").string()), resolved);
}

}  // namespace
}  // namespace vq
