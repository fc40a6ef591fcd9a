/*
 * Derives a stable UUID from a machine-id file: the text is stripped of whitespace, checked,
 * lower-cased, run through a keyed hash and cut to 16 bytes. The form without a parameter tries
 * two fixed paths in order and takes the first that yields an id.
 */
#include "platform/PlatformUuid.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/crypto/Sha256.h"
#include "core/system/AtomicFile.h"

namespace vq {
namespace {

// Changing any byte of this key gives every machine a new id.
constexpr std::string_view kHmacKey = "com.velquarion.velquarion/device-id/v1";

}  // namespace

std::optional<Uuid> platformUuidFrom(const std::filesystem::path& machineIdFile) {
    auto text = readWholeFile(machineIdFile);
    if (!text) return std::nullopt;
    // One line of 32 hex digits; an empty or "uninitialized" file is no id.
    std::string id;
    for (char c : *text)
        if (!std::isspace(static_cast<unsigned char>(c))) id += c;
    if (id.size() != 32 ||
        !std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    // The hash covers the text, not its hex value, so ids differing only in case must be folded
    // first.
    std::transform(id.begin(), id.end(), id.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    const auto mac = hmacSha256(asBytes(kHmacKey), asBytes(id));
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(mac.begin(), 16, bytes.begin());
    return Uuid(bytes);
}

std::optional<Uuid> platformUuid() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (auto id = platformUuidFrom(path)) return id;
    return std::nullopt;
}

}  // namespace vq
