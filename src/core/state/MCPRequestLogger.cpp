/*
 * Keeps calls in a capped deque, newest first, and works out per-project lists and per-minute
 * counts from it on demand. Both log() and recordConnection() set the last-activity time, the
 * first from the entry's own timestamp, the second from the clock. An empty clock function falls
 * back to the system clock.
 */
#include "core/state/MCPRequestLogger.h"

#include <chrono>

namespace vq {

MCPRequestLogger::MCPRequestLogger(Clock clock) : clock_(std::move(clock)) {}

Date MCPRequestLogger::now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

void MCPRequestLogger::log(MCPLogEntry entry) {
    // Copied out first, because entry is moved from on the next line.
    const Date when = entry.timestamp;
    entries_.push_front(std::move(entry));
    notify("entries");
    // Not cut back with the deque: after 10001 calls this reads 10001 while 10000 entries remain.
    ++totalRequestCount_;
    notify("totalRequestCount");
    assign(lastAnyActivity_, std::optional<Date>(when), "lastAnyActivity");
    if (entries_.size() > kMaxEntries) {
        entries_.resize(kMaxEntries);
        notify("entries");
    }
}

void MCPRequestLogger::recordConnection(const Uuid& projectId) {
    const Date t = now();
    auto it = sessionConnections_.find(projectId);
    if (it == sessionConnections_.end() || it->second != t) {
        sessionConnections_[projectId] = t;
        notify("sessionConnections");
    }
    assign(lastAnyActivity_, std::optional<Date>(t), "lastAnyActivity");
}

std::vector<MCPLogEntry> MCPRequestLogger::entriesForProject(const Uuid& projectId) const {
    std::vector<MCPLogEntry> out;
    for (const auto& e : entries_)
        if (e.projectId == projectId) out.push_back(e);
    return out;
}

// Minutes without calls between the earliest match and now get zero buckets, oldest first. Calls
// at 10:00:30 and 10:02:10, read at 10:03:05, give counts 1, 0, 1, 0. No match gives an empty
// vector.
std::vector<MCPRequestBucket> MCPRequestLogger::requestBuckets(const std::optional<Uuid>& projectId) const {
    using std::chrono::floor;
    using std::chrono::minutes;
    const Date t = now();
    std::map<Date, MCPRequestBucket> counts;
    std::optional<Date> earliest;
    for (const auto& e : entries_) {
        if (projectId && e.projectId != *projectId) continue;
        const Date minute = floor<minutes>(e.timestamp);
        auto& b = counts[minute];
        b.id = minute;
        ++b.count;
        if (!e.success) ++b.errorCount;
        if (!earliest || e.timestamp < *earliest) earliest = e.timestamp;
    }
    std::vector<MCPRequestBucket> out;
    if (!earliest) return out;
    for (Date m = floor<minutes>(*earliest); m <= t; m += minutes(1)) {
        auto it = counts.find(m);
        out.push_back(it != counts.end() ? it->second : MCPRequestBucket{m, 0, 0});
    }
    return out;
}

}  // namespace vq
