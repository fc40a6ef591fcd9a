#pragma once
// What every route of the vector database shares: the error a route throws (status and Qdrant's
// text, turned into the reply by Service::handle), reading a JSON body and its required fields, and
// the result of a write. Internal to the service's files; no state, safe from any thread.

#include "JsonText.h"

#include <cstdint>
#include <string>

namespace vqdb::rest {

struct ApiError {
    int status;
    std::string message;
};

[[noreturn]] inline void formatError(const std::string& what) {
    throw ApiError{400, "Format error in JSON body: " + what};
}
[[noreturn]] inline void wrongInput(const std::string& what) { throw ApiError{400, "Wrong input: " + what}; }
[[noreturn]] inline void validationError(const std::string& field, const std::string& what) {
    throw ApiError{422, "Validation error in JSON body: [" + field + ": " + what + "]"};
}

inline Json parseBody(const std::string& body) {
    std::string err;
    auto j = parseJson(body, err);
    if (!j) formatError(err);
    return std::move(*j);
}

inline const Json& requireField(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) formatError(std::string("missing field `") + key + "`");
    return *it;
}

inline std::string updateResult(uint64_t op, bool wait) {
    return Json{{"operation_id", op}, {"status", wait ? "completed" : "acknowledged"}}.dump();
}

}  // namespace vqdb::rest
