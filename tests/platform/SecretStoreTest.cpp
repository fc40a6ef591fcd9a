/*
 * Exercises the stores for secrets directly, then the libsecret store against a bus or keyring
 * that is absent, locked, silent or working, and last the settings record whose enterprise key
 * lives in such a store. The scenarios with a daemon start their own bus, point
 * DBUS_SESSION_BUS_ADDRESS at it and only then touch a store, because the process keeps its first
 * bus connection. For the same reason each libsecret scenario claims the process first and skips
 * when an earlier one has used it. Several results are read back through a second store object or
 * from the secrets file, which shows that the value was kept outside the object under test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Process.h"
#include "platform/FileSecretStore.h"
#include "platform/LibsecretStore.h"
#include "platform/SettingsSecretStore.h"
#include "support/TestSupport.h"

namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using State = vq::SecretLookup::State;

// GLib keeps one session-bus connection per process, so each scenario needs a process of its
// own; ctest runs every test case separately, a direct run of the binary may not.
bool claimFreshProcess() {
    // The first call in a process returns true and later ones false. The claim is spent even when
    // the caller then skips for another reason, such as a missing program.
    static bool used = false;
    const bool fresh = !used;
    used = true;
    return fresh;
}

// A private session bus with no service activation, so nothing but what a test starts owns a name.
class PrivateBus {
public:
    // Blocks until the daemon has printed its address line or closed its output. If it ends
    // without printing anything, the address stays empty, and callers have to check for that
    // before using the bus.
    PrivateBus() {
        // The configuration has no servicedir element, so the bus knows of no service it could
        // start. The open policy lets a client own any name, which the keyring daemon needs in
        // order to claim org.freedesktop.secrets.
        const auto config =
            dir_.write("bus.conf",
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=" +
                           dir_.path().string() +
                           "</listen>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Without forking, the child process is the daemon itself and not a parent that exits at
        // once. Its address goes to descriptor 1, the only stream that is piped.
        daemon_ = std::make_unique<vq::ChildProcess>(
            vq::ProcessOptions{
                {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, {}, {}, {}},
            vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Pipe, vq::Stdio::Null});
        std::string line;
        char c;
        while (::read(daemon_->stdoutFd(), &c, 1) == 1 && c != '\n') line += c;
        address_ = line;
    }
    const std::string& address() const { return address_; }
    const fs::path& dir() const { return dir_.path(); }

private:
    // Members are destroyed in reverse order, so the process handle goes before the folder that
    // holds the bus socket.
    vqtest::TempDir dir_;
    std::unique_ptr<vq::ChildProcess> daemon_;
    std::string address_;
};

// Asks through a separate dbus-send process, so this process opens no bus connection of its own
// while the keyring is still starting. A call that fails or runs into the time limit counts as no
// owner.
bool nameHasOwner(const std::string& address, const std::string& name) {
    vq::RunOptions o;
    o.process.argv = {"dbus-send",
                      "--bus=" + address,
                      "--print-reply",
                      "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus",
                      "org.freedesktop.DBus.NameHasOwner",
                      "string:" + name};
    o.timeout = 5s;
    const auto r = vq::runProcess(o);
    return r.success() && r.out.find("boolean true") != std::string::npos;
}

TEST(MemorySecretStore, OneValuePerAccount) {
    vq::MemorySecretStore s;
    EXPECT_EQ(s.get("access_token").state, State::absent);
    EXPECT_TRUE(s.set("access_token", "a").ok());
    EXPECT_TRUE(s.set("access_token", "b").ok());
    EXPECT_EQ(s.get("access_token").value, "b");
    EXPECT_TRUE(s.remove("access_token").ok());
    // The account is already gone here; removing it again still reports success.
    EXPECT_TRUE(s.remove("access_token").ok());
    EXPECT_EQ(s.get("access_token").state, State::absent);
}

// The secrets file as the application leaves it: owner-only, whole, no temporary file beside it.
void expectPrivateFile(const fs::path& file) {
    struct stat st {};
    // A fatal check in a helper leaves only the helper, so the calling test goes on after a
    // failure here.
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    // The mask drops the file-type bits: a regular file with mode 0100600 compares as 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the user may read the secrets file";
    const auto j = nlohmann::json::parse(vqtest::readFile(file));
    EXPECT_TRUE(j.is_object());
}

TEST(FileSecretStore, KeepsOneValuePerServiceAndAccountInAnOwnerOnlyFile) {
    vqtest::TempDir dir;
    // The data folder does not exist yet, so the first write has to create it along with the file.
    const fs::path file = dir / "data" / "secrets.json";
    vq::FileSecretStore store(file, "com.velquarion.velquarion");
    vq::FileSecretStore other(file, "com.example.other");
    EXPECT_EQ(store.get("access_token").state, State::absent) << "no file yet is no item";

    // Holds UTF-8 sequences of two and four bytes, which must come back from the JSON file
    // unchanged.
    const std::string unicode = "t\xC3\xB6ken \xF0\x9F\x94\x91";
    ASSERT_TRUE(store.set("access_token", "first").ok());
    ASSERT_TRUE(store.set("access_token", unicode).ok()) << "replacing is not a duplicate";
    ASSERT_TRUE(other.set("access_token", "theirs").ok());
    expectPrivateFile(file);
    // Directory iteration has no fixed order, so the names are gathered in a set before they are
    // compared. The lock file is expected to stay beside the secrets.
    const std::set<std::string> names = [&] {
        std::set<std::string> n;
        for (const auto& e : fs::directory_iterator(file.parent_path())) n.insert(e.path().filename().string());
        return n;
    }();
    EXPECT_EQ(names, (std::set<std::string>{"secrets.json", "secrets.json.lock"})) << "no temporary file is left";

    // Another object, as the next run or the developer command, reads what this one wrote.
    EXPECT_EQ(vq::FileSecretStore(file, "com.velquarion.velquarion").get("access_token").value, unicode);
    EXPECT_TRUE(store.get("access_token").persisted);
    EXPECT_TRUE(store.remove("access_token").ok());
    EXPECT_TRUE(store.remove("access_token").ok()) << "removing a missing item is silent";
    EXPECT_EQ(store.get("access_token").state, State::absent);
    EXPECT_EQ(other.get("access_token").value, "theirs") << "another service's item is untouched";

    // A file that was made readable by others is written owner-only again.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                    fs::perm_options::replace);
    // The mode is 0604 before this write. Storing an unrelated account is enough to bring it back
    // to 0600.
    ASSERT_TRUE(store.set("user_id", "u").ok());
    expectPrivateFile(file);
}

// The two threads write different keys, a0 to a39 and b0 to b39, into the same service. If one
// store wrote back a copy of the file read before the other's last change, that change would
// vanish and the final count would fall below 80.
TEST(FileSecretStore, TwoWritersAtOnceLoseNothing) {
    vqtest::TempDir dir;
    const fs::path file = dir / "secrets.json";
    // Two objects, as two processes have: each read-modify-write holds the file's lock.
    vq::FileSecretStore a(file, "s"), b(file, "s");
    const auto writeMany = [](vq::FileSecretStore& store, const std::string& prefix) {
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(store.set(prefix + std::to_string(i), "v").ok());
    };
    std::thread first([&] { writeMany(a, "a"); });
    std::thread second([&] { writeMany(b, "b"); });
    first.join();
    second.join();
    const auto j = nlohmann::json::parse(vqtest::readFile(file));
    EXPECT_EQ(j.at("s").size(), 80u);
}

TEST(FileSecretStore, ADamagedFileIsLeftAsItIs) {
    vqtest::TempDir dir;
    // The outer brace is never closed, so the text does not parse as JSON; besides that, the
    // service holds an array where an object belongs.
    const fs::path file = dir.write("secrets.json", "{\"s\": [\"not an object\"]");
    vq::FileSecretStore store(file, "s");
    EXPECT_EQ(store.get("access_token").state, State::unreachable) << "damaged is not absent";
    const auto write = store.set("access_token", "tok");
    EXPECT_FALSE(write.ok());
    // The error has to name the file, since the store leaves its repair to the user.
    EXPECT_NE(write.message.find(file.string()), std::string::npos) << write.message;
    EXPECT_FALSE(store.remove("access_token").ok());
    // The refused set and the refused remove must both leave every byte in place, so that whatever
    // can still be recovered from the file is not overwritten.
    EXPECT_EQ(vqtest::readFile(file), "{\"s\": [\"not an object\"]");
}

TEST(LibsecretStore, WithoutASessionBusKeepsSecretsInTheUsersFileAndSaysSoOnce) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    // Nothing is created in this folder, so the socket path named in the address below leads
    // nowhere and connecting to the bus fails.
    vqtest::TempDir dir;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    vq::LibsecretStore store;
    // One capture spans all three calls. The single newline counted further down therefore shows
    // that the move to the file is reported once and not per call.
    testing::internal::CaptureStderr();
    const auto lookup = store.get("refresh_token");
    const auto write = store.set("access_token", "tok");
    const auto again = store.set("user_id", "u");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lookup.state, State::absent) << "the file is the store: nothing there is no session";
    EXPECT_TRUE(write.ok()) << write.message;
    EXPECT_TRUE(write.persisted);
    EXPECT_TRUE(again.ok());
    const auto backing = store.fileBacking();
    ASSERT_TRUE(backing);
    EXPECT_EQ(backing->file, vq::velquarionDirectory() / "secrets.json");
    expectPrivateFile(backing->file);
    // The next run finds the session.
    EXPECT_EQ(vq::LibsecretStore().get("access_token").value, "tok");
    EXPECT_TRUE(store.remove("access_token").ok());
    EXPECT_EQ(store.get("access_token").state, State::absent);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("[SecretStore] "), std::string::npos);
    EXPECT_NE(log.find("~/.velquarion/secrets.json"), std::string::npos) << log;
    // The search is for the bare letters, so a log line that mentioned access_token would fail
    // here as well.
    EXPECT_EQ(log.find("tok"), std::string::npos) << "no secret in the log";
}

// The bus answers in this case, but no process owns the Secret Service name and the bus cannot
// start one. The expected reason therefore speaks of the missing service and not of a missing bus.
TEST(LibsecretStore, BusWithoutSecretServiceUsesTheFileAndActivatesNothing) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    if (!vq::findExecutable("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    vq::LibsecretStore store;
    testing::internal::CaptureStderr();
    EXPECT_EQ(store.get("access_token").state, State::absent);
    const std::string log = testing::internal::GetCapturedStderr();
    const auto backing = store.fileBacking();
    ASSERT_TRUE(backing);
    EXPECT_EQ(backing->why, "no Secret Service is running");
    EXPECT_NE(log.find("secrets.json"), std::string::npos) << log;
}

TEST(LibsecretStore, NoSessionBusAddressStartsNoBus) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    // With the address unset, D-Bus clients look for a socket named bus under XDG_RUNTIME_DIR. An
    // empty folder there keeps the user's real session bus out of the test.
    vqtest::TempDir runtime;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    vq::LibsecretStore store;
    EXPECT_TRUE(store.set("access_token", "tok").ok());
    const auto backing = store.fileBacking();
    ASSERT_TRUE(backing);
    // Only part of the reason is compared, because the rest of its wording does not matter here.
    EXPECT_NE(backing->why.find("no session bus"), std::string::npos) << backing->why;
}

// gnome-keyring-daemon with a new, unlocked login keyring on a private bus, which this process
// then uses as its session bus.
class PrivateKeyring {
public:
    // Why the keyring is not there; empty when it is. Without `unlock` the daemon has no keyring
    // yet: storing would bring up its "choose a password" prompt.
    std::string start(bool unlock = true) {
        if (!vq::findExecutable("dbus-daemon") || !vq::findExecutable("gnome-keyring-daemon") ||
            !vq::findExecutable("dbus-send"))
            return "dbus-daemon, dbus-send or gnome-keyring-daemon is not installed";
        bus_ = std::make_unique<PrivateBus>();
        if (bus_->address().empty()) return "dbus-daemon gave no address";
        // A runtime folder of its own, open to the owner only as XDG_RUNTIME_DIR has to be, keeps
        // this daemon apart from the one that may be running in the user's session.
        const fs::path runtime = bus_->dir() / "run";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        // The daemon keeps its keyrings under HOME, which the test runner made a fresh folder.
        daemon_ = std::make_unique<vq::ChildProcess>(
            vq::ProcessOptions{
                unlock ? std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                                  "--components=secrets"}
                       : std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--components=secrets"},
                {},
                {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}, {"XDG_RUNTIME_DIR", runtime.string()}},
                {"DISPLAY", "WAYLAND_DISPLAY"}},
            vq::ChildProcess::Stdios{vq::Stdio::Pipe, vq::Stdio::Null, vq::Stdio::Null});
        if (unlock) daemon_->writeStdin("\n");  // the empty password of the new login keyring
        // The end of input tells a daemon started with --unlock that the password is complete, so
        // the pipe has to be closed before the wait below.
        daemon_->closeStdin();
        // The deadline is checked between probes, and one probe may take up to 5 seconds itself,
        // so a failing start can last about 15 seconds and not just 10.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool up = false;
        while (!(up = nameHasOwner(bus_->address(), "org.freedesktop.secrets")) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        // This process's own environment changes only after this check, so a failed start leaves
        // it as it was.
        if (!up) return "gnome-keyring-daemon did not come up on a private bus here";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        return {};
    }
    // The daemon stops answering, as one waiting for a prompt nobody answers does.
    void freeze() { daemon_->signalGroup(SIGSTOP); }
    // Locks the login keyring, as a session does on its own after a while.
    bool lockLogin() {
        // True means that the call was answered without an error. The path names the login
        // collection, which exists only when the daemon was started with unlock.
        vq::RunOptions o;
        o.process.argv = {"dbus-send",
                          "--bus=" + bus_->address(),
                          "--print-reply",
                          "--dest=org.freedesktop.secrets",
                          "/org/freedesktop/secrets",
                          "org.freedesktop.Secret.Service.Lock",
                          "array:objpath:/org/freedesktop/secrets/collection/login"};
        o.timeout = 5s;
        return vq::runProcess(o).success();
    }
    // A stopped process does not act on an ordinary termination signal until it is continued. This
    // body runs before the members are destroyed, so a frozen daemon is running again when its
    // handle goes. The handle is null if start returned early, and continuing a daemon that was
    // never frozen changes nothing.
    ~PrivateKeyring() {
        if (daemon_) daemon_->signalGroup(SIGCONT);
    }

private:
    // Declared before the daemon so that it is destroyed after it: the keyring keeps its bus to
    // the end.
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<vq::ChildProcess> daemon_;
};

TEST(LibsecretStore, RealKeyringDaemon) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    PrivateKeyring keyring;
    if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << why;
    vq::LibsecretStore store;
    // Uses the same keyring under another service name, so both stores can hold an access_token
    // without touching each other's.
    vq::LibsecretStore otherService("com.example.other");
    const auto first = store.set("access_token", "first");
    // Only a failure that mentions a prompt skips the test. Any other one falls through to the
    // assertion below and counts as a real failure.
    if (!first.ok() && first.message.find("prompt") != std::string::npos)
        GTEST_SKIP() << "the keyring wants an interactive prompt here: " << first.message;
    ASSERT_TRUE(first.ok()) << first.message;
    EXPECT_TRUE(first.persisted);
    EXPECT_FALSE(store.fileBacking()) << "a working keyring keeps the secrets";
    EXPECT_FALSE(fs::exists(vq::velquarionDirectory() / "secrets.json"));

    const std::string unicode = "t\xC3\xB6ken \xF0\x9F\x94\x91";
    ASSERT_TRUE(store.set("access_token", unicode).ok()) << "replacing an item is not a duplicate";
    EXPECT_EQ(store.get("access_token").value, unicode);
    // A working keyring without the item answers absent, not unreachable, so a caller can tell a
    // signed-out user from a broken store.
    EXPECT_EQ(store.get("refresh_token").state, State::absent);

    ASSERT_TRUE(otherService.set("access_token", "theirs").ok());
    EXPECT_TRUE(store.remove("access_token").ok());
    EXPECT_EQ(store.get("access_token").state, State::absent);
    EXPECT_TRUE(store.remove("access_token").ok()) << "removing a missing item is silent";
    EXPECT_EQ(otherService.get("access_token").value, "theirs") << "another service's item is untouched";

    // A new store object reads what an earlier one wrote (nothing cached in memory).
    ASSERT_TRUE(store.set("user_email", "a@example.com").ok());
    EXPECT_EQ(vq::LibsecretStore().get("user_email").value, "a@example.com");
}

TEST(LibsecretStore, AKeyringThatDoesNotAnswerHandsTheRestOfTheRunToTheFile) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    PrivateKeyring keyring;
    if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << why;
    vq::LibsecretStore store;
    // This write goes to the keyring while it still answers, so the change to the file happens in
    // the middle of the run and not at the store's first use.
    const auto first = store.set("access_token", "first");
    if (!first.ok() && first.message.find("prompt") != std::string::npos)
        GTEST_SKIP() << "the keyring wants an interactive prompt here: " << first.message;
    ASSERT_TRUE(first.ok()) << first.message;

    // A stopped daemon keeps its connection and its bus name, so requests still reach it but no
    // reply comes back. Only a time limit can reveal this state.
    keyring.freeze();
    testing::internal::CaptureStderr();
    const auto write = store.set("refresh_token", "second");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(write.ok());
    EXPECT_TRUE(write.persisted);
    const auto backing = store.fileBacking();
    ASSERT_TRUE(backing);
    // Reads the backing file directly under the default service name, which proves that the value
    // went there and is not merely remembered by the store.
    EXPECT_EQ(vq::FileSecretStore(backing->file, std::string(vq::kSecretServiceName)).get("refresh_token").value,
              "second");
    EXPECT_NE(log.find("no answer within"), std::string::npos) << log;
    EXPECT_EQ(log.find("second"), std::string::npos) << "no secret in the log";
    // The rest of the run asks the silent keyring nothing more.
    EXPECT_EQ(store.get("refresh_token").value, "second");
    EXPECT_TRUE(store.set("user_id", "u").ok());
    EXPECT_EQ(store.get("user_id").value, "u");
}

// Neither a keyring without a default collection nor a locked one is asked to store anything: both
// would answer only through a prompt.
TEST(LibsecretStore, AKeyringThatWouldPromptIsNotAsked) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    PrivateKeyring keyring;
    // A start without unlock leaves the daemon with no keyring, hence with no default collection
    // for the store to write to.
    if (const std::string why = keyring.start(false); !why.empty()) GTEST_SKIP() << why;
    vq::LibsecretStore store;
    ASSERT_TRUE(store.set("access_token", "tok").ok());
    const auto backing = store.fileBacking();
    ASSERT_TRUE(backing);
    EXPECT_EQ(backing->why, "the Secret Service has no default keyring");
    EXPECT_EQ(vq::LibsecretStore().get("access_token").value, "tok");
}

TEST(LibsecretStore, ALockedKeyringIsNotAsked) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    PrivateKeyring keyring;
    if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << why;
    // The keyring is locked before the store makes its first request, so the store meets it locked
    // from the beginning.
    if (!keyring.lockLogin()) GTEST_SKIP() << "the keyring cannot be locked here";
    vq::LibsecretStore store;
    ASSERT_TRUE(store.set("access_token", "tok").ok());
    const auto backing = store.fileBacking();
    ASSERT_TRUE(backing);
    EXPECT_EQ(backing->why, "the default keyring is locked");
}

// A settings file of an earlier release, holding the enterprise key in clear text.
void writeLegacySettings() {
    fs::create_directories(vq::AppSettings::filePath().parent_path());
    // The text is written raw because going through AppSettings could move the key out before the
    // test begins. The temporary stream closes at the end of the statement, so the file is
    // complete for the next reader.
    std::ofstream(vq::AppSettings::filePath()) << R"({"debounceMs":600,"enterpriseAPIKey":"k-legacy"})";
}

// Searches the raw text and not a parsed field, so the key is found under whatever name it might
// have been written.
bool fileHoldsLegacyKey() {
    return vqtest::readFile(vq::AppSettings::filePath()).find("k-legacy") != std::string::npos;
}

TEST(SettingsSecretStore, LegacyKeyMovesIntoTheKeyringAndLeavesTheFile) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    PrivateKeyring keyring;
    if (const std::string why = keyring.start(); !why.empty()) GTEST_SKIP() << why;
    // A throwaway write finds out whether this keyring wants a prompt before any settings exist,
    // so that case skips instead of failing halfway through the move.
    const auto probe = vq::LibsecretStore().set("probe", "p");
    if (!probe.ok() && probe.message.find("prompt") != std::string::npos)
        GTEST_SKIP() << "the keyring wants an interactive prompt here: " << probe.message;
    writeLegacySettings();

    // The store has to be installed before the settings are loaded, because loading is what moves
    // the old key into it.
    const auto store = vq::installSettingsSecretStore();
    EXPECT_EQ(vq::installSettingsSecretStore(), store) << "installed once";
    const vq::LoadedSettings loaded = vq::AppSettings::loadForWriter();
    const vq::AppSettings& settings = loaded.settings;
    EXPECT_EQ(settings.enterpriseAPIKey, "k-legacy");
    EXPECT_EQ(settings.debounceMs, 600);
    // The keyring holds the key before the settings file is rewritten by the save below. With this
    // order, a run that ends between the two steps still has the key in at least one place.
    EXPECT_EQ(vq::LibsecretStore().get(vq::kEnterpriseAPIKeyAccount).value, "k-legacy");
    ASSERT_TRUE(loaded.migrated);
    settings.save();
    EXPECT_FALSE(fileHoldsLegacyKey()) << "the keyring holds it now, so the clear-text copy goes";
    // The file no longer contains the key, so this load has to fill the field from the keyring.
    EXPECT_EQ(vq::AppSettings::load().enterpriseAPIKey, "k-legacy");
    // Takes the installed store out again, so that settings used later in this process do not go
    // through it.
    vq::setSettingsSecretStore(nullptr);
}

TEST(SettingsSecretStore, WithoutAKeyringTheLegacyKeyMovesToTheSecretsFile) {
    if (!claimFreshProcess()) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    vqtest::TempDir dir;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    writeLegacySettings();
    vq::installSettingsSecretStore();
    vq::AppSettings settings = vq::AppSettings::load();
    EXPECT_EQ(settings.enterpriseAPIKey, "k-legacy");
    settings.debounceMs = 700;
    settings.save();
    // The record is changed in two ways, a whole save and then a modify that touches one field.
    // The second must keep the 700 written by the first as well as the key, which the checks on
    // the reloaded record confirm.
    vq::AppSettings::modify([](vq::AppSettings& s) { s.autoSync = false; });
    EXPECT_FALSE(fileHoldsLegacyKey()) << "the owner-only secrets file holds it now";
    EXPECT_NE(vqtest::readFile(vq::velquarionDirectory() / "secrets.json").find("k-legacy"), std::string::npos);
    const vq::AppSettings again = vq::AppSettings::load();
    EXPECT_EQ(again.enterpriseAPIKey, "k-legacy");
    EXPECT_EQ(again.debounceMs, 700);
    EXPECT_FALSE(again.autoSync);
    vq::setSettingsSecretStore(nullptr);
}

}  // namespace
