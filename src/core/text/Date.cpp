/*
 * Converts between points in time, ISO 8601 text and seconds counted from the 2001 reference date.
 * Decoding walks the text once from left to right: fixed date and time fields, an optional
 * fraction, then a required zone, with nothing allowed after it. Encoding writes UTC in whole
 * seconds.
 */
#include "core/text/Date.h"

#include <cmath>
#include <cstdio>

namespace vq {
namespace {

using namespace std::chrono;

// Reads exactly `n` decimal digits at text[pos].
bool readDigits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > text.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::optional<Date> decodeISO8601Date(std::string_view t) {
    int y, mo, d, h, mi, s;
    // The order matters: the length test comes before any direct index, so short text is refused
    // without reading past its end.
    if (!readDigits(t, 0, 4, y) || t.size() < 20 || t[4] != '-' || !readDigits(t, 5, 2, mo) || t[7] != '-' ||
        !readDigits(t, 8, 2, d) || t[10] != 'T' || !readDigits(t, 11, 2, h) || t[13] != ':' ||
        !readDigits(t, 14, 2, mi) || t[16] != ':' || !readDigits(t, 17, 2, s))
        return std::nullopt;
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Rejects days the month does not have, such as 2023-02-29.
    if (!ymd.ok()) return std::nullopt;

    std::size_t pos = 19;
    nanoseconds fraction{0};
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int64_t ns = 0;
        int scale = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // Digits past the ninth are read but dropped, which keeps ns within nanoseconds and
            // below overflow.
            if (scale < 9) {
                ns = ns * 10 + (t[pos] - '0');
                ++scale;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        // Pads to nine digits: ".5" arrives as 5 with scale 1 and becomes 500000000 ns.
        for (; scale < 9; ++scale) ns *= 10;
        fraction = nanoseconds{ns};
    }

    seconds offset{0};
    if (pos < t.size() && t[pos] == 'Z') {
        ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
        const int sign = t[pos] == '-' ? -1 : 1;
        int oh, om;
        if (!readDigits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' ||
            !readDigits(t, pos + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // The sign covers hours and minutes together: "-03:30" is -12600 seconds.
        offset = seconds{sign * (oh * 3600 + om * 60)};
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != t.size()) return std::nullopt;

    const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s};
    // Subtracting the offset gives UTC, so 10:00 at "+02:00" becomes 08:00.
    return time_point_cast<Date::duration>(local - offset + fraction);
}

std::string encodeISO8601Date(Date date) {
    // Floor rounds towards the past even before 1970: half a second before the epoch is written as
    // 1969-12-31T23:59:59Z, where truncation would give 1970-01-01T00:00:00Z.
    const auto secs = floor<seconds>(date);
    const auto dayPoint = floor<days>(secs);
    const year_month_day ymd{dayPoint};
    const hh_mm_ss<seconds> tod{secs - dayPoint};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                  static_cast<int>(tod.seconds().count()));
    return buf;
}

double secondsSinceReferenceDate(Date date) {
    // Dates before 2001 come out negative; Unix second 978307201 gives 1.
    return duration<double>(date.time_since_epoch()).count() - kReferenceDateUnixSeconds;
}

Date dateFromReferenceSeconds(double seconds) {
    const double unix = seconds + kReferenceDateUnixSeconds;
    return Date{duration_cast<Date::duration>(duration<double>(unix))};
}

}  // namespace vq
