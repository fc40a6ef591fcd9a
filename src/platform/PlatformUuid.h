#pragma once
// This machine's stable identifier, sent as the device id to the cloud. Derived from the systemd
// machine id with an application-specific HMAC, so the raw machine id never leaves the machine
// and other applications cannot correlate their ids with ours.

#include <filesystem>
#include <optional>

#include "core/text/Uuid.h"

namespace vq {

// HMAC-SHA256 (application key) of the machine id, first 16 bytes as a UUID (printed upper-case).
// Reads /etc/machine-id, else /var/lib/dbus/machine-id; absent when neither holds an id.
std::optional<Uuid> platformUuid();

// The same derivation from a given machine-id file (for tests and unusual systems).
std::optional<Uuid> platformUuidFrom(const std::filesystem::path& machineIdFile);

}  // namespace vq
