/*
 * Pins the percent-encoding of a single URL path segment, where a slash is data and must be
 * escaped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/UrlEncoding.h"

namespace {

TEST(UrlEncoding, OneSegmentTable) {
    // Dots are escaped only when they make up the whole segment, since URL resolution treats "."
    // and ".." as navigation.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
        {"a.b_c~d", "a.b_c~d"},
        {"a/b", "a%2Fb"},
        {"a?b#c", "a%3Fb%23c"},
        {"a b+c", "a%20b%2Bc"},
        {"100%", "100%25"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"..x", "..x"},
        {"ü", "%C3%BC"},
        {std::string("a\0b", 3), "a%00b"},
        {"", ""},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(vq::percentEncodePathSegment(in), out) << in;
}

}  // namespace
