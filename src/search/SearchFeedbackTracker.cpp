/*
 * Infers from the tool calls after a code search whether that search helped. recordSearch keeps
 * the latest searches; recordToolCall matches a call against them, newest first, turning at most
 * one search into a pending signal and a hit also into a heat event. Heat events are recounted
 * into a per-file map that fileHeat reads, while uploadFeedbackSignals drains the pending signals
 * to the cloud. One mutex guards the searches, signals and heat, and methods given a project
 * folder canonicalise it before locking.
 */
#include "search/SearchFeedbackTracker.h"

#include <algorithm>
#include <cmath>

#include "base/Log.h"
#include "core/model/JsonFields.h"
#include "core/system/ProjectPath.h"
#include "core/text/FloatJson.h"
#include "search/SearchCloud.h"

namespace vq {

namespace {

constexpr std::string_view kSearchTool = "search_codebase";

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A tool may name a file relative to the project while a result names it otherwise, or the reverse.
bool suffixMatch(std::string_view a, std::string_view b) { return endsWith(a, b) || endsWith(b, a); }

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

// Truncates rather than rounds: 1.9996 s gives 1999 ms.
long long delayMillis(double seconds) { return static_cast<long long>(std::trunc(seconds * 1000.0)); }

}  // namespace

void to_json(nlohmann::json& j, const FeedbackSignal& s) {
    j = nlohmann::json::object();
    j["query"] = s.query;
    // A negative signal has neither file nor score, so both keys are left out rather than written
    // as null.
    if (s.resultFile) j["resultFile"] = *s.resultFile;
    if (s.resultScore) j["resultScore"] = floatJson(*s.resultScore);
    j["signal"] = s.signal;
    j["followUpAction"] = s.followUpAction;
    j["delayMs"] = s.delayMs;
    j["timestamp"] = encodeISO8601Date(s.timestamp);
}

void from_json(const nlohmann::json& j, FeedbackSignal& s) {
    jsonf::requireObject(j, "FeedbackSignal");
    auto text = [&](const char* key) {
        const auto* v = jsonf::find(j, key);
        if (!v || !v->is_string()) throw DecodingError(std::string("Missing or invalid key: ") + key);
        return v->get<std::string>();
    };
    s.query = text("query");
    s.signal = text("signal");
    s.followUpAction = text("followUpAction");
    // The two optional fields are lenient: a value of another type is passed over, while the same
    // mistake in a required field throws.
    if (const auto* v = jsonf::find(j, "resultFile"); v && v->is_string()) s.resultFile = v->get<std::string>();
    if (const auto* v = jsonf::find(j, "resultScore"); v && v->is_number()) s.resultScore = v->get<float>();
    const auto* delay = jsonf::find(j, "delayMs");
    if (!delay || !delay->is_number_integer()) throw DecodingError("Missing or invalid key: delayMs");
    s.delayMs = delay->get<long long>();
    const std::string stamp = text("timestamp");
    auto date = decodeISO8601Date(stamp);
    if (!date) throw DecodingError("Cannot decode date string: " + stamp);
    s.timestamp = *date;
}

SearchFeedbackTracker::SearchFeedbackTracker(Clock clock) : clock_(std::move(clock)) {}

SearchFeedbackTracker& SearchFeedbackTracker::shared() {
    static SearchFeedbackTracker instance;
    return instance;
}

const std::vector<std::string>& SearchFeedbackTracker::followUpTools() {
    static const std::vector<std::string> tools = {"read_file",       "get_symbol_tree",     "get_file_context",
                                                   "replace_content", "replace_symbol_body", "find_references"};
    return tools;
}

Date SearchFeedbackTracker::now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

void SearchFeedbackTracker::recordSearch(SearchEvent event) {
    // Canonical form is needed because recordToolCall compares project ids as plain strings.
    event.projectId = ProjectPath::canonicalFolder(event.projectId);
    std::lock_guard lock(mutex_);
    recentSearches_.push_back(std::move(event));
    while (recentSearches_.size() > kMaxSearches) recentSearches_.pop_front();
}

void SearchFeedbackTracker::recordToolCall(const std::string& toolName, const std::optional<std::string>& filePath,
                                           const std::string& projectFolder) {
    const std::string projectPath = ProjectPath::canonicalFolder(projectFolder);
    const Date at = now();
    std::lock_guard lock(mutex_);
    if (toolName == kSearchTool) {
        // Newest first, so the repeat is charged to the latest search still open. With searches at
        // 0 s and 10 s and the next at 20 s, the first was marked at 10 s, so the second is marked
        // now with a delay of 10000 ms. If the new search were already recorded, it would match
        // itself.
        for (auto it = recentSearches_.rbegin(); it != recentSearches_.rend(); ++it) {
            if (it->signalRecorded || it->projectId != projectPath) continue;
            const double age = secondsBetween(it->timestamp, at);
            // The end of the window is exclusive: 29.9 s counts, 30 s does not. The loop goes on
            // because timestamps come from the caller and need not follow insertion order.
            if (age >= kNegativeWindowSeconds) continue;
            pendingSignals_.push_back(
                {projectPath, {it->query, std::nullopt, std::nullopt, "negative", toolName, delayMillis(age), at}});
            // Closes the search to both kinds of signal: a file opened later no longer turns it
            // into a hit.
            it->signalRecorded = true;
            return;
        }
        return;
    }
    if (!filePath) return;
    const auto& tools = followUpTools();
    if (std::find(tools.begin(), tools.end(), toolName) == tools.end()) return;
    // A search that did not list the file is passed over and older ones are tried, so the credit
    // goes to the newest open search that did.
    for (auto it = recentSearches_.rbegin(); it != recentSearches_.rend(); ++it) {
        if (it->signalRecorded || it->projectId != projectPath) continue;
        const double age = secondsBetween(it->timestamp, at);
        if (age >= kPositiveWindowSeconds) continue;
        for (std::size_t i = 0; i < it->resultFiles.size(); ++i) {
            const std::string& file = it->resultFiles[i];
            if (!suffixMatch(file, *filePath)) continue;
            std::optional<float> score;
            // There may be fewer scores than files; a file beyond the last score is signalled
            // without one.
            if (i < it->resultScores.size()) score = it->resultScores[i];
            pendingSignals_.push_back(
                {projectPath, {it->query, file, score, "positive", toolName, delayMillis(age), at}});
            it->signalRecorded = true;
            // Heat is stored under the result's spelling of the path, not the tool's, and added
            // before the recount so that this hit is included.
            projectHeatEvents_[projectPath].push_back({file, at});
            rebuildHeatMapLocked(projectPath, at);
            return;
        }
    }
}

std::optional<float> SearchFeedbackTracker::fileHeat(const std::string& filePath,
                                                     const std::string& projectFolder) const {
    const std::string projectPath = ProjectPath::canonicalFolder(projectFolder);
    std::lock_guard lock(mutex_);
    auto found = projectHeatMaps_.find(projectPath);
    if (found == projectHeatMaps_.end()) return std::nullopt;
    const auto& heat = found->second;
    // Prefer the entry naming the file exactly; otherwise the first suffix match in path order.
    const std::pair<const std::string, int>* match = nullptr;
    if (auto exact = heat.find(filePath); exact != heat.end()) {
        match = &*exact;
    } else {
        for (const auto& entry : heat)
            if (suffixMatch(entry.first, filePath)) {
                match = &entry;
                break;
            }
    }
    if (!match) return std::nullopt;
    // Scaled by the hottest file: counts of 4 and 1 give 1.0 and 0.25. Reading prunes nothing, so
    // old events count until the next rebuild.
    int max = 0;
    for (const auto& entry : heat) max = std::max(max, entry.second);
    if (max <= 0) return std::nullopt;
    return static_cast<float>(match->second) / static_cast<float>(max);
}

// Splits and replaces the list under one lock, so two concurrent uploads cannot take the same
// signal.
std::vector<FeedbackSignal> SearchFeedbackTracker::takePendingSignals(const std::string& projectFolder) {
    const std::string projectPath = ProjectPath::canonicalFolder(projectFolder);
    std::lock_guard lock(mutex_);
    std::vector<FeedbackSignal> taken;
    std::vector<Pending> kept;
    for (auto& p : pendingSignals_) {
        if (p.projectPath == projectPath)
            taken.push_back(std::move(p.signal));
        else
            kept.push_back(std::move(p));
    }
    pendingSignals_ = std::move(kept);
    return taken;
}

void SearchFeedbackTracker::rebuildHeatMap(const std::string& projectFolder) {
    const std::string projectPath = ProjectPath::canonicalFolder(projectFolder);
    const Date at = now();
    std::lock_guard lock(mutex_);
    rebuildHeatMapLocked(projectPath, at);
}

// The caller must hold mutex_. It is not recursive, which is why recordToolCall calls this and not
// rebuildHeatMap, which would lock it again.
void SearchFeedbackTracker::rebuildHeatMapLocked(const std::string& projectPath, Date at) {
    const Date cutoff =
        at - std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(kHeatLifetimeSeconds));
    auto& events = projectHeatEvents_[projectPath];
    // Only dates before the cutoff go, so an event exactly seven days old survives.
    std::erase_if(events, [&](const HeatEvent& e) { return e.date < cutoff; });
    std::map<std::string, int> counts;
    for (const auto& e : events) ++counts[e.file];
    // Replaces the map whole, so a file whose last event expired vanishes instead of staying at
    // zero.
    projectHeatMaps_[projectPath] = std::move(counts);
}

std::size_t SearchFeedbackTracker::recentSearchCount() const {
    std::lock_guard lock(mutex_);
    return recentSearches_.size();
}

void uploadFeedbackSignals(SearchFeedbackTracker& tracker, SearchCloudApi& api, const std::string& projectPath,
                           const std::string& projectId) {
    auto signals = tracker.takePendingSignals(projectPath);
    if (signals.empty()) return;
    try {
        // The tracker's lock is no longer held here, so a slow request does not stall
        // recordToolCall.
        api.sendFeedback(signals, projectId);
        logInfo("Feedback", "Synced " + std::to_string(signals.size()) + " feedback signals");
    } catch (const std::exception& e) {
        logError("Feedback", std::string("Failed to sync: ") + e.what());
    }
}

}  // namespace vq
