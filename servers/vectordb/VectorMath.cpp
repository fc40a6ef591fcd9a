/*
 * Scores pairs of vectors, as floats or as 8-bit codes, and prepares vectors for that. quantize
 * turns floats into padded codes plus a scale, so dotI8 of two code arrays times both scales
 * approximates dotF32 of the originals. Both dot products choose an AVX2 or a plain loop by one
 * CPU check. The integer loops agree exactly when codes avoid -128 and the stride is a multiple of
 * 32; the float loops add in different orders and may differ in the last bits.
 */
#include "VectorMath.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vqdb {
namespace {

float dotF32Scalar(const float* a, const float* b, size_t n) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// Takes 32 floats a turn, then eights, then singles: n = 45 goes 32, 8, 5. Loads are unaligned, so
// a and b need no alignment.
__attribute__((target("avx2,fma"))) float dotF32Avx2(const float* a, const float* b, size_t n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps(), s2 = _mm256_setzero_ps(), s3 = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
        s2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), s2);
        s3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), s3);
    }
    for (; i + 8 <= n; i += 8) s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    __m256 s = _mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3));
    __m128 lo = _mm256_castps256_ps128(s);
    __m128 hi = _mm256_extractf128_ps(s, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_hadd_ps(lo, lo);
    lo = _mm_hadd_ps(lo, lo);
    float total = _mm_cvtss_f32(lo);
    for (; i < n; ++i) total += a[i] * b[i];
    return total;
}

int32_t dotI8Scalar(const int8_t* a, const int8_t* b, size_t stride) {
    int32_t s = 0;
    for (size_t i = 0; i < stride; ++i) s += int32_t(a[i]) * int32_t(b[i]);
    return s;
}

// Codes never hold -128, so |a| fits an unsigned byte and each pair of products (at most
// 2 * 127 * 127) fits the 16-bit sums of maddubs: a third of the work of widening both sides.
__attribute__((target("avx2"))) int32_t dotI8Avx2(const int8_t* a, const int8_t* b, size_t stride) {
    // madd with ones adds neighbouring 16-bit sums into 32-bit ones; accumulated over several
    // rounds, 16 bits would overflow.
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 64 <= stride; i += 64) {
        const __m256i va0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i va1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 32));
        const __m256i vb1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 32));
        // maddubs takes its first operand as unsigned, so a's sign moves to b: -3 and 5 become 3
        // and -5, still -15.
        const __m256i p0 = _mm256_maddubs_epi16(_mm256_sign_epi8(va0, va0), _mm256_sign_epi8(vb0, va0));
        const __m256i p1 = _mm256_maddubs_epi16(_mm256_sign_epi8(va1, va1), _mm256_sign_epi8(vb1, va1));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(p0, ones));
        acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(p1, ones));
    }
    // Loads a full 32 bytes each turn with no scalar tail, so another stride would read past both
    // arrays.
    for (; i < stride; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i p = _mm256_maddubs_epi16(_mm256_sign_epi8(va, va), _mm256_sign_epi8(vb, va));
        acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(p, ones));
    }
    const __m256i acc = _mm256_add_epi32(acc0, acc1);
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_hadd_epi32(s, s);
    s = _mm_hadd_epi32(s, s);
    return _mm_cvtsi128_si32(s);
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

}  // namespace

float dotF32(const float* a, const float* b, size_t n) {
    return kHaveAvx2 ? dotF32Avx2(a, b, n) : dotF32Scalar(a, b, n);
}

// Rounds up to whole 32-byte blocks: 1 and 32 give 32, 33 gives 64.
size_t codeStride(size_t dim) { return (dim + 31) / 32 * 32; }

float quantize(const float* x, size_t dim, int8_t* codes) {
    float maxAbs = 0;
    for (size_t i = 0; i < dim; ++i) maxAbs = std::max(maxAbs, std::fabs(x[i]));
    const size_t stride = codeStride(dim);
    // Zero codes with scale 0 make the scaled product 0, and the division below never sees a zero
    // or infinite maximum.
    if (maxAbs == 0 || !std::isfinite(maxAbs)) {
        std::memset(codes, 0, stride);
        return 0;
    }
    // The largest magnitude maps to 127: {0.25, -1.0} gets scale 1/127 and codes 32 and -127, and
    // 32 reads back as about 0.252.
    const float scale = maxAbs / 127.0f;
    const float inv = 1.0f / scale;
    for (size_t i = 0; i < dim; ++i) {
        float q = std::nearbyint(x[i] * inv);
        // Rounding in inv could overshoot 127; the clamp also keeps out -128, which dotI8Avx2
        // relies on.
        q = std::min(127.0f, std::max(-127.0f, q));
        codes[i] = static_cast<int8_t>(q);
    }
    for (size_t i = dim; i < stride; ++i) codes[i] = 0;
    return scale;
}

int32_t dotI8(const int8_t* a, const int8_t* b, size_t stride) {
    return kHaveAvx2 ? dotI8Avx2(a, b, stride) : dotI8Scalar(a, b, stride);
}

bool normalize(float* x, size_t n) {
    double sum = 0;
    // Summed in double because the square of a float above about 1.8e19 overflows float.
    for (size_t i = 0; i < n; ++i) sum += double(x[i]) * double(x[i]);
    // A norm in float's subnormal range has lost its precision: such a vector has no reliable
    // direction and is refused like a zero one.
    if (!std::isfinite(sum) || std::sqrt(sum) < double(std::numeric_limits<float>::min())) return false;
    // In double: for a norm near the bottom of float's range, 1/norm is beyond it.
    const double inv = 1.0 / std::sqrt(sum);
    for (size_t i = 0; i < n; ++i) {
        const float y = static_cast<float>(double(x[i]) * inv);
        if (!std::isfinite(y)) return false;
        x[i] = y;
    }
    return true;
}

}  // namespace vqdb
