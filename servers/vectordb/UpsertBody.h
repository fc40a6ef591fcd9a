#pragma once
// The upsert body of the usual shape ({"points": [{"id", "vector", "payload"}, ...]}), read
// straight from simdjson into points: the compact payload text, the vector (normalised for a
// cosine collection) and the text-index tokens, with no Json tree in between. Anything else, and
// any body the general path would refuse or could read differently, is left to that path, so
// replies, error texts and what is stored stay exactly the general path's.

#include "Collection.h"
#include "base/ThreadPool.h"

#include <optional>
#include <string>
#include <vector>

namespace vqdb {

// nullopt: read the body the general way. Any thread but one of the pool's; uses c's dim and
// distance and the snapshot only.
std::optional<std::vector<PointInput>> readUpsertBody(const std::string& body, const Collection& c,
                                                      const TextIndexSnapshot& snapshot, vq::ThreadPool& pool);

}  // namespace vqdb
