#include "bridge/Utf8.h"

#include <cstdint>

namespace vqmcp {

namespace {

struct Step {
    bool valid;
    std::size_t length;  // bytes taken: the character, or the maximal ill-formed subpart (at least 1)
    char32_t codePoint;
};

// Decodes one character at the start of the bytes, following the well-formed byte table of the
// Unicode standard (which also rules out overlong forms, surrogates and values above U+10FFFF).
Step decodeOne(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t b0 = byte(0);
    if (b0 < 0x80) return {true, 1, b0};
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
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
        return {false, 1, 0};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= s.size()) return {false, i, 0};
        const std::uint8_t b = byte(i);
        const std::uint8_t l = i == 1 ? lo : 0x80;
        const std::uint8_t h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) return {false, i, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {true, need + 1, cp};
}

bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        Step st = decodeOne(bytes);
        if (!st.valid) return false;
        bytes.remove_prefix(st.length);
    }
    return true;
}

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Step st = decodeOne(bytes);
        if (st.valid) {
            out.append(bytes.substr(0, st.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(st.length);
    }
    return out;
}

std::string_view trimBlanks(std::string_view text) {
    // Leading blanks: walk forward character by character.
    while (!text.empty()) {
        Step st = decodeOne(text);
        if (!st.valid || !isBlank(st.codePoint)) break;
        text.remove_prefix(st.length);
    }
    // Trailing blanks: find the start of the last character by skipping continuation bytes.
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        Step st = decodeOne(text.substr(start));
        if (!st.valid || st.length != text.size() - start || !isBlank(st.codePoint)) break;
        text.remove_suffix(st.length);
    }
    return text;
}

}  // namespace vqmcp
