/*
 * Counts calls and saved tokens in memory and rewrites the whole JSON file as they change. The
 * constructor loads the previous figures, then clears the day's counters if they belong to an
 * earlier day. record() runs the same day check before it counts, so a process left running
 * overnight starts the new day at zero. An exception during the write is swallowed: the counters
 * in memory keep their values, and the next save writes them all.
 */
#include "core/state/MetricsStore.h"

#include <chrono>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/model/JsonFields.h"
#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"

namespace vq {

namespace {

// Start of the local calendar day that contains t.
Date startOfLocalDay(Date t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // -1 lets mktime work out whether daylight saving applies at midnight. The flag localtime_r
    // set belongs to t and may differ on a day the clocks change, which would shift the result by
    // an hour.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

MetricsStore::MetricsStore(Clock clock) : clock_(std::move(clock)) {
    // Set before load() so that without a usable file the day is already today. Left at its
    // default, the epoch, it would make the check below see a rollover and save at once.
    lastDayChecked_ = now();
    load();
    checkDayRollover();
}

Date MetricsStore::now() const { return clock_ ? clock_() : std::chrono::system_clock::now(); }

std::filesystem::path MetricsStore::filePath() { return velquarionDirectory() / "metrics.json"; }

void MetricsStore::load() {
    std::optional<std::string> bytes = readWholeFile(filePath());
    if (!bytes) return;
    try {
        using namespace jsonf;
        const nlohmann::json j = nlohmann::json::parse(*bytes);
        requireObject(j, "the metrics");
        // Everything is read into locals first and copied to the members only after the last read,
        // so an exception halfway leaves the members as they were.
        const std::int64_t total = reqInt(j, "totalCalls");
        const std::int64_t tokens = reqInt(j, "totalTokensSaved");
        const std::int64_t today = reqInt(j, "callsToday");
        const std::int64_t tokensToday = reqInt(j, "tokensSavedToday");
        const double day = reqDouble(j, "lastDayChecked");
        auto readMap = [&](const char* key) {
            const nlohmann::json& m = need(j, key);
            if (!m.is_object()) wrongType(key, "an object");
            std::map<Uuid, std::int64_t> out;
            for (auto it = m.begin(); it != m.end(); ++it) {
                // Read before the key is checked, so the values under dropped keys pass through
                // asInt too.
                const std::int64_t value = asInt(it.value(), key);
                // Keys that are not ids are dropped; two spellings of one id add up.
                if (auto id = Uuid::parse(it.key())) out[*id] += value;
            }
            return out;
        };
        auto calls = readMap("callsPerProject");
        auto saved = readMap("tokensSavedPerProject");
        totalCalls_ = total;
        totalTokensSaved_ = tokens;
        callsToday_ = today;
        tokensSavedToday_ = tokensToday;
        lastDayChecked_ = dateFromReferenceSeconds(day);
        callsPerProject_ = std::move(calls);
        tokensSavedPerProject_ = std::move(saved);
    } catch (const std::exception&) {
        // An undecodable file is ignored as a whole; the next save replaces it.
    }
}

void MetricsStore::save() const {
    nlohmann::json j = nlohmann::json::object();
    j["totalCalls"] = totalCalls_;
    j["totalTokensSaved"] = totalTokensSaved_;
    j["callsToday"] = callsToday_;
    j["tokensSavedToday"] = tokensSavedToday_;
    // Stored as a number of seconds; load() turns it back with dateFromReferenceSeconds, so the
    // two must change together.
    j["lastDayChecked"] = secondsSinceReferenceDate(lastDayChecked_);
    nlohmann::json calls = nlohmann::json::object(), saved = nlohmann::json::object();
    for (const auto& [id, n] : callsPerProject_) calls[id.string()] = n;
    for (const auto& [id, n] : tokensSavedPerProject_) saved[id.string()] = n;
    j["callsPerProject"] = std::move(calls);
    j["tokensSavedPerProject"] = std::move(saved);
    try {
        // The folder belongs to the settings writer; without it the save is skipped.
        if (!std::filesystem::is_directory(velquarionDirectory())) return;
        // Which projects the user works on, and how much: for the user alone, as the settings are.
        writeFileAtomically(filePath(), j.dump(), 0600);
    } catch (const std::exception&) {
    }
}

void MetricsStore::checkDayRollover() {
    const Date t = now();
    // Compares calendar days, not elapsed time: 23:59 to 00:01 rolls over, 00:01 to 23:59 does
    // not. A clock set back to an earlier day clears nothing.
    if (startOfLocalDay(t) > startOfLocalDay(lastDayChecked_)) {
        assign(callsToday_, 0, "callsToday");
        assign(tokensSavedToday_, 0, "tokensSavedToday");
        assign(lastDayChecked_, t, "lastDayChecked");
        save();
    }
}

void MetricsStore::record(std::int64_t tokensSaved, const Uuid& projectId) {
    // Must come before the counting, or the first call after midnight would be added to
    // yesterday's figures and then wiped by the next check.
    checkDayRollover();
    assign(totalCalls_, totalCalls_ + 1, "totalCalls");
    assign(totalTokensSaved_, totalTokensSaved_ + tokensSaved, "totalTokensSaved");
    assign(callsToday_, callsToday_ + 1, "callsToday");
    assign(tokensSavedToday_, tokensSavedToday_ + tokensSaved, "tokensSavedToday");
    callsPerProject_[projectId] += 1;
    notify("callsPerProject");
    tokensSavedPerProject_[projectId] += tokensSaved;
    notify("tokensSavedPerProject");
    save();
}

void MetricsStore::reset() {
    assign(totalCalls_, 0, "totalCalls");
    assign(totalTokensSaved_, 0, "totalTokensSaved");
    assign(callsToday_, 0, "callsToday");
    assign(tokensSavedToday_, 0, "tokensSavedToday");
    if (!callsPerProject_.empty()) {
        callsPerProject_.clear();
        notify("callsPerProject");
    }
    if (!tokensSavedPerProject_.empty()) {
        tokensSavedPerProject_.clear();
        notify("tokensSavedPerProject");
    }
    // The zeroed day counters now belong to today, so the next check clears them only once a later
    // day begins.
    assign(lastDayChecked_, now(), "lastDayChecked");
    save();
}

std::string formatTokenCount(std::int64_t n) {
    // Integer division cuts off rather than rounds: 1999999 gives "~1M" and 999999 gives "~999K".
    // Negative counts fall through to the plain number.
    if (n >= 1000000) return "~" + std::to_string(n / 1000000) + "M";
    if (n >= 1000) return "~" + std::to_string(n / 1000) + "K";
    return std::to_string(n);
}

}  // namespace vq
