#pragma once
// What the dashboard shows, worked out without Qt: which pane the detail area holds for a
// selection, the figures of the activity row, the statistic tiles and the recent calls, a project
// row's branch line and status, the indexing card's pipeline, and the texts of every project action
// (confirmation, progress, errors). Pure functions over values: any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/IndexingPipeline.h"
#include "core/model/Project.h"
#include "core/state/AppState.h"
#include "core/state/MCPRequestLogger.h"
#include "core/state/ProjectRuntimeState.h"
#include "core/text/Date.h"

namespace vq::app {

// The pane the detail area shows.
enum class DetailPane { empty, indexing, overview, project, settings, addProject };

struct DetailRoute {
    DetailPane pane = DetailPane::overview;
    std::optional<Uuid> projectId;  // indexing and project: the project shown
    friend bool operator==(const DetailRoute&, const DetailRoute&) = default;
};

// The routing of the detail area for a selection over the registered projects (settings order).
DetailRoute routeFor(const DashboardSelection& selection,
                     const std::vector<std::pair<Project, ProjectRuntimeState>>& projects);

// The selection a sidebar control leads to from the current one: a selected row, the active
// "Settings" entry and the active "Add" entry all lead back to the overview.
DashboardSelection afterRowClick(const DashboardSelection& current, const Uuid& projectId);
DashboardSelection afterSettingsClick(const DashboardSelection& current);
DashboardSelection afterAddClick(const DashboardSelection& current);

// A project limit: the "Add" entry is disabled from this many projects on (unless it is active).
inline constexpr std::size_t kMaxProjects = 10;

// "<1s", "45s", "1m 1s", "1h 1m": tokens taken as milliseconds of saved time.
std::string savedTimeText(std::int64_t tokens);
// "<1 MB" or "12.3 MB": 512 bytes per chunk, decimal megabytes.
std::string indexSizeText(std::int64_t chunkCount);
// The branches by last use (newest first), the current one in front when it is not among them,
// joined by " · "; else the current branch; else "–".
std::string branchSummary(const Project& project, const ProjectRuntimeState& state);
// "HH:mm:ss" in local time.
std::string clockText(Date date);

// A project row's status: the word and which colour of the palette draws it.
enum class StatusTone { accent, danger, success, muted };
struct RowStatus {
    std::string word;
    StatusTone tone = StatusTone::muted;
    friend bool operator==(const RowStatus&, const RowStatus&) = default;
};
RowStatus rowStatus(const ProjectRuntimeState& state);

// The activity figures of a scope: all projects (no id) or one project.
struct ScopeFigures {
    std::int64_t tokensSaved = 0;
    std::int64_t calls = 0;
    std::vector<double> buckets;  // calls per minute, oldest first
    std::int64_t peak = 0;
    std::string tokensText;  // formatTokenCount
    std::string savedLine;   // "≈ <time> saved · <calls> calls"
};
ScopeFigures scopeFigures(const std::optional<Uuid>& projectId, const MetricsStore& metrics,
                          const MCPRequestLogger& log);

// The recent-calls card's entries: the eight newest of the scope, oldest first.
inline constexpr std::size_t kRecentCalls = 8;
std::vector<MCPLogEntry> recentCalls(const std::optional<Uuid>& projectId, const MCPRequestLogger& log);
// "142ms".
std::string durationText(double seconds);

// "3 / 10 files".
std::string filesProgressText(const IndexingProgress& progress);

// Every text of the dashboard's project actions, written once.
namespace dashtext {
inline constexpr const char* kReindexFailed = "Re-index Failed";
inline constexpr const char* kServerError = "Server Error";
inline constexpr const char* kDeleteFailed = "Delete Failed";
inline constexpr const char* kStarting = "Starting…";
inline constexpr const char* kStopping = "Stopping…";
inline constexpr const char* kDeleteMessage =
    "This will stop the MCP server and permanently delete the index. This cannot be undone.";
std::string reindexing(const std::string& name);   // "Re-indexing <name>…"
std::string reindexed(const std::string& name);    // "Re-indexed <name>"
std::string deleting(const std::string& name);     // "Deleting <name>…"
std::string deleteTitle(const std::string& name);  // "Delete "<name>"?"
std::string checkPort(int port);                   // "Check port <port>"
std::string projectsIndexed(std::size_t count);    // "<n> projects indexed"
}  // namespace dashtext

}  // namespace vq::app
