#include "core/text/UnicodeText.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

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

namespace {

// The composed form (NFC) of texts; null without ICU's data, when comparisons fall back to bytes.
const icu::Normalizer2* composer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? nfc : nullptr;
}

icu::StringPiece piece(std::string_view text) { return {text.data(), static_cast<int32_t>(text.size())}; }

bool composed(const icu::Normalizer2& nfc, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const bool yes = nfc.isNormalizedUTF8(piece(text), status);
    return U_SUCCESS(status) && yes;
}

std::string composedForm(const icu::Normalizer2& nfc, std::string_view text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    nfc.normalizeUTF8(0, piece(text), sink, nullptr, status);
    return U_SUCCESS(status) ? out : std::string(text);
}

// The code point at byte `at` (negative for a malformed sequence) and the byte after it.
std::pair<UChar32, std::size_t> codePointAt(std::string_view text, std::size_t at) {
    int32_t i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return {c, static_cast<std::size_t>(i)};
}

// A text in composed form, cut where nothing composes across (a normalisation boundary: before a
// code point that never combines with what precedes it), with the way back to the original's
// bytes. Composing each such piece on its own gives the composed form of the whole text, so a
// range of it between two boundaries is the composed form of the matching original range.
class ComposedText {
public:
    ComposedText(const icu::Normalizer2& nfc, std::string_view original) : nfc_(nfc), text_(original) {
        if (composed(nfc, original)) return;
        for (std::size_t at = 0; at < original.size();) {
            const std::size_t start = at;
            at = codePointAt(original, at).second;
            while (at < original.size()) {
                const auto [c, next] = codePointAt(original, at);
                if (c < 0 || nfc.hasBoundaryBefore(c)) break;
                at = next;
            }
            const std::string_view segment = original.substr(start, at - start);
            if (segment.size() == 1 || composed(nfc, segment)) {
                owned_.append(segment);
                continue;
            }
            const std::size_t from = owned_.size();
            owned_ += composedForm(nfc, segment);
            changes_.push_back({from, owned_.size(), start, at});
        }
        text_ = owned_;
    }

    std::string_view text() const { return text_; }

    // Whether a range of the composed text may begin or end at byte `at`.
    bool boundaryAt(std::size_t at) const {
        if (at == 0 || at >= text_.size()) return true;
        if (const Change* change = lastChangeFrom(at)) {
            if (at == change->begin || at == change->end) return true;
            if (at < change->end) return false;  // inside a piece that composing changed
        }
        const UChar32 c = codePointAt(text_, at).first;
        return c >= 0 && nfc_.hasBoundaryBefore(c);
    }

    // The original's byte for a boundary of the composed text.
    std::size_t originalAt(std::size_t at) const {
        const Change* change = lastChangeFrom(at);
        if (!change) return at;
        if (at == change->begin) return change->originalBegin;
        return change->originalEnd + (at - change->end);
    }

private:
    // A piece of the original whose composed form differs: [begin, end) here, the original's
    // bytes [originalBegin, originalEnd).
    struct Change {
        std::size_t begin, end, originalBegin, originalEnd;
    };

    // The last change that begins at or before `at`.
    const Change* lastChangeFrom(std::size_t at) const {
        const auto after = std::upper_bound(changes_.begin(), changes_.end(), at,
                                            [](std::size_t pos, const Change& c) { return pos < c.begin; });
        return after == changes_.begin() ? nullptr : &*std::prev(after);
    }

    const icu::Normalizer2& nfc_;
    std::string owned_;
    std::string_view text_;
    std::vector<Change> changes_;
};

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const icu::Normalizer2* nfc = composer();
    return nfc && composedForm(*nfc, a) == composedForm(*nfc, b);
}

std::vector<TextRange> canonicalOccurrences(std::string_view text, std::string_view needle) {
    std::vector<TextRange> found;
    if (needle.empty()) return found;
    const icu::Normalizer2* nfc = composer();
    if (!nfc) {
        for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
            found.push_back({at, at + needle.size()});
        return found;
    }
    const std::string wanted = composedForm(*nfc, needle);
    const ComposedText haystack(*nfc, text);
    const std::string_view composedText = haystack.text();
    for (auto at = composedText.find(wanted); at != std::string_view::npos;) {
        const std::size_t end = at + wanted.size();
        if (haystack.boundaryAt(at) && haystack.boundaryAt(end)) {
            found.push_back({haystack.originalAt(at), haystack.originalAt(end)});
            at = composedText.find(wanted, end);
        } else {
            at = composedText.find(wanted, at + 1);
        }
    }
    return found;
}

}  // namespace vq
