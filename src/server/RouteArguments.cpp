/*
 * Parses a request body once, in the constructor, and keeps the result in object_, which the
 * getters then only read. Each getter looks its key up through find and tests the JSON type before
 * converting. A bad body surfaces as a RouteError from the constructor, while a missing key and a
 * wrongly typed value both give nullopt, so callers can't tell those two apart.
 */
#include "server/RouteArguments.h"

#include <cmath>

#include "base/JsonDepth.h"
#include "server/Router.h"

namespace vq {

RouteArguments::RouteArguments(const std::optional<std::string>& body) {
    if (!body || body->find_first_not_of(" \t\r\n") == std::string::npos) return;
    // Before the parse: the tools copy and write out what they are given, a level of stack each.
    if (!jsonDepthWithin(*body)) throw RouteError::badRequest(jsonTooDeepMessage());
    // The false turns parse exceptions off, so malformed text comes back as a discarded value.
    nlohmann::json parsed = nlohmann::json::parse(*body, nullptr, false);
    // Said as it is: read as no arguments, it would be answered as a missing one.
    if (parsed.is_discarded()) throw RouteError::badRequest(std::string(replytext::kBodyNotJson));
    if (parsed.is_object()) object_ = std::move(parsed);
}

// The pointer leads into object_, so it must not outlive this object. A key set to JSON null is
// found here and turned away by the getters' type tests.
const nlohmann::json* RouteArguments::find(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

std::optional<std::string> RouteArguments::string(const char* key) const {
    const auto* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::int64_t> RouteArguments::integer(const char* key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in
        // the conversion below.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return v->get<std::int64_t>();
    }
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // 3.0 gives 3, while 3.5 and 1e19 give nullopt. The bounds lie just inside the int64 range
        // (about 9.22e18), which keeps the cast defined.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> RouteArguments::number(const char* key) const {
    const auto* v = find(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<bool> RouteArguments::boolean(const char* key) const {
    const auto* v = find(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// One non-string element rejects the whole array; an empty array gives an empty vector, not
// nullopt.
std::optional<std::vector<std::string>> RouteArguments::strings(const char* key) const {
    const auto* v = find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::map<std::string, std::vector<std::string>>> RouteArguments::stringLists(const char* key) const {
    const auto* v = find(key);
    if (!v || !v->is_object()) return std::nullopt;
    std::map<std::string, std::vector<std::string>> out;
    for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it.value().is_array()) return std::nullopt;
        // Creates the entry before any term is read, so a key with an empty array stays in the
        // result.
        auto& terms = out[it.key()];
        for (const auto& e : it.value()) {
            if (!e.is_string()) return std::nullopt;
            terms.push_back(e.get<std::string>());
        }
    }
    return out;
}

std::optional<std::string> RouteArguments::firstString(std::initializer_list<const char*> keys) const {
    for (const char* key : keys)
        if (auto s = string(key)) return s;
    return std::nullopt;
}

}  // namespace vq
