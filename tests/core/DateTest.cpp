/*
 * Checks the decoding and encoding of ISO 8601 text and the conversion to and from seconds counted
 * from the start of 2001 UTC. Expected dates are built from calendar fields by at() instead of
 * being parsed, so the decoder is not judged by its own output.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text/Date.h"

namespace {
using namespace std::chrono;

// sys_days counts from 1970 in UTC, so the machine's time zone has no part in the result.
vq::Date at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return vq::Date{sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms}};
}

TEST(Date, DecodesInternetDateTimes) {
    struct Case {
        const char* text;
        vq::Date expected;
    };
    // An offset is subtracted to reach UTC: 12:20:30+02:00 and 08:20:30-02:00 both mean 10:20:30Z.
    // Fractions scale by their digits, so .5 is 500 ms and .123456 keeps its microseconds.
    const std::vector<Case> table = {
        {"2024-05-01T10:20:30Z", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T10:20:30.123Z", at(2024, 5, 1, 10, 20, 30, 123)},
        {"2024-05-01T10:20:30.5Z", at(2024, 5, 1, 10, 20, 30, 500)},
        {"2024-05-01T10:20:30.123456Z", at(2024, 5, 1, 10, 20, 30) + microseconds{123456}},
        {"2024-05-01T12:20:30+02:00", at(2024, 5, 1, 10, 20, 30)},
        {"2024-05-01T08:20:30.250-02:00", at(2024, 5, 1, 10, 20, 30, 250)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2001-01-01T00:00:00Z", at(2001, 1, 1, 0, 0, 0)},
    };
    for (const auto& c : table) {
        const auto d = vq::decodeISO8601Date(c.text);
        ASSERT_TRUE(d) << c.text;
        EXPECT_EQ(*d, c.expected) << c.text;
    }
}

TEST(Date, RejectsEverythingElse) {
    for (const char* bad :
         {"", "2024-05-01", "2024-05-01T10:20:30", "2024-05-01 10:20:30Z", "2024-05-01T10:20Z", "2024-13-01T10:20:30Z",
          "2023-02-29T10:20:30Z", "2024-05-01T24:00:00Z", "2024-05-01T10:60:30Z", "2024-05-01T10:20:61Z",
          "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30ZZ", "2024-05-01T10:20:30+0200", "2024-05-01T10:20:30Z ",
          " 2024-05-01T10:20:30Z", "1714558830", "24-05-01T10:20:30Z", "2024-5-01T10:20:30Z"}) {
        EXPECT_FALSE(vq::decodeISO8601Date(bad)) << bad;
    }
}

TEST(Date, EncodesWholeSecondsUtcAndReadsBack) {
    const auto d = at(2024, 5, 1, 10, 20, 30, 999);
    EXPECT_EQ(vq::encodeISO8601Date(d), "2024-05-01T10:20:30Z");
    // The 999 ms are cut off by encoding, so reading back gives the whole second and not d itself.
    EXPECT_EQ(vq::decodeISO8601Date(vq::encodeISO8601Date(d)), at(2024, 5, 1, 10, 20, 30));
    EXPECT_EQ(vq::encodeISO8601Date(at(1999, 12, 31, 23, 59, 59)), "1999-12-31T23:59:59Z");
    // Before 1970 the fraction still floors toward the past, never to the next second.
    EXPECT_EQ(vq::encodeISO8601Date(at(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59Z");
}

TEST(Date, ReferenceDateSeconds) {
    EXPECT_DOUBLE_EQ(vq::secondsSinceReferenceDate(at(2001, 1, 1, 0, 0, 0)), 0.0);
    // One day is 86400 s, and 1.5 s more make 86401.5.
    EXPECT_DOUBLE_EQ(vq::secondsSinceReferenceDate(at(2001, 1, 2, 0, 0, 1, 500)), 86401.5);
    EXPECT_EQ(vq::dateFromReferenceSeconds(86401.5), at(2001, 1, 2, 0, 0, 1, 500));
    // 1970 lies 11323 days before 2001, and 11323 * 86400 = 978307200, which leads back to the
    // zero Date.
    EXPECT_EQ(vq::dateFromReferenceSeconds(-978307200.0), vq::Date{});
}

}  // namespace
