/*
 * Cuts text into the word and trigram features that the model is keyed by, in one pass and without
 * allocating. The outer loop finds runs of word bytes; each run is lower-cased into a stack
 * buffer, then split into parts using the case of the original bytes. The callbacks receive views
 * into buffers that are overwritten later, so they must hash or copy a view before returning.
 */
#pragma once
// Template part of LexicalEngine.h: the tokeniser. It must stay identical to features() in
// scripts/make-embedding-model.py, which learns the model's idf table with it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace vqembed {
namespace detail {

// A longer run is cut to its first 64 bytes and the rest is skipped, not treated as another word.
inline constexpr std::size_t kMaxWordBytes = 64;

inline bool isWordByte(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b >= 128;
}
inline bool isUpper(unsigned char b) { return b >= 'A' && b <= 'Z'; }
// Bytes from 128 up count as lower case, so an ASCII capital after a non-ASCII letter starts a new
// part.
inline bool isLowerOrDigit(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b >= 128; }
inline bool isLower(unsigned char b) { return b >= 'a' && b <= 'z'; }
inline char toLower(unsigned char b) { return static_cast<char>(isUpper(b) ? b + 32 : b); }

}  // namespace detail

template <class OnWord, class OnTrigram>
void forEachFeature(std::string_view text, OnWord&& onWord, OnTrigram&& onTrigram) {
    using namespace detail;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::array<char, kMaxWordBytes> whole{};
    std::array<char, kMaxWordBytes + 2> padded{};
    std::size_t i = 0;
    while (i < n) {
        if (!isWordByte(data[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && isWordByte(data[j])) ++j;
        const unsigned char* run = data + i;
        const std::size_t len = std::min(j - i, kMaxWordBytes);
        i = j;

        for (std::size_t k = 0; k < len; ++k) whole[k] = toLower(run[k]);
        std::size_t parts = 0;
        std::string_view firstPart;
        auto emitPart = [&](std::size_t from, std::size_t to) {
            if (to <= from) return;
            std::string_view part(whole.data() + from, to - from);
            if (parts == 0) firstPart = part;
            ++parts;
            onWord(part);
            padded[0] = '^';
            for (std::size_t k = 0; k < part.size(); ++k) padded[k + 1] = part[k];
            padded[part.size() + 1] = '$';
            const std::size_t plen = part.size() + 2;
            for (std::size_t k = 0; k + 3 <= plen; ++k) onTrigram(std::string_view(padded.data() + k, 3));
        };
        // Segments between underscores, each split at case changes.
        std::size_t segStart = 0;
        // k reaches len on purpose: the end of the run closes the last segment as an underscore
        // would.
        for (std::size_t k = 0; k <= len; ++k) {
            if (k < len && run[k] != '_') continue;
            std::size_t start = segStart;
            for (std::size_t m = segStart + 1; m < k; ++m) {
                const unsigned char a = run[m - 1];
                const unsigned char b = run[m];
                // HTTPServer_id gives http, server and id: the split falls before the S because a
                // lower-case letter follows it.
                const bool boundary =
                    (isUpper(b) && isLowerOrDigit(a)) || (isUpper(a) && isUpper(b) && m + 1 < k && isLower(run[m + 1]));
                if (boundary) {
                    emitPart(start, m);
                    start = m;
                }
            }
            emitPart(start, k);
            segStart = k + 1;
        }
        if (parts == 0) continue;
        std::string_view wholeView(whole.data(), len);
        // For foo the whole equals its only part and is not counted twice; _foo yields both foo
        // and _foo.
        if (parts > 1 || wholeView != firstPart) onWord(wholeView);
    }
}

}  // namespace vqembed
