#pragma once
// Points in time as the settings file, the cloud API and the stored records carry them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

using Date = std::chrono::system_clock::time_point;

// Reads an internet date-time such as "2024-05-01T10:20:30.123Z" or "2024-05-01T10:20:30Z"
// (a "+hh:mm"/"-hh:mm" offset in place of "Z" is also read). Anything else, including a bare date,
// a space for "T", or out-of-range fields, is absent: callers turn that into their decoding error
// ("Cannot decode date string: " + text), so a malformed date never silently becomes "now".
std::optional<Date> decodeISO8601Date(std::string_view text);

// Writes UTC with whole seconds, e.g. "2024-05-01T10:20:30Z"; fractions are dropped (floored), so
// what we write reads back through decodeISO8601Date.
std::string encodeISO8601Date(Date date);

// Seconds since 2001-01-01T00:00:00Z, the epoch of the original platform's date type; some stored
// numbers (and comparisons with them) use it.
constexpr double kReferenceDateUnixSeconds = 978307200.0;
double secondsSinceReferenceDate(Date date);
Date dateFromReferenceSeconds(double seconds);

}  // namespace vq
