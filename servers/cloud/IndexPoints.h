#pragma once
// How a cloud index's points are kept in the vector database, and the queries that search them.
// A point is stored with the payload keys the application's local store writes ("code" or
// "text", "file", "symbol_name", ...), and searched with the same hybrid query (a dense prefetch
// and one over the same five full-text indexes, fused by reciprocal rank), so a project gives the
// same hits, in the same order and with the same scores, whether its index is local or in the
// cloud. Pure functions of their arguments.

#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vqcloud {

// The vector database takes UUIDs (and integers) as point ids; the cloud API takes any string.
// A UUID in any spelling maps to its canonical form; any other text to a UUID derived from it.
std::string storedPointId(const std::string& id);

// The members of a cloud payload ({"content", "filePath", "symbolName", ...}) that the store
// keeps, each as the JSON text of its value, views into text the caller keeps. A member of the
// wrong JSON kind is left empty, and so left out of the stored payload (every hit must decode on
// the client).
enum class PayloadKind { text, integer, boolean };
inline constexpr std::size_t kPayloadSlots = 14;
struct PayloadTexts {
    std::string_view content;  // a JSON string
    bool document = false;     // "contentType" is "document": the content is kept as "text"
    std::array<std::string_view, kPayloadSlots> slots{};
};
// The slot of a payload member other than "content", or nullopt for one the store does not keep.
std::optional<std::size_t> payloadSlot(std::string_view member);
PayloadKind payloadSlotKind(std::size_t slot);
// The slot of "filePath" and of "contentType".
std::size_t filePathSlot();
std::size_t contentTypeSlot();

// One hit of the database ({"id", "score", "payload"}) as the cloud API's search result.
nlohmann::json searchResultOf(const nlohmann::json& hit);

// The number of a collection's name, PUT bodies of the collection and of its five text indexes.
std::string collectionBody(std::size_t dimension);
const std::vector<std::string>& textIndexedFields();
std::string textIndexBody(const std::string& field);

// A point as the vector database is sent it: the stored id, the vector and the payload's JSON
// text (the cloud id kept in it when the stored id is not the same text). An upload's vector goes
// on as its client wrote it: the database reads each number to the float it would read from ours,
// and writing them again would cost the server more than reading them.
struct StoredPoint {
    std::string id;
    std::vector<float> vector;    // the numbers; or, for an upload, none and
    std::string_view vectorText;  // the array as sent, but for its closing bracket, in text the caller keeps
    std::size_t length = 0;       // the numbers, either way
    std::string payload;
};
StoredPoint storedPoint(const std::string& cloudId, std::vector<float> vector, const PayloadTexts& payload);
// The same from a cloud payload held as JSON (an older server's rows).
StoredPoint storedPoint(const std::string& cloudId, std::vector<float> vector, const nlohmann::json& cloudPayload);

// Whether a vector of finite floats can be stored and compared under cosine distance, as the vector
// database judges it: its length (the root of the sum of its floats' squares, summed in double, in
// order) is at least kLeastVectorLength, the smallest normal float. A shorter one, zero included,
// has no direction: scaled to length 1 it would come out zero, infinite or without precision, and
// the database refuses it.
inline constexpr double kLeastVectorLength = std::numeric_limits<float>::min();
bool hasDirection(const std::vector<float>& vector);

// An upsert body of points already checked, from `from` on, as many as fit in `maxBytes` (at least
// one); `end` is set to the first point left out.
std::string upsertBody(const std::vector<StoredPoint>& points, std::size_t from = 0,
                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max(), std::size_t* end = nullptr);
// The most bytes one point takes in an upsert body.
std::size_t upsertSizeBound(const StoredPoint& point);

// The query bodies of the local store: the hybrid one (no threshold; its scores are fusion
// scores) and the plain nearest-neighbour one; without payloads, the hits are ids and scores.
std::string hybridQueryBody(const std::vector<float>& vector, const std::string& text, int limit,
                            bool withPayload = true);
std::string plainQueryBody(const std::vector<float>& vector, int limit, float threshold, bool withPayload = true);

// The hits of a query reply ({"result": {"points": [...]}} or {"result": [...]}) as the database
// sent them, in its order; 502 for a reply that is not JSON.
nlohmann::json queryHits(const std::string& replyBody);
// The same as the cloud API's search results.
nlohmann::json searchResultsOf(const std::string& replyBody);
// The body that asks for the payloads (not the vectors) of hits [from, to) by their ids.
std::string payloadsBody(const nlohmann::json& hits, std::size_t from, std::size_t to);

}  // namespace vqcloud
