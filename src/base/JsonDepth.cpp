#include "base/JsonDepth.h"

#include <cstddef>

#include "base/JsonEscape.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vq {

namespace {

// '[' | 0x20 is '{' and ']' | 0x20 is '}': one comparison after the OR finds either kind.
bool structural(unsigned char c) { return c == '"' || (c | 0x20) == '{' || (c | 0x20) == '}'; }

}  // namespace

// Upload bodies are mostly long runs of numbers, so they are scanned sixteen bytes at a time.
std::size_t nextJsonStructural(std::string_view text, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), lower = _mm_set1_epi8(0x20);
    const __m128i open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i folded = _mm_or_si128(c, lower);
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(c, quote),
                                         _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
        if (const int mask = _mm_movemask_epi8(hit)) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < text.size(); ++i)
        if (structural(static_cast<unsigned char>(text[i]))) return i;
    return text.size();
}

std::size_t pastJsonString(std::string_view text, std::size_t from) {
    std::size_t i = from;
    for (;;) {
        i = nextJsonEscape(text, i);
        if (i >= text.size()) return text.size();
        if (text[i] == '"') return i + 1;
        // A backslash takes the next byte with it, whatever it is; a control byte is the parser's.
        i += text[i] == '\\' ? 2 : 1;
    }
}

bool jsonDepthWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    for (std::size_t i = nextJsonStructural(text, 0); i < text.size(); i = nextJsonStructural(text, i)) {
        const char c = text[i];
        if (c == '"') {
            i = pastJsonString(text, i + 1);
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
            ++i;
        } else {
            // A closing bracket without its opening one is malformed: the parser says so.
            if (depth > 0) --depth;
            ++i;
        }
    }
    return true;
}

std::string jsonTooDeepMessage() {
    return "The JSON body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels of arrays and objects";
}

}  // namespace vq
