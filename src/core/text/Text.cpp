/*
 * Trims characters from both ends of UTF-8 text and removes substrings. The three public trims
 * share one template and differ only in the predicate they pass, each wider than the one before.
 * Trimming decodes whole code points, so a multi-byte space is dropped entirely or not at all. The
 * result is a view into the caller's text, which must outlive it.
 */
#include "core/text/Text.h"

#include <cstdint>

#include "base/Utf8.h"

namespace vq::text {

namespace {

bool isSpaceSeparator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool isBlank(char32_t c) { return c == ' ' || c == '\t'; }

bool isWhitespace(char32_t c) { return c == '\t' || isSpaceSeparator(c); }

bool isWhitespaceOrNewline(char32_t c) {
    return isWhitespace(c) || c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// The code point starting at i, by the one UTF-8 table (base/Utf8); its length, 0 when ill-formed.
size_t decodeForward(std::string_view s, size_t i, char32_t& out) {
    const Utf8Step step = decodeUtf8(s.substr(i));
    if (!step.valid) return 0;
    out = step.codePoint;
    return step.length;
}

// The code point ending at end (exclusive); its length, 0 when the last character is ill-formed.
size_t decodeBackward(std::string_view s, size_t end, char32_t& out) {
    const Utf8Step step = decodeLastUtf8(s.substr(0, end));
    if (!step.valid) return 0;
    out = step.codePoint;
    return step.length;
}

template <class Pred>
std::string_view trim(std::string_view s, Pred pred) {
    size_t b = 0, e = s.size();
    while (b < e) {
        char32_t c;
        const size_t n = decodeForward(s, b, c);
        // An ill-formed sequence counts as content: trimming stops there and keeps its bytes.
        if (n == 0 || !pred(c)) break;
        b += n;
    }
    // Text made only of matching characters was used up by the first loop, so b equals e and the
    // result is empty.
    while (e > b) {
        char32_t c;
        const size_t n = decodeBackward(s, e, c);
        if (n == 0 || !pred(c)) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

}  // namespace

std::string_view trimBlanks(std::string_view s) { return trim(s, isBlank); }
std::string_view trimWhitespace(std::string_view s) { return trim(s, isWhitespace); }
std::string_view trimWhitespaceAndNewlines(std::string_view s) { return trim(s, isWhitespaceOrNewline); }

std::string removeAllOccurrences(std::string_view s, std::string_view part) {
    // An empty part would match at every position without moving pos forward, and the loop would
    // never end.
    if (part.empty()) return std::string(s);
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = s.find(part, pos);
        if (hit == std::string_view::npos) break;
        out.append(s.substr(pos, hit - pos));
        // The search goes on behind the match in the source, so text joined by a removal is not
        // matched again: removing "ab" from "aabb" leaves "ab".
        pos = hit + part.size();
    }
    out.append(s.substr(pos));
    return out;
}

}  // namespace vq::text
