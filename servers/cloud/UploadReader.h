#pragma once
// The body of an upload to an index ({"points": [{"id", "vector", "payload"}, ...]}) read straight
// into the points the vector database is sent, with no tree of the whole body: an upload may be
// tens of megabytes, and a tree of it takes ten times that. The body is read front to back
// (simdjson's on-demand reader), a large one in slices at once; every value is checked, the ones the store does not
// keep included, so a body is taken or refused as a strict JSON reader would, and nesting deeper than kUploadMaxDepth
// is refused before it can cost stack.
//
// Refusals are ApiFailure 400 with the texts the upload route has always given: the body first
// ("The body must be a JSON object" for any text that is not one), then the first point that is
// wrong, in order. A point is checked for everything the vector database would refuse of it (a
// number that is not finite as a float, a vector of another length, one with no direction under
// cosine distance), so an upload is refused before any of it is sent, never half stored.
// Any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "IndexPoints.h"

namespace vq {
class ThreadPool;
}

namespace vqcloud {

inline constexpr int kUploadMaxDepth = 64;

// The points of the body's "points" member (the last one, as a JSON object reads). `body` must
// stay unchanged while the points are used: their vectors' texts lie in it. With `slices`, a body
// of a megabyte or more is read in slices at once on that pool, the calling thread taking part (it
// must not be a task of that pool); the points and refusals are the same either way.
std::vector<StoredPoint> readUploadPoints(const std::string& body, vq::ThreadPool* slices = nullptr);

// Where the points of a body of the usual shape lie, the slices are cut between them: the body is
// {"points": [{...}, ...]} with blanks anywhere between tokens and no other member. Each point's
// [begin, end) in the body; empty for a body of any other shape, which is read whole.
std::vector<std::pair<std::size_t, std::size_t>> uploadPointSpans(std::string_view body);

}  // namespace vqcloud
