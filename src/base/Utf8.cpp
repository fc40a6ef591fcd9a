/*
 * Reads, writes, checks and repairs UTF-8 around one decoder. decodeUtf8 judges the sequence at
 * the front and says how many bytes to step over, well-formed or not; the backward reader, the
 * validator and the repair follow its verdict, so they agree. appendUtf8 goes the other way and
 * checks nothing.
 */
#include "base/Utf8.h"

#include <cstdint>
#include <cstring>

namespace vq {

Utf8Step decodeUtf8(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {true, 1, b0};
    std::size_t need = 0;
    // The range the second byte must fall in: narrower after E0, ED, F0 and F4, which is what rules
    // out overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A continuation byte, C0, C1 or anything from F5 up starts no character, so it is a piece
        // by itself.
        return {false, 1, 0};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return {false, i, 0};
        const unsigned char b = byte(i);
        // The byte that does not fit is left out of the length: E2 82 41 gives 2, and 41 is then
        // read as its own character.
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {false, i, 0};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {true, need + 1, cp};
}

Utf8Step decodeLastUtf8(std::string_view s) {
    // The last character starts at most three continuation bytes before the end.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Utf8Step step = decodeUtf8(s.substr(start));
    // The character must end exactly at the end of the text: in 41 80 the walk back stops at 41,
    // whose length 1 leaves 80 over.
    if (!step.valid || step.length != s.size() - start) return {false, 1, 0};
    return step;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // Runs of ASCII, most of any text here, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t eight;
            std::memcpy(&eight, s.data() + i, 8);
            // The mask tests the top bit of all eight bytes, so byte order does not matter.
            if (eight & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i == n) break;
        // Steps singly through ASCII in a mixed block or in a tail under eight bytes.
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Step step = decodeUtf8(s.substr(i));
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

std::string withReplacementCharacters(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    while (!bytes.empty()) {
        const Utf8Step step = decodeUtf8(bytes);
        if (step.valid) {
            out.append(bytes.substr(0, step.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        // The length is at least 1 even for an ill-formed piece, so the loop ends.
        bytes.remove_prefix(step.length);
    }
    return out;
}

}  // namespace vq
