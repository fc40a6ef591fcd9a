/*
 * Takes a downloaded archive from a file on disk to the installed folder. The archive is measured,
 * hashed and checked against its signature, then listed and unpacked by tar into a fresh folder,
 * whose marker must name the signed version and one above the running version. The steps share no
 * state but what is on disk, so the caller keeps the order: verifyArchive, unpackArchive,
 * checkUnpackedVersion, swapInstallFolder. The swap itself looks at neither signature nor marker
 * and relies on the earlier steps. Apart from that chain, a set backed by a JSON file remembers
 * skipped versions.
 */
#include "update/UpdatePackage.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <system_error>

#include "base/Log.h"
#include "core/crypto/Sha256.h"
#include "core/system/AtomicFile.h"
#include "core/system/PathContainment.h"
#include "core/system/Process.h"
#include "core/text/Base64.h"

namespace fs = std::filesystem;

namespace vq::update {

namespace {

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

// Tests whole path components, so "a..b" passes while "a/../b" is caught: the slash at 1 moves
// start to 2, and the slash at 4 ends the component "..".
bool hasEscapingName(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/') return true;
    std::size_t start = 0;
    // Runs one step past the end so that the last component, which has no slash after it, is
    // tested too.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            if (name.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

RunResult runTar(std::vector<std::string> args, std::stop_token stop) {
    RunOptions options;
    options.process.argv = std::move(args);
    // Names in the listing as stored; LC_ALL=C keeps tar's messages plain.
    options.process.environment = {{"LC_ALL", "C"}};
    options.stop = std::move(stop);
    // Bounds the memory a huge listing can take; unpackArchive refuses a listing cut off here.
    options.maxOutputBytes = 64 * 1024 * 1024;
    return runProcess(options);
}

std::string firstLine(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

// An unusable key throws, because no update could ever be verified with it, while a malformed or
// wrong signature is an ordinary false. Callers must handle both outcomes.
bool verifyEd25519(std::string_view message, std::string_view signatureBase64, std::string_view publicKeyBase64) {
    if (publicKeyBase64.empty()) throw UpdateError("no public key is configured to verify updates");
    const auto key = decodeBase64(publicKeyBase64);
    if (!key || key->size() != kEd25519KeyBytes)
        throw UpdateError("the configured update public key is not a base64 Ed25519 key");
    const auto signature = decodeBase64(signatureBase64);
    if (!signature || signature->size() != kEd25519SignatureBytes) return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key->data()),
                                    key->size()),
        EVP_PKEY_free);
    if (!pkey) throw UpdateError("the configured update public key is not a base64 Ed25519 key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing and takes the message in
    // one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        throw UpdateError("the signature check could not be set up");
    // OpenSSL gives 1 for a match, and 0 or a negative value otherwise; comparing with 1 keeps an
    // error from counting as valid.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

void verifyArchive(const fs::path& archive, const UpdateItem& item, std::string_view publicKeyBase64) {
    std::error_code ec;
    const auto size = fs::file_size(archive, ec);
    if (ec) throw UpdateError("The downloaded update could not be read: " + ec.message());
    // The cheap length test comes first, so a truncated download is refused before anything is
    // hashed.
    if (size != item.length)
        throw UpdateError("The update was refused: it has " + std::to_string(size) + " bytes, the feed announced " +
                          std::to_string(item.length));
    // Mapping the file spares a copy of a large archive while it is hashed.
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UpdateError(std::string("The downloaded update could not be read: ") + std::strerror(errno));
    // mmap rejects a length of zero, so an empty file keeps a null pointer and an empty span. The
    // mapping stays valid after the descriptor is closed.
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (map == MAP_FAILED)
        throw UpdateError(std::string("The downloaded update could not be read: ") + std::strerror(errno));
    // Releases the mapping on the throwing paths below as well. It is set up after the MAP_FAILED
    // test because that value is not null and would otherwise be unmapped.
    struct Unmap {
        void* p;
        std::size_t n;
        ~Unmap() {
            if (p) ::munmap(p, n);
        }
    } unmap{map, size};
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), size);
    const std::string message = item.version + "\n" + sha256Hex(bytes);
    bool valid = false;
    // Key errors get the same "was refused" opening as the other refusals, so the user sees one
    // style of message.
    try {
        valid = verifyEd25519(message, item.signature, publicKeyBase64);
    } catch (const UpdateError& e) {
        throw UpdateError(std::string("The update was refused: ") + e.what());
    }
    if (!valid) throw UpdateError("The update was refused: its signature is not valid");
}

void unpackArchive(const fs::path& archive, const fs::path& target, std::stop_token stop) {
    // symlink_status does not follow links, so even a dangling link under this name counts as
    // existing and is refused.
    if (fs::exists(fs::symlink_status(target)))
        throw UpdateError("The unpack folder already exists: " + target.string());

    // Listing comes before unpacking so that a bad name is found while nothing has been written
    // yet.
    const auto listing = runTar({"tar", "-t", "-f", archive.string()}, stop);
    if (!listing.success()) throw UpdateError("The update is not a readable archive: " + firstLine(listing.err));
    // A truncated listing would leave the later names unchecked, so it is refused rather than used
    // in part.
    if (listing.outTruncated) throw UpdateError("The update was refused: its archive lists too many entries");
    std::size_t start = 0;
    const std::string& names = listing.out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != '\n') continue;
        const std::string_view name(names.data() + start, i - start);
        if (hasEscapingName(name))
            throw UpdateError("The update was refused: its archive has an entry outside the install folder (" +
                              std::string(name) + ")");
        start = i + 1;
    }

    std::error_code ec;
    fs::create_directory(target, ec);
    if (ec) throw UpdateError("The unpack folder could not be made: " + ec.message());
    try {
        // With --no-same-owner the files belong to the user running tar, even for root, instead of
        // to the owners recorded in the archive.
        const auto unpack =
            runTar({"tar", "-x", "--no-same-owner", "-f", archive.string(), "-C", target.string()}, stop);
        if (!unpack.success()) throw UpdateError("The update could not be unpacked: " + firstLine(unpack.err));
        // A link in the archive may point anywhere; none may lead out of the new folder.
        for (auto it = fs::recursive_directory_iterator(target); it != fs::recursive_directory_iterator(); ++it) {
            // The iterator does not descend into linked folders by default, so the walk stays
            // inside target while it looks at each link.
            if (it->is_symlink() && !isWithin(target, it->path()))
                throw UpdateError(
                    "The update was refused: its archive has a link leading outside the install folder (" +
                    fs::relative(it->path(), target).string() + ")");
        }
        if (!isInstallFolder(target))
            throw UpdateError(std::string("The update was refused: its archive is not an install folder (it has no ") +
                              kInstallMarker + ")");
    } catch (...) {
        // The folder was made by this call, so nothing older is lost. Passing ec keeps a failed
        // cleanup from replacing the original error, which is rethrown.
        fs::remove_all(target, ec);
        throw;
    }
}

std::string installFolderVersion(const fs::path& folder) {
    const fs::path marker = folder / kInstallMarker;
    // A marker that is itself a link is not a regular file and counts as missing; O_NOFOLLOW below
    // holds to the same rule when the file is opened.
    if (!fs::is_regular_file(fs::symlink_status(marker))) return {};
    // A version is a short line; a longer marker is read no further than that.
    char buffer[256];
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return {};
    std::string_view line(buffer, static_cast<std::size_t>(n));
    line = line.substr(0, line.find('\n'));
    // For " 1.4.0\r" first is 1 and last is 5, giving five characters, "1.4.0". The carriage
    // return is trimmed so a marker with CRLF line ends still matches.
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    return std::string(line.substr(first, last - first + 1));
}

// The match with the signed version is textual: a folder naming "1.4" is refused for a signed
// "1.4.0", although the two order as equal. An equal running version is refused too, since the
// comparison then gives 0.
void checkUnpackedVersion(const fs::path& folder, std::string_view signedVersion, std::string_view runningVersion) {
    const std::string version = installFolderVersion(folder);
    std::string refusal;
    if (version.empty())
        refusal = std::string("its folder names no version (the first line of ") + kInstallMarker + ")";
    else if (version != signedVersion)
        refusal = "its folder is version " + version + ", not the " + std::string(signedVersion) + " it was offered as";
    else if (compareVersions(version, runningVersion) <= 0)
        refusal = "its version " + version + " is not newer than the running " + std::string(runningVersion);
    if (refusal.empty()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
    throw UpdateError("The update was refused: " + refusal);
}

// The ec overload turns a missing or unreadable folder into false instead of an exception.
bool isInstallFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(folder / kInstallMarker, ec));
}

// A trailing slash leaves a path without a file name, so it is dropped first: "/opt/app/" becomes
// "/opt/app" and gives "/opt/.app.update". Otherwise the result would land inside the install
// folder.
fs::path stagingFolderFor(const fs::path& installDirectory) {
    const fs::path dir = installDirectory.lexically_normal();
    const fs::path clean = dir.has_filename() ? dir : dir.parent_path();
    return clean.parent_path() / ("." + clean.filename().string() + ".update");
}

fs::path previousFolderFor(const fs::path& installDirectory) {
    const fs::path dir = installDirectory.lexically_normal();
    const fs::path clean = dir.has_filename() ? dir : dir.parent_path();
    return clean.parent_path() / ("." + clean.filename().string() + ".previous");
}

void swapInstallFolder(const fs::path& installDirectory, const fs::path& staged) {
    std::error_code ec;
    const fs::path previous = previousFolderFor(installDirectory);
    // rename cannot replace a folder that has content, so an older previous folder has to go
    // before the old version can take its name.
    fs::remove_all(previous, ec);
    // With nothing installed there is nothing to exchange, and a plain rename is enough.
    if (!fs::exists(fs::symlink_status(installDirectory))) {
        if (::rename(staged.c_str(), installDirectory.c_str()) != 0)
            throw UpdateError(std::string("The update could not be installed: ") + std::strerror(errno));
        return;
    }
    // One exchange: at every instant the install folder holds either the old or the new version.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installDirectory.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        // EINVAL and ENOSYS mean the exchange is unsupported, and only they lead to the fallback;
        // other errors, such as missing permission, are reported.
        if (error != EINVAL && error != ENOSYS)
            throw UpdateError(std::string("The update could not be installed: ") + std::strerror(error));
        // A file system without exchange: two renames, undone when the second fails.
        if (::rename(installDirectory.c_str(), previous.c_str()) != 0)
            throw UpdateError(std::string("The update could not be installed: ") + std::strerror(errno));
        if (::rename(staged.c_str(), installDirectory.c_str()) != 0) {
            // Saved before the undo, whose own rename may overwrite errno.
            const int second = errno;
            ::rename(previous.c_str(), installDirectory.c_str());
            throw UpdateError(std::string("The update could not be installed: ") + std::strerror(second));
        }
        return;
    }
    // After the exchange the staged path holds the old version. The new one is already in place,
    // so a failure to move the old one aside only deletes it and does not throw.
    if (::rename(staged.c_str(), previous.c_str()) != 0) fs::remove_all(staged, ec);
}

SkippedVersions::SkippedVersions(fs::path file) : file_(std::move(file)) {
    const auto text = readWholeFile(file_);
    if (!text) return;
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and so
    // falls into the warning below.
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object() || !json.contains("skippedVersions") || !json["skippedVersions"].is_array()) {
        logWarning("Update", "Ignoring an unreadable list of skipped versions: " + file_.string());
        return;
    }
    for (const auto& v : json["skippedVersions"])
        if (v.is_string()) versions_.insert(v.get<std::string>());
}

// The set is changed before the save, so contains answers true even when writing fails. The whole
// set is written each time, for example {"skippedVersions": ["1.4.0", "1.5.0"]}, and duplicates
// collapse in the set.
void SkippedVersions::add(const std::string& version) {
    versions_.insert(version);
    try {
        fs::create_directories(file_.parent_path());
        nlohmann::json json{{"skippedVersions", versions_}};
        writeFileAtomically(file_, json.dump(2) + "\n");
    } catch (const std::exception& e) {
        logWarning("Update", std::string("Could not save the skipped versions: ") + e.what());
    }
}

}  // namespace vq::update
