/*
 * Turns application state into the plain values and texts of the menu-bar window, from the choice
 * of screen to the model banner. The functions keep nothing between calls and work from their
 * arguments, apart from clockTime, which also depends on the local time zone. The current time is
 * an argument too, so the same input gives the same relative text. The banner's case, text and bar
 * are worked out separately, so they agree only when called with the same pair of download states.
 */
#include "app/menubar/MenuBarFigures.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>

#include "core/state/MetricsStore.h"

namespace vq::app::menubar {

ScreenChoice chooseScreen(bool showProjectsList, const std::vector<std::pair<Project, ProjectRuntimeState>>& projects,
                          const ServiceStatus& services) {
    if (showProjectsList) return {Screen::projects, std::nullopt};
    // The first match wins, and the entry is copied into the choice, so the result stays valid
    // after the caller's list is gone.
    for (const auto& entry : projects)
        if (entry.second.status.isIndexing()) return {Screen::indexing, entry};
    if (services.ollamaRunning || services.cloudApiRunning || projects.empty()) return {Screen::home, std::nullopt};
    return {Screen::notConnected, std::nullopt};
}

// Integer division drops the remainder at each step: 59,999 gives "59s", and 7,500,000 gives 2
// hours and 125 % 60 = 5 minutes, "2h 5m".
std::string formatTimeSaved(std::int64_t n) {
    if (n < 1) return kNoFigure;
    if (n < 1000) return "<1s";
    if (n < 60000) return std::to_string(n / 1000) + "s";
    if (n < 3600000) return std::to_string(n / 60000) + "m";
    return std::to_string(n / 3600000) + "h " + std::to_string((n / 60000) % 60) + "m";
}

UsageFigures usageFigures(std::int64_t tokens, std::int64_t calls) {
    return {tokens >= 1 ? formatTokenCount(tokens) : kNoFigure, calls >= 1 ? std::to_string(calls) : kNoFigure,
            formatTimeSaved(tokens)};
}

std::vector<MCPLogEntry> liveFeed(const std::deque<MCPLogEntry>& newestFirst) {
    const std::size_t n = std::min(kFeedRows, newestFirst.size());
    // A reverse iterator made from begin() + n first yields element n - 1. With six entries n is
    // 4, so the rows are entries 3, 2, 1, 0. The clamp above keeps begin() + n within a shorter
    // log, and an empty log gives no rows.
    return {std::make_reverse_iterator(newestFirst.begin() + static_cast<std::ptrdiff_t>(n)), newestFirst.rend()};
}

std::string feedCallText(const MCPLogEntry& e) { return e.toolName + "(\"" + e.projectName + "\")"; }

std::string clockTime(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    // localtime_r fills the caller's own struct; localtime would share one static buffer between
    // threads.
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

std::string relativeTime(Date date, Date now) {
    const double seconds = std::chrono::duration<double>(now - date).count();
    const auto whole = [&](double unit) { return std::to_string(static_cast<std::int64_t>(seconds / unit)); };
    // The tests run from the smallest unit up, so each needs only an upper bound: 7,199 seconds
    // fails the first two, and 7,199 / 3,600 truncates to "1h ago".
    if (seconds < 60) return "just now";
    if (seconds < 3600) return whole(60) + "m ago";
    if (seconds < 86400) return whole(3600) + "h ago";
    return whole(86400) + "d ago";
}

std::string lastPingText(const std::deque<MCPLogEntry>& newestFirst, Date now) {
    if (newestFirst.empty()) return "No MCP calls received yet.";
    return "Last ping: " + relativeTime(newestFirst.front().timestamp, now);
}

std::string fileCountText(const IndexingProgress& p) {
    return std::to_string(p.processedFiles) + " / " + std::to_string(p.totalFiles) + " files";
}

ProjectTag projectTag(const ProjectRuntimeState& runtime) {
    const ProjectStatus& s = runtime.status;
    if (s.isIndexing()) return ProjectTag::indexing;
    if (s.isError()) return ProjectTag::stale;
    // A ready project still counts as stale while its server is down; the server flag plays no
    // part in the other states.
    if (s.isReady()) return runtime.serverRunning ? ProjectTag::live : ProjectTag::stale;
    return ProjectTag::none;
}

std::string endpointText(int port) { return "localhost:" + std::to_string(port); }

namespace {
// A JSON string; bytes that are not UTF-8 become U+FFFD instead of failing the copy.
std::string jsonString(const std::string& s) {
    // The result includes its surrounding quotes, so callers add none. The arguments -1 and false
    // keep it on one line and leave non-ASCII characters unescaped.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string mcpConfigText(const std::string& name, int port, const std::string& bridgePath) {
    return "{\n"
           "  \"mcpServers\": {\n"
           "    " +
           jsonString(name) +
           ": {\n"
           "      \"command\": " +
           jsonString(bridgePath) +
           ",\n"
           "      \"args\": [\"--port\", \"" +
           std::to_string(port) +
           "\"]\n"
           "    }\n"
           "  }\n"
           "}";
}

BannerCase bannerCase(const DownloadState& e, const DownloadState& r) {
    using C = DownloadState::Case;
    if (e.state == C::downloaded && r.state == C::downloaded) return BannerCase::done;
    // One running download outweighs whatever state the other model is in, even a failed one.
    if (e.state == C::downloading || r.state == C::downloading) return BannerCase::downloading;
    return BannerCase::required;
}

std::string bannerProgressText(const DownloadState& e, const DownloadState& r) {
    using C = DownloadState::Case;
    // Truncating keeps 0.999 at "99%", so "100%" appears only once the progress reaches 1.
    const auto percent = [](double p) { return std::to_string(static_cast<std::int64_t>(std::trunc(p * 100))) + "%"; };
    std::string text;
    if (e.state == C::downloading) text = "Embedding " + percent(e.progress);
    if (r.state == C::downloading)
        text += (text.empty() ? "" : " \u00B7 ") + std::string("Reranker ") + percent(r.progress);
    return text;
}

double bannerProgress(const DownloadState& e, const DownloadState& r) {
    using C = DownloadState::Case;
    // The two are not averaged, so the bar can fall back when the embedding model finishes: from
    // 0.98 to 0.4 if the reranker is at 0.4.
    if (e.state == C::downloading) return e.progress;
    return r.state == C::downloading ? r.progress : 0.0;
}

}  // namespace vq::app::menubar
