#pragma once
// How a cloud index's points are kept in the vector database, and the queries that search them.
// A point is stored with the payload keys the application's local store writes ("code" or
// "text", "file", "symbol_name", ...), and searched with the same hybrid query (a dense prefetch
// and one over the same five full-text indexes, fused by reciprocal rank), so a project gives the
// same hits, in the same order and with the same scores, whether its index is local or in the
// cloud. Pure functions of their arguments.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vqcloud {

// The vector database takes UUIDs (and integers) as point ids; the cloud API takes any string.
// A UUID in any spelling maps to its canonical form; any other text to a UUID derived from it.
std::string storedPointId(const std::string& id);

// A cloud payload ({"content", "filePath", "symbolName", ...}) as the stored payload. Optional
// fields of the wrong JSON kind are left out (every hit must decode on the client); `id` is kept
// in the payload when the stored id is not the same text.
nlohmann::json storedPayload(const nlohmann::json& cloudPayload, const std::string& id);

// One hit of the database ({"id", "score", "payload"}) as the cloud API's search result.
nlohmann::json searchResultOf(const nlohmann::json& hit);

// The number of a collection's name, PUT bodies of the collection and of its five text indexes.
std::string collectionBody(std::size_t dimension);
const std::vector<std::string>& textIndexedFields();
std::string textIndexBody(const std::string& field);

// An upsert body from points already checked: ids, vectors and stored payloads side by side.
struct StoredPoint {
    std::string id;  // as stored
    std::vector<float> vector;
    nlohmann::json payload;
};
std::string upsertBody(const std::vector<StoredPoint>& points);

// The query bodies of the local store: the hybrid one (no threshold; its scores are fusion
// scores) and the plain nearest-neighbour one.
std::string hybridQueryBody(const std::vector<float>& vector, const std::string& text, int limit);
std::string plainQueryBody(const std::vector<float>& vector, int limit, float threshold);

// Hits of a query reply ({"result": {"points": [...]}} or {"result": [...]}) in its order.
nlohmann::json searchResultsOf(const std::string& replyBody);

}  // namespace vqcloud
