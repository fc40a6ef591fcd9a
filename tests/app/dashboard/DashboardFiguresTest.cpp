// The dashboard's figures and routing without pixels: the pane for each selection and state, the
// sidebar's selection rules, the saved-time and index-size texts, the branch line, the row status,
// the pipeline at each fraction, the scope figures and the recent calls.
#include <gtest/gtest.h>

#include "app/dashboard/DashboardFigures.h"
#include "core/state/MetricsStore.h"
#include "core/system/HomeDirectory.h"

namespace {

using vq::DashboardSelection;
using vq::Project;
using vq::ProjectRuntimeState;
using vq::ProjectStatus;
using vq::app::DetailPane;
using vq::app::DetailRoute;

using Entries = std::vector<std::pair<Project, ProjectRuntimeState>>;

// Checks the dashboard's decisions and texts as plain values, with no window: each test builds
// projects, runtime states or stores in memory, calls the functions of vq::app and compares the
// results. Most tests are tables of input and expected output, with the input or a label streamed
// into the failure message to tell which row broke. The scope figures alone need live objects, a
// request log and a metrics store that share one fixed clock. withStatus gives the tables a
// runtime state in which nothing but the status differs from the default.
ProjectRuntimeState withStatus(ProjectStatus status) {
    ProjectRuntimeState s;
    s.status = std::move(status);
    return s;
}

TEST(DashboardRouting, EachSelectionAndStateShowsItsPane) {
    const Project api = Project::create("api", "/home/ann/api", 3333);
    const Project web = Project::create("web", "/home/ann/web", 3334);
    const Project docs = Project::create("docs", "/home/ann/docs", 3335);
    const auto ready = withStatus(ProjectStatus::ready());
    const auto indexing = withStatus(ProjectStatus::indexing(0.4, "Embedding"));
    const Entries none;
    const Entries calm = {{api, ready}, {web, ready}};
    // Two projects index at once so that list order matters: the aggregate selection must land on
    // web, the first of them, while selecting docs must still show docs.
    const Entries webIndexes = {{api, ready}, {web, indexing}, {docs, indexing}};
    // An id that is in none of the lists, as when the selected project has been deleted. It leads
    // to the overview even with no projects left, where the aggregate selection gives the empty
    // pane instead.
    const vq::Uuid gone = vq::Uuid::random();

    struct Case {
        const char* what;
        DashboardSelection selection;
        const Entries* projects;
        DetailRoute route;
    };
    // An explicit choice beats activity elsewhere: settings, and a calm project, keep their panes
    // while others index. Indexing takes over the detail area only for the aggregate selection or
    // for the indexing project itself.
    const Case cases[] = {
        {"no project", DashboardSelection::aggregate(), &none, {DetailPane::empty, std::nullopt}},
        {"all calm", DashboardSelection::aggregate(), &calm, {DetailPane::overview, std::nullopt}},
        {"first indexing in list order", DashboardSelection::aggregate(), &webIndexes, {DetailPane::indexing, web.id}},
        {"gone project", DashboardSelection::project(gone), &calm, {DetailPane::overview, std::nullopt}},
        {"gone project while another indexes",
         DashboardSelection::project(gone),
         &webIndexes,
         {DetailPane::overview, std::nullopt}},
        {"gone project, none left", DashboardSelection::project(gone), &none, {DetailPane::overview, std::nullopt}},
        {"indexing project", DashboardSelection::project(docs.id), &webIndexes, {DetailPane::indexing, docs.id}},
        {"calm project while another indexes",
         DashboardSelection::project(api.id),
         &webIndexes,
         {DetailPane::project, api.id}},
        {"settings", DashboardSelection::settings(), &webIndexes, {DetailPane::settings, std::nullopt}},
        {"add", DashboardSelection::addProject(), &none, {DetailPane::addProject, std::nullopt}},
    };
    for (const Case& c : cases) EXPECT_EQ(vq::app::routeFor(c.selection, *c.projects), c.route) << c.what;
}

// A click on what is already selected acts as a toggle and returns to the aggregate selection; a
// click on anything else replaces the selection, whatever it was.
TEST(DashboardRouting, TheActiveEntryOrRowLeadsBackToTheOverview) {
    const vq::Uuid a = vq::Uuid::random(), b = vq::Uuid::random();
    using namespace vq::app;
    EXPECT_EQ(afterRowClick(DashboardSelection::aggregate(), a), DashboardSelection::project(a));
    EXPECT_EQ(afterRowClick(DashboardSelection::project(a), a), DashboardSelection::aggregate());
    EXPECT_EQ(afterRowClick(DashboardSelection::project(b), a), DashboardSelection::project(a));
    EXPECT_EQ(afterRowClick(DashboardSelection::settings(), a), DashboardSelection::project(a));
    EXPECT_EQ(afterSettingsClick(DashboardSelection::project(a)), DashboardSelection::settings());
    EXPECT_EQ(afterSettingsClick(DashboardSelection::settings()), DashboardSelection::aggregate());
    EXPECT_EQ(afterAddClick(DashboardSelection::settings()), DashboardSelection::addProject());
    EXPECT_EQ(afterAddClick(DashboardSelection::addProject()), DashboardSelection::aggregate());
}

TEST(DashboardFigures, SavedTimeAndIndexSizeTexts) {
    // One token counts as one millisecond, and parts of a second are cut, not rounded: 61500 gives
    // 61 seconds, so "1m 1s", and 59999 stays "59s". A unit that is zero is left out, so 60000 is
    // "1m" without seconds.
    const std::pair<std::int64_t, const char*> saved[] = {
        {0, "<1s"},      {999, "<1s"},       {1000, "1s"},         {45000, "45s"},
        {59999, "59s"},  {60000, "1m"},      {61500, "1m 1s"},     {3599999, "59m 59s"},
        {3600000, "1h"}, {3660000, "1h 1m"}, {1000000, "16m 40s"},
    };
    for (const auto& [tokens, text] : saved) EXPECT_EQ(vq::app::savedTimeText(tokens), text) << tokens;
    // The figures fit 512 bytes a chunk and a megabyte of 1,000,000 bytes: 1953 chunks make
    // 999,936 bytes, just below one, 1954 make 1,000,448, and 24000 make 12,288,000, shown as
    // 12.3.
    const std::pair<std::int64_t, const char*> sizes[] = {
        {0, "<1 MB"}, {1953, "<1 MB"}, {1954, "1.0 MB"}, {24000, "12.3 MB"}};
    for (const auto& [chunks, text] : sizes) EXPECT_EQ(vq::app::indexSizeText(chunks), text) << chunks;
    // The duration goes in as seconds and is shown here in milliseconds.
    EXPECT_EQ(vq::app::durationText(0.142), "142ms");
    EXPECT_EQ(vq::app::filesProgressText({}), "0 / 0 files");
}

TEST(DashboardFigures, BranchLineByLastUseWithTheCurrentBranchInFront) {
    const auto now = std::chrono::system_clock::now();
    Project p = Project::create("api", "/home/ann/api", 3333);
    ProjectRuntimeState s;
    EXPECT_EQ(vq::app::branchSummary(p, s), "–");
    s.currentBranch = "feature";
    EXPECT_EQ(vq::app::branchSummary(p, s), "feature");
    // The entries are given oldest first on purpose: the result must follow the times, newest
    // first, and not the order of insertion or of the names. "feature" has no recorded use, so it
    // is put in front of the sorted ones.
    p.branchLastAccessed = {{"main", now - std::chrono::hours(24)}, {"dev", now}};
    EXPECT_EQ(vq::app::branchSummary(p, s), "feature · dev · main");
    // Now the current branch has a time of its own, a day old, so it sorts behind dev and must not
    // appear a second time in front.
    s.currentBranch = "main";
    EXPECT_EQ(vq::app::branchSummary(p, s), "dev · main") << "a recorded current branch keeps its place";
}

TEST(DashboardFigures, RowStatusWordsAndTones) {
    using vq::app::StatusTone;
    // Ready splits on whether the server runs: "live" with it, "idle" without. That second "idle"
    // differs from the plain idle state by tone alone, so word and tone are compared together.
    auto live = withStatus(ProjectStatus::ready());
    live.serverRunning = true;
    const std::pair<ProjectRuntimeState, vq::app::RowStatus> cases[] = {
        {withStatus(ProjectStatus::indexing(0.5, "x")), {"indexing", StatusTone::accent}},
        {withStatus(ProjectStatus::error("boom")), {"error", StatusTone::danger}},
        {live, {"live", StatusTone::success}},
        {withStatus(ProjectStatus::ready()), {"idle", StatusTone::success}},
        {withStatus(ProjectStatus::idle()), {"idle", StatusTone::muted}},
    };
    for (const auto& [state, expected] : cases) EXPECT_EQ(vq::app::rowStatus(state), expected) << expected.word;
}

TEST(DashboardFigures, PipelineStepsAtEachFraction) {
    struct Case {
        double p;
        const char* marks[4];
        bool done[4];
        bool active[4];
    };
    // Mark, done and active are checked apart because they don't always agree: at 0.9 the last
    // step is active but still has the hollow mark, and at 1.0 it is done and active at once. The
    // fractions lie inside the steps' ranges, so the exact thresholds between them are not pinned
    // here.
    const Case cases[] = {
        {0.0, {"●", "○", "○", "○"}, {false, false, false, false}, {true, false, false, false}},
        {0.3, {"●", "○", "○", "○"}, {false, false, false, false}, {true, false, false, false}},
        {0.5, {"✓", "●", "○", "○"}, {true, false, false, false}, {false, true, false, false}},
        {0.7, {"✓", "✓", "●", "○"}, {true, true, false, false}, {false, false, true, false}},
        {0.9, {"✓", "✓", "✓", "○"}, {true, true, true, false}, {false, false, false, true}},
        {1.0, {"✓", "✓", "✓", "✓"}, {true, true, true, true}, {false, false, false, true}},
    };
    for (const Case& c : cases) {
        const auto steps = vq::app::pipelineSteps(c.p, vq::app::indexingStepLabels({}, {}));
        // Stops the test before the loop could index past the end of a shorter result.
        ASSERT_EQ(steps.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(steps[i].mark, c.marks[i]) << c.p << " step " << i;
            EXPECT_EQ(steps[i].done, c.done[i]) << c.p << " step " << i;
            EXPECT_EQ(steps[i].active, c.active[i]) << c.p << " step " << i;
        }
    }
    vq::IndexingProgress progress;
    progress.fileKinds = {".py"};
    vq::ServiceStatus services;
    services.embeddingModel = "velquarion-lexical";
    // The file kinds go into the first label and the embedding model's name into the third.
    const auto steps = vq::app::pipelineSteps(0, vq::app::indexingStepLabels(progress, services));
    EXPECT_EQ(steps[0].label, "Scanning files (.py)");
    EXPECT_EQ(steps[1].label, "Parsing with tree-sitter");
    EXPECT_EQ(steps[2].label, "Embedding with velquarion-lexical");
    EXPECT_EQ(steps[3].label, "Writing vectors");
}

TEST(DashboardFigures, ScopeFiguresAndTheEightNewestCallsOldestFirst) {
    // Cleared before the log and the metrics store are built, so that data left in that folder
    // cannot add to the counts below.
    std::filesystem::remove_all(vq::velquarionDirectory());
    // Both objects read this variable through their clocks, so it must outlive them. It never
    // moves during the test, which puts all the calls into one bucket.
    auto now = std::chrono::system_clock::now();
    vq::MCPRequestLogger log([&] { return now; });
    vq::MetricsStore metrics([&] { return now; });
    const vq::Uuid a = vq::Uuid::random(), b = vq::Uuid::random();

    // No project id means the scope of all projects. With nothing recorded the bucket list is
    // empty, not a single zero, and the peak is 0.
    auto empty = vq::app::scopeFigures(std::nullopt, metrics, log);
    EXPECT_EQ(empty.tokensText, "0");
    EXPECT_EQ(empty.savedLine, "≈ <1s saved · 0 calls");
    EXPECT_EQ(empty.peak, 0);
    EXPECT_TRUE(empty.buckets.empty());
    EXPECT_TRUE(vq::app::recentCalls(std::nullopt, log).empty());

    for (int i = 0; i < 12; ++i) {
        vq::MCPLogEntry e;
        e.timestamp = now;
        // Every third call belongs to b: i = 0, 3, 6 and 9, named A, D, G and J. The other eight
        // belong to a.
        e.projectId = i % 3 == 0 ? b : a;
        e.projectName = std::string(1, char('A' + i));
        e.toolName = "/tools/search";
        log.log(e);
    }
    metrics.record(1000000, a);
    metrics.record(500, b);
    const auto recent = vq::app::recentCalls(std::nullopt, log);
    ASSERT_EQ(recent.size(), 8u);
    // Of the twelve calls A to L the newest eight are E to L, and the oldest of those comes first.
    EXPECT_EQ(recent.front().projectName, "E");
    EXPECT_EQ(recent.back().projectName, "L");
    const auto ofB = vq::app::recentCalls(b, log);
    ASSERT_EQ(ofB.size(), 4u);
    // A is older than the eight newest calls overall, so finding it here shows that the project
    // filter is applied before the limit of eight.
    EXPECT_EQ(ofB.front().projectName, "A");
    EXPECT_EQ(ofB.back().projectName, "J");

    const auto all = vq::app::scopeFigures(std::nullopt, metrics, log);
    EXPECT_EQ(all.tokensText, "~1M");
    // The two sources stay separate: calls counts the two metrics records, while peak and buckets
    // count the twelve log entries. The tokens add up to 1,000,500, shown as "~1M".
    EXPECT_EQ(all.calls, 2);
    EXPECT_EQ(all.peak, 12);
    EXPECT_EQ(all.buckets, std::vector<double>{12});
    const auto one = vq::app::scopeFigures(a, metrics, log);
    // One record of 1,000,000 tokens for a is 1000 seconds, so 16m 40s; its eight log entries
    // don't change the call count.
    EXPECT_EQ(one.savedLine, "≈ 16m 40s saved · 1 calls");
    const auto none = vq::app::scopeFigures(vq::Uuid::random(), metrics, log);
    EXPECT_EQ(none.calls, 0);
    EXPECT_EQ(none.tokensText, "0");
}

// A home folder is shortened only where it is a whole leading component.
TEST(DashboardFigures, HomeFolderAsTildeOnlyAsAWholeLeadingComponent) {
    // A trailing slash on the home folder makes no difference, and "anna" must not match "ann".
    // With "/" or an empty home nothing is shortened, since otherwise any absolute path could
    // match.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/ann/code/api", "/home/ann", "~/code/api"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/x", "/home/ann/", "~/x"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/srv/home/ann/x", "/home/ann", "/srv/home/ann/x"},
        {"/home/ann/x", "/", "/home/ann/x"},
        {"/home/ann/x", "", "/home/ann/x"},
    };
    for (const auto& [path, home, shown] : cases)
        EXPECT_EQ(vq::abbreviateHome(path, home), shown) << path << " " << home;
}

TEST(DashboardTexts, ActionTextsAsTheUserReadsThem) {
    using namespace vq::app::dashtext;
    EXPECT_EQ(reindexing("api"), "Re-indexing api…");
    EXPECT_EQ(reindexed("api"), "Re-indexed api");
    EXPECT_EQ(deleting("api"), "Deleting api…");
    EXPECT_EQ(deleteTitle("api"), "Delete \"api\"?");
    EXPECT_EQ(checkPort(3342), "Check port 3342");
    EXPECT_EQ(projectsIndexed(3), "3 projects indexed");
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(kDeleteMessage,
                 "This will stop the MCP server and permanently delete the index. This cannot be undone.");
}

}  // namespace
