/*
 * Keeps analytics events and error messages in bounded in-memory lists and reads the analytics
 * settings from the environment. Each recorder guards its list with its own mutex, and readers get
 * a copy, so they can walk it while other threads go on recording.
 */
#include "app/Telemetry.h"

#include <cstdlib>

namespace vq::app {

namespace {
constexpr std::size_t kKeptEvents = 1000;

std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to the empty string counts as unset and gives the fallback.
    return v && *v ? v : fallback;
}
}  // namespace

#ifndef VQ_ANALYTICS_KEY
#define VQ_ANALYTICS_KEY ""
#endif
#ifndef VQ_ANALYTICS_HOST
#define VQ_ANALYTICS_HOST ""
#endif

AnalyticsConfig AnalyticsConfig::fromEnvironment() {
    return {envOr("VELQUARION_ANALYTICS_KEY", VQ_ANALYTICS_KEY), envOr("VELQUARION_ANALYTICS_HOST", VQ_ANALYTICS_HOST),
            true};
}

void LocalAnalytics::capture(const std::string& event, const AnalyticsProperties& properties) {
    std::lock_guard lock(mutex_);
    // Room is made before the push: with 1000 events held, the oldest goes and the new one becomes
    // the 1000th.
    if (events_.size() >= kKeptEvents) events_.erase(events_.begin());
    events_.push_back({event, properties});
}

void LocalAnalytics::identify(const std::string&, const std::map<std::string, std::string>&) {
    // Who the user is stays on this machine too; the local recorder keeps no identity.
}

void LocalAnalytics::reset() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<AnalyticsEvent> LocalAnalytics::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void LocalCrashReporter::recordError(const std::string& message) {
    std::lock_guard lock(mutex_);
    if (errors_.size() >= kKeptEvents) errors_.erase(errors_.begin());
    errors_.push_back(message);
}

std::vector<std::string> LocalCrashReporter::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

}  // namespace vq::app
