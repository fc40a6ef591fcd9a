#pragma once
// Payload filters in Qdrant's condition syntax: must / should / must_not over field conditions
// (match by value, text, any or except; range), is_empty, is_null, has_id and nested filters.

#include "JsonText.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vqdb {

struct Filter;

struct Range {
    std::optional<double> lt, gt, lte, gte;
};

struct Condition {
    enum class Kind { Field, IsEmpty, IsNull, HasId, Nested };
    enum class Match { None, Value, Text, Any, Except };
    Kind kind = Kind::Field;
    std::string key;
    Match match = Match::None;
    Json value;                // Value
    std::string text;          // Text
    std::vector<Json> values;  // Any, Except
    std::optional<Range> range;
    std::vector<std::string> ids;  // HasId: stored keys
    std::shared_ptr<Filter> nested;
};

struct Filter {
    std::vector<Condition> must, should, mustNot;
    bool empty() const { return must.empty() && should.empty() && mustNot.empty(); }
};

// Reads a filter object; on a malformed one answers nullopt with the reason in `error`.
std::optional<Filter> parseFilter(const Json& value, std::string& error);

// Looks up a key (dots reach into nested objects) in a payload object; nullptr when absent.
const Json* payloadValue(const Json& payload, const std::string& key);
// Whether the condition (not Nested, not HasId) holds for a payload.
bool conditionHolds(const Condition& c, const Json& payload);

}  // namespace vqdb
