/*
 * Drives one update session at a time as a chain of steps on the main thread: check, onFeed, the
 * driver's offer, download, onUnpacked, and finally the folder swap in onInstallChoice. Blocking
 * work goes through inBackground to a worker thread, and its results and progress return as
 * closures posted to the main loop. Each of those closures, and each handler given to the driver
 * during a session, carries the session number it was made in and does nothing once endSession has
 * moved that number on. The public FeedUpdater methods assert the main thread and forward to Impl.
 * start() must succeed before a check does anything.
 */
#include "update/FeedUpdater.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/Log.h"
#include "core/http/HttpClient.h"
#include "core/system/HomeDirectory.h"
#include "core/system/ThreadChecks.h"
#include "update/UpdateFeed.h"
#include "update/UpdatePackage.h"

namespace fs = std::filesystem;

namespace vq::update {

namespace {

constexpr std::string_view kLog = "Update";

// Data reports are batched so a fast download does not flood the main loop.
constexpr std::uint64_t kReportEvery = 256 * 1024;

}  // namespace

// Held by shared_ptr so that closures waiting in the main loop or kept by the driver can hold a
// weak_ptr and find out that the updater is gone.
struct FeedUpdater::Impl : std::enable_shared_from_this<Impl> {
    // skipped takes its path from the config member, not from the moved-from parameter c, so
    // config has to stay declared before skipped.
    Impl(FeedUpdaterConfig c, UserDriverInterface& d, UpdaterDelegateInterface& g)
        : config(std::move(c)), driver(d), delegate(g), skipped(config.stateDirectory / "skipped-versions.json") {}

    FeedUpdaterConfig config;
    // Neither reference is owned. The driver and the delegate must outlive this object.
    UserDriverInterface& driver;
    UpdaterDelegateInterface& delegate;
    SkippedVersions skipped;

    bool started = false;
    bool automatic = false;
    std::chrono::seconds interval{3600};
    TimerId timer = 0;
    bool busy = false;  // a session (check, offer, download, unpack, install choice) is under way
    std::optional<UpdateItem> current;
    // The unpacked folder waiting for the user's install choice. While it is set, ending the
    // session deletes that folder.
    std::optional<fs::path> staged;
    std::jthread worker;
    // Read and changed on the main thread, so it needs no lock. Worker code gets a copy of the
    // number instead of reading this field.
    std::uint64_t session = 0;  // reports of an ended session are dropped

    // The delegate's address wins over the configured one, and it is asked anew on each call, so
    // the feed can change between checks.
    std::string feed() const {
        if (auto url = delegate.feedURLString()) return *url;
        return config.feedUrl;
    }
    fs::path downloadPath() const { return config.stateDirectory / "download" / "update.archive"; }

    // Runs `work` on the worker thread; `then` runs on the main thread with its result, unless the
    // updater is gone or the session ended meanwhile.
    template <class Work, class Then>
    void inBackground(Work work, Then then) {
        // Assigning an empty jthread requests a stop and joins, so two steps never run at once and
        // never share the archive or staging paths. After a cancellation this blocks the main
        // thread until the old work has noticed the stop and returned.
        worker = std::jthread();  // the previous step has posted its result already; join it
        std::weak_ptr<Impl> weak = shared_from_this();
        MainLoop* loop = config.loop;
        const std::uint64_t id = session;
        worker = std::jthread(
            [weak, loop, id, work = std::move(work), then = std::move(then)](std::stop_token stop) mutable {
                auto result = work(stop);
                // The result is moved into the posted closure, so the worker keeps no share in it.
                // The session is compared inside the closure, on the main thread, because it may
                // end between the post and the run.
                loop->post([weak, id, then = std::move(then), result = std::move(result)]() mutable {
                    auto self = weak.lock();
                    if (self && self->session == id) then(*self, std::move(result));
                });
            });
    }

    // Posts a driver report from the worker thread.
    void postReport(std::uint64_t id, std::function<void(Impl&)> report) {
        // shared_from_this runs on the worker here, so the caller must keep Impl alive; download's
        // work closure does that with its own shared_ptr.
        std::weak_ptr<Impl> weak = shared_from_this();
        config.loop->post([weak, id, report = std::move(report)] {
            auto self = weak.lock();
            if (self && self->session == id) report(*self);
        });
    }

    // A handler that ends the session under way (and stops its worker), for the driver to keep.
    std::function<void()> cancellation() {
        // Must be called after check has raised the session number, since the handler remembers
        // the number it finds now. A handler kept from an earlier session then does nothing, even
        // while a newer one is running.
        std::weak_ptr<Impl> weak = shared_from_this();
        const std::uint64_t id = session;
        return [weak, id] {
            auto self = weak.lock();
            if (!self || self->session != id) return;
            self->worker.request_stop();
            self->endSession();
        };
    }

    // Raising the number is what silences pending reports, results and choice handlers. A
    // cancelled worker may still be running when this returns; its result is dropped when it
    // arrives.
    void endSession() {
        ++session;
        busy = false;
        current.reset();
        discardStaged();
    }

    void discardStaged() {
        if (!staged) return;
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing. The path is forgotten
        // either way.
        fs::remove_all(*staged, ec);
        staged.reset();
    }

    // The log gets the message in every case, the driver when report is true; a scheduled check
    // passes false and so fails quietly. The session ends before the driver is called, so busy is
    // already false if the driver starts a new check from there.
    void fail(const std::string& message, bool report) {
        logError(kLog, message);
        endSession();
        if (report) driver.showUpdaterError(message, [] {});
    }

    // Returns silently when a session is under way, the updater is not started or there is no
    // feed, so a timer tick during a download changes nothing.
    void check(bool userInitiated) {
        if (busy || !started || feed().empty()) return;
        busy = true;
        // Raised before cancellation() and inBackground() below, which both capture the number.
        ++session;
        if (userInitiated) driver.showUserInitiatedUpdateCheck(cancellation());
        struct FeedResult {
            std::vector<UpdateItem> items;
            std::string error;
        };
        // The address and settings are copied here because the delegate is asked on the main
        // thread, while the closure runs on the worker.
        const std::string url = feed();
        const auto timeout = config.feedTimeout;
        const bool allowPlainHttp = config.allowPlainHttp;
        inBackground(
            [url, timeout, allowPlainHttp](std::stop_token stop) {
                FeedResult result;
                try {
                    result.items = fetchUpdateFeed(url, timeout, allowPlainHttp, stop);
                } catch (const UpdateError& e) {
                    result.error = e.what();
                }
                return result;
            },
            [userInitiated](Impl& self, FeedResult result) {
                self.onFeed(userInitiated, std::move(result.items), result.error);
            });
    }

    // An empty error means the feed was read, even if it held no usable items; that case ends as
    // "not found". A scheduled check that finds nothing ends without telling the driver.
    void onFeed(bool userInitiated, std::vector<UpdateItem> items, const std::string& error) {
        if (!error.empty()) return fail(error, userInitiated);
        // A user's own check offers a skipped version again; scheduled checks do not.
        const auto found =
            newestUpdate(items, config.currentVersion, userInitiated ? std::set<std::string>{} : skipped.versions());
        if (!found) {
            endSession();
            if (userInitiated)
                driver.showUpdateNotFound("Velquarion " + config.currentVersion + " is the newest version.", [] {});
            return;
        }
        current = found;
        std::weak_ptr<Impl> weak = shared_from_this();
        const std::uint64_t id = session;
        driver.showUpdateFound(*found, UpdateOfferKind::notDownloaded, [weak, id](UpdateChoice choice) {
            auto self = weak.lock();
            if (self && self->session == id) self->onFoundChoice(choice);
        });
    }

    // Serves both offers: the first one directly, and the install offer for any choice but
    // install. Skipping records the version before endSession clears current; in the second case
    // endSession also deletes the unpacked folder.
    void onFoundChoice(UpdateChoice choice) {
        if (choice == UpdateChoice::install) return download();
        if (choice == UpdateChoice::skip && current) skipped.add(current->version);
        endSession();
        driver.dismissUpdateInstallation();
    }

    // Expects current to be set. The conditions that need no network are tested first, so a
    // refused update costs no download. The session number stays the one check assigned.
    void download() {
        if (config.publicKey.empty())
            return fail("The update was refused: no public key is configured to verify updates", true);
        if (config.installDirectory.empty())
            return fail("The update cannot be installed: no install folder is known", true);
        if (!isInstallFolder(config.installDirectory))
            return fail("The update cannot be installed: " + config.installDirectory.string() +
                            " is not an install folder (it has no " + kInstallMarker + ")",
                        true);
        // A copy, because the worker reads it while the main thread may reset current on
        // cancellation.
        const UpdateItem item = *current;
        if (item.length > kMaxArchiveBytes)
            return fail("The update was refused: the feed announces " + std::to_string(item.length) +
                            " bytes, more than the " + std::to_string(kMaxArchiveBytes) + " an update may have",
                        true);
        const std::uint64_t id = session;
        driver.showDownloadInitiated(cancellation());

        struct Unpacked {
            std::optional<fs::path> folder;
            std::string error;
        };
        // A strong reference, since postReport is called from the worker. It is released with the
        // work closure, and the destructor of FeedUpdater joins that thread.
        auto self = shared_from_this();
        const fs::path archive = downloadPath();
        const fs::path install = config.installDirectory;
        const std::string key = config.publicKey;
        const std::string running = config.currentVersion;
        const bool allowPlainHttp = config.allowPlainHttp;
        inBackground(
            [self, id, item, archive, install, key, running, allowPlainHttp](std::stop_token stop) {
                Unpacked result;
                std::error_code ec;
                try {
                    fs::create_directories(archive.parent_path());
                    // Clears what an earlier attempt left at either path, so this download starts
                    // from nothing.
                    fs::remove(archive, ec);
                    fs::remove(HttpClient::partialPath(archive), ec);
                    // The download has two reasons to stop: the session's own stop, forwarded
                    // here, and a wrong length found in the progress callback. A worker cannot
                    // raise only the second through its own stop_token, hence the separate source.
                    // The callback is declared after limit, so it is unregistered before limit
                    // goes away.
                    std::stop_source limit;
                    std::stop_callback forward(stop, [&] { limit.request_stop(); });
                    std::atomic<bool> tooLong = false;
                    std::uint64_t reported = 0;
                    bool lengthReported = false;
                    DownloadOptions options;
                    options.stop = limit.get_token();
                    options.maxBytes = item.length;
                    options.httpsOnly = !allowPlainHttp;
                    options.progress = [&](std::uint64_t received, std::uint64_t total) {
                        // A total of 0 means the length is not known yet, so it is not compared.
                        // Any other total must equal the feed's length exactly. The flag is set
                        // before the stop so the catch below can tell this stop from the user's.
                        if (total && total != item.length) {
                            tooLong = true;
                            limit.request_stop();
                            return;
                        }
                        if (!lengthReported && total) {
                            lengthReported = true;
                            self->postReport(
                                id, [total](Impl& s) { s.driver.showDownloadDidReceiveExpectedContentLength(total); });
                        }
                        // Reports carry the bytes since the last report, not the running sum. For
                        // a 500000-byte archive, 300000 received passes the 262144 threshold and
                        // reports 300000; at 500000 the remaining 200000 is below it but is
                        // reported because the total is reached.
                        if (received - reported >= kReportEvery || received == total) {
                            const std::uint64_t delta = received - reported;
                            reported = received;
                            self->postReport(id, [delta](Impl& s) { s.driver.showDownloadDidReceiveData(delta); });
                        }
                    };
                    try {
                        HttpClient().download(item.url, archive, options);
                    } catch (const HttpError& e) {
                        if (tooLong || e.kind() == HttpError::Kind::TooLarge)
                            throw UpdateError("The update was refused: the download is not the " +
                                              std::to_string(item.length) + " bytes the feed announced");
                        throw UpdateError(std::string("The update could not be downloaded: ") + e.what());
                    }
                    // Runs before unpackArchive, so no byte of the archive is unpacked until its
                    // length and signature have been checked; a mismatch throws and skips the
                    // rest.
                    verifyArchive(archive, item, key);
                    self->postReport(id, [](Impl& s) { s.driver.showDownloadDidStartExtractingUpdate(); });
                    const fs::path staging = stagingFolderFor(install);
                    // Removes leftovers at the staging path, such as a folder whose session was
                    // cancelled just after unpacking, so old files cannot mix with the new ones.
                    fs::remove_all(staging, ec);
                    fs::remove_all(previousFolderFor(install), ec);
                    unpackArchive(archive, staging, stop);
                    checkUnpackedVersion(staging, item.version, running);
                    // Set last: a missing folder is how the main-thread step recognises failure,
                    // so any throw above leaves it empty.
                    result.folder = staging;
                } catch (const UpdateError& e) {
                    // UpdateError already holds the text for the user. Other exceptions, such as a
                    // filesystem_error from create_directories, get a prefix below; one escaping
                    // the thread function would end the process.
                    result.error = e.what();
                } catch (const std::exception& e) {
                    result.error = std::string("The update failed: ") + e.what();
                }
                // Reached after success and failure alike, because both catches fall through to
                // here. The unpacked folder is all that the next step needs.
                fs::remove(archive, ec);
                fs::remove(HttpClient::partialPath(archive), ec);
                return result;
            },
            [](Impl& s, Unpacked result) {
                if (!result.folder) return s.fail(result.error, true);
                s.onUnpacked(*result.folder);
            });
    }

    // From here the staging folder belongs to the session: it is either swapped in or deleted by
    // endSession.
    void onUnpacked(const fs::path& folder) {
        staged = folder;
        std::weak_ptr<Impl> weak = shared_from_this();
        const std::uint64_t id = session;
        driver.showReadyToInstallAndRelaunch([weak, id](UpdateChoice choice) {
            auto self = weak.lock();
            if (self && self->session == id) self->onInstallChoice(choice);
        });
    }

    void onInstallChoice(UpdateChoice choice) {
        if (choice != UpdateChoice::install) return onFoundChoice(choice);
        // The swap runs on the main thread, right after this notice. If it throws, fail ends the
        // session and discards the staged folder.
        driver.showInstallingUpdate(false);
        try {
            swapInstallFolder(config.installDirectory, *staged);
        } catch (const UpdateError& e) {
            return fail(e.what(), true);
        }
        // Logged before endSession, which clears current.
        logInfo(kLog, "Installed version " + current->version + " in " + config.installDirectory.string());
        // Forgotten before endSession, whose discardStaged would otherwise delete whatever lies at
        // that path after the swap.
        staged.reset();
        endSession();
        const bool relaunch = static_cast<bool>(config.restart);
        driver.showUpdateInstalledAndRelaunched(relaunch, [] {});
        // Comes last, after the session is closed and the driver has been told, since the hook may
        // replace or end this process.
        if (relaunch) config.restart(config.installDirectory);
    }

    // Called after each change of started, automatic or interval. It drops the old timer first, so
    // at most one is running and a new interval counts from now.
    void schedule() {
        if (timer) config.loop->cancelTimer(timer);
        timer = 0;
        if (!started || !automatic) return;
        std::weak_ptr<Impl> weak = shared_from_this();
        auto tick = [weak] {
            if (auto self = weak.lock()) self->check(false);
        };
        timer = config.loop->startTimer(std::chrono::duration_cast<std::chrono::milliseconds>(interval), tick);
    }
};

std::string builtVersion() { return VQ_VERSION; }

std::vector<UpdateItem> fetchUpdateFeed(const std::string& url, std::chrono::milliseconds timeout, bool allowPlainHttp,
                                        std::stop_token stop) {
    // Both the transfer and the parse block, so the main loop must not wait here.
    assertNotOnMainLoop();
    // start() tests the address too, but the delegate may return another one later, and this
    // function can be called without an updater.
    if (!isAllowedUpdateUrl(url, allowPlainHttp))
        throw UpdateError("The update feed was refused: it must be an https address (" + url + ")");
    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    request.followRedirects = true;
    request.httpsOnly = !allowPlainHttp;
    request.maxBodyBytes = kMaxFeedBytes;
    HttpResponse response;
    try {
        response = HttpClient().send(request, std::move(stop));
    } catch (const HttpError& e) {
        // Errors of the HTTP layer are turned into UpdateError, the one type that check's worker
        // step catches. The size limit gets its own wording.
        if (e.kind() == HttpError::Kind::TooLarge)
            throw UpdateError("The update feed was refused: it is larger than " + std::to_string(kMaxFeedBytes) +
                              " bytes");
        throw UpdateError(std::string("The update feed could not be read: ") + e.what());
    }
    if (!response.ok())
        throw UpdateError("The update feed answered with HTTP status " + std::to_string(response.status));
    return parseUpdateFeed(response.body, allowPlainHttp);
}

FeedUpdaterConfig FeedUpdaterConfig::fromBuild(MainLoop& loop, std::string currentVersion) {
    FeedUpdaterConfig config;
    config.loop = &loop;
    config.feedUrl = VQ_UPDATE_FEED_URL;
    // A variable that is set but empty also replaces the built-in address, which leaves the
    // configuration without a feed.
    if (const char* env = std::getenv("VELQUARION_UPDATE_FEED_URL")) config.feedUrl = env;
    config.publicKey = VQ_UPDATE_PUBLIC_KEY;
    config.currentVersion = std::move(currentVersion);
    // Installed, the program sits in <install folder>/bin; a build tree has no marker and gets none.
    std::error_code ec;
    // On Linux this link names the running executable. For /opt/app/bin/program, the two
    // parent_path() calls give /opt/app. If the link cannot be read, installDirectory stays empty
    // and download refuses to install.
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && isInstallFolder(program.parent_path().parent_path()))
        config.installDirectory = program.parent_path().parent_path();
    return config;
}

FeedUpdater::FeedUpdater(FeedUpdaterConfig config, UserDriverInterface& driver, UpdaterDelegateInterface& delegate) {
    // Filled in before Impl is built, because its constructor derives the skipped-versions path
    // from this folder.
    if (config.stateDirectory.empty()) config.stateDirectory = velquarionDirectory() / "updates";
    impl_ = std::make_shared<Impl>(std::move(config), driver, delegate);
    assertMainThread(*impl_->config.loop);
}

// The worker is stopped and joined before discardStaged, so nothing runs on this object's behalf
// afterwards. Closures still waiting in the main loop hold weak pointers and find them expired.
FeedUpdater::~FeedUpdater() {
    assertMainThread(*impl_->config.loop);
    if (impl_->timer) impl_->config.loop->cancelTimer(impl_->timer);
    impl_->worker.request_stop();
    impl_->worker = std::jthread();
    impl_->discardStaged();
}

// Returns nothing on success and also when already started; otherwise the reason as text, with
// started left false so that a later call can try again.
std::optional<std::string> FeedUpdater::start() {
    assertMainThread(*impl_->config.loop);
    if (impl_->started) return std::nullopt;
    if (impl_->feed().empty())
        return std::string(
            "No update feed is configured (build setting VQ_UPDATE_FEED_URL or environment "
            "variable VELQUARION_UPDATE_FEED_URL)");
    if (!isAllowedUpdateUrl(impl_->feed(), impl_->config.allowPlainHttp))
        return "The update feed must be an https address: " + impl_->feed();
    std::weak_ptr<Impl> weak = impl_;
    // If the driver answers within this call, started is still false and schedule() sets no timer;
    // the call to schedule() further down then does it. A later answer sets the timer itself.
    impl_->driver.showUpdatePermissionRequest([weak](bool automatic, bool) {
        if (auto self = weak.lock()) {
            self->automatic = automatic;
            self->schedule();
        }
    });
    impl_->started = true;
    // The version replaced by the last update is no longer needed once this one runs.
    if (!impl_->config.installDirectory.empty()) {
        const fs::path previous = previousFolderFor(impl_->config.installDirectory);
        // Deleting a whole install can take a while, hence the worker. The next inBackground joins
        // this step, so it cannot overlap a download that clears the same folder.
        impl_->inBackground(
            [previous](std::stop_token) {
                std::error_code ec;
                fs::remove_all(previous, ec);
                return 0;
            },
            [](Impl&, int) {});
    }
    impl_->schedule();
    if (impl_->automatic) {
        impl_->config.loop->postAfter(impl_->config.firstScheduledCheck, [weak] {
            if (auto self = weak.lock()) self->check(false);
        });
    }
    return std::nullopt;
}

std::optional<std::string> FeedUpdater::feedURL() const {
    assertMainThread(*impl_->config.loop);
    auto url = impl_->feed();
    if (url.empty()) return std::nullopt;
    return url;
}

// Tests the same three conditions as check(), so true here means that a check started now would go
// ahead.
bool FeedUpdater::canCheckForUpdates() const {
    assertMainThread(*impl_->config.loop);
    return impl_->started && !impl_->busy && !impl_->feed().empty();
}

void FeedUpdater::checkForUpdates() {
    assertMainThread(*impl_->config.loop);
    impl_->check(true);
}

void FeedUpdater::checkInBackground() {
    assertMainThread(*impl_->config.loop);
    impl_->check(false);
}

bool FeedUpdater::automaticallyChecksForUpdates() const {
    assertMainThread(*impl_->config.loop);
    return impl_->automatic;
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool on) {
    assertMainThread(*impl_->config.loop);
    impl_->automatic = on;
    impl_->schedule();
}

std::chrono::seconds FeedUpdater::updateCheckInterval() const {
    assertMainThread(*impl_->config.loop);
    return impl_->interval;
}

void FeedUpdater::setUpdateCheckInterval(std::chrono::seconds interval) {
    assertMainThread(*impl_->config.loop);
    impl_->interval = interval;
    impl_->schedule();
}

std::string FeedUpdater::description() const {
    assertMainThread(*impl_->config.loop);
    return "FeedUpdater(feed: " + (feedURL() ? *feedURL() : std::string("nil")) +
           ", version: " + impl_->config.currentVersion + (impl_->busy ? ", busy" : "") + ")";
}

std::function<std::unique_ptr<Updater>(UserDriverInterface&, UpdaterDelegateInterface&)> feedUpdaterFactory(
    FeedUpdaterConfig config) {
    // The closure keeps its own copy of config and copies it again for each updater, so the
    // factory can be called more than once.
    return [config](UserDriverInterface& driver, UpdaterDelegateInterface& delegate) -> std::unique_ptr<Updater> {
        return std::make_unique<FeedUpdater>(config, driver, delegate);
    };
}

}  // namespace vq::update
