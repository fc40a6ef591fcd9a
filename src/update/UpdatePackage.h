#pragma once
// Checking, unpacking and installing a downloaded update archive. Each step throws UpdateError
// with the message the user is shown and leaves the install folder as it was. Signature checks and
// unpacking block for long: worker threads only. The swap and the skipped-version list are quick
// and used on the main thread.

#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/UpdateFeed.h"
#include "update/Updater.h"

namespace vq::update {

// Whether `signatureBase64` is a valid Ed25519 signature of `message` under `publicKeyBase64`
// (base64 of the raw 32-byte key). Throws UpdateError when the key is missing or unreadable.
bool verifyEd25519(std::string_view message, std::string_view signatureBase64, std::string_view publicKeyBase64);

// Checks the downloaded archive against its feed item: exact length, then the signature. The
// signature covers the item's version, a line feed and the archive's SHA-256 in lower-case hex
// ("1.4.0\n" + 64 hex digits, no final line feed), so an archive cannot be offered under another
// version than the one it was released as.
void verifyArchive(const std::filesystem::path& archive, const UpdateItem& item, std::string_view publicKeyBase64);

// The version an install folder names: the first line of its marker file, blanks trimmed; empty
// when the marker is missing or names none.
std::string installFolderVersion(const std::filesystem::path& folder);

// Refuses (UpdateError) an unpacked folder that names another version than `signedVersion`, or a
// version not above `runningVersion`; the folder is removed then.
void checkUnpackedVersion(const std::filesystem::path& folder, std::string_view signedVersion,
                          std::string_view runningVersion);

// Unpacks a tar archive (compression detected) into `target`, which must not exist yet. Refuses an
// archive with an entry outside `target` (absolute name, "..", or a link leading out of it) and
// one that is not an install folder (no marker); `target` is removed again on any failure.
void unpackArchive(const std::filesystem::path& archive, const std::filesystem::path& target,
                   std::stop_token stop = {});

// The file that marks a folder as a Velquarion install folder, naming its version on its first
// line. An update replaces only a folder holding it, and only with an archive holding it, so a
// wrong setting can never swap out a folder such as /usr.
inline constexpr const char* kInstallMarker = ".velquarion-install";
bool isInstallFolder(const std::filesystem::path& folder);

// The folders used beside the install folder (same file system, so renames are atomic).
std::filesystem::path stagingFolderFor(const std::filesystem::path& installDirectory);
std::filesystem::path previousFolderFor(const std::filesystem::path& installDirectory);

// Puts the unpacked `staged` folder in place of `installDirectory` in one atomic exchange; the old
// content is left in previousFolderFor(installDirectory) (replacing an older one) for removal.
void swapInstallFolder(const std::filesystem::path& installDirectory, const std::filesystem::path& staged);

// The versions the user chose to skip, kept in a small JSON file of our own.
class SkippedVersions {
public:
    explicit SkippedVersions(std::filesystem::path file);
    const std::set<std::string>& versions() const { return versions_; }
    bool contains(const std::string& version) const { return versions_.count(version) != 0; }
    // Adds and saves at once (atomically); a failed save is logged and the version still skipped
    // for this run.
    void add(const std::string& version);

private:
    std::filesystem::path file_;
    std::set<std::string> versions_;
};

}  // namespace vq::update
