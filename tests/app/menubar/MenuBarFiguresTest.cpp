// The menu-bar window's rules as plain values: the screen choice, the usage figures and their
// formatting, the live feed, the pipeline at each fraction, the last-ping line, the projects
// screen's tags and the configuration it copies, and the model banner.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/menubar/MenuBarFigures.h"

namespace {

using namespace vq;
using namespace vq::app::menubar;
using namespace std::chrono_literals;

// Pairs a new project with a runtime state in which only the status is set. The port is the same
// for all, since the screen choice is tested by name and status.
std::pair<Project, ProjectRuntimeState> entry(const std::string& name, ProjectStatus status) {
    ProjectRuntimeState runtime;
    runtime.status = std::move(status);
    return {Project::create(name, "/home/ann/" + name, 3333), runtime};
}

TEST(MenuBarScreenChoice, FollowsTheTable) {
    const auto idle = entry("shop", ProjectStatus::ready());
    const auto indexing = entry("billing", ProjectStatus::indexing(0.4, "Embedding"));
    const auto second = entry("website", ProjectStatus::indexing(0.1, "Scanning"));
    // The default status has no service up, and each of the other two gets exactly one flag.
    // Either flag alone is thus shown to be enough to count as connected.
    ServiceStatus down, embedding, cloud;
    embedding.ollamaRunning = true;
    cloud.cloudApiRunning = true;
    struct Case {
        const char* what;
        bool projectsAsked;
        std::vector<std::pair<Project, ProjectRuntimeState>> projects;
        ServiceStatus services;
        Screen screen;
        std::optional<std::string> indexingName;
    };
    // The rows fix an order of precedence. Projects asked for win even over a running index, and a
    // running index wins over missing services. "Not connected" needs a registered project and
    // both services down, so a fresh install with nothing up still gets the home screen.
    const std::vector<Case> cases = {
        {"fresh install, nothing up", false, {}, down, Screen::home, {}},
        {"projects, nothing up", false, {idle}, down, Screen::notConnected, {}},
        {"projects, embedding server up", false, {idle}, embedding, Screen::home, {}},
        {"projects, cloud up", false, {idle}, cloud, Screen::home, {}},
        {"the second indexes", false, {idle, indexing}, down, Screen::indexing, "billing"},
        {"both index: the first in settings order",
         false,
         {idle, indexing, second},
         embedding,
         Screen::indexing,
         "billing"},
        {"projects asked for while one indexes", true, {indexing}, down, Screen::projects, {}},
        {"projects asked for with nothing registered", true, {}, down, Screen::projects, {}},
    };
    for (const Case& c : cases) {
        const ScreenChoice choice = chooseScreen(c.projectsAsked, c.projects, c.services);
        EXPECT_EQ(choice.screen, c.screen) << c.what;
        // The choice is turned into an optional name, so that "no project is indexing" is compared
        // as well and nothing is dereferenced when it is empty.
        EXPECT_EQ(choice.indexing ? std::optional(choice.indexing->first.name) : std::nullopt, c.indexingName)
            << c.what;
    }
}

TEST(MenuBarFigures, FormatsTokensCallsAndSavedTime) {
    struct Case {
        std::int64_t tokens, calls;
        UsageFigures figures;
    };
    // Zero and negative figures become a dash. Numbers are cut, not rounded: 59999 tokens read
    // ~59K and 2500000 read ~2M. Time counts one second per 1000 tokens, so 3725000 tokens are
    // 3725 seconds, or 1h 2m with the 5 seconds dropped, and 2500000 are 41m. Below 1000 tokens
    // the figure is exact, without the tilde, and the time reads "<1s".
    const std::vector<Case> cases = {
        {0, 0, {"\u2014", "\u2014", "\u2014"}},
        {-5, -1, {"\u2014", "\u2014", "\u2014"}},
        {1, 12, {"1", "12", "<1s"}},
        {999, 1, {"999", "1", "<1s"}},
        {1000, 3, {"~1K", "3", "1s"}},
        {59999, 3, {"~59K", "3", "59s"}},
        {60000, 3, {"~60K", "3", "1m"}},
        {3600000, 3, {"~3M", "3", "1h 0m"}},
        {3725000, 3, {"~3M", "3", "1h 2m"}},
        {2500000, 1234567, {"~2M", "1234567", "41m"}},
        {7500000, 3, {"~7M", "3", "2h 5m"}},
    };
    for (const Case& c : cases) EXPECT_EQ(usageFigures(c.tokens, c.calls), c.figures) << c.tokens;
}

// The time defaults to the clock's epoch. The feed tests leave it there, so their order comes from
// the position in the log and not from timestamps.
MCPLogEntry call(const std::string& tool, Date when = {}) {
    MCPLogEntry e;
    e.toolName = tool;
    e.projectName = "shop";
    e.timestamp = when;
    return e;
}

std::vector<std::string> tools(const std::vector<MCPLogEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.toolName);
    return names;
}

TEST(MenuBarLiveFeed, ShowsTheFourNewestOldestFirst) {
    std::deque<MCPLogEntry> log;  // newest first, as the request log keeps it
    // An empty log gives an empty feed.
    EXPECT_TRUE(liveFeed(log).empty());
    log.push_front(call("A"));
    log.push_front(call("B"));
    EXPECT_EQ(tools(liveFeed(log)), (std::vector<std::string>{"A", "B"}));
    // With these four in front, A and B fall out of the feed although they are still in the log.
    for (const char* t : {"C", "D", "E", "F"}) log.push_front(call(t));
    EXPECT_EQ(tools(liveFeed(log)), (std::vector<std::string>{"C", "D", "E", "F"}));
    log.push_front(call("G"));
    const auto feed = liveFeed(log);
    EXPECT_EQ(tools(feed), (std::vector<std::string>{"D", "E", "F", "G"}));
    // The log has its newest entry at the front and the feed at the back, so these two ends are
    // the same call.
    EXPECT_EQ(feed.back().id, log.front().id) << "rows keep the entry's id";
    EXPECT_EQ(feedCallText(call("/tools/find_symbol")), "/tools/find_symbol(\"shop\")");
}

TEST(MenuBarLiveFeed, ShowsTheClockTimeInTheLocalZone) {
    std::tm local{};
    // The fields are local time and mktime converts them in the machine's own zone, so the
    // expected text holds wherever the test runs. Months count from 0, which makes 2 March.
    local.tm_year = 2026 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 14;
    local.tm_hour = 21;
    local.tm_min = 5;
    local.tm_sec = 9;
    // A negative value leaves it to mktime to find out whether daylight saving time applies on
    // that day.
    local.tm_isdst = -1;
    // The extra 700 ms would give 21:05:10 if the clock time were rounded; it has to be cut.
    const Date when = std::chrono::system_clock::from_time_t(std::mktime(&local)) + 700ms;
    EXPECT_EQ(clockTime(when), "21:05:09");
}

TEST(MenuBarPipeline, MarksEachStepAtEachFraction) {
    struct Case {
        double p;
        std::string marks;  // four marks
        std::vector<bool> done, active;
    };
    // The first step is done by 0.5, the second by 0.7, the third by 0.9 and the last at 1.0, and
    // a fraction on a boundary belongs to the next step. At 0.85 two steps are done and the third
    // is active. The last step differs from the others: while active at 0.9 it keeps the hollow
    // circle, and at 1.0 it is done and active at once. Values below 0 or above 1 behave like the
    // nearest end.
    const std::vector<Case> cases = {
        {0.0, "\u25CF\u25CB\u25CB\u25CB", {false, false, false, false}, {true, false, false, false}},
        {0.3, "\u25CF\u25CB\u25CB\u25CB", {false, false, false, false}, {true, false, false, false}},
        {0.5, "\u2713\u25CF\u25CB\u25CB", {true, false, false, false}, {false, true, false, false}},
        {0.6, "\u2713\u25CF\u25CB\u25CB", {true, false, false, false}, {false, true, false, false}},
        {0.7, "\u2713\u2713\u25CF\u25CB", {true, true, false, false}, {false, false, true, false}},
        {0.85, "\u2713\u2713\u25CF\u25CB", {true, true, false, false}, {false, false, true, false}},
        {0.9, "\u2713\u2713\u2713\u25CB", {true, true, true, false}, {false, false, false, true}},
        {0.95, "\u2713\u2713\u2713\u25CB", {true, true, true, false}, {false, false, false, true}},
        {1.0, "\u2713\u2713\u2713\u2713", {true, true, true, true}, {false, false, false, true}},
        {1.5, "\u2713\u2713\u2713\u2713", {true, true, true, true}, {false, false, false, true}},
        {-0.2, "\u25CF\u25CB\u25CB\u25CB", {false, false, false, false}, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        // The labels do not affect the marks, so empty inputs are enough here.
        const auto steps = vq::app::pipelineSteps(c.p, vq::app::indexingStepLabels({}, {}));
        ASSERT_EQ(steps.size(), 4u);
        std::string marks;
        std::vector<bool> done, active;
        for (const auto& s : steps) {
            // A mark is several bytes in UTF-8, so the four are joined and compared as one string
            // and not character by character.
            marks += s.mark;
            done.push_back(s.done);
            active.push_back(s.active);
        }
        EXPECT_EQ(marks, c.marks) << c.p;
        EXPECT_EQ(done, c.done) << c.p;
        EXPECT_EQ(active, c.active) << c.p;
    }
}

// The steps name the kinds of files the run found and the model the embedding server serves;
// before either is known, neither is named.
TEST(MenuBarPipeline, NamesWhatTheRunFoundAndWhatServes) {
    IndexingProgress found;
    found.fileKinds = {".go", ".md"};
    vq::ServiceStatus serving;
    serving.embeddingModel = "Qwen3 Embedding 0.6B";
    const auto with = vq::app::indexingStepLabels(found, serving);
    EXPECT_EQ(with[0], "Scanning files (.go .md)");
    EXPECT_EQ(with[1], "Parsing with tree-sitter");
    EXPECT_EQ(with[2], "Embedding with Qwen3 Embedding 0.6B");
    EXPECT_EQ(with[3], "Writing vectors");
    // Without any kinds the brackets are left out too, and without a model name the "with" goes as
    // well.
    const auto unknown = vq::app::indexingStepLabels({}, {});
    EXPECT_EQ(unknown[0], "Scanning files");
    EXPECT_EQ(unknown[2], "Embedding");
    IndexingProgress progress;
    // A total of zero is printed as it is, with no special text.
    EXPECT_EQ(fileCountText(progress), "0 / 0 files");
    progress.processedFiles = 12;
    progress.totalFiles = 40;
    EXPECT_EQ(fileCountText(progress), "12 / 40 files");
}

TEST(MenuBarLastPing, CountsFromTheMostRecentCall) {
    // The same instant is used to build the times and to read them, so a slow run cannot push a
    // case such as 59s over its boundary.
    const Date now = std::chrono::system_clock::now();
    struct Case {
        std::chrono::seconds ago;
        const char* text;
    };
    // Units are cut, not rounded: 125 seconds are 2m, 14340 seconds are 3h although only a minute
    // short of four, and 49 hours are 2d. The pairs 59/60, 3599/3600 and 86399/86400 sit on either
    // side of each change of unit. A call that seems to come from the future, as after a clock
    // correction, reads "just now".
    const std::vector<Case> cases = {
        {-30s, "just now"}, {0s, "just now"},    {45s, "just now"},  {59s, "just now"},
        {60s, "1m ago"},    {125s, "2m ago"},    {3599s, "59m ago"}, {3600s, "1h ago"},
        {14340s, "3h ago"}, {86399s, "23h ago"}, {86400s, "1d ago"}, {49 * 3600s, "2d ago"},
    };
    for (const Case& c : cases) EXPECT_EQ(relativeTime(now - c.ago, now), c.text) << c.ago.count();

    std::deque<MCPLogEntry> log;
    EXPECT_EQ(lastPingText(log, now), "No MCP calls received yet.");
    log.push_front(call("old", now - 3h));
    // Pushed to the front, as the newest call. The text must take this one, 2m ago, and not the
    // call from three hours back.
    log.push_front(call("new", now - 125s));
    EXPECT_EQ(lastPingText(log, now), "Last ping: 2m ago");
}

TEST(MenuBarProjects, TagsFollowTheRuntimeState) {
    struct Case {
        ProjectStatus status;
        bool running;
        ProjectTag tag;
    };
    // The status is looked at before the server: an error is stale even while the server runs, and
    // an idle project has no tag in the same situation. The server decides for a ready project
    // alone, between live and stale.
    const std::vector<Case> cases = {
        {ProjectStatus::indexing(0.2, "x"), false, ProjectTag::indexing},
        {ProjectStatus::error("boom"), true, ProjectTag::stale},
        {ProjectStatus::ready(), true, ProjectTag::live},
        {ProjectStatus::ready(), false, ProjectTag::stale},
        {ProjectStatus::idle(), true, ProjectTag::none},
    };
    for (const Case& c : cases) {
        ProjectRuntimeState runtime;
        runtime.status = c.status;
        runtime.serverRunning = c.running;
        EXPECT_EQ(projectTag(runtime), c.tag);
    }
    EXPECT_EQ(endpointText(3334), "localhost:3334");
}

TEST(MenuBarProjects, TheCopiedConfigurationNamesTheBridgeAndThePort) {
    // The text is compared exactly, so the indentation, the order of the keys and the port as a
    // string are all fixed by this test.
    EXPECT_EQ(mcpConfigText("shop", 3334, "/opt/velquarion/bin/velquarion-mcp"),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"shop\": {\n"
              "      \"command\": \"/opt/velquarion/bin/velquarion-mcp\",\n"
              "      \"args\": [\"--port\", \"3334\"]\n"
              "    }\n"
              "  }\n"
              "}");
}

// Team project names come from the cloud: whatever they hold, the text is valid JSON naming them.
TEST(MenuBarProjects, AnyProjectNameGivesValidJson) {
    // Each name would break text that was merely pasted together: quotes, a backslash, control
    // characters, a byte that is not valid UTF-8, and a NUL. The last needs its length of 6
    // spelled out, because a string built from the bare literal would end at the NUL.
    for (const std::string& name :
         std::vector<std::string>{"say \"hi\"", "back\\slash", "two\nlines", "tab\there", "caf\u00e9 \u2713",
                                  std::string("bad \xff byte"), std::string("nul\0in", 6), "</script>{\"x\":1}"}) {
        // The bridge's path holds quotes too, so the command needs escaping just as the name does.
        const std::string text = mcpConfigText(name, 3340, "/home/ann/my \"apps\"/velquarion-mcp");
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << text;
        // Exactly one server: a name that broke out of its quotes could add further keys while the
        // text still parsed.
        ASSERT_EQ(parsed["mcpServers"].size(), 1u) << text;
        const auto& [key, server] = *parsed["mcpServers"].items().begin();
        // JSON text cannot carry the invalid byte unchanged, so for that name the key is not
        // compared; the other checks still apply to it.
        if (name.find('\xff') == std::string::npos) {
            EXPECT_EQ(key, name);
        }
        EXPECT_EQ(server["command"], "/home/ann/my \"apps\"/velquarion-mcp");
        EXPECT_EQ(server["args"], nlohmann::json::array({"--port", "3340"}));
    }
}

TEST(MenuBarModelBanner, FollowsTheTwoDownloads) {
    const auto none = DownloadState::notDownloaded();
    const auto done = DownloadState::downloaded();
    const auto failed = DownloadState::error("Download interrupted");
    struct Case {
        DownloadState embedding, reranker;
        BannerCase banner;
        std::string text;
        double progress;
    };
    // One running download is enough for the downloading banner, even if the other failed. Without
    // one the banner is done only when both are there, and required otherwise. The text lists just
    // the downloads in progress and cuts the percentage, 0.999 to 99%. The bar follows the
    // embedding model while that downloads, so 0.426 beside 0.1 gives 0.426 and no average, and
    // the reranker after that.
    const std::vector<Case> cases = {
        {done, done, BannerCase::done, "", 0},
        {done, none, BannerCase::required, "", 0},
        {failed, done, BannerCase::required, "", 0},
        {none, none, BannerCase::required, "", 0},
        {DownloadState::downloading(0.426), DownloadState::downloading(0.1), BannerCase::downloading,
         "Embedding 42% \u00B7 Reranker 10%", 0.426},
        {done, DownloadState::downloading(0.5), BannerCase::downloading, "Reranker 50%", 0.5},
        {DownloadState::downloading(0), failed, BannerCase::downloading, "Embedding 0%", 0},
        {DownloadState::downloading(0.999), none, BannerCase::downloading, "Embedding 99%", 0.999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bannerCase(c.embedding, c.reranker), c.banner) << c.text;
        EXPECT_EQ(bannerProgressText(c.embedding, c.reranker), c.text);
        EXPECT_DOUBLE_EQ(bannerProgress(c.embedding, c.reranker), c.progress) << c.text;
    }
}

}  // namespace
