#include "EmailAddress.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/HiddenCharacters.h"
#include "base/Utf8.h"

namespace vqcloud {

namespace {

// Hidden characters (base/HiddenCharacters.h), and blanks, which inside an address are never meant.
bool refused(UChar32 c) {
    return vq::isHiddenCharacter(static_cast<char32_t>(c)) || u_charType(c) == U_SPACE_SEPARATOR;
}

bool blank(UChar32 c) { return u_isUWhiteSpace(c); }

}  // namespace

std::optional<std::string> normalisedEmail(std::string_view address) {
    if (!vq::isValidUtf8(address)) return std::nullopt;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(address.data(), static_cast<int32_t>(address.size())));
    int32_t begin = 0, end = text.length();
    while (begin < end && blank(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin && blank(text.char32At(text.moveIndex32(end, -1)))) end = text.moveIndex32(end, -1);
    const icu::UnicodeString trimmed = text.tempSubStringBetween(begin, end);
    for (int32_t i = 0; i < trimmed.length(); i = trimmed.moveIndex32(i, 1))
        if (refused(trimmed.char32At(i))) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString composed = nfc->normalize(trimmed, status);
    if (U_FAILURE(status)) return std::nullopt;
    // The domain follows the last '@': every letter lower-cased, one code point to one (a full
    // folding would make "ß" "ss", another domain). The local part: ASCII letters only.
    const int32_t at = composed.lastIndexOf(char16_t('@'));
    icu::UnicodeString lowered;
    for (int32_t i = 0; i < composed.length(); i = composed.moveIndex32(i, 1)) {
        const UChar32 c = composed.char32At(i);
        lowered.append((at >= 0 && i > at) || (c >= 'A' && c <= 'Z') ? u_tolower(c) : c);
    }
    // Lower-casing may leave a form NFC would write otherwise.
    const icu::UnicodeString result = nfc->normalize(lowered, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    result.toUTF8String(out);
    return out;
}

}  // namespace vqcloud
