#pragma once
// Usage metrics: the tool calls the project servers answered (the same calls the request log
// lists) and the tokens saved by those that returned code, in total, today and per project. Main
// thread only; mirrored to ~/.velquarion/metrics.json after every change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "core/system/Observable.h"
#include "core/text/Date.h"
#include "core/text/Uuid.h"

namespace vq {

class MetricsStore : public Observable {
public:
    using Clock = std::function<Date()>;

    // Loads the saved figures (a missing or undecodable file leaves zeros) and rolls the day over.
    explicit MetricsStore(Clock clock = {});

    void record(std::int64_t tokensSaved, const Uuid& projectId);
    void reset();
    // Clears the day's counters when today starts later than the day of lastDayChecked (local time).
    void checkDayRollover();

    static std::filesystem::path filePath();  // <home>/.velquarion/metrics.json

    std::int64_t totalCalls() const { return totalCalls_; }
    std::int64_t totalTokensSaved() const { return totalTokensSaved_; }
    std::int64_t callsToday() const { return callsToday_; }
    std::int64_t tokensSavedToday() const { return tokensSavedToday_; }
    const std::map<Uuid, std::int64_t>& callsPerProject() const { return callsPerProject_; }
    const std::map<Uuid, std::int64_t>& tokensSavedPerProject() const { return tokensSavedPerProject_; }
    Date lastDayChecked() const { return lastDayChecked_; }

private:
    Date now() const;
    void load();
    void save() const;

    Clock clock_;
    std::int64_t totalCalls_ = 0;
    std::int64_t totalTokensSaved_ = 0;
    std::int64_t callsToday_ = 0;
    std::int64_t tokensSavedToday_ = 0;
    std::map<Uuid, std::int64_t> callsPerProject_;
    std::map<Uuid, std::int64_t> tokensSavedPerProject_;
    Date lastDayChecked_{};
};

// Tokens a tool reply saved: the larger of characterCount / 2 and minimum.
inline std::int64_t tokensSavedFor(std::int64_t characterCount, std::int64_t minimum) {
    std::int64_t half = characterCount / 2;
    return half > minimum ? half : minimum;
}

// "0", "999", "~12K", "~2M".
std::string formatTokenCount(std::int64_t count);

}  // namespace vq
