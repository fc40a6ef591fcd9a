/*
 * Translates between the cloud API's points and the JSON of the vector database, mostly by writing
 * JSON text directly. Going in, a payload becomes a StoredPoint through the table kFields, and
 * upsertBody packs such points into request bodies. Coming out, queryHits finds the hits in a
 * reply and searchResultOf maps each back through the same table. Payload and vector texts are
 * inserted as they stand, so they must already be valid JSON.
 */
#include "IndexPoints.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "Accounts.h"
#include "base/UuidText.h"

namespace vqcloud {

namespace {

using nlohmann::json;

using Kind = PayloadKind;

// A row's position in kFields is the slot number that payloadSlot returns and that indexes
// PayloadTexts::slots.
struct Field {
    const char* cloud;
    const char* stored;
    Kind kind;
};

// "content" is stored as "text" for a document chunk and as "code" otherwise, as the local store
// has it; the rest map one to one.
constexpr Field kFields[] = {
    {"filePath", "file", Kind::text},
    {"symbolName", "symbol_name", Kind::text},
    {"symbolKind", "type", Kind::text},
    {"startLine", "line", Kind::integer},
    {"endLine", "end_line", Kind::integer},
    {"language", "language", Kind::text},
    {"summary", "summary", Kind::text},
    {"searchQueries", "search_queries", Kind::text},
    {"contentType", "content_type", Kind::text},
    {"documentType", "document_type", Kind::text},
    {"chunkIndex", "chunk_index", Kind::integer},
    {"pageNumber", "page_number", Kind::integer},
    {"totalChunks", "total_chunks", Kind::integer},
    {"isCompleteSymbol", "is_complete_symbol", Kind::boolean},
};

// The loops over slots run to kPayloadSlots, so a row added without raising that constant stops
// the build here instead of being skipped.
static_assert(std::size(kFields) == kPayloadSlots);

// The key of the cloud id in a stored payload whose point id differs from it.
constexpr const char* kCloudId = "cloud_point_id";

// Integers must be written as such: 3 passes, 3.0 is parsed as a floating-point number and does
// not.
bool ofKind(const json& v, Kind k) {
    switch (k) {
        case Kind::text:
            return v.is_string();
        case Kind::integer:
            return v.is_number_integer();
        case Kind::boolean:
            return v.is_boolean();
    }
    return false;
}

bool isDocument(const json& payload, const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() && it->get<std::string>() == "document";
}

void appendFloat(std::string& out, float f) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    out.append(buf, r.ptr);
}

// The longest text of a float that reads back the same, with its comma: "-1.1754944e-38,".
constexpr std::size_t kFloatText = 16;

// The numbers must be finite, because to_chars would write "nan" or "inf", which JSON does not
// have.
void appendVector(std::string& out, const std::vector<float>& v) {
    // A few hundred numbers at a time through a buffer of our own: one append each, not one per
    // number.
    char buffer[256 * kFloatText];
    char* p = buffer;
    *p++ = '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Flushes when fewer than 17 of the 4096 bytes are left: 16 for a number with its comma
        // and one for the bracket. That is why the bracket after the loop needs no check of its
        // own.
        if (p + kFloatText + 1 > buffer + sizeof buffer) {  // a number, and the closing bracket
            out.append(buffer, p);
            p = buffer;
        }
        if (i) *p++ = ',';
        p = std::to_chars(p, buffer + sizeof buffer, v[i]).ptr;
    }
    *p++ = ']';
    out.append(buffer, p);
}

// Invalid UTF-8 is written as the replacement character; the default handler of dump() would throw
// instead.
std::string quoted(const std::string& text) { return json(text).dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string storedPointId(const std::string& id) {
    if (auto uuid = vq::canonicalUuidText(id)) return *uuid;
    // A name-based UUID (version 5 layout) from the SHA-256 of the text: stable, so a later upsert
    // or delete of the same id reaches the same point.
    std::string hex = sha256Hex("velquarion-cloud point " + id).substr(0, 32);
    // Digit 12 holds the UUID version and digit 16 the variant, whose top two bits must be 10. The
    // lower two bits of the hash digit are kept: 'e' is 14, 14 & 3 is 2, so it becomes 'a'.
    hex[12] = '5';
    hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
    return *vq::canonicalUuidText(hex);
}

std::optional<std::size_t> payloadSlot(std::string_view member) {
    for (std::size_t i = 0; i < kPayloadSlots; ++i)
        if (member == kFields[i].cloud) return i;
    return std::nullopt;
}

// The slot must be below kPayloadSlots, as payloadSlot returns it; it is not checked here.
PayloadKind payloadSlotKind(std::size_t slot) { return kFields[slot].kind; }

// The name is a row of kFields, so the optional holds a value (slot 0 here, slot 8 for
// "contentType").
std::size_t filePathSlot() { return *payloadSlot("filePath"); }

std::size_t contentTypeSlot() { return *payloadSlot("contentType"); }

StoredPoint storedPoint(const std::string& cloudId, std::vector<float> vector, const PayloadTexts& payload) {
    StoredPoint out;
    out.id = storedPointId(cloudId);
    // Read before the move on the next line, which takes the numbers out of the vector.
    out.length = vector.size();
    out.vector = std::move(vector);
    std::string& text = out.payload;
    // An estimate that saves reallocations: 24 covers the longest key, "is_complete_symbol", with
    // its quotes, colon and separator. An id with many escaped characters can need more, and the
    // string then simply grows.
    std::size_t room = payload.content.size() + cloudId.size() + 48;
    for (const auto slot : payload.slots) room += slot.size() + 24;
    text.reserve(room);
    auto member = [&text](std::string_view key, std::string_view value) {
        text += text.empty() ? "{\"" : ",\"";
        text += key;
        text += "\":";
        text += value;
    };
    // An empty view means the member is absent. A member that is an empty string arrives as two
    // quote characters, so it is stored.
    if (!payload.content.empty()) member(payload.document ? "text" : "code", payload.content);
    for (std::size_t i = 0; i < kPayloadSlots; ++i)
        if (!payload.slots[i].empty()) member(kFields[i].stored, payload.slots[i]);
    // Keeps the client's own spelling, for example a UUID in capitals, so that searchResultOf can
    // answer with the id the client knows.
    if (out.id != cloudId) member(kCloudId, quoted(cloudId));
    text += text.empty() ? "{}" : "}";
    return out;
}

StoredPoint storedPoint(const std::string& cloudId, std::vector<float> vector, const json& cloudPayload) {
    // The texts the views point into.
    std::string content;
    // The views in payload.slots point into these strings, so they have to live until the call at
    // the end; a view of what dump() returns would dangle at once.
    std::array<std::string, kPayloadSlots> texts;
    PayloadTexts payload;
    const auto c = cloudPayload.find("content");
    if (c != cloudPayload.end() && c->is_string()) payload.content = content = quoted(c->get<std::string>());
    payload.document = isDocument(cloudPayload, "contentType");
    for (std::size_t i = 0; i < kPayloadSlots; ++i) {
        const auto it = cloudPayload.find(kFields[i].cloud);
        if (it != cloudPayload.end() && ofKind(*it, kFields[i].kind))
            payload.slots[i] = texts[i] = it->dump(-1, ' ', false, json::error_handler_t::replace);
    }
    return storedPoint(cloudId, std::move(vector), payload);
}

// Tolerates incomplete hits: "id", "score", "content" and "filePath" are in the result whatever
// the hit lacks, while the other members appear only when the payload has them in the right kind.
// A numeric id 42 becomes the text "42".
json searchResultOf(const json& hit) {
    static const json empty = json::object();
    const auto p = hit.find("payload");
    const json& payload = p != hit.end() && p->is_object() ? *p : empty;
    json out = json::object();
    if (const auto cloudId = payload.find(kCloudId); cloudId != payload.end() && cloudId->is_string()) {
        out["id"] = *cloudId;
    } else if (const auto id = hit.find("id"); id != hit.end()) {
        out["id"] = id->is_string() ? id->get<std::string>() : id->dump();
    } else {
        out["id"] = "";
    }
    const auto score = hit.find("score");
    out["score"] = score != hit.end() && score->is_number() ? static_cast<float>(score->get<double>()) : 0.0f;
    // Mirrors the choice made when storing, but looks at the stored key "content_type" rather than
    // the cloud's "contentType".
    const auto content = payload.find(isDocument(payload, "content_type") ? "text" : "code");
    out["content"] = content != payload.end() && content->is_string() ? *content : json("");
    out["filePath"] = "";
    for (const auto& f : kFields) {
        const auto it = payload.find(f.stored);
        if (it != payload.end() && ofKind(*it, f.kind)) out[f.cloud] = *it;
    }
    return out;
}

std::string collectionBody(std::size_t dimension) {
    return "{\"vectors\":{\"size\":" + std::to_string(dimension) + ",\"distance\":\"Cosine\"}}";
}

const std::vector<std::string>& textIndexedFields() {
    static const std::vector<std::string> fields = {"code", "symbol_name", "search_tags", "summary", "search_queries"};
    return fields;
}

std::string textIndexBody(const std::string& field) {
    return "{\"field_name\":" + quoted(field) +
           ",\"field_schema\":{\"type\":\"text\",\"tokenizer\":\"word\",\"min_token_len\":2,\"lowercase\":true}}";
}

bool hasDirection(const std::vector<float>& vector) {
    double squares = 0;
    // Squares are taken in double because in float those of small numbers vanish: 1e-30 squared is
    // 1e-60, far below the smallest float. An empty vector sums to 0 and has no direction.
    for (const float x : vector) squares += double(x) * double(x);
    return std::sqrt(squares) >= kLeastVectorLength;
}

std::size_t upsertSizeBound(const StoredPoint& point) {
    // Either vectorText or vector is empty, so the sum counts the array once. The keys, quotes,
    // brackets and commas around a point come to at most 33 bytes, within the 40.
    return point.id.size() * 2 + point.payload.size() + point.vectorText.size() + kFloatText * point.vector.size() + 40;
}

std::string upsertBody(const std::vector<StoredPoint>& points, std::size_t from, std::size_t maxBytes,
                       std::size_t* end) {
    // The room for the points that fit, made once: growing a body of megabytes copies it anew each
    // time its room doubles.
    std::size_t room = 16;
    for (std::size_t j = from; j < points.size() && room < maxBytes; ++j) room += upsertSizeBound(points[j]);
    std::string out;
    out.reserve(std::min(room, maxBytes) + 16);
    out = "{\"points\":[";
    std::size_t i = from;
    for (; i < points.size(); ++i) {
        const std::size_t before = out.size();
        if (i > from) out.push_back(',');
        out += "{\"id\":";
        out += quoted(points[i].id);
        out += ",\"vector\":";
        // Text sent by the client lacks its closing bracket, which is added below; appendVector
        // writes both brackets itself.
        if (points[i].vectorText.empty()) {
            appendVector(out, points[i].vector);
        } else {
            out += points[i].vectorText;
            out.push_back(']');
        }
        out += ",\"payload\":";
        out += points[i].payload;
        out.push_back('}');
        // The point is written first and measured after, with 2 bytes for the closing "]}". If it
        // goes over, it is cut off again together with its comma, and i still names it, so `end`
        // tells the caller where to resume. The first point stays even when it alone is too large,
        // so a caller going from `end` to `end` always advances.
        if (out.size() + 2 > maxBytes && i > from) {
            out.resize(before);
            break;
        }
    }
    if (end) *end = i;
    out += "]}";
    return out;
}

// Both prefetches ask for twice the limit, to give the fusion more candidates than it returns: a
// limit of 10 fetches 20 by vector alone and 20 by vector among points where at least one indexed
// field matches the text, then keeps 10.
std::string hybridQueryBody(const std::vector<float>& vector, const std::string& text, int limit, bool withPayload) {
    std::string conditions = "[";
    for (const auto& field : textIndexedFields()) {
        if (conditions.size() > 1) conditions.push_back(',');
        conditions += "{\"key\":" + quoted(field) + ",\"match\":{\"text\":" + quoted(text) + "}}";
    }
    conditions += "]";
    const std::string prefetchLimit = std::to_string(2 * limit);
    std::string body = "{\"prefetch\":[{\"query\":";
    appendVector(body, vector);
    body += ",\"limit\":" + prefetchLimit + "},{\"query\":";
    appendVector(body, vector);
    body += ",\"filter\":{\"should\":" + conditions + "},\"limit\":" + prefetchLimit;
    body += "}],\"query\":{\"fusion\":\"rrf\"},\"limit\":" + std::to_string(limit) +
            ",\"with_payload\":" + (withPayload ? "true}" : "false}");
    return body;
}

std::string plainQueryBody(const std::vector<float>& vector, int limit, float threshold, bool withPayload) {
    std::string body = "{\"query\":";
    appendVector(body, vector);
    body += ",\"limit\":" + std::to_string(limit) + ",\"score_threshold\":";
    // Written by appendFloat because std::to_string has six fixed decimals and would turn 1e-9
    // into 0.000000.
    appendFloat(body, threshold);
    body += withPayload ? ",\"with_payload\":true}" : ",\"with_payload\":false}";
    return body;
}

json queryHits(const std::string& replyBody) {
    const json reply = json::parse(replyBody, nullptr, false);
    // The parser is told not to throw; what it gives for malformed text is not an object, so that
    // ends here too, as does valid JSON of another kind. An object without usable results yields
    // an empty array instead.
    if (!reply.is_object()) throw ApiFailure{502, "The vector database sent a reply that is not JSON", {}};
    const auto result = reply.find("result");
    json hits = json::array();
    if (result == reply.end()) return hits;
    const json* points = nullptr;
    if (result->is_array()) points = &*result;
    if (result->is_object()) {
        const auto p = result->find("points");
        if (p != result->end() && p->is_array()) points = &*p;
    }
    if (!points) return hits;
    for (const auto& hit : *points)
        if (hit.is_object()) hits.push_back(hit);
    return hits;
}

json searchResultsOf(const std::string& replyBody) {
    json out = json::array();
    for (const auto& hit : queryHits(replyBody)) out.push_back(searchResultOf(hit));
    return out;
}

// `to` may lie past the end of the hits. Hits without an id are skipped, so the list can be
// shorter than the range and its positions need not match those of the hits.
std::string payloadsBody(const json& hits, std::size_t from, std::size_t to) {
    json ids = json::array();
    for (std::size_t i = from; i < to && i < hits.size(); ++i)
        if (const auto id = hits[i].find("id"); id != hits[i].end()) ids.push_back(*id);
    return json{{"ids", std::move(ids)}, {"with_payload", true}, {"with_vector", false}}.dump();
}

}  // namespace vqcloud
