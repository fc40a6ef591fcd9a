#pragma once
// Dot products over stored vectors: 32-bit floats for exact scores, and 8-bit codes (one scale
// per vector) for the first pass over large collections, whose best candidates are then
// rescored exactly.

#include <cstddef>
#include <cstdint>

namespace vqdb {

float dotF32(const float* a, const float* b, size_t n);

// Codes are stored padded to a multiple of 32 bytes (the tail is zero).
size_t codeStride(size_t dim);
// Writes dim codes (and zero padding up to codeStride) and returns the scale: x[i] ≈ code[i] * scale.
float quantize(const float* x, size_t dim, int8_t* codes);
int32_t dotI8(const int8_t* a, const int8_t* b, size_t stride);

// Scales to unit length in place; a zero vector stays zero. Answers false for a zero vector.
bool normalize(float* x, size_t n);

}  // namespace vqdb
