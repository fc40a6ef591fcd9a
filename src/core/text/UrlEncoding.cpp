/*
 * Escapes a string byte by byte through a hex lookup, keeping unreserved ASCII and turning "é"
 * (bytes C3 A9) into "%C3%A9".
 */
#include "core/text/UrlEncoding.h"

namespace vq {

std::string percentEncodePathSegment(std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Decided over the whole segment before the loop: "a.b" keeps its dot, while ".." becomes
    // "%2E%2E".
    const bool onlyDots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(segment.size() * 3);
    for (const char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '~' || (c == '.' && !onlyDots);
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace vq
