#pragma once
// The arguments of a tool route, read from its body: a JSON object, or nothing at all when the
// body is absent, blank or JSON but not an object. A body that is not JSON at all (`1e400`, a
// cut-off object) is refused with RouteError 400 "Request body is not valid JSON". Every key is
// read with its type: a key holding a value of another type reads as absent. Integers are JSON
// numbers with an integral value. Plain value; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vq {

class RouteArguments {
public:
    // Throws RouteError (400) for a body that is not JSON.
    explicit RouteArguments(const std::optional<std::string>& body);

    std::optional<std::string> string(const char* key) const;
    std::optional<std::int64_t> integer(const char* key) const;
    std::optional<double> number(const char* key) const;
    std::optional<bool> boolean(const char* key) const;
    // Only arrays whose every element is a string.
    std::optional<std::vector<std::string>> strings(const char* key) const;
    // Only objects whose every value is an array of strings.
    std::optional<std::map<std::string, std::vector<std::string>>> stringLists(const char* key) const;

    // The body's object; an empty object when the body was absent, blank or JSON but not an object
    // (a body that is not JSON never gets this far: the constructor refuses it).
    const nlohmann::json& object() const { return object_; }

    // The first of the keys that holds a string.
    std::optional<std::string> firstString(std::initializer_list<const char*> keys) const;

private:
    const nlohmann::json* find(const char* key) const;
    nlohmann::json object_ = nlohmann::json::object();
};

}  // namespace vq
