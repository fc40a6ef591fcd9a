/*
 * Runs table-driven checks of percent-encoding and decoding on plain byte strings. Rows go through
 * path and query encoders, then a general encoder told which marks to keep, and last a decoder
 * with switches for malformed escapes and for plus signs. The loops use EXPECT, so a failing row
 * is reported and the later rows still run.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/UrlEncoding.h"

namespace {

TEST(UrlEncoding, OneSegmentTable) {
    // A segment that is just "." or ".." means a step in the directory tree, so its dots are
    // escaped, while "..x" is an ordinary name. The NUL row passes its length, as the literal
    // alone would end at "a".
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
    for (const auto& [in, out] : table) {
        EXPECT_EQ(vq::percentEncodePathSegment(in), out) << in;
        EXPECT_EQ(vq::percentEncodeQueryValue(in), out) << in;
    }
}

// What stays unescaped is each caller's: the unreserved set (query values, the cloud server's
// redirect), with "/" (file URIs), or only "-" and "_" (the bridge's tool names).
TEST(UrlEncoding, KeptCharactersAreTheCallersChoice) {
    struct Case {
        std::string in;
        std::string keep;
        std::string out;
    };
    // Letters and digits stay even with an empty keep list. Other bytes are escaped one by one, so
    // "é" gives two escapes.
    const std::vector<Case> table = {
        {"a.b_c~d-e", std::string(vq::kUnreservedMarks), "a.b_c~d-e"},
        {"..", std::string(vq::kUnreservedMarks), ".."},
        {"/work/my app/#1/100%.ts", std::string(vq::kUnreservedMarks) + "/", "/work/my%20app/%231/100%25.ts"},
        {"../x", "-_", "%2E%2E%2Fx"},
        {"é ~", "-_", "%C3%A9%20%7E"},
        {"get-tool_guide2", "-_", "get-tool_guide2"},
        {std::string("\0\x7F\xFF", 3), "", "%00%7F%FF"},
        {"AZaz09", "", "AZaz09"},
        {"", "", ""},
    };
    for (const Case& c : table) EXPECT_EQ(vq::percentEncoded(c.in, c.keep), c.out) << c.in << " keeping " << c.keep;
}

TEST(UrlEncoding, DecodingTable) {
    using vq::MalformedEscape;
    struct Case {
        std::string in;
        MalformedEscape malformed;
        bool plusIsSpace;
        std::optional<std::string> out;
    };
    // A kept malformed escape is copied and decoding goes on after it: "%zz%41" gives "%zzA". A
    // refused one voids the whole result, and nullopt differs from the empty string that empty
    // input gives. Only a literal plus becomes a space; one decoded from %2B stays a plus.
    const std::vector<Case> table = {
        {"a%2Fb%2fc", MalformedEscape::keep, false, "a/b/c"},
        {"%C3%BC%00", MalformedEscape::keep, false, std::string("\xC3\xBC\0", 3)},
        {"100%", MalformedEscape::keep, false, "100%"},
        {"%4", MalformedEscape::keep, false, "%4"},
        {"%zz%41", MalformedEscape::keep, false, "%zzA"},
        {"a+b%2B", MalformedEscape::keep, false, "a+b+"},
        {"a+b%2B", MalformedEscape::keep, true, "a b+"},
        {"100%", MalformedEscape::refuse, false, std::nullopt},
        {"%4", MalformedEscape::refuse, false, std::nullopt},
        {"a%g1", MalformedEscape::refuse, false, std::nullopt},
        {"/a%20b/%C3%BC", MalformedEscape::refuse, false, "/a b/\xC3\xBC"},
        {"", MalformedEscape::refuse, false, ""},
    };
    for (const Case& c : table)
        EXPECT_EQ(vq::percentDecoded(c.in, c.malformed, c.plusIsSpace), c.out)
            << c.in << (c.malformed == MalformedEscape::refuse ? " strict" : " lenient")
            << (c.plusIsSpace ? " form" : "");
}

}  // namespace
