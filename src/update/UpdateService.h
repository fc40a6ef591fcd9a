#pragma once
// The one object through which the application checks for, downloads and installs new versions
// of itself. It creates the updater with the application's user driver and delegate, turns on
// hourly scheduled checks, and publishes the UpdateState the views observe. Every report of the
// updater reaches the user only as a change of `state`; every choice of the user goes back to the
// updater through userDriver()->reply() (or the skip/install/dismiss shortcuts below).
//
// Main thread only: construct, call and destroy it there. Observers (Observable) are told the
// property that changed: "state", "lastChecked", "updater", "userDriver", "delegate"; a write of
// an equal value stores it without telling them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/system/MainLoop.h"
#include "core/system/Observable.h"
#include "update/UpdateState.h"
#include "update/Updater.h"
#include "update/VelquarionUserDriver.h"

namespace vq::update {

// Creates the updater for the application with its user driver and delegate (which outlive it).
using UpdaterFactory =
    std::function<std::unique_ptr<Updater>(UserDriverInterface& driver, UpdaterDelegateInterface& delegate)>;

struct UpdateServiceOptions {
    MainLoop* loop = nullptr;        // the main loop the driver's reports are applied on; required
    UpdaterFactory makeUpdater;      // our feed updater (FeedUpdater.h) or a test's scripted one
    std::string applicationVersion;  // the running version; empty gives "1.0.0"
    std::chrono::seconds checkInterval{3600};
    // The clock of lastChecked; tests give a fixed one.
    std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

class UpdateService : public Observable {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Creates the driver, the delegate and the updater, turns automatic checks on and starts the
    // updater. A failed start leaves `state` at error("Failed to initialize updater: ...") and the
    // rest of the application running. An updater with no feed is not started: updates are off
    // (`configured()` false), the state stays idle and the log says so once.
    explicit UpdateService(UpdateServiceOptions options);
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Starts a user-initiated check when the updater can check now (state becomes checking,
    // lastChecked now); otherwise logs and changes nothing.
    void checkForUpdates();
    // Whether a check can start now (for enabling the check control).
    bool canCheckForUpdates() const;
    // False when the updater has no feed to read: updates are off for this build.
    bool configured() const { return configured_; }

    // The user's answers from the update views. Skip and dismiss return `state` to idle at once.
    void skipUpdate();
    void installUpdate();
    void dismissUpdate();

    const UpdateState& state() const { return state_; }
    void setState(UpdateState state);
    std::optional<TimePoint> lastChecked() const { return lastChecked_; }

    Updater* updater() const { return updater_.get(); }
    VelquarionUserDriver* userDriver() const { return userDriver_.get(); }
    UpdaterDelegate* delegate() const { return delegate_.get(); }

    // The running version, "1.0.0" when none was given.
    std::string currentVersion() const;
    // The operating system's version as major.minor ("12.4"); "unknown" when it cannot be read.
    std::string osVersion() const;

private:
    void setLastChecked(std::optional<TimePoint> when);

    UpdateServiceOptions options_;
    // The driver's way to the loop, closed as the service goes: reports arriving after that are dropped.
    std::shared_ptr<MainLoopLink> link_;
    std::unique_ptr<VelquarionUserDriver> userDriver_;
    std::unique_ptr<UpdaterDelegate> delegate_;
    std::unique_ptr<Updater> updater_;  // destroyed before the driver and delegate it uses
    UpdateState state_;
    std::optional<TimePoint> lastChecked_;
    bool configured_ = true;
};

// The first two numbers of a dotted version ("15.4.1" -> "15.4", "12" -> "12").
std::string majorMinorVersion(const std::string& version);

}  // namespace vq::update
