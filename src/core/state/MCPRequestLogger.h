#pragma once
// In-memory log of every tool call the project servers answered, for live activity, per-project
// recent calls, the calls-per-minute chart and the first-run wizard's connection check.
// Main thread only; never saved.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/system/Observable.h"
#include "core/text/Date.h"
#include "core/text/Uuid.h"

namespace vq {

struct MCPLogEntry {
    Uuid id = Uuid::random();
    Date timestamp{};
    Uuid projectId;
    std::string projectName;                  // last component of the project's folder path
    std::string toolName;                     // the request path, e.g. "/tools/find_symbol"
    double duration = 0;                      // seconds
    bool success = true;                      // false: answered with an error status (400 and up)
    std::optional<std::string> errorMessage;  // that reply's message
};

struct MCPRequestBucket {
    Date id{};  // start of the minute
    std::int64_t count = 0;
    std::int64_t errorCount = 0;
};

class MCPRequestLogger : public Observable {
public:
    static constexpr std::size_t kMaxEntries = 10000;
    using Clock = std::function<Date()>;

    explicit MCPRequestLogger(Clock clock = {});

    void log(MCPLogEntry entry);
    void recordConnection(const Uuid& projectId);
    std::vector<MCPLogEntry> entriesForProject(const Uuid& projectId) const;
    std::vector<MCPRequestBucket> requestBuckets(const std::optional<Uuid>& projectId = std::nullopt) const;

    const std::deque<MCPLogEntry>& entries() const { return entries_; }  // newest first
    std::int64_t totalRequestCount() const { return totalRequestCount_; }
    const std::map<Uuid, Date>& sessionConnections() const { return sessionConnections_; }
    const std::optional<Date>& lastAnyActivity() const { return lastAnyActivity_; }

private:
    Date now() const;

    Clock clock_;
    std::deque<MCPLogEntry> entries_;
    std::int64_t totalRequestCount_ = 0;
    std::map<Uuid, Date> sessionConnections_;
    std::optional<Date> lastAnyActivity_;
};

}  // namespace vq
