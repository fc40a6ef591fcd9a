#pragma once
// Our updater: reads an XML feed of signed archives over https, offers the newest version above
// the running one, downloads it with progress, checks its length and Ed25519 signature, unpacks it
// beside the install folder, checks the unpacked folder's version, swaps the two folders
// atomically and calls the application's restart hook.
//
// Feed (at most kMaxFeedBytes):
//   <updates>
//     <item version="1.4.0" displayVersion="1.4" url="https://.../velquarion-1.4.0.tar.gz"
//           length="48213044" signature="BASE64 Ed25519 signature of "1.4.0\n" + SHA-256 hex"/>
//   </updates>
// The archive (tar, optionally gzip/xz/bzip2 compressed, at most kMaxArchiveBytes) holds the new
// install folder's content, including the install folder's marker file naming the version
// (.velquarion-install, see UpdatePackage.h).
//
// Main thread only (construct, call, destroy there); feed reads, downloads, checks and unpacking
// run on a worker thread of its own and report back through the main loop.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/system/MainLoop.h"
#include "update/UpdateFeed.h"
#include "update/Updater.h"

namespace vq::update {

struct FeedUpdaterConfig {
    MainLoop* loop = nullptr;  // required
    std::string feedUrl;       // empty: no feed, the updater cannot check and says so
    // Base64 of the raw 32-byte Ed25519 public key; empty or unreadable refuses every update.
    std::string publicKey;
    std::string currentVersion;
    // The folder the update replaces; empty, or a folder without the install marker, refuses
    // every installation.
    std::filesystem::path installDirectory;
    // Where skipped versions are remembered and downloads are kept (default
    // ~/.velquarion/updates).
    std::filesystem::path stateDirectory;
    // Called on the main thread after the new folder is in place; absent means the new version
    // starts with the next launch.
    std::function<void(const std::filesystem::path& installDirectory)> restart;
    // The first scheduled check after start (later ones follow the check interval).
    std::chrono::milliseconds firstScheduledCheck = std::chrono::minutes(1);
    std::chrono::milliseconds feedTimeout = std::chrono::seconds(30);
    // Lets the feed and the archives be plain http: for tests against a loopback server only.
    // Never set from the build or the environment.
    bool allowPlainHttp = false;

    // The build's settings: VQ_UPDATE_FEED_URL (overridden by the environment variable
    // VELQUARION_UPDATE_FEED_URL when that is set) and VQ_UPDATE_PUBLIC_KEY. The key has no
    // environment override on purpose: whoever sets the environment would choose whom to trust.
    // The install folder is the one holding the running program's bin folder when it carries the
    // install marker, else none (a build tree is never replaced).
    static FeedUpdaterConfig fromBuild(MainLoop& loop, std::string currentVersion);
};

class FeedUpdater : public Updater {
public:
    FeedUpdater(FeedUpdaterConfig config, UserDriverInterface& driver, UpdaterDelegateInterface& delegate);
    ~FeedUpdater() override;  // stops a running download or unpack and waits for its thread

    std::optional<std::string> start() override;
    std::optional<std::string> feedURL() const override;
    bool canCheckForUpdates() const override;
    void checkForUpdates() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    std::chrono::seconds updateCheckInterval() const override;
    void setUpdateCheckInterval(std::chrono::seconds interval) override;
    std::string description() const override;

    // Runs a scheduled check now (as the timer does): skipped versions are not offered and a
    // check that finds nothing or fails reports nothing.
    void checkInBackground();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The version this build carries (the project's version), which updates are compared with.
std::string builtVersion();

// Reads the feed at `url` (at most kMaxFeedBytes, following redirects on https only unless
// `allowPlainHttp`) and parses it. Throws UpdateError with the message the user is shown.
// Blocks: worker threads only.
std::vector<UpdateItem> fetchUpdateFeed(const std::string& url, std::chrono::milliseconds timeout, bool allowPlainHttp,
                                        std::stop_token stop = {});

// The factory UpdateService takes, making FeedUpdaters with `config`.
std::function<std::unique_ptr<Updater>(UserDriverInterface&, UpdaterDelegateInterface&)> feedUpdaterFactory(
    FeedUpdaterConfig config);

}  // namespace vq::update
