#pragma once
// The application's user driver and updater delegate. The driver shows nothing itself: it turns
// every report of the updater into an UpdateState for the update service and keeps the updater's
// reply handlers until the user answers in the application's own update views (reply()).
// Main thread only, like the updater that calls it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "update/Updater.h"

namespace vq::update {

class VelquarionUserDriver : public UserDriverInterface {
public:
    using StateHandler = std::function<void(const UpdateState&)>;
    using Clock = std::chrono::steady_clock;

    // `now` is the clock for the download speed; tests give a controllable one.
    explicit VelquarionUserDriver(StateHandler onStateChange, std::function<Clock::time_point()> now = Clock::now);

    // The user's choice from the update views: answers a pending install reply if there is one,
    // else a pending found-update reply, else does nothing. Only the handler used is cleared.
    void reply(UpdateChoice choice);

    bool hasPendingUpdateReply() const { return static_cast<bool>(updateReply_); }
    bool hasPendingInstallReply() const { return static_cast<bool>(installReply_); }

    void showUpdatePermissionRequest(std::function<void(bool automaticChecks, bool sendProfile)> reply) override;
    void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override;
    void showUpdateFound(const UpdateItem& item, UpdateOfferKind offer,
                         std::function<void(UpdateChoice)> reply) override;
    void showUpdateReleaseNotes(const std::string& notes) override;
    void showUpdateReleaseNotesFailedToDownload(const std::string& error) override;
    void showUpdateNotFound(const std::string& error, std::function<void()> acknowledgement) override;
    void showUpdaterError(const std::string& error, std::function<void()> acknowledgement) override;
    void showDownloadInitiated(std::function<void()> cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) override;
    void showDownloadDidReceiveData(std::uint64_t length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double fraction) override;
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
    void showInstallingUpdate(bool applicationTerminated) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

private:
    StateHandler onStateChange_;
    std::function<Clock::time_point()> now_;
    std::function<void(UpdateChoice)> updateReply_;
    std::function<void(UpdateChoice)> installReply_;
    std::function<void()> acknowledgement_;
    std::uint64_t expectedContentLength_ = 0;  // 0: not reported
    std::uint64_t receivedLength_ = 0;
    std::optional<Clock::time_point> downloadStartTime_;
};

// The progress the driver reports for `received` of `expected` bytes (expected > 0) after
// `elapsedSeconds` (speed 0 when not above 0).
DownloadProgress downloadProgress(std::uint64_t received, std::uint64_t expected, double elapsedSeconds);

class UpdaterDelegate : public UpdaterDelegateInterface {
public:
    std::set<std::string> allowedChannels() const override { return {}; }
    std::optional<std::string> feedURLString() const override { return std::nullopt; }
};

}  // namespace vq::update
