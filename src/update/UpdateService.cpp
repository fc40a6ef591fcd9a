/*
 * Joins the updater to the observable state on the main thread. Construction makes the driver, the
 * delegate and then the updater, which is handed both, and stops early with an error state or with
 * updates off when a step cannot go on. Reports travel from the driver through link_ as main-loop
 * tasks that end in setState, while the user's choices go the other way through the driver's
 * reply. Public calls therefore remain usable after a failed start and must allow for a null
 * updater.
 */
#include "update/UpdateService.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "base/Log.h"
#include "core/system/ThreadChecks.h"

namespace vq::update {

namespace {

constexpr std::string_view kLog = "Update";

// Joins the parts of a log line (appending keeps GCC's bounds analysis quiet on short literals).
std::string join(std::initializer_list<std::string_view> parts) {
    std::string line;
    for (auto part : parts) line.append(part);
    return line;
}
std::string_view flag(bool on) { return on ? "1" : "0"; }

// VERSION_ID of os-release ("12", "24.04"); absent when unreadable.
std::optional<std::string> distributionVersion() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // Skips the 11 characters of "VERSION_ID=", and the next step strips the quotes:
        // VERSION_ID="24.04" gives 24.04.
        std::string value = line.substr(11);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

// For "6.1.0-18" the dots are at 1 and 3, so the first three characters, "6.1", are kept. With
// fewer than two dots the text comes back whole.
std::string majorMinorVersion(const std::string& version) {
    const auto first = version.find('.');
    if (first == std::string::npos) return version;
    const auto second = version.find('.', first + 1);
    return second == std::string::npos ? version : version.substr(0, second);
}

UpdateService::UpdateService(UpdateServiceOptions options)
    : options_(std::move(options)), link_(std::make_shared<MainLoopLink>(*options_.loop)) {
    assertMainThread(*options_.loop);
    // Driver reports are applied one main-loop task each, and dropped once the service is gone.
    userDriver_ = std::make_unique<VelquarionUserDriver>([this, link = link_](const UpdateState& reported) {
        // The task gets its own copy of the report, since it runs after the callback has returned.
        link->post(link->guard([this, reported] { setState(reported); }));
    });
    notify("userDriver");
    delegate_ = std::make_unique<UpdaterDelegate>();
    notify("delegate");
    if (!options_.makeUpdater) {
        setState(UpdateState::error("Failed to initialize updater: no updater is available"));
        return;
    }
    updater_ = options_.makeUpdater(*userDriver_, *delegate_);
    notify("updater");
    if (!updater_) {
        setState(UpdateState::error("Failed to initialize updater: no updater is available"));
        return;
    }
    // A build without a feed has updates off: nothing to check, and nothing has failed.
    if (const auto feed = updater_->feedURL(); !feed || feed->empty()) {
        configured_ = false;
        logInfo(kLog,
                "Updates are off: no update feed is configured (build setting VQ_UPDATE_FEED_URL or environment "
                "variable VELQUARION_UPDATE_FEED_URL)");
        return;
    }
    // Both settings are made before start, so the updater begins with them in force.
    updater_->setAutomaticallyChecksForUpdates(true);
    updater_->setUpdateCheckInterval(options_.checkInterval);
    if (auto error = updater_->start()) {
        logError(kLog, "Failed to initialize: " + *error);
        setState(UpdateState::error("Failed to initialize updater: " + *error));
        return;
    }
    const auto feed = updater_->feedURL();
    logInfo(kLog, join({"Started OK. Feed URL: ", feed ? std::string_view(*feed) : "nil"}));
    logDebug(kLog, join({"canCheckForUpdates: ", flag(updater_->canCheckForUpdates())}));
    logDebug(kLog, join({"automaticallyChecksForUpdates: ", flag(updater_->automaticallyChecksForUpdates())}));
}

UpdateService::~UpdateService() {
    assertMainThread(*options_.loop);
    // Closing the link first keeps reports made while the updater shuts down from reaching this
    // object. The updater then goes while its driver and delegate still exist.
    link_->close();
    updater_.reset();
}

bool UpdateService::canCheckForUpdates() const {
    assertMainThread(*options_.loop);
    return configured_ && updater_ && updater_->canCheckForUpdates();
}

void UpdateService::checkForUpdates() {
    assertMainThread(*options_.loop);
    const bool canCheck = canCheckForUpdates();
    const std::string description = updater_ ? updater_->description() : "nil";
    logDebug(kLog, join({"checkForUpdates called. canCheck: ", flag(canCheck), ", updater: ", description}));
    if (!canCheck) {
        logWarning(kLog, "Cannot check for updates - updater nil or busy");
        return;
    }
    // The state is set before the updater is called. Reports arrive as later tasks, so even an
    // immediate answer is applied after "checking" and is not overwritten by it.
    setState(UpdateState::checking());
    // Records when the check began, whatever its outcome.
    setLastChecked(options_.now());
    updater_->checkForUpdates();
    logDebug(kLog, "checkForUpdates() dispatched");
}

void UpdateService::skipUpdate() {
    assertMainThread(*options_.loop);
    userDriver_->reply(UpdateChoice::skip);
    setState(UpdateState::idle());
}

// Leaves the state alone, unlike skip and dismiss: what follows an install is shown through the
// updater's own reports.
void UpdateService::installUpdate() {
    assertMainThread(*options_.loop);
    userDriver_->reply(UpdateChoice::install);
}

void UpdateService::dismissUpdate() {
    assertMainThread(*options_.loop);
    userDriver_->reply(UpdateChoice::dismiss);
    setState(UpdateState::idle());
}

void UpdateService::setState(UpdateState state) {
    assertMainThread(*options_.loop);
    assign(state_, std::move(state), "state");
}

void UpdateService::setLastChecked(std::optional<TimePoint> when) { assign(lastChecked_, when, "lastChecked"); }

std::string UpdateService::currentVersion() const {
    return options_.applicationVersion.empty() ? std::string("1.0.0") : options_.applicationVersion;
}

// Prefers the distribution's version and falls back to the kernel release, so "6.1.0-18-amd64"
// would show as "6.1" on a system whose os-release has no VERSION_ID.
std::string UpdateService::osVersion() const {
    if (auto v = distributionVersion()) return majorMinorVersion(*v);
    utsname u{};
    if (::uname(&u) == 0) return majorMinorVersion(u.release);
    return "unknown";
}

}  // namespace vq::update
