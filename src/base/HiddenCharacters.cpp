#include "base/HiddenCharacters.h"

#include <unicode/uchar.h>

#include "base/Utf8.h"

namespace vq {

namespace {

// Characters that draw nothing, or nothing but a blank, though Unicode files them as letters or
// symbols; the other invisible ones are caught by their category or as default-ignorable.
bool drawsNothing(UChar32 c) {
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||  // Hangul fillers
           c == 0x2800 ||                                               // the blank Braille pattern
           c == 0x17B4 || c == 0x17B5;                                  // Khmer inherent vowels
}

}  // namespace

bool isHiddenCharacter(char32_t codePoint) {
    const auto c = static_cast<UChar32>(codePoint);
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:  // Cc: NUL, U+0001, DEL ...
        case U_FORMAT_CHAR:   // Cf: U+200B, U+202E, U+2060-U+2064, U+FEFF, tags ...
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:  // also noncharacters: a later Unicode may give them any look
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        default:
            break;
    }
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) ||
           u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT) || drawsNothing(c);
}

bool showsEveryCharacter(std::string_view text) {
    while (!text.empty()) {
        const Utf8Step step = decodeUtf8(text);
        if (!step.valid || isHiddenCharacter(step.codePoint)) return false;
        text.remove_prefix(step.length);
    }
    return true;
}

}  // namespace vq
