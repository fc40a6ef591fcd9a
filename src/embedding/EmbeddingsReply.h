#pragma once
// Reading the embedding server's reply. Replies carry thousands of numbers per text, so they are
// read by a small JSON reader of our own that keeps number arrays as flat arrays of doubles.

#include "embedding/EmbeddingService.h"

#include <string_view>
#include <vector>

namespace vq {

// The vectors of a 200 reply to POST /v1/embeddings, in the order the reply assigns them: the
// OpenAI "data" form sorted by "index", or a top-level array of objects (legacy form) in reply
// order. Throws EmbeddingServiceError::invalidResponse with the reason.
std::vector<EmbeddingVector> parseEmbeddingsResponse(std::string_view body);

// Keeps the first `dimensions` values and scales the vector to unit length (an all-zero vector
// stays as it is); shorter vectors are not padded.
void cutAndNormalize(EmbeddingVector& v, std::size_t dimensions);

}  // namespace vq
