#pragma once
// The secret store on the Secret Service (GNOME Keyring, KWallet...) through libsecret: generic
// items with the attributes "service" and "account" in the default collection.
//
// Before its first call the store asks the session bus, without starting anything, whether a
// Secret Service can keep secrets: one is running, has a default keyring and that keyring is
// unlocked. Where not (no session bus, no keyring daemon, no keyring yet, a locked one), every call
// goes to a file only the user can read (FileSecretStore, ~/.velquarion/secrets.json) for the rest
// of the run, and the log says so once: otherwise the session would last one run, and a keyring
// prompt ("choose a password", "unlock") would flash up at each sign-in. A Secret Service that does
// not answer a call within a few seconds counts the same: the call is cancelled and the store
// turns to the file.
//
// It never makes the bus start anything: no session bus is launched where none runs (GLib's
// autolaunch would leave a dbus-launch and a bus daemon behind us), and no keyring daemon is
// activated by name.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/settings/SecretStore.h"
#include "platform/FileSecretStore.h"

namespace vq {

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::string serviceName = std::string(kSecretServiceName));

    SecretWriteResult set(std::string_view account, std::string_view value) override;
    SecretLookup get(std::string_view account) override;
    SecretWriteResult remove(std::string_view account) override;

    // Where the secrets are kept: absent for the Secret Service, else the file and why. Asks the
    // session bus first when no call has yet (a few D-Bus calls, bounded by the answer limit).
    struct FileBacking {
        std::filesystem::path file;
        std::string why;
    };
    std::optional<FileBacking> fileBacking();

private:
    // The file store when the calls go there; decides on the first call. Under mutex_.
    SecretStore* fileStore();
    void fallBack(const std::string& why);

    const std::string service_;
    std::mutex mutex_;
    bool probed_ = false;
    std::optional<FileBacking> backing_;
    std::unique_ptr<FileSecretStore> file_;
};

// For a program's main, before anything may reach for the session bus (Qt's platform plugin, its
// tray and theme, GLib): where no session bus can be reached without starting one, points
// DBUS_SESSION_BUS_ADDRESS at a socket that does not exist. Otherwise libdbus and GLib would run
// "dbus-launch --autolaunch", whose bus daemon outlives the program; this way every library (and
// every child, which inherits the variable) finds no bus at once. Answers whether it did.
bool keepFromLaunchingASessionBus();

// Why no Secret Service can keep secrets here (no session bus, none running, no default keyring, a
// locked one), or absent when one can. Starts nothing. Any thread.
std::optional<std::string> secretServiceCannotKeepSecrets();

}  // namespace vq
