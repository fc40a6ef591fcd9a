#pragma once
// Strict readers for the application's JSON records. A record decodes only when every required key
// is present with a value of the right JSON type; a missing key or null reads as absent for optional
// fields; unknown keys are ignored. Every failure is a DecodingError naming the key, so callers can
// show one clear message instead of a library exception.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text/Date.h"
#include "core/text/Uuid.h"

namespace vq {

class DecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace jsonf {

template <class J>
void requireObject(const J& j, std::string_view what) {
    if (!j.is_object()) throw DecodingError("Expected a JSON object for " + std::string(what));
}

// The value under key, or nullptr when the key is missing or holds null.
template <class J>
const J* find(const J& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

template <class J>
const J& need(const J& obj, std::string_view key) {
    const J* v = find(obj, key);
    if (!v) throw DecodingError("Missing key \"" + std::string(key) + "\"");
    return *v;
}

[[noreturn]] inline void wrongType(std::string_view key, std::string_view expected) {
    throw DecodingError("Wrong type for \"" + std::string(key) + "\": expected " + std::string(expected));
}

template <class J>
std::string asString(const J& v, std::string_view key) {
    if (!v.is_string()) wrongType(key, "a string");
    return v.template get<std::string>();
}

// Integers: a JSON number that holds a whole value in range (3.0 reads as 3, 3.5 fails).
template <class J>
int64_t asInt(const J& v, std::string_view key) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.template get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            wrongType(key, "an integer in range");
        return v.template get<int64_t>();
    }
    if (v.is_number_float()) {
        double d = v.template get<double>();
        if (std::isfinite(d) && std::floor(d) == d && d >= -9.2e18 && d <= 9.2e18) return int64_t(d);
    }
    wrongType(key, "an integer");
}

template <class J>
int asInt32(const J& v, std::string_view key) {
    int64_t x = asInt(v, key);
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max())
        wrongType(key, "an integer in range");
    return int(x);
}

template <class J>
double asDouble(const J& v, std::string_view key) {
    if (!v.is_number()) wrongType(key, "a number");
    return v.template get<double>();
}

template <class J>
bool asBool(const J& v, std::string_view key) {
    if (!v.is_boolean()) wrongType(key, "true or false");
    return v.template get<bool>();
}

template <class J>
std::string reqString(const J& o, std::string_view k) {
    return asString(need(o, k), k);
}
template <class J>
int64_t reqInt(const J& o, std::string_view k) {
    return asInt(need(o, k), k);
}
template <class J>
int reqInt32(const J& o, std::string_view k) {
    return asInt32(need(o, k), k);
}
template <class J>
double reqDouble(const J& o, std::string_view k) {
    return asDouble(need(o, k), k);
}
template <class J>
bool reqBool(const J& o, std::string_view k) {
    return asBool(need(o, k), k);
}

template <class J>
std::optional<std::string> optString(const J& o, std::string_view k) {
    const J* v = find(o, k);
    if (!v) return std::nullopt;
    return asString(*v, k);
}
template <class J>
std::optional<int64_t> optInt(const J& o, std::string_view k) {
    const J* v = find(o, k);
    if (!v) return std::nullopt;
    return asInt(*v, k);
}
template <class J>
std::optional<int> optInt32(const J& o, std::string_view k) {
    const J* v = find(o, k);
    if (!v) return std::nullopt;
    return asInt32(*v, k);
}
template <class J>
std::optional<bool> optBool(const J& o, std::string_view k) {
    const J* v = find(o, k);
    if (!v) return std::nullopt;
    return asBool(*v, k);
}
template <class J>
std::optional<double> optDouble(const J& o, std::string_view k) {
    const J* v = find(o, k);
    if (!v) return std::nullopt;
    return asDouble(*v, k);
}

template <class J>
std::vector<std::string> reqStringArray(const J& o, std::string_view k) {
    const J& v = need(o, k);
    if (!v.is_array()) wrongType(k, "an array of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(asString(e, k));
    return out;
}

template <class J>
Uuid asUuid(const J& v, std::string_view key) {
    std::optional<Uuid> id = Uuid::parse(asString(v, key));
    if (!id) throw DecodingError("Invalid UUID text for \"" + std::string(key) + "\"");
    return *id;
}
template <class J>
Uuid reqUuid(const J& o, std::string_view k) {
    return asUuid(need(o, k), k);
}
template <class J>
std::optional<Uuid> optUuid(const J& o, std::string_view k) {
    const J* v = find(o, k);
    if (!v) return std::nullopt;
    return asUuid(*v, k);
}

// Dates are ISO-8601 internet date-times (with or without fractional seconds).
template <class J>
Date asDate(const J& v, std::string_view key) {
    std::string text = asString(v, key);
    std::optional<Date> d = decodeISO8601Date(text);
    if (!d) throw DecodingError("Cannot decode date string: " + text);
    return *d;
}
template <class J>
Date reqDate(const J& o, std::string_view k) {
    return asDate(need(o, k), k);
}
template <class J>
std::optional<Date> optDate(const J& o, std::string_view k) {
    const J* v = find(o, k);
    if (!v) return std::nullopt;
    return asDate(*v, k);
}

// Index of raw in a table of raw texts (exact, case-sensitive).
template <class E, std::size_t N>
std::optional<E> enumFromTable(const std::string_view (&table)[N], std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == raw) return E(i);
    return std::nullopt;
}

// An enumeration stored as its raw text; `parse` returns nothing for a text that is not a raw value.
template <class E, class J, class Parse>
E asEnum(const J& v, std::string_view key, Parse parse) {
    std::string text = asString(v, key);
    std::optional<E> e = parse(text);
    if (!e) throw DecodingError("Unknown value \"" + text + "\" for \"" + std::string(key) + "\"");
    return *e;
}

}  // namespace jsonf

// j.get<T>() with every failure as a DecodingError, including those nlohmann raises itself for
// containers (a list that is not an array, a map that is not an object).
template <class T, class J>
T decodeJson(const J& j) {
    try {
        return j.template get<T>();
    } catch (const DecodingError&) {
        throw;
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(e.what());
    }
}

}  // namespace vq
