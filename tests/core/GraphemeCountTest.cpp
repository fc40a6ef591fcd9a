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
        {"a\r\nb", 3},                                                   // CR LF is one character
        {"e\xCC\x81", 1},                                                // e + combining acute
        {"\xC3\xA9", 1},                                                 // precomposed é
        {"a\xCC\x81\xCC\xA7\xCC\x88x", 2},                               // several marks on one base
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},                         // thumbs up + skin tone
        {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},  // ZWJ family
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},          // two flags
        {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},                     // Hangul jamo syllable
        {"\xE4\xB8\x96\xE7\x95\x8C", 2},                                 // 世界
    };
    for (const auto& [text, count] : table) EXPECT_EQ(vq::characterCount(text), count) << text;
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
