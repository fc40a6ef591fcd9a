/*
 * Checks the two stores that track server activity: an in-memory request log and usage metrics
 * that are saved to a JSON file. Most tests pass a clock lambda that captures a local variable by
 * reference, so time moves simply by assigning to it. The log tests cover trimming, change notices
 * and per-minute buckets. The metrics tests share one folder on disk, which their fixture empties
 * first, and check the file as well as the getters, since a new store must pick up where the last
 * one stopped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/state/MCPRequestLogger.h"
#include "core/state/MetricsStore.h"
#include "core/system/HomeDirectory.h"
#include "support/TestSupport.h"

using namespace vq;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Dereferences the decoded date without checking it, so pass only well-formed ISO 8601 text.
Date at(const char* iso) { return *decodeISO8601Date(iso); }

MCPLogEntry entry(const Uuid& project, Date when, bool ok = true) {
    MCPLogEntry e;
    e.timestamp = when;
    e.projectId = project;
    e.projectName = "app";
    e.toolName = "/tools/find_symbol";
    e.success = ok;
    return e;
}

// Local midnight of the day after `t`, as a Date.
Date nextLocalMidnight(Date t) {
    std::time_t secs = system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    // The day may run past the end of the month; mktime() normalises it, so 32 January becomes 1
    // February.
    local.tm_mday += 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // -1 makes mktime() work out daylight saving for the new day. Keeping today's flag could put
    // the result an hour off when the clocks change overnight.
    local.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

TEST(RequestLog, LogTrimsAndCounts) {
    MCPRequestLogger log;
    std::vector<std::string> changes;
    // Records the name of each property announced as changed, copied out of the view into an owned
    // string.
    log.observe([&](std::string_view p) { changes.emplace_back(p); });
    const Uuid p = Uuid::random();
    const Date t0 = at("2024-05-01T10:00:00Z");
    // Writes 10001 entries one second apart, one more than the log keeps. The entry at t0 drops
    // out, while the running total still counts it. Entries are held newest first, so the front is
    // t0 + 10000 s and the back is t0 + 1 s.
    for (int i = 0; i < 10001; ++i) log.log(entry(p, t0 + seconds(i)));
    EXPECT_EQ(log.entries().size(), 10000u);
    EXPECT_EQ(log.totalRequestCount(), 10001);
    EXPECT_EQ(log.entries().front().timestamp, t0 + seconds(10000));
    EXPECT_EQ(log.entries().back().timestamp, t0 + seconds(1)) << "the oldest one is gone";

    // Clearing here leaves only the notices of the next call. An equal timestamp does not alter
    // the last activity and so must not announce it, while the entry list did change and must.
    changes.clear();
    log.log(entry(p, t0 + seconds(10000)));  // same timestamp as lastAnyActivity
    EXPECT_EQ(std::count(changes.begin(), changes.end(), "lastAnyActivity"), 0);
    EXPECT_GE(std::count(changes.begin(), changes.end(), "entries"), 1);
}

// A connection is not a request: it moves the activity times but adds no entry and leaves the
// total at 0.
TEST(RequestLog, ConnectionOnlyTouchesActivity) {
    Date now = at("2024-05-01T10:00:00Z");
    MCPRequestLogger log([&] { return now; });
    const Uuid p = Uuid::random();
    log.recordConnection(p);
    EXPECT_EQ(log.lastAnyActivity(), now);
    EXPECT_EQ(log.sessionConnections().at(p), now);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(log.totalRequestCount(), 0);
}

// Buckets run from the minute of the first matching entry up to the current minute, with empty
// minutes filled in. At 10:03:10 project a has two entries in 10:00, giving 2, 0, 0, 0, while b
// starts at 10:03 and gets a single bucket. Without a project filter both are merged into 2, 0, 0,
// 1.
TEST(RequestLog, BucketsPerMinute) {
    Date now = at("2024-05-01T10:03:10Z");
    MCPRequestLogger log([&] { return now; });
    const Uuid a = Uuid::random(), b = Uuid::random();
    EXPECT_TRUE(log.requestBuckets().empty());
    log.log(entry(a, at("2024-05-01T10:00:05Z")));
    log.log(entry(a, at("2024-05-01T10:00:50Z"), false));
    log.log(entry(b, at("2024-05-01T10:03:01Z")));
    struct Case {
        std::optional<Uuid> project;
        std::vector<std::int64_t> counts;
    };
    const Case cases[] = {
        {std::nullopt, {2, 0, 0, 1}},
        {a, {2, 0, 0, 0}},
        {b, {1}},
        {Uuid::random(), {}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> got;
        for (const auto& bucket : log.requestBuckets(c.project)) got.push_back(bucket.count);
        EXPECT_EQ(got, c.counts);
    }
    // The failed request is part of the count of 2 and is also tallied as an error.
    EXPECT_EQ(log.requestBuckets(a)[0].errorCount, 1);
    // A bucket is identified by the start of its minute, not by its first entry at 10:00:05.
    EXPECT_EQ(log.requestBuckets(a)[0].id, at("2024-05-01T10:00:00Z"));
    now = at("2024-05-01T09:00:00Z");  // clock set back: every entry lies after now
    EXPECT_TRUE(log.requestBuckets().empty());
    // Only the buckets come out empty; the entries themselves are kept.
    EXPECT_EQ(log.entriesForProject(a).size(), 2u);
}

class Metrics : public ::testing::Test {
protected:
    // Removes the entire folder that velquarionDirectory() names, so whatever stood there before
    // the run is lost. Without this, figures saved by one test would be loaded by the next.
    void SetUp() override {
        fs::remove_all(velquarionDirectory());
        fs::create_directories(velquarionDirectory());
    }
    nlohmann::json file() { return nlohmann::json::parse(vqtest::readFile(MetricsStore::filePath())); }
};

TEST_F(Metrics, RecordPersistsAndReloads) {
    Date now = system_clock::now();
    const Uuid p = Uuid::random();
    {
        // The inner scope ends this store's life before the file is read, so the checks below see
        // only what reached the disk.
        MetricsStore m([&] { return now; });
        // Half of 601 rounds down to 300 and half of 602 is 301, which add up to the 601 expected
        // below.
        m.record(tokensSavedFor(601, 300), p);
        m.record(tokensSavedFor(602, 300), p);
        EXPECT_EQ(m.callsPerProject().at(p), 2);
        EXPECT_EQ(m.tokensSavedPerProject().at(p), 601);
    }
    auto j = file();
    EXPECT_EQ(j.size(), 7u);
    struct stat st {};
    ASSERT_EQ(::stat(MetricsStore::filePath().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "which projects the user works on is theirs alone";
    EXPECT_EQ(j["tokensSavedPerProject"][p.string()], 601);
    EXPECT_TRUE(j["lastDayChecked"].is_number());
    // The second store uses the same clock value, so the saved day still counts as today and the
    // daily figures survive the reload.
    MetricsStore again([&] { return now; });
    EXPECT_EQ(again.totalCalls(), 2);
    EXPECT_EQ(again.callsToday(), 2);
    EXPECT_EQ(again.tokensSavedToday(), 601);
}

TEST_F(Metrics, DayRolloverAtLocalMidnight) {
    Date now = system_clock::now();
    const Uuid p = Uuid::random();
    MetricsStore m([&] { return now; });
    m.record(400, p);
    // One second past local midnight is a new day for the user, whatever the UTC date is. The
    // daily figures restart with this call, 1 and 300, while the totals carry on to 2 and 700.
    now = nextLocalMidnight(now) + seconds(1);
    m.record(300, p);
    EXPECT_EQ(m.callsToday(), 1);
    EXPECT_EQ(m.tokensSavedToday(), 300);
    EXPECT_EQ(m.totalCalls(), 2);
    EXPECT_EQ(m.totalTokensSaved(), 700);
}

TEST_F(Metrics, FileVariants) {
    const Uuid p = Uuid::random();
    // Holds the five scalar keys without braces, so that each row can add or leave out the two
    // project maps.
    const std::string good =
        R"("totalCalls":5,"totalTokensSaved":50,"callsToday":0,"tokensSavedToday":0,"lastDayChecked":700000000.5)";
    struct Case {
        std::string text;
        std::int64_t totalCalls;
        std::size_t projects;
    };
    // A bad project id costs just that entry, so one project remains and the total of 5 stands. A
    // missing key, a wrong type or unparsable text discards the whole file, and the store starts
    // from zero.
    const Case cases[] = {
        {"{" + good + R"(,"callsPerProject":{"not-an-id":3,")" + p.string() + R"(":2},"tokensSavedPerProject":{}})", 5,
         1},
        {"{" + good + R"(,"callsPerProject":{},"tokensSavedPerProject":{},"extra":true})", 5, 0},
        {"{" + good + R"(,"callsPerProject":{}})", 0, 0},  // a key missing: ignored as a whole
        {R"({"totalCalls":"5"})", 0, 0},
        {"garbage", 0, 0},
    };
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the store opens the file. Opening it also truncates what the previous row left.
        std::ofstream(MetricsStore::filePath()) << c.text;
        MetricsStore m;
        EXPECT_EQ(m.totalCalls(), c.totalCalls) << c.text;
        EXPECT_EQ(m.callsPerProject().size(), c.projects) << c.text;
    }
}

TEST_F(Metrics, ResetAndMissingFolder) {
    Date now = system_clock::now();
    MetricsStore m([&] { return now; });
    m.record(500, Uuid::random());
    // Moving the clock shows that reset() stamps the current time instead of keeping that of the
    // earlier call.
    now += seconds(5);
    m.reset();
    auto j = file();
    EXPECT_EQ(j["totalCalls"], 0);
    EXPECT_EQ(j["callsPerProject"], nlohmann::json::object());
    // The date is stored as a floating-point number of seconds, hence the comparison within a
    // millisecond.
    EXPECT_NEAR(j["lastDayChecked"].get<double>(), secondsSinceReferenceDate(now), 1e-3);

    fs::remove_all(velquarionDirectory());
    m.record(10, Uuid::random());  // no folder: save skipped, figures stay
    // The count is 1 because reset() had already cleared the first call.
    EXPECT_EQ(m.totalCalls(), 1);
    EXPECT_FALSE(fs::exists(velquarionDirectory()));
}

TEST(MetricsFormat, TokenCountsAndMinimums) {
    // Values are cut, not rounded: 1999 shows as ~1K and 999999 stays ~999K. The tilde marks
    // shortened figures only, so 999 is shown as it is.
    const std::pair<std::int64_t, const char*> texts[] = {{0, "0"},          {1, "1"},         {999, "999"},
                                                          {1000, "~1K"},     {1999, "~1K"},    {12999, "~12K"},
                                                          {999999, "~999K"}, {1000000, "~1M"}, {2500000, "~2M"}};
    for (auto [n, t] : texts) EXPECT_EQ(formatTokenCount(n), t) << n;
    // The result is half the input, rounded down, but at least the given minimum: 599 would give
    // 299 and is raised to 300.
    const std::pair<std::int64_t, std::int64_t> tokens[] = {{0, 300}, {599, 300}, {601, 300}, {602, 301}};
    for (auto [c, t] : tokens) EXPECT_EQ(tokensSavedFor(c, 300), t) << c;
}
