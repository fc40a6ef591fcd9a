#pragma once
// Strict JSON reading and the few writing helpers the server needs.
//
// Request bodies are read by simdjson rather than nlohmann's parser: an upsert of a hundred
// 768-dimension vectors is close to a megabyte of numbers. Bodies it refuses (or might read
// differently) are read again by our own strict reader, whose errors read like the ones Qdrant's
// clients are used to ("expected value at line 1 column 1").

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vqdb {

using Json = nlohmann::json;

// Arrays of numbers under the keys "vector", "query" and "nearest" (outside any "payload") come
// back packed: a binary value of this subtype holding 32-bit floats.
constexpr std::uint8_t kPackedFloats = 0x46;

// Parses one JSON document. On failure answers nullopt and sets `error` to a description that
// ends with the line and column of the fault.
std::optional<Json> parseJson(std::string_view text, std::string& error);

// The floats of a packed value, or of a plain array of numbers; nullopt for anything else.
std::optional<std::vector<float>> floatsOf(const Json& value);

// Appends the shortest text that reads back as the same 32-bit float.
void appendFloat(std::string& out, float value);
// Appends a JSON string literal (quotes and escapes included).
void appendJsonString(std::string& out, std::string_view text);
// Compact JSON text of a value, invalid UTF-8 replaced rather than thrown on.
std::string dumpJson(const Json& value);

}  // namespace vqdb
