/*
 * Drives the feed updater end to end against an HTTP server on loopback, with archives made by the
 * system's tar and signatures from a key pair generated for the test. A typical test publishes a
 * feed and an archive, builds an UpdateService pointed at them, then runs the main loop on its own
 * thread until the wanted state appears. The server answers on other threads, so what it serves
 * and counts is guarded. Refusals are checked by message text, request counts and the folders on
 * disk, so that an update has to fail for the expected reason and leave the old install in place.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SigningKey.h"
#include "core/crypto/Sha256.h"
#include "core/http/HttpClient.h"
#include "core/system/AtomicFile.h"
#include "core/system/MainLoop.h"
#include "core/system/Process.h"
#include "support/TestSupport.h"
#include "update/FeedUpdater.h"
#include "update/UpdatePackage.h"
#include "update/UpdateService.h"

namespace {
using namespace std::chrono_literals;
using namespace vq::update;
using Kind = UpdateState::Kind;
namespace fs = std::filesystem;

// Far past every cap of the updater, and small enough that a client without caps still ends.
constexpr std::uint64_t kEndlessSafetyStop = 64ull * 1024 * 1024;

// The release server: a feed and one archive, on a loopback port; and, for the caps, a feed and an
// archive that go on far past any cap (chunked, with no length announced).
class ReleaseServer {
public:
    ReleaseServer() {
        // Handlers run on the server's worker threads while the test thread calls publish() and
        // reads the counters, hence the lock. It is held while the body is copied into the
        // response, so a reply is never half of one publish and half of the next.
        server_.Get("/feed.xml", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++feedRequests_;
            res.set_content(feed_, "application/xml");
        });
        server_.Get("/update.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++archiveRequests_;
            res.set_content(archive_, "application/octet-stream");
        });
        // The head opens an XML comment that only the tail closes, so the padding is legal XML and
        // the feed stays well formed if a client reads all of it. A client that refuses it
        // therefore does so for its size, not for its syntax.
        server_.Get("/endless-feed.xml", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/xml", [this](std::size_t, httplib::DataSink& sink) {
                return endless(sink, "<updates>\n<!--", std::string(64 * 1024, 'x'), "-->\n</updates>\n");
            });
        });
        server_.Get("/endless.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            {
                // The lock covers the count alone. The request is counted when the handler runs,
                // before any byte of the archive is sent, and the provider below then streams
                // without the mutex, touching only the atomic byte counter.
                std::lock_guard lock(mutex_);
                ++archiveRequests_;
            }
            res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                return endless(sink, "", std::string(64 * 1024, '\0'), "");
            });
        });
        // Binding comes before the thread starts, so port_ is fixed before url() can be called and
        // no other thread writes it. The system picks the port, which lets test programs run side
        // by side.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until the server is stopped, so it needs its own thread. The
        // constructor returns only once the server reports that it is running, so a test's first
        // request finds it listening.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~ReleaseServer() {
        // Kept client connections would hold the server's stop until they idle out.
        vq::HttpClient::closeIdleConnections();
        // stop() makes listen_after_bind() return, which lets the join finish. Without the join,
        // destroying a thread that is still joinable would end the whole test program.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Replaces the feed and the archive together under one lock. A client still fetches them in
    // two requests, so publish before starting a check and not between the check and its download.
    void publish(std::string feed, std::string archive) {
        std::lock_guard lock(mutex_);
        feed_ = std::move(feed);
        archive_ = std::move(archive);
    }
    int feedRequests() {
        std::lock_guard lock(mutex_);
        return feedRequests_;
    }
    int archiveRequests() {
        std::lock_guard lock(mutex_);
        return archiveRequests_;
    }
    // Bytes of the endless routes the client took before it hung up.
    std::uint64_t endlessBytesTaken() const { return endlessTaken_; }

private:
    // One step of an endless reply: the head once, then padding until the client hangs up (or the
    // safety stop, with the tail).
    bool endless(httplib::DataSink& sink, const std::string& head, const std::string& padding,
                 const std::string& tail) {
        // A count of zero marks the very first step. The count belongs to the server, not to one
        // request, so the head goes out once per server. With the endless feed the first step
        // sends 14 bytes of head and then a 65536-byte block, leaving the count at 65550.
        if (endlessTaken_ == 0 && !head.empty()) {
            // A failed write means that the client has gone. Returning false ends the reply, and
            // the bytes of that write are not counted.
            if (!sink.write(head.data(), head.size())) return false;
            endlessTaken_ += head.size();
        }
        // Reached only by a client that never hangs up. After 1024 blocks of 64 KiB the count is
        // at least 64 MiB, and the next step sends the tail and closes the chunked reply properly,
        // so even a client without a cap comes to an end.
        if (endlessTaken_ >= kEndlessSafetyStop) {
            sink.write(tail.data(), tail.size());
            sink.done();
            return true;
        }
        if (!sink.write(padding.data(), padding.size())) return false;
        endlessTaken_ += padding.size();
        return true;
    }

    httplib::Server server_;
    std::mutex mutex_;
    std::string feed_, archive_;
    int feedRequests_ = 0, archiveRequests_ = 0;
    // Written by the server's threads and read by the test without the mutex, so it has to be
    // atomic.
    std::atomic<std::uint64_t> endlessTaken_{0};
    int port_ = 0;
    std::thread thread_;
};

// Runs a command and fails the test with its error output if it does not succeed. ASSERT_TRUE
// returns from the enclosing function, which therefore has to return void; it leaves run() but not
// its caller.
void run(std::vector<std::string> argv) {
    vq::RunOptions options;
    options.process.argv = std::move(argv);
    const auto result = vq::runProcess(options);
    ASSERT_TRUE(result.success()) << result.err;
}

// The values go into the attributes unescaped, so callers pass text without quotes, ampersands or
// angle brackets. The length is a parameter of its own so that a test can announce something other
// than the archive's real size.
std::string feedXml(const std::string& version, const std::string& url, std::uint64_t length,
                    const std::string& signature) {
    return "<updates>\n  <item version=\"" + version + "\" url=\"" + url + "\" length=\"" + std::to_string(length) +
           "\" signature=\"" + signature + "\"/>\n</updates>\n";
}

class FeedUpdaterTest : public ::testing::Test {
protected:
    // Lays out the installed version 1. share/readme has no counterpart in the new release, which
    // lets a test tell a replaced folder from a merged one. The marker is empty here, so the
    // installed folder is recognised by the file being there, not by a version in it.
    void SetUp() override {
        tmp.write("apps/velquarion/bin/velquarion", "version 1\n");
        tmp.write("apps/velquarion/share/readme", "old\n");
        tmp.write("apps/velquarion/.velquarion-install", "");
    }

    fs::path install() const { return tmp / "apps/velquarion"; }

    // A release's signature as the README's recipe makes it: over the version, a line feed and
    // the archive's SHA-256 in hex.
    std::string signRelease(const std::string& version, const std::string& archive) const {
        // For version 2.0.0 the signed text is "2.0.0", a line feed and 64 hex digits. Changing
        // either the version or one byte of the archive changes that text, so the signature no
        // longer fits.
        return key.signBase64(version + "\n" + vq::sha256Hex(archive));
    }

    // A gzip tar of a release folder built by `fill`, made with the system's tar.
    std::string makeArchive(const std::string& name, const std::function<void(const fs::path&)>& fill,
                            std::vector<std::string> extraMembers = {}) {
        const fs::path folder = tmp / ("build-" + name);
        fs::create_directories(folder);
        fill(folder);
        const fs::path archive = tmp / (name + ".tar.gz");
        // The P flag keeps member names as given; without it tar strips a leading "../" and the
        // test of escaping entries would have nothing to catch. Extra members come after -C, so
        // they are resolved from inside the release folder.
        std::vector<std::string> argv = {"tar", "-czPf", archive.string(), "-C", folder.string(), "."};
        argv.insert(argv.end(), extraMembers.begin(), extraMembers.end());
        run(argv);
        return *vq::readWholeFile(archive);
    }
    // A release folder whose marker names `version` (as given, line and all).
    std::string goodArchive(const std::string& marker = "2.0.0\n") {
        // Tests call this once per case, and create_symlink throws if the link is already there,
        // so each build starts from an empty folder.
        fs::remove_all(tmp / "build-good");
        return makeArchive("good", [&](const fs::path& f) {
            fs::create_directories(f / "bin");
            fs::create_directories(f / "lib");
            vq::writeFileAtomically(f / "bin/velquarion", "version 2\n", 0755);
            vq::writeFileAtomically(f / "lib/libvq.so.2", "library\n");
            vq::writeFileAtomically(f / kInstallMarker, marker);
            // A relative link that stays inside the folder. It has to survive unpacking, which
            // shows that the refusal of escaping links does not refuse every link.
            fs::create_symlink("libvq.so.2", f / "lib/libvq.so");
        });
    }

    // Builds a service on this fixture's loop, server, key and folders. Services made in one test
    // share the state directory, so what one of them stores there can be found by the next.
    std::unique_ptr<UpdateService> makeService(const std::function<void(FeedUpdaterConfig&)>& tweak = {}) {
        FeedUpdaterConfig config;
        config.loop = &loop;
        config.feedUrl = server.url("/feed.xml");
        config.publicKey = key.publicKeyBase64();
        config.currentVersion = "1.0.0";
        config.installDirectory = install();
        config.stateDirectory = tmp / "state";
        // Far longer than the 60 seconds that waitFor allows, so a scheduled check cannot slip in
        // and disturb the states or request counts a test looks at.
        config.firstScheduledCheck = 24h;  // the tests start every check themselves
        // Records the folder instead of starting anything, so the test program goes on and can
        // check both that a restart was asked for and where.
        config.restart = [this](const fs::path& folder) { restartedIn = folder; };
        config.allowPlainHttp = true;  // the release server is plain http on loopback
        // Runs last, so a test can override any of the defaults above. It also runs before the
        // service exists, which one test uses to change the install folder at that moment.
        if (tweak) tweak(config);
        UpdateServiceOptions options;
        options.loop = &loop;
        options.applicationVersion = "1.0.0";
        options.makeUpdater = feedUpdaterFactory(config);
        auto service = std::make_unique<UpdateService>(options);
        // The lambda keeps the raw pointer because the unique_ptr itself is moved out to the
        // caller while the object stays where it is. States set during construction come before
        // the observer and so are not in `seen`.
        service->observe([this, s = service.get()](std::string_view property) {
            if (property == "state") seen.push_back(s->state());
        });
        return service;
    }

    // Runs the loop on the test's own thread until `done` holds. The result is false after 60
    // seconds, so callers have to assert it.
    bool waitFor(const std::function<bool()>& done) { return loop.runUntil(done, 60s); }

    // Checks, installs and waits until the update is ready or refused.
    void checkAndDownload(UpdateService& service) {
        // Both waits accept an error as well, so a refused update ends them at once instead of
        // running into the timeout. Even a spoiled release has to be offered as 2.0.0 first: its
        // refusal is expected only after installUpdate(). The final state may be either one, and
        // the caller asserts which.
        service.checkForUpdates();
        ASSERT_TRUE(waitFor(
            [&] { return service.state().kind() == Kind::available || service.state().kind() == Kind::error; }));
        ASSERT_EQ(service.state(), UpdateState::available("2.0.0")) << service.state().message();
        service.installUpdate();
        ASSERT_TRUE(waitFor([&] {
            const auto k = service.state().kind();
            return k == Kind::readyToInstall || k == Kind::error;
        }));
    }

    // Listing the parent folder catches leftovers under any name, since the install folder has to
    // be its only entry.
    void expectOldVersionUntouched() {
        EXPECT_EQ(vqtest::readFile(install() / "bin/velquarion"), "version 1\n");
        EXPECT_EQ(vqtest::readFile(install() / "share/readme"), "old\n");
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(tmp / "apps")) entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"velquarion"}) << "no staging or previous folder is left";
        EXPECT_FALSE(restartedIn);
    }

    vqtest::TempDir tmp;
    vqtest::SigningKey key;
    ReleaseServer server;
    // Services are locals of the tests, so they are destroyed before the fixture's members. That
    // order matters, because they hold a pointer to this loop and their observer writes to `seen`.
    vq::PlainMainLoop loop;
    std::optional<fs::path> restartedIn;
    std::vector<UpdateState> seen;
};

TEST_F(FeedUpdaterTest, ASignedUpdateIsDownloadedUnpackedAndSwappedIn) {
    const std::string archive = goodArchive();
    server.publish(feedXml("2.0.0", server.url("/update.tar.gz"), archive.size(), signRelease("2.0.0", archive)),
                   archive);
    auto service = makeService();
    checkAndDownload(*service);
    ASSERT_EQ(service->state(), UpdateState::readyToInstall("")) << service->state().message();
    EXPECT_EQ(vqtest::readFile(install() / "bin/velquarion"), "version 1\n") << "nothing changes before the choice";

    // The same call has two effects: in the available state it starts the download, and in
    // readyToInstall it swaps the folders and restarts.
    service->installUpdate();
    // Waits for the restart and the idle state together, so the test does not depend on which of
    // them comes first.
    ASSERT_TRUE(waitFor([&] { return restartedIn.has_value() && service->state() == UpdateState::idle(); }));
    EXPECT_EQ(*restartedIn, install());
    EXPECT_EQ(vqtest::readFile(install() / "bin/velquarion"), "version 2\n");
    EXPECT_EQ(fs::read_symlink(install() / "lib/libvq.so"), "libvq.so.2");
    EXPECT_FALSE(fs::exists(install() / "share/readme")) << "the folder is replaced, not merged";
    EXPECT_TRUE(fs::status(install() / "bin/velquarion").permissions() != fs::perms::none);
    // The old version sits aside in one piece until it is cleared.
    EXPECT_EQ(vqtest::readFile(previousFolderFor(install()) / "bin/velquarion"), "version 1\n");
    EXPECT_FALSE(fs::exists(stagingFolderFor(install())));

    // The states the views saw, in order; progress reached the whole archive.
    std::vector<std::string> kinds;
    // Collapses runs of the same state, because downloading is reported again as its progress
    // moves: downloading, downloading, extracting becomes downloading, extracting. The number of
    // progress reports varies from run to run, but the order does not.
    for (const auto& s : seen)
        if (kinds.empty() || kinds.back() != s.name()) kinds.emplace_back(s.name());
    EXPECT_EQ(kinds, (std::vector<std::string>{"checking", "available", "downloading", "extracting", "readyToInstall",
                                               "idle"}));
    bool whole = false;
    for (const auto& s : seen) whole |= s.kind() == Kind::downloading && s.progress().fraction == 1.0;
    EXPECT_TRUE(whole);
    EXPECT_TRUE(service->canCheckForUpdates());
}

TEST_F(FeedUpdaterTest, BadUpdatesAreRefusedAndNothingChanges) {
    // `spoil` changes the archive, signature and length in place before they are published.
    // `config` is handed to makeService as its tweak, and an empty one leaves the defaults.
    struct Case {
        std::string name;
        std::function<void(std::string& archive, std::string& signature, std::uint64_t& length)> spoil;
        std::string error;
        std::function<void(FeedUpdaterConfig&)> config;
    };
    vqtest::SigningKey stranger;
    // Each case breaks one thing and keeps the rest consistent, so that the intended check is the
    // one that fails. Flipping bits in the middle byte leaves the length right, so only the
    // signature can object. Changing the announced length by 10 leaves the signature valid. Cases
    // that replace the archive sign and measure it again, so they get past both checks and fail at
    // unpacking or at the marker.
    const std::vector<Case> cases = {
        {"tampered archive",
         [](std::string& a, std::string&, std::uint64_t&) { a[a.size() / 2] ^= 0x5a; },
         "signature is not valid",
         {}},
        {"signed by another key",
         [&](std::string& a, std::string& s, std::uint64_t&) { s = stranger.signBase64("2.0.0\n" + vq::sha256Hex(a)); },
         "signature is not valid",
         {}},
        {"signature not base64",
         [](std::string&, std::string& s, std::uint64_t&) { s = "%%%"; },
         "signature is not valid",
         {}},
        {"longer than announced", [](std::string&, std::string&, std::uint64_t& l) { l -= 10; }, "feed announced", {}},
        {"shorter than announced", [](std::string&, std::string&, std::uint64_t& l) { l += 10; }, "feed announced", {}},
        {"no public key", [](std::string&, std::string&, std::uint64_t&) {}, "no public key",
         [](FeedUpdaterConfig& c) { c.publicKey.clear(); }},
        {"not an archive",
         [&](std::string& a, std::string& s, std::uint64_t& l) {
             a = "plain text, signed but not a tar file";
             s = signRelease("2.0.0", a);
             l = a.size();
         },
         "not a readable archive",
         {}},
        {"archive without the install marker",
         [&](std::string& a, std::string& s, std::uint64_t& l) {
             a = makeArchive("unmarked", [](const fs::path& f) { vq::writeFileAtomically(f / "bin", "x"); });
             s = signRelease("2.0.0", a);
             l = a.size();
         },
         "not an install folder",
         {}},
        {"install folder without the marker", [](std::string&, std::string&, std::uint64_t&) {},
         "is not an install folder", [&](FeedUpdaterConfig&) { fs::remove(install() / kInstallMarker); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One case deletes this marker through its config function, which runs inside makeService
        // further down. Writing it again here keeps the cases independent of their order.
        vq::writeFileAtomically(install() / kInstallMarker, "");
        std::string archive = goodArchive();
        std::string signature = signRelease("2.0.0", archive);
        std::uint64_t length = archive.size();
        c.spoil(archive, signature, length);
        server.publish(feedXml("2.0.0", server.url("/update.tar.gz"), length, signature), archive);
        auto service = makeService(c.config);
        checkAndDownload(*service);
        EXPECT_EQ(service->state().kind(), Kind::error);
        EXPECT_NE(service->state().message().find(c.error), std::string::npos) << service->state().message();
        expectOldVersionUntouched();
        EXPECT_TRUE(service->canCheckForUpdates()) << "a refusal ends the session";
        fs::remove_all(tmp / "build-good");
        fs::remove_all(tmp / "build-unmarked");
    }
}

TEST_F(FeedUpdaterTest, ArchivesReachingOutsideTheInstallFolderAreRefused) {
    struct Case {
        std::string name;
        std::function<std::string()> archive;
    };
    const std::vector<Case> cases = {
        {"entry named with ..",
         [&] {
             // The path resolves to outside.txt beside the build folder, which is the file that
             // the member name "../outside.txt" means when tar runs inside build-dots.
             tmp.write("build-dots/../outside.txt", "escaped\n");
             return makeArchive("dots", [](const fs::path& f) { vq::writeFileAtomically(f / "a", "a"); },
                                {"../outside.txt"});
         }},
        {"link leading out",
         [&] {
             // tar stores the link itself and not what it points to, so the target does not have
             // to exist.
             return makeArchive("link", [](const fs::path& f) { fs::create_symlink("../../../../etc", f / "etc"); });
         }},
        {"absolute link",
         [&] {
             return makeArchive("abs", [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "passwd"); });
         }},
    };
    // These archives are correctly signed and measured, so they reach the unpacking. None of them
    // has an install marker either, yet the message has to be about the path, so the escape must
    // be reported ahead of the missing marker.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = c.archive();
        server.publish(feedXml("2.0.0", server.url("/update.tar.gz"), archive.size(), signRelease("2.0.0", archive)),
                       archive);
        auto service = makeService();
        checkAndDownload(*service);
        EXPECT_EQ(service->state().kind(), Kind::error);
        EXPECT_NE(service->state().message().find("outside the install folder"), std::string::npos)
            << service->state().message();
        expectOldVersionUntouched();
    }
}

TEST_F(FeedUpdaterTest, SkippedVersionsAreRememberedAcrossRuns) {
    const std::string archive = goodArchive();
    server.publish(feedXml("2.0.0", server.url("/update.tar.gz"), archive.size(), signRelease("2.0.0", archive)),
                   archive);
    {
        // The inner scope destroys the first service, so the second one can know of the skipped
        // version only from the state directory they share.
        auto service = makeService();
        service->checkForUpdates();
        ASSERT_TRUE(waitFor([&] { return service->state().kind() == Kind::available; }));
        service->skipUpdate();
        EXPECT_EQ(service->state(), UpdateState::idle());
        EXPECT_TRUE(service->canCheckForUpdates());
    }
    // A later run's scheduled check does not offer the skipped version...
    seen.clear();
    auto service = makeService();
    auto* updater = dynamic_cast<FeedUpdater*>(service->updater());
    ASSERT_NE(updater, nullptr);
    updater->checkInBackground();
    // The updater is busy as soon as the call returns. Without this the wait below could pass
    // before the check had even begun.
    EXPECT_FALSE(updater->canCheckForUpdates());
    ASSERT_TRUE(waitFor([&] { return updater->canCheckForUpdates(); }));
    vq::PlainMainLoop* l = &loop;
    bool drained = false;
    // The test is about to assert that nothing was reported. Posting a task and running the loop
    // until it executes gives notifications the check had already queued their chance to arrive
    // first.
    l->post([&] { drained = true; });
    ASSERT_TRUE(waitFor([&] { return drained; }));
    EXPECT_EQ(service->state(), UpdateState::idle());
    EXPECT_TRUE(seen.empty());

    // ...but a newer one, and the user's own check, do.
    service->checkForUpdates();
    ASSERT_TRUE(waitFor([&] { return service->state().kind() == Kind::available; }));
    service->dismissUpdate();
    // The bytes are still those of 2.0.0, signed again for 2.1.0. That is enough here, because the
    // test stops at the offer and never unpacks the folder whose marker would disagree.
    server.publish(feedXml("2.1.0", server.url("/update.tar.gz"), archive.size(), signRelease("2.1.0", archive)),
                   archive);
    updater->checkInBackground();
    ASSERT_TRUE(waitFor([&] { return service->state() == UpdateState::available("2.1.0"); }));
}

TEST_F(FeedUpdaterTest, UpToDateAndUnreadableFeedsAreReported) {
    auto service = makeService();
    // The feed offers exactly the running version, so nothing is downloaded. The length and
    // signature do not have to fit any archive, and the published one is empty.
    server.publish(feedXml("1.0.0", server.url("/update.tar.gz"), 10, "c2ln"), "");
    service->checkForUpdates();
    ASSERT_TRUE(waitFor([&] { return service->canCheckForUpdates(); }));
    ASSERT_TRUE(waitFor([&] { return service->state() == UpdateState::idle(); }));

    server.publish("<html>not a feed</html>", "");
    service->checkForUpdates();
    ASSERT_TRUE(waitFor([&] { return service->state().kind() == Kind::error; }));
    EXPECT_NE(service->state().message().find("not an update feed"), std::string::npos);
    EXPECT_TRUE(service->canCheckForUpdates());
}

// No feed is not a failure: updates are off, no banner, and the settings say they are not configured.
TEST_F(FeedUpdaterTest, WithoutAFeedUpdatesAreOffAndNothingFailed) {
    // The message is logged while the service is being built, so the capture spans just that call.
    testing::internal::CaptureStderr();
    auto service = makeService([](FeedUpdaterConfig& c) { c.feedUrl.clear(); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(service->state(), UpdateState::idle()) << service->state().message();
    EXPECT_FALSE(service->configured());
    EXPECT_FALSE(service->canCheckForUpdates());
    EXPECT_FALSE(service->updater()->feedURL());
    EXPECT_NE(log.find("Updates are off: no update feed is configured"), std::string::npos) << log;
    EXPECT_EQ(log.find("error"), std::string::npos) << log;
    // Asking for a check with updates off has to do nothing: no error state, and no time recorded
    // as the last check.
    service->checkForUpdates();
    EXPECT_EQ(service->state(), UpdateState::idle());
    EXPECT_FALSE(service->lastChecked());
}

TEST_F(FeedUpdaterTest, TheFeedSettingComesFromTheEnvironmentOverTheBuild) {
    ::setenv("VELQUARION_UPDATE_FEED_URL", "http://127.0.0.1:9/from-env.xml", 1);
    // The variable is set only around this call, so later tests in the same process do not see it.
    // The address is only stored in the configuration and nothing connects to it.
    const auto config = FeedUpdaterConfig::fromBuild(loop, "1.0.0");
    ::unsetenv("VELQUARION_UPDATE_FEED_URL");
    EXPECT_EQ(config.feedUrl, "http://127.0.0.1:9/from-env.xml");
    EXPECT_EQ(config.currentVersion, "1.0.0");
    EXPECT_TRUE(config.installDirectory.empty()) << "a test program is not in an install folder";
    EXPECT_FALSE(builtVersion().empty());
}

// An older release offered as a newer one: the signature binds the version to the archive, and
// the unpacked folder must name the version it was offered as.
TEST_F(FeedUpdaterTest, AnOlderReleaseOfferedAsNewerIsRefused) {
    struct Case {
        std::string name;
        std::string marker;  // the first line of the archive folder's marker: its version
        std::function<std::string(const std::string& archive)> sign;
        std::string error;
    };
    // The first two cases fail at the signature: the updater checks against "2.0.0", a line feed
    // and the hash, while one signature covers the raw archive and the other starts with "1.5.0".
    // The last two carry a valid signature for 2.0.0, so only the unpacked marker can give them
    // away.
    const std::vector<Case> cases = {
        {"signed over its bytes alone, relabelled", "1.5.0\n", [&](const std::string& a) { return key.signBase64(a); },
         "signature is not valid"},
        {"signed as 1.5.0, offered as 2.0.0", "1.5.0\n", [&](const std::string& a) { return signRelease("1.5.0", a); },
         "signature is not valid"},
        {"signed as 2.0.0, its folder is 1.5.0", "1.5.0\n",
         [&](const std::string& a) { return signRelease("2.0.0", a); }, "its folder is version 1.5.0, not the 2.0.0"},
        {"signed as 2.0.0, its folder names no version", "",
         [&](const std::string& a) { return signRelease("2.0.0", a); }, "names no version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = goodArchive(c.marker);
        server.publish(feedXml("2.0.0", server.url("/update.tar.gz"), archive.size(), c.sign(archive)), archive);
        auto service = makeService();
        checkAndDownload(*service);
        EXPECT_EQ(service->state().kind(), Kind::error);
        EXPECT_NE(service->state().message().find(c.error), std::string::npos) << service->state().message();
        expectOldVersionUntouched();
    }
}

TEST_F(FeedUpdaterTest, APlainHttpFeedIsRefusedInANormalConfiguration) {
    const std::string archive = goodArchive();
    server.publish(feedXml("2.0.0", server.url("/update.tar.gz"), archive.size(), signRelease("2.0.0", archive)),
                   archive);
    auto service = makeService([](FeedUpdaterConfig& c) { c.allowPlainHttp = false; });
    // The address is refused while the service is being built, so the error is there before any
    // check has been asked for.
    EXPECT_EQ(service->state().kind(), Kind::error);
    EXPECT_NE(service->state().message().find("must be an https address"), std::string::npos)
        << service->state().message();
    EXPECT_FALSE(service->canCheckForUpdates());
    // Neither the user's check nor a background one may get round the refusal. The loop then runs
    // once more, so a request either of them had queued would show up in the server's count.
    service->checkForUpdates();
    dynamic_cast<FeedUpdater&>(*service->updater()).checkInBackground();
    bool drained = false;
    loop.post([&] { drained = true; });
    ASSERT_TRUE(waitFor([&] { return drained; }));
    EXPECT_EQ(service->state().kind(), Kind::error);
    // The fetch function has to refuse by itself too when its last argument is false, not only
    // through the service's configuration.
    EXPECT_THROW(fetchUpdateFeed(server.url("/feed.xml"), 10s, false), UpdateError);
    EXPECT_EQ(server.feedRequests(), 0) << "nothing is read from a plain-http feed";
}

TEST_F(FeedUpdaterTest, FeedsLargerThanTheCapAreRefused) {
    const std::string archive = goodArchive();
    // A well-formed feed just over the cap, its length announced.
    std::string feed = feedXml("2.0.0", server.url("/update.tar.gz"), archive.size(), signRelease("2.0.0", archive));
    // The padding goes inside the root element as an XML comment, so the feed remains well formed
    // and only its size is wrong. It exceeds the cap by the length of the original feed plus the 8
    // characters that delimit the comment.
    feed.insert(feed.find("</updates>"), "<!--" + std::string(kMaxFeedBytes, ' ') + "-->\n");
    server.publish(feed, archive);
    // The wait relies on checkForUpdates() having left idle by the time it returns, since an idle
    // state would end it at once. The services passed in below are temporaries, which live until
    // the whole call is over.
    const auto checkOnce = [&](UpdateService& service) {
        service.checkForUpdates();
        EXPECT_TRUE(waitFor([&] { return service.state().kind() != Kind::checking; }));
        EXPECT_EQ(service.state().kind(), Kind::error);
        EXPECT_NE(service.state().message().find("larger than " + std::to_string(kMaxFeedBytes) + " bytes"),
                  std::string::npos)
            << service.state().message();
    };
    checkOnce(*makeService());
    // A feed that does not end: refused once past the cap, having taken little more than it
    // (what the socket buffers hold).
    checkOnce(*makeService([&](FeedUpdaterConfig& c) { c.feedUrl = server.url("/endless-feed.xml"); }));
    // A quarter of the 64 MiB safety stop. A client that read the reply to its end would have
    // taken at least the full 64 MiB and would fail here.
    EXPECT_LT(server.endlessBytesTaken(), 16u * 1024 * 1024);
}

TEST_F(FeedUpdaterTest, ArchivesAreCappedByTheirAnnouncedLengthAndThatLengthIsCapped) {
    // Announcing more than an update may have: refused before anything is downloaded.
    server.publish(feedXml("2.0.0", server.url("/endless.tar.gz"), kMaxArchiveBytes + 1, signRelease("2.0.0", "x")),
                   "");
    auto service = makeService();
    checkAndDownload(*service);
    EXPECT_EQ(service->state().kind(), Kind::error);
    EXPECT_NE(service->state().message().find("more than the " + std::to_string(kMaxArchiveBytes)), std::string::npos)
        << service->state().message();
    // The offer itself is made, but the archive is never requested: the announced length alone is
    // enough to refuse it.
    EXPECT_EQ(server.archiveRequests(), 0);
    expectOldVersionUntouched();

    // An archive that goes on past its announced length: cut off there.
    server.publish(feedXml("2.0.0", server.url("/endless.tar.gz"), 100000, signRelease("2.0.0", "x")), "");
    service = makeService();
    // The server sends blocks of 65536 bytes, so the second one brings the total to 131072 and
    // passes the announced 100000. The signature, made over other content, is never what stops
    // this update.
    checkAndDownload(*service);
    EXPECT_EQ(service->state().kind(), Kind::error);
    EXPECT_NE(service->state().message().find("not the 100000 bytes the feed announced"), std::string::npos)
        << service->state().message();
    // The first half of the test made no request, so a count of one means a single download
    // without a retry.
    EXPECT_EQ(server.archiveRequests(), 1);
    EXPECT_LT(server.endlessBytesTaken(), 16u * 1024 * 1024);
    EXPECT_FALSE(fs::exists(tmp / "state/download/update.archive.part")) << "nothing of it is kept";
    expectOldVersionUntouched();
}

}  // namespace
