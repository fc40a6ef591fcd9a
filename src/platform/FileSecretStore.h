#pragma once
// The secret store of a machine where no Secret Service keeps secrets (a bare desktop, a virtual X
// server, a locked or missing keyring): one JSON file that only the user can read (0600), as
// command-line tools keep their credentials where no keyring exists. Without it the session would
// last one run and every start would open signed out.
//
// The file holds {"SERVICE": {"ACCOUNT": "VALUE", ...}, ...}; each store touches only its own
// service's object. Every change rewrites the file atomically (temporary file, flush, rename), so
// a reader never sees half a file, and takes an advisory lock on a sibling ".lock" file for its
// read-modify-write, so the application and the developer command writing at the same time lose
// nothing. Every read goes to the file: another process's change is seen at once.
//
// A file that is not such a JSON object is never overwritten: reads report it unreachable and
// writes are refused, both naming the file, so a damaged file loses nothing more.
//
// Thread safety: an actor; any thread.

#include <filesystem>
#include <mutex>
#include <string>

#include "core/settings/SecretStore.h"

namespace vq {

class FileSecretStore : public SecretStore {
public:
    FileSecretStore(std::filesystem::path file, std::string serviceName);

    // ~/.velquarion/secrets.json
    static std::filesystem::path defaultPath();

    SecretWriteResult set(std::string_view account, std::string_view value) override;
    SecretLookup get(std::string_view account) override;
    SecretWriteResult remove(std::string_view account) override;

    const std::filesystem::path& path() const { return file_; }

private:
    SecretWriteResult change(std::string_view account, const std::string* value);

    const std::filesystem::path file_;
    const std::string service_;
    std::mutex mutex_;
};

}  // namespace vq
