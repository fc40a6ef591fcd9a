/*
 * Converts between stored points and JSON. On the way out, encodeUpsertBody has each VectorPoint
 * append itself straight to one string, which avoids building a JSON tree; on the way in,
 * VectorSearchResult::fromJson reads a hit and hands each payload value to AnyCodableValue. The
 * two directions treat odd input differently: a vector value that is not finite throws, a payload
 * number that is not finite becomes null, and a hit without a usable id or score is refused.
 */
#include "vectorstore/VectorTypes.h"

#include "base/JsonEscape.h"
#include "core/model/JsonFields.h"
#include "core/text/UnicodeText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vq {

// Answers only when an integer is held and converts nothing. A 3.0 read by fromJson is held as an
// integer, so it is found here and not through doubleValue.
std::optional<int64_t> AnyCodableValue::intValue() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    return std::nullopt;
}

std::optional<double> AnyCodableValue::doubleValue() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    return std::nullopt;
}

std::optional<bool> AnyCodableValue::boolValue() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    return std::nullopt;
}

// The unsigned test has to come before the integer test, because the library's is_number_integer
// is true for unsigned values as well.
AnyCodableValue AnyCodableValue::fromJson(const nlohmann::json& j) {
    if (j.is_string()) return AnyCodableValue(j.get<std::string>());
    if (j.is_number_unsigned()) {
        const auto u = j.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return AnyCodableValue(static_cast<int64_t>(u));
        // Above 9223372036854775807 the value no longer fits int64_t and is kept as a double,
        // which may round it.
        return AnyCodableValue(static_cast<double>(u));
    }
    if (j.is_number_integer()) return AnyCodableValue(j.get<int64_t>());
    if (j.is_number_float()) {
        const double d = j.get<double>();
        // A whole number that fits reads as an integer, as an integer decode of it would succeed.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            // The bounds keep this cast defined. The upper one is exclusive because 2^63 is one
            // more than the largest int64_t. So 3.0 becomes 3, while 2.5 and 1e300 stay doubles.
            return AnyCodableValue(static_cast<int64_t>(d));
        }
        return AnyCodableValue(d);
    }
    if (j.is_boolean()) return AnyCodableValue(j.get<bool>());
    // Null lands here, and so do arrays and objects, whose content is dropped.
    return AnyCodableValue();
}

nlohmann::json AnyCodableValue::toJson() const {
    // kind() names the alternative held, so the accessor dereferenced in each case has a value.
    switch (kind()) {
        case Kind::string:
            return *string();
        case Kind::int_:
            return *intValue();
        case Kind::double_:
            return *doubleValue();
        case Kind::bool_:
            return *boolValue();
        case Kind::null:
            return nullptr;
    }
    return nullptr;
}

void appendJsonString(std::string& out, const std::string& s) {
    if (!isValidUtf8(s)) {
        // The library's replacement of invalid sequences, as every other writer of ours does.
        out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out.reserve(out.size() + s.size() + 2);
    appendJsonEscaped(out, s);
}

namespace {

// The buffer is ample: the longest int64_t takes 20 characters and the longest shortest-form
// double 24. A double of 2.0 is written as 2 and therefore comes back through fromJson as an
// integer.
void appendValue(std::string& out, const AnyCodableValue& v) {
    char buf[40];
    switch (v.kind()) {
        case AnyCodableValue::Kind::string:
            appendJsonString(out, *v.string());
            return;
        case AnyCodableValue::Kind::int_: {
            auto r = std::to_chars(buf, buf + sizeof buf, *v.intValue());
            out.append(buf, r.ptr);
            return;
        }
        case AnyCodableValue::Kind::double_: {
            const double d = *v.doubleValue();
            if (!std::isfinite(d)) {
                out += "null";  // JSON has no text for these
                return;
            }
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            out.append(buf, r.ptr);
            return;
        }
        case AnyCodableValue::Kind::bool_:
            out += *v.boolValue() ? "true" : "false";
            return;
        case AnyCodableValue::Kind::null:
            out += "null";
            return;
    }
}

}  // namespace

// Every value is checked before the first byte is written, so when this throws, out is unchanged.
// An empty vector gives "[]".
void appendVectorJson(std::string& out, const std::vector<float>& vector, bool widened) {
    for (size_t i = 0; i < vector.size(); ++i) {
        if (!std::isfinite(vector[i])) {
            throw VectorEncodingError("Cannot encode a vector of " + std::to_string(vector.size()) + " values: value " +
                                      std::to_string(i) + " is " + (std::isnan(vector[i]) ? "NaN" : "infinite") +
                                      ", which JSON cannot carry");
        }
    }
    // Written in place: room for the longest text of each value, cut back to what was written.
    // Appending each number through a buffer took a third of the time.
    constexpr size_t kLongest = 25;  // a double's shortest text with its sign and exponent, and a comma
    // out may already hold the start of a body, so writing begins behind it.
    const size_t start = out.size();
    // 768 values get 2 + 768 * 25 = 19202 bytes. Because the room always suffices, the error code
    // of to_chars is not looked at below; a smaller kLongest would break that.
    out.resize(start + 2 + vector.size() * kLongest);
    char* p = out.data() + start;
    char* const end = out.data() + out.size();
    *p++ = '[';
    for (size_t i = 0; i < vector.size(); ++i) {
        if (i) *p++ = ',';
        p = (widened ? std::to_chars(p, end, static_cast<double>(vector[i])) : std::to_chars(p, end, vector[i])).ptr;
    }
    *p++ = ']';
    out.resize(static_cast<size_t>(p - out.data()));
}

std::string encodeUpsertBody(const std::vector<VectorPoint>& points) {
    std::string body;
    encodeUpsertBody(points, body);
    return body;
}

// Replaces what body held but keeps its capacity, which is what lets a caller reuse one buffer. If
// a point throws, body is left half written, and the next call starts it afresh.
void encodeUpsertBody(const std::vector<VectorPoint>& points, std::string& body) {
    body.assign("{\"points\":[");
    if (!points.empty()) {
        points.front().appendJson(body);
        // Points of one upsert are alike in size: one allocation for the whole body instead of a
        // dozen regrowths copying up to a megabyte each.
        body.reserve(body.size() * points.size() + body.size() / 4 + 16);
        for (std::size_t i = 1; i < points.size(); ++i) {
            body.push_back(',');
            points[i].appendJson(body);
        }
    }
    body += "]}";
}

nlohmann::json VectorPoint::toJson() const {
    nlohmann::json p = nlohmann::json::object();
    for (const auto& [k, v] : payload) p[k] = v.toJson();
    // The library makes an object of this list because every entry is a pair that starts with a
    // string; an entry of another shape would turn the whole into an array.
    return {{"id", id}, {"vector", vector}, {"payload", p}};
}

void VectorPoint::appendJson(std::string& out) const {
    out += "{\"id\":";
    appendJsonString(out, id);
    out += ",\"vector\":";
    appendVectorJson(out, vector);
    out += ",\"payload\":{";
    bool first = true;
    for (const auto& [k, v] : payload) {
        if (!first) out.push_back(',');
        first = false;
        appendJsonString(out, k);
        out.push_back(':');
        appendValue(out, v);
    }
    out += "}}";
}

VectorSearchResult VectorSearchResult::fromJson(const nlohmann::json& j) {
    if (!j.is_object()) throw DecodingError("Expected a JSON object for VectorSearchResult");
    VectorSearchResult r;
    auto id = j.find("id");
    if (id == j.end()) throw DecodingError("Missing key \"id\" in VectorSearchResult");
    if (id->is_string()) {
        r.id = id->get<std::string>();
    } else if (id->is_number_integer()) {
        // dump() also covers unsigned ids too large for int64_t.
        r.id = id->dump();
    } else if (id->is_number_float() && std::trunc(id->get<double>()) == id->get<double>() &&
               std::fabs(id->get<double>()) < 9.2e18) {
        // An id of 42.0 becomes "42", the same text as the integer 42, while 1.5 is refused. The
        // 9.2e18 bound keeps the cast within int64_t.
        r.id = std::to_string(static_cast<int64_t>(id->get<double>()));
    } else {
        throw DecodingError("Expected String or Int for id");
    }
    auto score = j.find("score");
    if (score == j.end() || score->is_null()) throw DecodingError("Missing key \"score\" in VectorSearchResult");
    if (!score->is_number()) throw DecodingError("Expected a number for \"score\" in VectorSearchResult");
    r.score = score->get<float>();
    auto payload = j.find("payload");
    // A hit with a missing or null payload is still accepted.
    if (payload != j.end() && !payload->is_null()) {
        if (!payload->is_object()) throw DecodingError("Expected a JSON object for \"payload\" in VectorSearchResult");
        Payload p;
        for (auto it = payload->begin(); it != payload->end(); ++it)
            p[it.key()] = AnyCodableValue::fromJson(it.value());
        r.payload = std::move(p);
    }
    return r;
}

}  // namespace vq
