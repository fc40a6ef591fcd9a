#pragma once
// Analytics and crash reporting behind small interfaces. The default implementations keep what
// they are given in memory on this machine and send nothing anywhere; a build that wants a real
// client plugs one in here. Any thread.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vq::app {

struct AnalyticsConfig {
    std::string projectKey;      // VELQUARION_ANALYTICS_KEY, else the build's key (empty by default)
    std::string ingestEndpoint;  // VELQUARION_ANALYTICS_HOST, else the build's endpoint (empty by default)
    bool captureLifecycleEvents = true;
    static AnalyticsConfig fromEnvironment();
};

struct CrashReportConfig {
    std::string dsn;  // the build's DSN (empty by default)
    bool sendPersonalData = false;
    double tracesSampleRate = 0.2;
    bool captureFailedRequests = false;
};

// An event's properties: a JSON object whose values keep their types (a count is a number, a
// yes-or-no a Boolean), as the analytics service stores them.
using AnalyticsProperties = nlohmann::json;

struct AnalyticsEvent {
    std::string name;
    AnalyticsProperties properties;
};

class Analytics {
public:
    virtual ~Analytics() = default;
    virtual void capture(const std::string& event,
                         const AnalyticsProperties& properties = AnalyticsProperties::object()) = 0;
    virtual void identify(const std::string& distinctId, const std::map<std::string, std::string>& properties) = 0;
    virtual void reset() = 0;
};

class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void recordError(const std::string& message) = 0;
};

// Keeps the events of this run in memory (the newest 1000); nothing leaves the machine.
class LocalAnalytics final : public Analytics {
public:
    explicit LocalAnalytics(AnalyticsConfig config) : config_(std::move(config)) {}
    void capture(const std::string& event,
                 const AnalyticsProperties& properties = AnalyticsProperties::object()) override;
    void identify(const std::string& distinctId, const std::map<std::string, std::string>& properties) override;
    void reset() override;
    std::vector<AnalyticsEvent> events() const;
    const AnalyticsConfig& config() const { return config_; }

private:
    AnalyticsConfig config_;
    mutable std::mutex mutex_;
    std::vector<AnalyticsEvent> events_;
};

class LocalCrashReporter final : public CrashReporter {
public:
    explicit LocalCrashReporter(CrashReportConfig config) : config_(std::move(config)) {}
    void recordError(const std::string& message) override;
    std::vector<std::string> errors() const;

private:
    CrashReportConfig config_;
    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
};

}  // namespace vq::app
