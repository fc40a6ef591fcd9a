#pragma once
// What every route of the vector database shares: the error a route throws (status and Qdrant's
// text, turned into the reply by Service::handle), reading a JSON body and its required fields, and
// the result of a write. Internal to the service's files; no state, safe from any thread.

#include "JsonText.h"

#include <cstdint>
#include <optional>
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

// Qdrant's answer to a write. A writer that asked (`with_count=true`) is told the collection's
// count once the write is in as well, so a caller that records it needs no second request.
inline std::string updateResult(uint64_t op, bool wait, std::optional<size_t> pointsCount = std::nullopt) {
    Json r{{"operation_id", op}, {"status", wait ? "completed" : "acknowledged"}};
    if (pointsCount) r["points_count"] = *pointsCount;
    return r.dump();
}

}  // namespace vqdb::rest
