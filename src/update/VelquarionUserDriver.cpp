/*
 * Turns the updater's calls into UpdateState values for one state handler, and holds the
 * found-update and install replies until reply() answers them. Such a report stores its reply
 * first and publishes the state second, so a view may answer from inside the state callback.
 * Download figures build up across calls: initiation resets them, the expected length restarts
 * them and each data report adds to them. Dismissal drops the pending replies and returns to idle.
 */
#include "update/VelquarionUserDriver.h"

#include <algorithm>
#include <utility>

#include "base/Log.h"

namespace vq::update {

namespace {
constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr std::string_view kDriverLog = "Update";
}  // namespace

// The fraction is capped but receivedMB is not. For example, 3145728 of 12582912 bytes after 2
// seconds give fraction 0.25, 3 MB of 12 MB and 1.5 MB/s.
DownloadProgress downloadProgress(std::uint64_t received, std::uint64_t expected, double elapsedSeconds) {
    DownloadProgress p;
    p.fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(expected));
    p.receivedMB = static_cast<double>(received) / kMebibyte;
    p.totalMB = static_cast<double>(expected) / kMebibyte;
    p.speedMBps = elapsedSeconds > 0 ? p.receivedMB / elapsedSeconds : 0;
    return p;
}

VelquarionUserDriver::VelquarionUserDriver(StateHandler onStateChange, std::function<Clock::time_point()> now)
    : onStateChange_(std::move(onStateChange)), now_(std::move(now)) {}

void VelquarionUserDriver::reply(UpdateChoice choice) {
    if (installReply_) {
        // Emptied before the call, because the handler may make the updater report again at once
        // and store a new reply, which clearing afterwards would erase.
        auto handler = std::exchange(installReply_, nullptr);
        handler(choice);
    } else if (updateReply_) {
        auto handler = std::exchange(updateReply_, nullptr);
        handler(choice);
    }
}

void VelquarionUserDriver::showUpdatePermissionRequest(std::function<void(bool, bool)> reply) {
    reply(/*automaticChecks=*/true, /*sendProfile=*/false);
}

void VelquarionUserDriver::showUserInitiatedUpdateCheck(std::function<void()>) {
    logDebug(kDriverLog, "showUserInitiatedUpdateCheck called");
    onStateChange_(UpdateState::checking());
}

void VelquarionUserDriver::showUpdateFound(const UpdateItem& item, UpdateOfferKind,
                                           std::function<void(UpdateChoice)> reply) {
    logInfo(kDriverLog, "showUpdateFound: " + item.displayVersion + " (build " + item.version + ")");
    updateReply_ = std::move(reply);
    onStateChange_(UpdateState::available(item.displayVersion));
}

void VelquarionUserDriver::showUpdateReleaseNotes(const std::string&) {}
void VelquarionUserDriver::showUpdateReleaseNotesFailedToDownload(const std::string&) {}

void VelquarionUserDriver::showUpdateNotFound(const std::string& error, std::function<void()> acknowledgement) {
    logInfo(kDriverLog, "showUpdateNotFound: " + error);
    acknowledgement_ = std::move(acknowledgement);
    onStateChange_(UpdateState::idle());
    // Idle goes out first, so that it cannot overwrite a state reported from within the
    // acknowledgement.
    if (acknowledgement_) acknowledgement_();
}

void VelquarionUserDriver::showUpdaterError(const std::string& error, std::function<void()> acknowledgement) {
    logError(kDriverLog, "showUpdaterError: " + error);
    acknowledgement_ = std::move(acknowledgement);
    onStateChange_(UpdateState::error(error));
}

void VelquarionUserDriver::showDownloadInitiated(std::function<void()>) {
    expectedContentLength_ = 0;
    receivedLength_ = 0;
    downloadStartTime_ = now_();
    onStateChange_(UpdateState::downloading({}));
}

void VelquarionUserDriver::showDownloadDidReceiveExpectedContentLength(std::uint64_t length) {
    expectedContentLength_ = length;
    receivedLength_ = 0;
    // Timing starts again here, so the wait between initiation and the length report does not
    // lower the speed.
    downloadStartTime_ = now_();
}

void VelquarionUserDriver::showDownloadDidReceiveData(std::uint64_t length) {
    receivedLength_ += length;
    // Without an expected length there is nothing to divide by, so bytes are counted but no new
    // state is published.
    if (expectedContentLength_ == 0) return;
    double elapsed = 0;
    if (downloadStartTime_) elapsed = std::chrono::duration<double>(now_() - *downloadStartTime_).count();
    onStateChange_(UpdateState::downloading(downloadProgress(receivedLength_, expectedContentLength_, elapsed)));
}

void VelquarionUserDriver::showDownloadDidStartExtractingUpdate() { onStateChange_(UpdateState::extracting()); }

// The extracting state carries no progress, so the fraction is dropped.
void VelquarionUserDriver::showExtractionReceivedProgress(double) {}

void VelquarionUserDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) {
    installReply_ = std::move(reply);
    // The updater's report names no version here; the views read "Ready to install" without one.
    onStateChange_(UpdateState::readyToInstall(""));
}

void VelquarionUserDriver::showInstallingUpdate(bool) {}

void VelquarionUserDriver::showUpdateInstalledAndRelaunched(bool, std::function<void()> acknowledgement) {
    onStateChange_(UpdateState::idle());
    if (acknowledgement) acknowledgement();
}

void VelquarionUserDriver::showUpdateInFocus() {}

void VelquarionUserDriver::dismissUpdateInstallation() {
    // The replies are dropped unanswered, and before idle is published, so a choice made from the
    // state callback finds nothing to answer.
    updateReply_ = nullptr;
    installReply_ = nullptr;
    onStateChange_(UpdateState::idle());
}

}  // namespace vq::update
