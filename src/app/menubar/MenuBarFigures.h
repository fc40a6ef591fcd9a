#pragma once
// What the menu-bar window shows, as plain values: which of its four screens, the usage figures
// and their formatting, the rows of the live feed, the indexing screen's texts, the last-ping line,
// the projects screen's tags and the agent configuration it copies, and the model banner's case
// and texts. No Qt here: the Qt model (MenuBarModel) wraps these. Plain functions: any thread.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/IndexingPipeline.h"
#include "core/state/MCPRequestLogger.h"
#include "core/state/ProjectRuntimeState.h"
#include "embedding/ModelDownloadManager.h"

namespace vq::app::menubar {

enum class Screen { projects, indexing, home, notConnected };

struct ScreenChoice {
    Screen screen = Screen::home;
    // The indexing screen's project and its runtime state.
    std::optional<std::pair<Project, ProjectRuntimeState>> indexing;
};

// The projects screen while asked for; else the first project (settings order) that indexes; else
// home when the embedding server or the cloud API is up or nothing is registered; else not
// connected.
ScreenChoice chooseScreen(bool showProjectsList, const std::vector<std::pair<Project, ProjectRuntimeState>>& projects,
                          const ServiceStatus& services);

// The placeholder of a figure that is 0 (or below).
inline constexpr const char* kNoFigure = "\u2014";

// Saved reading time at one millisecond per saved token: "—", "<1s", "59s", "3m", "2h 5m".
std::string formatTimeSaved(std::int64_t tokens);

struct UsageFigures {
    std::string tokens;  // formatTokenCount
    std::string calls;   // plain decimal
    std::string saved;   // formatTimeSaved
    friend bool operator==(const UsageFigures&, const UsageFigures&) = default;
};
UsageFigures usageFigures(std::int64_t totalTokensSaved, std::int64_t totalCalls);

// The live feed: the four most recent calls of the newest-first log, oldest first, so the newest
// is the bottom row.
inline constexpr std::size_t kFeedRows = 4;
std::vector<MCPLogEntry> liveFeed(const std::deque<MCPLogEntry>& newestFirst);
// `tool("project")`, one text.
std::string feedCallText(const MCPLogEntry& entry);
// "HH:mm:ss" in the local time zone.
std::string clockTime(Date date);

// "just now" (also for a date in the future), "2m ago", "3h ago", "2d ago" (truncated).
std::string relativeTime(Date date, Date now);
// "Last ping: …" for the most recent call, or that no call came in yet.
std::string lastPingText(const std::deque<MCPLogEntry>& newestFirst, Date now);

// "12 / 40 files".
std::string fileCountText(const IndexingProgress& progress);

// The tag beside a project's branch on the projects screen.
enum class ProjectTag { none, indexing, stale, live };
ProjectTag projectTag(const ProjectRuntimeState& runtime);
// "localhost:3334".
std::string endpointText(int port);

// The agent's MCP server entry for a project: the bridge by its real path, the port as its argument.
// The name and the path are written as JSON strings, so any name gives valid JSON.
std::string mcpConfigText(const std::string& projectName, int port, const std::string& bridgePath);

// The model banner: hidden once both model files are in place, the progress while one downloads,
// else the request to download (a failed download counts as not downloading).
enum class BannerCase { done, required, downloading };
BannerCase bannerCase(const DownloadState& embedding, const DownloadState& reranker);
// "Embedding 42% · Reranker 10%": the models that download, their whole percent.
std::string bannerProgressText(const DownloadState& embedding, const DownloadState& reranker);
// The indicator follows the embedding model while it downloads, else the reranker.
double bannerProgress(const DownloadState& embedding, const DownloadState& reranker);

}  // namespace vq::app::menubar
