/*
 * Strips horizontal tabs and Unicode spaces from both ends of a view, one decoded character at a
 * time, so a multi-byte blank goes whole and line breaks stay.
 */
#include "bridge/Utf8.h"

namespace vqmcp {

namespace {

bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
    // Leading blanks: walk forward character by character.
    while (!text.empty()) {
        const vq::Utf8Step st = vq::decodeUtf8(text);
        // A malformed byte ends the trim and stays in the result.
        if (!st.valid || !isBlank(st.codePoint)) break;
        text.remove_prefix(st.length);
    }
    while (!text.empty()) {
        const vq::Utf8Step st = vq::decodeLastUtf8(text);
        if (!st.valid || !isBlank(st.codePoint)) break;
        text.remove_suffix(st.length);
    }
    return text;
}

}  // namespace vqmcp
