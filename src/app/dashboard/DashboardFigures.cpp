/*
 * Works out what the dashboard shows, as functions that take the projects, metrics and request log
 * and return routes, statuses and finished texts without changing any of them. routeFor() turns
 * the selection into the pane to draw, and the after…Click functions give the next selection.
 * scopeFigures() and recentCalls() read either one project or all of them, depending on whether an
 * id is given.
 */
#include "app/dashboard/DashboardFigures.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/state/MetricsStore.h"

namespace vq::app {

namespace {

// The pointer leads into the caller's vector and holds only as long as that vector is unchanged;
// null when the id is not listed.
const std::pair<Project, ProjectRuntimeState>* findEntry(
    const std::vector<std::pair<Project, ProjectRuntimeState>>& projects, const Uuid& id) {
    for (const auto& entry : projects)
        if (entry.first.id == id) return &entry;
    return nullptr;
}

// A project with no entry in the table counts as 0.
std::int64_t entryOr0(const std::map<Uuid, std::int64_t>& table, const Uuid& id) {
    const auto it = table.find(id);
    return it == table.end() ? 0 : it->second;
}

}  // namespace

DetailRoute routeFor(const DashboardSelection& selection,
                     const std::vector<std::pair<Project, ProjectRuntimeState>>& projects) {
    using Page = DashboardSelection::Page;
    switch (selection.page) {
        case Page::settings:
            return {DetailPane::settings, std::nullopt};
        case Page::addProject:
            return {DetailPane::addProject, std::nullopt};
        case Page::project: {
            // A project page without an id is treated like one whose project is gone.
            const auto* entry = selection.projectId ? findEntry(projects, *selection.projectId) : nullptr;
            // A project that is gone shows the overview, whatever else indexes.
            if (!entry) return {DetailPane::overview, std::nullopt};
            // Only the selected project's own status matters here; another project's indexing does
            // not take over its page.
            if (entry->second.status.isIndexing()) return {DetailPane::indexing, entry->first.id};
            return {DetailPane::project, entry->first.id};
        }
        case Page::aggregate:
            // The aggregate page leaves the switch for the checks below, which no other page
            // reaches.
            break;
    }
    if (projects.empty()) return {DetailPane::empty, std::nullopt};
    // With several projects indexing, the first in list order is shown.
    for (const auto& [project, state] : projects)
        if (state.status.isIndexing()) return {DetailPane::indexing, project.id};
    return {DetailPane::overview, std::nullopt};
}

DashboardSelection afterRowClick(const DashboardSelection& current, const Uuid& projectId) {
    const auto row = DashboardSelection::project(projectId);
    // Clicking the selected row again goes back to the aggregate page, as the settings and add
    // buttons do below.
    return current == row ? DashboardSelection::aggregate() : row;
}
DashboardSelection afterSettingsClick(const DashboardSelection& current) {
    return current.page == DashboardSelection::Page::settings ? DashboardSelection::aggregate()
                                                              : DashboardSelection::settings();
}
DashboardSelection afterAddClick(const DashboardSelection& current) {
    return current.page == DashboardSelection::Page::addProject ? DashboardSelection::aggregate()
                                                                : DashboardSelection::addProject();
}

// Takes `t` as milliseconds; scopeFigures() passes a token count, so one token saved counts as one
// millisecond. Divisions cut off rather than round, and a zero second part is left out: 59999
// gives "59s", 90000 gives "1m 30s" and 7200000 gives "2h".
std::string savedTimeText(std::int64_t t) {
    if (t < 1000) return "<1s";
    const std::int64_t s = t / 1000;
    if (t <= 59999) return std::to_string(s) + "s";
    const std::int64_t m = s / 60;
    if (s <= 3599) {
        const std::int64_t r = s % 60;
        return r != 0 ? std::to_string(m) + "m " + std::to_string(r) + "s" : std::to_string(m) + "m";
    }
    const std::int64_t h = s / 3600;
    // Minutes left over after the full hours; odd seconds are dropped. For 3661000, s is 3661, m
    // is 61 and h is 1, which gives "1h 1m".
    const std::int64_t r = m % 60;
    return r != 0 ? std::to_string(h) + "h " + std::to_string(r) + "m" : std::to_string(h) + "h";
}

std::string indexSizeText(std::int64_t chunkCount) {
    // An estimate of 512 bytes per chunk in decimal megabytes, not a measured size. 1953 chunks
    // come to 0.999936 and read "<1 MB"; 1954 come to 1.000448 and read "1.0 MB".
    const double size = double(chunkCount) * 512.0 / 1000000.0;
    if (size < 1.0) return "<1 MB";
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", size);
    return buffer;
}

std::string branchSummary(const Project& project, const ProjectRuntimeState& state) {
    std::vector<std::pair<std::string, Date>> branches(project.branchLastAccessed.begin(),
                                                       project.branchLastAccessed.end());
    // Most recently used first; the stable sort keeps branches with equal dates in their stored
    // order.
    std::stable_sort(branches.begin(), branches.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> names;
    for (const auto& [name, date] : branches) names.push_back(name);
    // The current branch goes to the front only when it has no access date yet; otherwise it keeps
    // its place by date. With dev newer than main, a current branch "fix" gives "fix · dev ·
    // main", but a current branch "main" gives "dev · main".
    if (state.currentBranch && std::find(names.begin(), names.end(), *state.currentBranch) == names.end())
        names.insert(names.begin(), *state.currentBranch);
    if (names.empty()) return "–";
    std::string joined;
    for (const auto& name : names) joined += (joined.empty() ? "" : " · ") + name;
    return joined;
}

std::string clockText(Date date) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    // localtime_r fills the caller's struct, so the result does not depend on the static buffer
    // that localtime shares.
    localtime_r(&t, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
}

// The checks run in order, and serverRunning counts only for a ready project. "idle" therefore
// comes in two tones: success when ready with the server stopped, muted when none of the three
// states holds.
RowStatus rowStatus(const ProjectRuntimeState& state) {
    const auto& s = state.status;
    if (s.isIndexing()) return {"indexing", StatusTone::accent};
    if (s.isError()) return {"error", StatusTone::danger};
    if (s.isReady()) return {state.serverRunning ? "live" : "idle", StatusTone::success};
    return {"idle", StatusTone::muted};
}

ScopeFigures scopeFigures(const std::optional<Uuid>& projectId, const MetricsStore& metrics,
                          const MCPRequestLogger& log) {
    ScopeFigures f;
    f.tokensSaved = projectId ? entryOr0(metrics.tokensSavedPerProject(), *projectId) : metrics.totalTokensSaved();
    f.calls = projectId ? entryOr0(metrics.callsPerProject(), *projectId) : metrics.totalCalls();
    for (const auto& bucket : log.requestBuckets(projectId)) {
        f.buckets.push_back(double(bucket.count));
        // The peak is the highest count in a single bucket, not a sum, so it belongs to the same
        // scale as the buckets.
        f.peak = std::max(f.peak, bucket.count);
    }
    f.tokensText = formatTokenCount(f.tokensSaved);
    f.savedLine = "≈ " + savedTimeText(f.tokensSaved) + " saved · " + std::to_string(f.calls) + " calls";
    return f;
}

std::vector<MCPLogEntry> recentCalls(const std::optional<Uuid>& projectId, const MCPRequestLogger& log) {
    std::vector<MCPLogEntry> newestFirst;
    if (projectId) {
        newestFirst = log.entriesForProject(*projectId);
        // resize() is used only to shorten: a project with fewer calls must not be padded with
        // blank entries.
        if (newestFirst.size() > kRecentCalls) newestFirst.resize(kRecentCalls);
    } else {
        // Takes entries from the front and stops at the limit, so only those kept are copied.
        for (const auto& entry : log.entries()) {
            if (newestFirst.size() == kRecentCalls) break;
            newestFirst.push_back(entry);
        }
    }
    // The log is read as newest first and the result is turned round, oldest first: entries 5, 4,
    // 3 come back as 3, 4, 5. The cut has to come before this, or the oldest calls would be kept
    // instead.
    return {newestFirst.rbegin(), newestFirst.rend()};
}

std::string durationText(double seconds) {
    char buffer[48];
    // Rounded to whole milliseconds: 0.25 gives "250ms" and 0.0004 gives "0ms".
    std::snprintf(buffer, sizeof buffer, "%.0fms", seconds * 1000.0);
    return buffer;
}

std::string filesProgressText(const IndexingProgress& progress) {
    return std::to_string(progress.processedFiles) + " / " + std::to_string(progress.totalFiles) + " files";
}

namespace dashtext {
std::string reindexing(const std::string& name) { return "Re-indexing " + name + "…"; }
std::string reindexed(const std::string& name) { return "Re-indexed " + name; }
std::string deleting(const std::string& name) { return "Deleting " + name + "…"; }
std::string deleteTitle(const std::string& name) { return "Delete \"" + name + "\"?"; }
std::string checkPort(int port) { return "Check port " + std::to_string(port); }
std::string projectsIndexed(std::size_t count) { return std::to_string(count) + " projects indexed"; }
}  // namespace dashtext

}  // namespace vq::app
