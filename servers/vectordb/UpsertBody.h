#pragma once
// The upsert body of the usual shape ({"points": [{"id", "vector", "payload"}, ...]}), read
// straight from simdjson into points: the compact payload text, the vector (normalised for a
// cosine collection) and the text-index tokens, with no Json tree in between. Anything else, and
// any body the general path would refuse or could read differently, is left to that path, so
// replies, error texts and what is stored stay exactly the general path's.

#include "Collection.h"

#include <optional>
#include <string_view>
#include <vector>

namespace vqdb {

// nullopt: read the body the general way. Any thread; c's dim, distance and the snapshot only.
std::optional<std::vector<PointInput>> readUpsertBody(std::string_view body, const Collection& c,
                                                      const TextIndexSnapshot& snapshot);

// Compact JSON text of a simdjson value, byte for byte what dumpJson writes for the Json the general
// reader builds from it (keys sorted, the last of a repeated key kept). Throws SimdGiveUp where
// that reader would give up. Exposed for the tests' cross-check.
std::optional<std::string> compactJsonText(std::string_view json);

}  // namespace vqdb
