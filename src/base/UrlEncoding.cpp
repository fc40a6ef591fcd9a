/*
 * Turns bytes into %HH text and back. The public encoders differ only in the punctuation they pass
 * on to one shared loop, while decoding is a separate single pass that keeps or refuses a broken
 * escape.
 */
#include "base/UrlEncoding.h"

namespace vq {

namespace {

bool isAsciiAlphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendEncoded(std::string& out, std::string_view bytes, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        // Unsigned, so that byte 0xE9 gives the indexes 14 and 9 and becomes %E9; a negative char
        // would index before kHex.
        const auto c = static_cast<unsigned char>(ch);
        // A zero byte is encoded even when keep holds one.
        if (isAsciiAlphanumeric(c) || (c != '\0' && keep.find(ch) != std::string_view::npos)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

}  // namespace

std::string percentEncoded(std::string_view bytes, std::string_view keep) {
    std::string out;
    out.reserve(bytes.size() * 3);
    appendEncoded(out, bytes, keep);
    return out;
}

std::string percentEncodePathSegment(std::string_view segment) {
    // ".." becomes "%2E%2E", while "a.b" keeps its dot.
    const bool onlyDots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
    return percentEncoded(segment, onlyDots ? "-_~" : kUnreservedMarks);
}

std::optional<std::string> percentDecoded(std::string_view s, MalformedEscape malformed, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both digits must lie inside the text, so "%4" at its end is malformed.
            const int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1;
            const int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
            if (malformed == MalformedEscape::refuse) return std::nullopt;
            // Only the '%' is taken; what follows is read afresh, so "%%41" gives "%A".
            out += '%';
        } else if (s[i] == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace vq
