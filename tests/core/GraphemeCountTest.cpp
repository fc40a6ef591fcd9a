#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/text/UnicodeText.h"

namespace {

// characterCount is the one grapheme-cluster count of the system (ICU extended clusters).
TEST(GraphemeCount, Table) {
    const std::vector<std::pair<std::string, std::size_t>> table = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                                                                    // CR LF is one character
        {"e\xCC\x81", 1},                                                                 // e + combining acute
        {"\xC3\xA9", 1},                                                                  // precomposed é
        {"a\xCC\x81\xCC\xA7\xCC\x88x", 2},                                                // several marks on one base
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},                                          // thumbs up + skin tone
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // ZWJ family
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},          // two flags
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},                                      // Hangul jamo syllable
        {"\xE4\xB8\x96\xE7\x95\x8C", 2},                                                  // 世界
    };
    for (const auto& [text, count] : table) EXPECT_EQ(vq::characterCount(text), count) << text;
}

// Ranges of the original bytes, whichever form each side uses; never inside a composed character.
TEST(CanonicalOccurrences, Table) {
    const std::string composed = "\xC3\xA9";     // é as one code point
    const std::string decomposed = "e\xCC\x81";  // e + combining acute
    const std::string hangul = "\xEA\xB0\x80";   // 가
    const std::string jamo = "\xE1\x84\x80\xE1\x85\xA1";
    using Ranges = std::vector<vq::TextRange>;
    struct Case {
        std::string text, needle;
        Ranges found;
    };
    const std::vector<Case> table{
        {"caf" + composed, "caf" + decomposed, {{0, 5}}},
        {"caf" + decomposed, "caf" + composed, {{0, 6}}},
        {decomposed + " e " + composed + " " + decomposed, composed, {{0, 3}, {6, 8}, {9, 12}}},
        {decomposed + " e", "e", {{4, 5}}},                     // not the e under the accent
        {decomposed, "\xCC\x81", {}},                           // nor the accent alone
        {"e\xCC\x81\xCC\xA3!", "e\xCC\xA3\xCC\x81", {{0, 5}}},  // marks in another order
        {jamo + "," + hangul, hangul, {{0, 6}, {7, 10}}},
        {jamo, "\xE1\x84\x80", {}},              // a leading jamo of a composed syllable
        {"a\r\nb\r\n", "\n", {{2, 3}, {5, 6}}},  // nothing composes across line ends
        {"aaa", "aa", {{0, 2}}},
        {"abc", "", {}},
    };
    for (const auto& c : table) EXPECT_EQ(vq::canonicalOccurrences(c.text, c.needle), c.found) << c.text;
    EXPECT_TRUE(vq::canonicallyEqual("caf" + composed, "caf" + decomposed));
    EXPECT_FALSE(vq::canonicallyEqual("cafe", "caf" + decomposed));
}

TEST(GraphemeCount, ManyThreadsAtOnce) {
    const std::string text = "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                if (vq::characterCount(text) != 2) ++wrong;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// ASCII runs are skipped eight bytes at a time: every sequence is tried at every offset around
// those steps, valid or not.
TEST(Utf8Validity, EverySequenceAtEveryOffset) {
    const std::vector<std::pair<std::string, bool>> sequences = {
        {"", true},
        {"\xC3\xA9", true},           // é
        {"\xE2\x82\xAC", true},       // €
        {"\xF0\x9F\x98\x80", true},   // 😀
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // lone continuation byte
        {"\xFF", false},
        {"\xC3", false},  // cut short
        {"\xE2\x82", false},
        {"\xF0\x9F\x98", false},
    };
    for (const auto& [sequence, valid] : sequences) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 9; ++after) {
                const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
                EXPECT_EQ(vq::isValidUtf8(text), valid)
                    << before << " + " << testing::PrintToString(sequence) << " + " << after;
            }
        }
    }
}

// Each ill-formed sequence gives one replacement character per maximal subpart (the Unicode
// standard's practice): a valid start whose continuation breaks off counts once, with what follows
// kept; the result is always valid.
TEST(Utf8Validity, IllFormedBytesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", ""},
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"a\xFF"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},  // overlong: neither byte starts a character
        {"\xE0\x80\xAF", r + r + r},
        {"\xED\xA0\x80", r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE2\x82"
         "x",
         r + "x"},  // cut short: one for the broken start
        {"\xF0\x9F\x98", r},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", r + "\xF0\x9F\x98\x80"},
        {"\x80\x80", r + r},
    };
    for (const auto& [in, out] : table) {
        const std::string repaired = vq::withReplacementCharacters(in);
        EXPECT_EQ(repaired, out) << testing::PrintToString(in);
        EXPECT_TRUE(vq::isValidUtf8(repaired));
    }
}

}  // namespace

namespace {

// Each ill-formed piece becomes one U+FFFD per maximal subpart: the longest start of a sequence
// that could still have been well-formed.
TEST(Utf8Repair, OneReplacementPerMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
        {"bad\xFF.txt", "bad" + r + ".txt"},
        {"\x80\x80", r + r},                  // two lone continuation bytes
        {"\xC0\xAF", r + r},                  // an overlong lead is no start at all
        {"\xE0\x80\xAF", r + r + r},          // E0 needs A0..BF next
        {"\xED\xA0\x80", r + r + r},          // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE2\x82"
         "a",
         r + "a"},                                  // cut short: one replacement for both bytes
        {"\xF0\x9F\x98", r},                        // cut short at the end
        {"\xF0\x9F\x98\xC3\xA9", r + "\xC3\xA9"},   // cut short by the next character
        {"caf\xE9 ol\xE9", "caf" + r + " ol" + r},  // Latin-1
    };
    for (const auto& [in, out] : cases) {
        const std::string got = vq::withReplacementCharacters(in);
        EXPECT_EQ(got, out) << testing::PrintToString(in);
        EXPECT_TRUE(vq::isValidUtf8(got)) << testing::PrintToString(in);
    }
}

}  // namespace
