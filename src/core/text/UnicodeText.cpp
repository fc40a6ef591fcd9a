#include "core/text/UnicodeText.h"

#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

namespace vq {

namespace {

// Calls fn(begin, end) for each grapheme cluster of the UTF-8 text (byte offsets).
template <class Fn>
void forEachCluster(std::string_view utf8, Fn&& fn) {
    if (utf8.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, utf8.data(), int64_t(utf8.size()), &status);
    thread_local std::unique_ptr<icu::BreakIterator> iter;
    if (!iter) {
        UErrorCode st = U_ZERO_ERROR;
        iter.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), st));
        if (U_FAILURE(st)) iter.reset();
    }
    if (U_FAILURE(status) || !iter) {
        // Without ICU data, fall back to code points so nothing is lost.
        if (ut) utext_close(ut);
        std::size_t i = 0;
        while (i < utf8.size()) {
            std::size_t n = 1;
            unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c >= 0xF0)
                n = 4;
            else if (c >= 0xE0)
                n = 3;
            else if (c >= 0xC0)
                n = 2;
            if (i + n > utf8.size()) n = utf8.size() - i;
            fn(i, i + n);
            i += n;
        }
        return;
    }
    iter->setText(ut, status);
    int32_t start = iter->first();
    for (int32_t end = iter->next(); end != icu::BreakIterator::DONE; start = end, end = iter->next())
        fn(std::size_t(start), std::size_t(end));
    utext_close(ut);
}

// Whether every character of the text is one byte: ASCII has no clusters but CR LF.
bool singleByteCharacters(std::string_view utf8) {
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
    return true;
}

}  // namespace

std::vector<std::string> characters(std::string_view utf8) {
    std::vector<std::string> out;
    if (singleByteCharacters(utf8)) {
        out.reserve(utf8.size());
        for (char c : utf8) out.emplace_back(1, c);
        return out;
    }
    forEachCluster(utf8, [&](std::size_t b, std::size_t e) { out.emplace_back(utf8.substr(b, e - b)); });
    return out;
}

std::size_t characterCount(std::string_view utf8) {
    if (singleByteCharacters(utf8)) return utf8.size();
    std::size_t n = 0;
    forEachCluster(utf8, [&](std::size_t, std::size_t) { ++n; });
    return n;
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

std::string lowercased(std::string_view utf8) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), int32_t(utf8.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isUppercaseCharacter(std::string_view ch) {
    if (ch.empty()) return false;
    if (ch.size() == 1) return ch[0] >= 'A' && ch[0] <= 'Z';
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(ch.data(), int32_t(ch.size())));
    if (u.countChar32() == 1) return u_hasBinaryProperty(u.char32At(0), UCHAR_UPPERCASE);
    bool cased = false;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1))
        if (u_hasBinaryProperty(u.char32At(i), UCHAR_CASED)) cased = true;
    if (!cased) return false;
    icu::UnicodeString upper(u);
    upper.toUpper(icu::Locale::getRoot());
    return upper == u;
}

}  // namespace vq
