#pragma once
// Implicit relevance feedback from what an agent does right after a code search: another search
// soon after marks the earlier one as a miss (negative signal); opening, inspecting or editing one
// of its result files marks it as a hit (positive signal) and warms that file, which later
// searches of the same project rank a little higher. Memory only; one shared instance per
// process, safe from any thread.
//
// Searches, signals and heat are kept apart per project: a follow-up call only answers searches
// of its own project, and pending signals are taken per project, so feedback uploaded for one
// project never carries queries made in another.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text/Date.h"

namespace vq {

struct SearchEvent {
    std::string query;
    std::string projectId;  // the project folder's absolute path, as the search service knows it
    std::vector<std::string> resultFiles;
    std::vector<float> resultScores;
    Date timestamp;
    bool signalRecorded = false;
};

struct FeedbackSignal {
    std::string query;
    std::optional<std::string> resultFile;
    std::optional<float> resultScore;
    std::string signal;  // "positive" or "negative"
    std::string followUpAction;
    long long delayMs = 0;
    Date timestamp;

    friend bool operator==(const FeedbackSignal&, const FeedbackSignal&) = default;
};

// {"query", "resultFile"?, "resultScore"?, "signal", "followUpAction", "delayMs", "timestamp"}.
void to_json(nlohmann::json& j, const FeedbackSignal& s);
void from_json(const nlohmann::json& j, FeedbackSignal& s);

// Projects are keyed by their folder in its one canonical spelling (ProjectPath::canonicalFolder):
// every method takes the folder in any spelling, so "/w/app/" and a symlink to /w/app meet.
class SearchFeedbackTracker {
public:
    using Clock = std::function<Date()>;

    static constexpr std::size_t kMaxSearches = 50;
    static constexpr double kNegativeWindowSeconds = 30.0;
    static constexpr double kPositiveWindowSeconds = 60.0;
    static constexpr double kHeatLifetimeSeconds = 604800.0;

    explicit SearchFeedbackTracker(Clock clock = {});
    SearchFeedbackTracker(const SearchFeedbackTracker&) = delete;
    SearchFeedbackTracker& operator=(const SearchFeedbackTracker&) = delete;

    static SearchFeedbackTracker& shared();

    // The tool names that can mark a search as a hit.
    static const std::vector<std::string>& followUpTools();

    void recordSearch(SearchEvent event);
    // A tool call the project's server answered. "search_codebase" must be reported before the
    // search it runs is recorded.
    void recordToolCall(const std::string& toolName, const std::optional<std::string>& filePath,
                        const std::string& projectPath);
    // In (0, 1]: the file's positive signals relative to the project's hottest file; none when the
    // project has no heat or the file none.
    std::optional<float> fileHeat(const std::string& filePath, const std::string& projectPath) const;
    // The project's pending signals, in creation order; they are removed in the same step.
    std::vector<FeedbackSignal> takePendingSignals(const std::string& projectPath);
    // Drops the project's heat events older than seven days and recounts its heat map.
    void rebuildHeatMap(const std::string& projectPath);

    std::size_t recentSearchCount() const;

private:
    struct Pending {
        std::string projectPath;
        FeedbackSignal signal;
    };
    struct HeatEvent {
        std::string file;
        Date date;
    };

    Date now() const;
    void rebuildHeatMapLocked(const std::string& projectPath, Date now);

    Clock clock_;
    mutable std::mutex mutex_;
    std::deque<SearchEvent> recentSearches_;
    std::vector<Pending> pendingSignals_;
    std::map<std::string, std::map<std::string, int>> projectHeatMaps_;
    std::map<std::string, std::vector<HeatEvent>> projectHeatEvents_;
};

// Feedback-signal upload after an indexing run: takes the project's pending signals and, when
// there are any, sends them; the taken signals are dropped whether or not the upload succeeds.
// Logs "[Feedback] Synced <n> feedback signals" or "[Feedback] Failed to sync: <error>".
class SearchCloudApi;
void uploadFeedbackSignals(SearchFeedbackTracker& tracker, SearchCloudApi& api, const std::string& projectPath,
                           const std::string& projectId);

}  // namespace vq
