#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/text/Text.h"

namespace {

struct TrimCase {
    std::string in;
    std::string blanks;                 // trimBlanks
    std::string whitespace;             // trimWhitespace
    std::string whitespaceAndNewlines;  // trimWhitespaceAndNewlines
};

// The three trims differ only in which characters they drop; one table shows each difference.
TEST(Text, TrimsTable) {
    const std::string nbsp = "\xC2\xA0";             // U+00A0, a space separator
    const std::string ideographic = "\xE3\x80\x80";  // U+3000
    const std::string lineSep = "\xE2\x80\xA8";      // U+2028
    const std::vector<TrimCase> table = {
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {" \tabc\t ", "abc", "abc", "abc"},
        {"  a b  ", "a b", "a b", "a b"},
        {"\r\nabc\n", "\r\nabc\n", "\r\nabc\n", "abc"},
        {nbsp + "abc" + ideographic, nbsp + "abc" + ideographic, "abc", "abc"},
        {lineSep + " abc " + lineSep, lineSep + " abc " + lineSep, lineSep + " abc " + lineSep, "abc"},
        {" \x0B\x0C abc", "\x0B\x0C abc", "\x0B\x0C abc", "abc"},
        {"   ", "", "", ""},
        // An invalid sequence at an end is text, never dropped or cut into.
        {" \xFF ", "\xFF", "\xFF", "\xFF"},
        {"\xC3", "\xC3", "\xC3", "\xC3"},
        // Overlong forms of a space, of U+00A0 and of U+3000 are ill-formed bytes, not blanks.
        {"\xC0\xA0"
         "abc",
         "\xC0\xA0"
         "abc",
         "\xC0\xA0"
         "abc",
         "\xC0\xA0"
         "abc"},
        {"abc\xE0\x82\xA0", "abc\xE0\x82\xA0", "abc\xE0\x82\xA0", "abc\xE0\x82\xA0"},
        {"\xF0\x83\x80\x80"
         "abc",
         "\xF0\x83\x80\x80"
         "abc",
         "\xF0\x83\x80\x80"
         "abc",
         "\xF0\x83\x80\x80"
         "abc"},
        // A surrogate's bytes before a space: the space goes, the bytes stay.
        {"\xED\xA0\x80 ", "\xED\xA0\x80", "\xED\xA0\x80", "\xED\xA0\x80"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(vq::text::trimBlanks(c.in), c.blanks) << c.in;
        EXPECT_EQ(vq::text::trimWhitespace(c.in), c.whitespace) << c.in;
        EXPECT_EQ(vq::text::trimWhitespaceAndNewlines(c.in), c.whitespaceAndNewlines) << c.in;
    }
}

TEST(Text, RemoveAllOccurrencesTable) {
    struct Case {
        std::string in, part, out;
    };
    const std::vector<Case> table = {
        {"/p/src/a.cpp", "/p/", "src/a.cpp"},
        {"/p/src/p/a.cpp", "/p/", "srca.cpp"},
        {"/q/a.cpp", "/p/", "/q/a.cpp"},
        {"/p/a.cpp", "", "/p/a.cpp"},
        {"aaaa", "aa", ""},
        {"", "x", ""},
    };
    for (const auto& c : table) EXPECT_EQ(vq::text::removeAllOccurrences(c.in, c.part), c.out) << c.in;
}

}  // namespace
