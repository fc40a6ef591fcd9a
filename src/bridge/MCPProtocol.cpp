/*
 * Converts between parsed JSON and the typed JSON-RPC records, in both directions. Each record's
 * decode first requires an object, then pulls members through shared helpers that throw
 * DecodingError naming the offending key; free-form members go through the recursive convertValue.
 * The encode methods rebuild the JSON and leave absent optional members out. Recursion has no
 * limit of its own here, so nesting must be bounded before a value is handed in, as parseJson
 * does.
 */
#include "bridge/MCPProtocol.h"

#include <cmath>

namespace vqmcp {

namespace {

const char* const kUnsupportedType = "Unsupported JSON type";
const char* const kBadId = "Expected int, string or null";

// Keys of JSON-RPC records: a missing required key and a wrong type get their own wording.
const Json& requiredMember(const Json& object, const char* key) {
    auto it = object.find(key);
    // The reference returned below points into the caller's object and is valid only while that
    // object lives unchanged.
    if (it == object.end()) throw DecodingError(std::string("Missing required key \"") + key + "\"");
    return *it;
}

std::string requiredString(const Json& object, const char* key) {
    const Json& v = requiredMember(object, key);
    // A key present with null gets past requiredMember, so it is reported as a wrong type and not
    // as missing.
    if (!v.is_string()) throw DecodingError(std::string("Expected a string for key \"") + key + "\"");
    return v.get<std::string>();
}

// Missing or null both leave an optional field absent.
const Json* optionalMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

void requireObject(const Json& json, const char* record) {
    if (!json.is_object()) throw DecodingError(std::string("Expected an object for ") + record);
}

}  // namespace

// Tries the three number representations of the JSON library in turn; anything that is not a
// number gives nullopt.
std::optional<std::int64_t> integralValue(const Json& json) {
    // The library's integer test is true for unsigned values too, so these are excluded here and
    // range-checked below.
    if (json.is_number_integer() && !json.is_number_unsigned()) return json.get<std::int64_t>();
    if (json.is_number_unsigned()) {
        auto u = json.get<std::uint64_t>();
        // 9223372036854775807 still fits; 9223372036854775808 gives nullopt instead of wrapping to
        // a negative number.
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (json.is_number_float()) {
        double d = json.get<double>();
        // -2^63 is representable exactly; 2^63 is the first value out of range.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            // The range test has to precede this cast, because converting an out-of-range double
            // to an integer is undefined behaviour.
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

// A linear search over the pairs. The pointer refers into this value and dangles once the object
// is changed or destroyed.
const JSONValue* JSONValue::member(const std::string& key) const {
    const auto* obj = std::get_if<Object>(&value);
    if (!obj) return nullptr;
    for (const auto& [k, v] : *obj) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

// Decoding refuses the kinds a JSON value cannot hold; conversion turns them into null.
JSONValue convertValue(const Json& json, bool refuseUnsupported) {
    switch (json.type()) {
        case Json::value_t::null:
            return JSONValue(nullptr);
        case Json::value_t::boolean:
            return JSONValue(json.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            // Integers are preferred, so 5.0 is stored as 5 and later printed without a fraction.
            // Fractions, and unsigned values above the signed range, are kept as doubles;
            // 18446744073709551615 thus becomes the nearest double.
            if (auto i = integralValue(json)) return JSONValue(*i);
            return JSONValue(json.get<double>());
        }
        case Json::value_t::string:
            return JSONValue(json.get<std::string>());
        case Json::value_t::array: {
            JSONValue::Array out;
            out.reserve(json.size());
            for (const auto& e : json) out.push_back(convertValue(e, refuseUnsupported));
            return JSONValue(std::move(out));
        }
        case Json::value_t::object: {
            JSONValue::Object out;
            out.reserve(json.size());
            for (const auto& [k, v] : json.items()) out.emplace_back(k, convertValue(v, refuseUnsupported));
            return JSONValue(std::move(out));
        }
        // Reached by binary and discarded values, which parsing JSON text does not yield as
        // ordinary members.
        default:
            if (refuseUnsupported) throw DecodingError(kUnsupportedType);
            return JSONValue(nullptr);
    }
}

}  // namespace

JSONValue JSONValue::decode(const Json& json) { return convertValue(json, true); }

JSONValue JSONValue::from(const Json& json) { return convertValue(json, false); }

// The visitor has one overload for each alternative of Storage; a new alternative needs its own
// here.
Json JSONValue::encode() const {
    struct Visitor {
        Json operator()(bool b) const { return Json(b); }
        Json operator()(std::int64_t i) const { return Json(i); }
        Json operator()(double d) const { return Json(d); }
        Json operator()(const std::string& s) const { return Json(s); }
        Json operator()(const Array& a) const {
            // Starts as an explicit array because a default Json is null: an empty Array would
            // otherwise be written as null and not []. The object case below does the same for {}.
            Json out = Json::array();
            for (const auto& e : a) out.push_back(e.encode());
            return out;
        }
        Json operator()(const Object& o) const {
            Json out = Json::object();
            // Assignment by key relies on keys being unique. If a hand-built Object repeated one,
            // the later value would replace the earlier.
            for (const auto& [k, v] : o) out[k] = v.encode();
            return out;
        }
        Json operator()(std::nullptr_t) const { return Json(nullptr); }
    };
    return std::visit(Visitor{}, value);
}

// Strict where MCPCLIServer::extractId is lenient: an id such as true or 1.5 throws, which makes
// the whole request fail to decode. An integral float is accepted, so id 2.0 is echoed as 2.
JSONRPCId JSONRPCId::decode(const Json& json) {
    if (auto i = integralValue(json)) return integer(*i);
    if (json.is_string()) return string(json.get<std::string>());
    if (json.is_null()) return null();
    throw DecodingError(kBadId);
}

Json JSONRPCId::encode() const {
    switch (kind_) {
        case Kind::string:
            return Json(text_);
        case Kind::integer:
            return Json(number_);
        case Kind::null:
            break;
    }
    return Json(nullptr);
}

// "code" is checked before "message", so an object lacking both reports "code". A null "data" is
// read as absent.
JSONRPCError JSONRPCError::decode(const Json& json) {
    requireObject(json, "JSONRPCError");
    JSONRPCError e;
    const Json& code = requiredMember(json, "code");
    auto c = integralValue(code);
    if (!c) throw DecodingError("Expected an integer for key \"code\"");
    e.code = *c;
    e.message = requiredString(json, "message");
    if (const Json* d = optionalMember(json, "data")) e.data = JSONValue::decode(*d);
    return e;
}

Json JSONRPCError::encode() const {
    Json out = Json::object();
    out["code"] = code;
    out["message"] = message;
    if (data) out["data"] = data->encode();
    return out;
}

// Members are read in a fixed order and the first bad one decides the error: {} reports "jsonrpc",
// not "method". Unknown members are ignored, and "params" may be any JSON kind, so handlers must
// check its shape themselves.
JSONRPCRequest JSONRPCRequest::decode(const Json& json) {
    requireObject(json, "JSONRPCRequest");
    JSONRPCRequest r;
    r.jsonrpc = requiredString(json, "jsonrpc");
    if (const Json* id = optionalMember(json, "id")) r.id = JSONRPCId::decode(*id);
    r.method = requiredString(json, "method");
    if (const Json* p = optionalMember(json, "params")) r.params = JSONValue::decode(*p);
    return r;
}

Json JSONRPCRequest::encode() const {
    Json out = Json::object();
    out["jsonrpc"] = jsonrpc;
    if (id) out["id"] = id->encode();
    out["method"] = method;
    if (params) out["params"] = params->encode();
    return out;
}

// A null result is read as absent, so a response encoded with "result": null does not come back
// with a result set.
JSONRPCResponse JSONRPCResponse::decode(const Json& json) {
    requireObject(json, "JSONRPCResponse");
    JSONRPCResponse r;
    r.jsonrpc = requiredString(json, "jsonrpc");
    if (const Json* id = optionalMember(json, "id")) r.id = JSONRPCId::decode(*id);
    if (const Json* res = optionalMember(json, "result")) r.result = JSONValue::decode(*res);
    if (const Json* err = optionalMember(json, "error")) r.error = JSONRPCError::decode(*err);
    return r;
}

// Presence decides what is written, not content: a ping with id 1 gives
// {"jsonrpc":"2.0","id":1,"result":{}}. Nothing here stops both result and error from being
// written; sendResult and sendError each set just one.
Json JSONRPCResponse::encode() const {
    Json out = Json::object();
    out["jsonrpc"] = jsonrpc;
    if (id) out["id"] = id->encode();
    if (result) out["result"] = result->encode();
    if (error) out["error"] = error->encode();
    return out;
}

}  // namespace vqmcp
