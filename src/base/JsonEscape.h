#pragma once
// JSON string literals written by hand, byte for byte as nlohmann/json's dump() writes valid UTF-8
// (no \u escapes but for control characters, "/" and DEL left as they are).
//
// Header-only and free of dependencies, so the application's clients and our stand-in servers
// share one escaping rule: payload text is written and read back in both.
//
// Thread-safe: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vq {

// Where the next byte that a JSON string must escape (a control character, '"' or '\\') lies at
// or after `from`; text.size() when there is none. Payload text is mostly long runs that need no
// escape, so it is scanned sixteen bytes at a time.
inline std::size_t nextJsonEscape(std::string_view text, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1f);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // c <= 0x1f, unsigned: the larger of c and 0x1f is 0x1f.
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(c, control), control),
                                         _mm_or_si128(_mm_cmpeq_epi8(c, quote), _mm_cmpeq_epi8(c, backslash)));
        if (const int mask = _mm_movemask_epi8(hit))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return text.size();
}

// Appends `text`, which the caller has checked is valid UTF-8, as a JSON string literal.
inline void appendJsonEscaped(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = nextJsonEscape(text, 0); i < text.size(); i = nextJsonEscape(text, run)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

}  // namespace vq
