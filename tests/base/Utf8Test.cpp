#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Utf8.h"

namespace {

// One decoding step: a valid character's code point and length, or the length of the maximal
// ill-formed subpart, which is what the replacement and the bridge's trimming walk by.
TEST(Utf8Decode, OneStepTable) {
    struct Case {
        std::string bytes;
        bool valid;
        std::size_t length;
        char32_t codePoint;
    };
    const std::vector<Case> table = {
        {"a", true, 1, U'a'},
        {"\xC3\xA9x", true, 2, 0xE9},
        {"\xE2\x82\xAC", true, 3, 0x20AC},
        {"\xF0\x9F\x98\x80", true, 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", true, 4, 0x10FFFF},
        {"\xE3\x80\x80", true, 3, 0x3000},
        {"\x80", false, 1, 0},              // lone continuation byte
        {"\xC0\xAF", false, 1, 0},          // overlong lead
        {"\xE0\x80\xAF", false, 1, 0},      // E0 needs A0..BF next
        {"\xED\xA0\x80", false, 1, 0},      // surrogate
        {"\xF4\x90\x80\x80", false, 1, 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", false, 1, 0},
        {"\xE2\x82", false, 2, 0},   // cut short at the end
        {"\xE2\x82x", false, 2, 0},  // cut short by another character
        {"\xF0\x9F\x98", false, 3, 0},
    };
    for (const Case& c : table) {
        const vq::Utf8Step step = vq::decodeUtf8(c.bytes);
        EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
        if (c.valid) {
            EXPECT_EQ(step.codePoint, c.codePoint) << testing::PrintToString(c.bytes);
        }
    }
}

// The last character of some bytes: whole and well-formed, or not a character at all.
TEST(Utf8Decode, LastCharacterTable) {
    struct Case {
        std::string bytes;
        bool valid;
        std::size_t length;
        char32_t codePoint;
    };
    const std::vector<Case> table = {
        {"a", true, 1, U'a'},
        {"x\xC3\xA9", true, 2, 0xE9},
        {"\xE3\x80\x80", true, 3, 0x3000},
        {"ab\xF0\x9F\x98\x80", true, 4, 0x1F600},
        {"a\xE2\x82", false, 1, 0},         // cut short
        {"a\x80", false, 1, 0},             // lone continuation byte
        {"\x80\x80\x80\x80", false, 1, 0},  // more continuation bytes than any character has
        {"a\xC0\xA0", false, 1, 0},         // overlong space
        {"a\xED\xA0\x80", false, 1, 0},     // surrogate
    };
    for (const Case& c : table) {
        const vq::Utf8Step step = vq::decodeLastUtf8(c.bytes);
        EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
        if (c.valid) {
            EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
            EXPECT_EQ(step.codePoint, c.codePoint) << testing::PrintToString(c.bytes);
        }
    }
}

// Every code point's encoding is valid on its own and decodes back to it, forwards and from the
// end of a text, and is what appendUtf8 writes; the surrogates' are not.
TEST(Utf8Decode, EveryCodePointRoundTrips) {
    int wrong = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | cp >> 6);
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | cp >> 12);
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | cp >> 18);
            s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
        const vq::Utf8Step step = vq::decodeUtf8(s);
        const vq::Utf8Step last = vq::decodeLastUtf8("ab" + s);
        std::string encoded;
        vq::appendUtf8(encoded, cp);
        const bool right = surrogate
                               ? !step.valid && !last.valid && !vq::isValidUtf8(s)
                               : step.valid && step.codePoint == cp && step.length == s.size() && vq::isValidUtf8(s) &&
                                     last.valid && last.codePoint == cp && last.length == s.size() && encoded == s;
        if (!right && ++wrong <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
