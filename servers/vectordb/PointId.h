#pragma once
// Point ids as Qdrant takes them: an unsigned integer or a UUID. UUIDs are kept and answered in
// their lower-case hyphenated form, whatever form the client wrote.

#include "JsonText.h"

#include <optional>
#include <string>

namespace vqdb {

struct PointId {
    bool numeric = false;
    uint64_t number = 0;
    std::string uuid;  // lower-case hyphenated

    // The key the server stores and looks points up by: "#<number>" or the UUID text.
    std::string key() const { return numeric ? "#" + std::to_string(number) : uuid; }
    Json toJson() const { return numeric ? Json(number) : Json(uuid); }
};

std::optional<PointId> parsePointId(const Json& value);
std::optional<std::string> canonicalUuid(const std::string& text);
// Appends the JSON form of a stored key.
void appendKeyJson(std::string& out, const std::string& key);

}  // namespace vqdb
