#pragma once
// The JSON-RPC 2.0 records of the MCP dialogue on standard input and output, and the free-form
// JSON value that travels inside them. The bridge keeps these apart from any generic JSON document
// type so that integral numbers stay integers (an agent's "top_k": 5 must reach the application
// as 5, not 5.0) and so that an absent member and a null member never blur together.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vqmcp {

// Member order is kept as parsed: agents read tool results and schemas, and a stable order reads
// better than a sorted one.
using Json = nlohmann::ordered_json;

// Raised when a JSON value does not have the shape a record needs.
class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct JSONValue {
    using Array = std::vector<JSONValue>;
    // Keys are unique; insertion order is kept.
    using Object = std::vector<std::pair<std::string, JSONValue>>;
    using Storage = std::variant<bool, std::int64_t, double, std::string, Array, Object, std::nullptr_t>;

    Storage value{nullptr};

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool b) : value(b) {}
    JSONValue(std::int64_t i) : value(i) {}
    JSONValue(int i) : value(static_cast<std::int64_t>(i)) {}
    JSONValue(double d) : value(d) {}
    JSONValue(std::string s) : value(std::move(s)) {}
    JSONValue(const char* s) : value(std::string(s)) {}
    JSONValue(Array a) : value(std::move(a)) {}
    JSONValue(Object o) : value(std::move(o)) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value); }
    bool isBool() const { return std::holds_alternative<bool>(value); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(value); }
    bool isDouble() const { return std::holds_alternative<double>(value); }
    bool isString() const { return std::holds_alternative<std::string>(value); }
    bool isArray() const { return std::holds_alternative<Array>(value); }
    bool isObject() const { return std::holds_alternative<Object>(value); }

    // The member with that key of an object value, or nullptr (also for non-objects).
    const JSONValue* member(const std::string& key) const;

    // Strict decoding: fails with DecodingError("Unsupported JSON type") on anything that is not
    // plain JSON data.
    static JSONValue decode(const Json& json);
    // Lenient conversion of any parsed value; never fails (unknown kinds become null).
    static JSONValue from(const Json& json);
    Json encode() const;
};

// A number that is integral and fits a signed 64-bit integer; 5.0 counts, 5.5 and 1e300 do not.
std::optional<std::int64_t> integralValue(const Json& json);

class JSONRPCId {
public:
    enum class Kind { string, integer, null };

    JSONRPCId() = default;
    static JSONRPCId string(std::string s) {
        JSONRPCId id;
        id.kind_ = Kind::string;
        id.text_ = std::move(s);
        return id;
    }
    static JSONRPCId integer(std::int64_t i) {
        JSONRPCId id;
        id.kind_ = Kind::integer;
        id.number_ = i;
        return id;
    }
    static JSONRPCId null() { return JSONRPCId(); }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    std::int64_t number() const { return number_; }

    static JSONRPCId decode(const Json& json);
    Json encode() const;

    // Same kind and same payload: the integer 1 and the string "1" are different identifiers.
    friend bool operator==(const JSONRPCId& a, const JSONRPCId& b) {
        if (a.kind_ != b.kind_) return false;
        if (a.kind_ == Kind::string) return a.text_ == b.text_;
        if (a.kind_ == Kind::integer) return a.number_ == b.number_;
        return true;
    }

private:
    Kind kind_ = Kind::null;
    std::string text_;
    std::int64_t number_ = 0;
};

struct JSONRPCError {
    std::int64_t code = 0;
    std::string message;
    std::optional<JSONValue> data;

    static JSONRPCError decode(const Json& json);
    Json encode() const;
};

struct JSONRPCRequest {
    std::string jsonrpc;
    std::optional<JSONRPCId> id;  // absent: a notification
    std::string method;
    std::optional<JSONValue> params;

    static JSONRPCRequest decode(const Json& json);
    Json encode() const;
};

struct JSONRPCResponse {
    std::string jsonrpc = "2.0";
    std::optional<JSONRPCId> id;
    std::optional<JSONValue> result;
    std::optional<JSONRPCError> error;

    static JSONRPCResponse decode(const Json& json);
    Json encode() const;
};

}  // namespace vqmcp
