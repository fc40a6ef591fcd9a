#pragma once
// The updater interface: what checks a feed, downloads, verifies, unpacks and installs new
// versions, and the two interfaces through which it talks to the application (a user driver
// told of every step, and a delegate it asks two questions). The application's own driver and
// delegate are in VelquarionUserDriver.h; our implementation of the updater is FeedUpdater.h;
// tests script their own.
//
// Threads: an updater, its driver and its delegate live on the main thread. The updater calls
// the driver and the delegate only there, and every handler it hands over (replies,
// acknowledgements, cancellations) must be called there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "update/UpdateState.h"

namespace vq::update {

// One update offered by the feed.
struct UpdateItem {
    std::string version;         // compared with the running version ("1.4.0")
    std::string displayVersion;  // shown to the user; the version when the feed gives none
    std::string url;             // the signed archive
    std::uint64_t length = 0;    // the archive's exact size in bytes
    std::string signature;       // base64 Ed25519 signature of the archive's bytes

    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

// How an offered update relates to the user's earlier choices.
enum class UpdateOfferKind { notDownloaded, downloaded };

class UserDriverInterface {
public:
    virtual ~UserDriverInterface() = default;

    // The updater asks once whether it may check on its own; the reply gives (automatic checks,
    // send the system profile).
    virtual void showUpdatePermissionRequest(std::function<void(bool automaticChecks, bool sendProfile)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(std::function<void()> cancellation) = 0;
    virtual void showUpdateFound(const UpdateItem& item, UpdateOfferKind offer,
                                 std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateReleaseNotes(const std::string& notes) = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const std::string& error) = 0;
    virtual void showUpdateNotFound(const std::string& error, std::function<void()> acknowledgement) = 0;
    virtual void showUpdaterError(const std::string& error, std::function<void()> acknowledgement) = 0;
    virtual void showDownloadInitiated(std::function<void()> cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) = 0;
    virtual void showDownloadDidReceiveData(std::uint64_t length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double fraction) = 0;
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) = 0;
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
};

class UpdaterDelegateInterface {
public:
    virtual ~UpdaterDelegateInterface() = default;
    virtual std::set<std::string> allowedChannels() const = 0;
    // A feed URL replacing the configured one; absent keeps the configured feed.
    virtual std::optional<std::string> feedURLString() const = 0;
};

class Updater {
public:
    virtual ~Updater() = default;

    // Starts the updater; absent on success, else the failure's description. An updater that
    // failed to start stays usable for the questions below and reports that it cannot check.
    virtual std::optional<std::string> start() = 0;
    // The feed the updater reads; absent when none is configured.
    virtual std::optional<std::string> feedURL() const = 0;
    // Whether a user-initiated check can start now (started, a feed, no session under way).
    virtual bool canCheckForUpdates() const = 0;
    // Starts a user-initiated check; reports go to the driver.
    virtual void checkForUpdates() = 0;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual std::chrono::seconds updateCheckInterval() const = 0;
    virtual void setUpdateCheckInterval(std::chrono::seconds interval) = 0;

    // One line describing the updater for logs.
    virtual std::string description() const = 0;
};

}  // namespace vq::update
