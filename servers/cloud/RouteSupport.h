#pragma once
// What the route groups share: JSON answers and failures, reading a JSON body and its fields, the
// wrapper that turns a thrown ApiFailure into its answer, and the caller of a bearer token.

#include <nlohmann/json.hpp>

#include "Routes.h"

namespace vqcloud {

inline const std::string kApi = "/api/v1";

void sendJson(Response& res, int status, const nlohmann::json& body);
void sendFailure(Response& res, const ApiFailure& failure);
void setHeader(Response& res, const std::string& name, const std::string& value);

// The body as a JSON object (400 otherwise).
nlohmann::json parseBody(const Request& req);
// A string member (422 naming the field otherwise); optionalField answers "" for a missing one.
std::string field(const nlohmann::json& body, const char* key);
std::string optionalField(const nlohmann::json& body, const char* key);
// A name the caller gave for the member `key`, refused (400) when it holds a character a reader
// cannot see (base/HiddenCharacters.h: U+202E, U+200B, NUL ...), as collection names and e-mail
// addresses are: two names that read the same in a list must not be two things.
std::string shownName(std::string value, const char* key);

// Runs `handler`; an ApiFailure becomes its answer, any other exception a logged 500.
Handler guard(Handler handler);
// The signed-in caller of the request's bearer token (401 otherwise).
Caller callerOf(Accounts& accounts, const Request& req);

void installAuthRoutes(Router& router, Context& ctx);
void installAccountDataRoutes(Router& router, Context& ctx);
void installIndexRoutes(Router& router, Context& ctx);
void installTeamRoutes(Router& router, Context& ctx);

}  // namespace vqcloud
