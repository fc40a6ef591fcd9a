#pragma once
// Reading a tool's JSON arguments into its request record: a required key that is missing or of
// the wrong type is a ToolRequestError with the route's fixed text; an optional key of the wrong
// type counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/ToolErrors.h"

namespace vq::toolargs {

inline const nlohmann::json* field(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

inline std::optional<std::string> optString(const nlohmann::json& args, const char* key) {
    const auto* v = field(args, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

inline std::optional<std::int64_t> optInt(const nlohmann::json& args, const char* key) {
    const auto* v = field(args, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return INT64_MAX;
    return v->get<std::int64_t>();
}

inline std::optional<bool> optBool(const nlohmann::json& args, const char* key) {
    const auto* v = field(args, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

inline std::string reqString(const nlohmann::json& args, const char* key, const std::string& missingText) {
    auto v = optString(args, key);
    if (!v) throw ToolRequestError(missingText);
    return *v;
}

inline std::int64_t reqInt(const nlohmann::json& args, const char* key, const std::string& missingText) {
    auto v = optInt(args, key);
    if (!v) throw ToolRequestError(missingText);
    return *v;
}

inline std::optional<std::vector<std::string>> optStringList(const nlohmann::json& args, const char* key) {
    const auto* v = field(args, key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

}  // namespace vq::toolargs
