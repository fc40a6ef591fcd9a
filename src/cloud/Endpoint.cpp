/*
 * Builds the description of each cloud request without sending anything. The route functions pass
 * their segments, method, sign-in need and optional JSON body to make, which fills an Endpoint.
 * Ids go in as segments of their own and are not encoded here. No state is shared, so the
 * functions can be called in whatever order suits the caller.
 */
#include "cloud/Endpoint.h"

namespace vq {

std::string_view wireText(HTTPMethod m) {
    switch (m) {
        case HTTPMethod::get:
            return "GET";
        case HTTPMethod::post:
            return "POST";
        case HTTPMethod::put:
            return "PUT";
        case HTTPMethod::patch:
            return "PATCH";
        case HTTPMethod::del:
            return "DELETE";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new method lacks its case.
    return "GET";
}

// The separator goes before each segment except the first, so there is no leading or trailing
// slash, and an endpoint without segments gives an empty string.
std::string Endpoint::path() const {
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i) out += '/';
        out += segments[i];
    }
    return out;
}

// The auth test looks at the first segment alone, so a new route under auth is covered at once.
// The key route must match as a whole: users/me/settings answers false. Another route with secret
// bodies has to be added here.
bool Endpoint::bodiesAreSecret() const {
    if (!segments.empty() && segments.front() == "auth") return true;
    return segments == std::vector<std::string>{"users", "me", "encryption-key"};
}

nlohmann::json toJson(const UpsertSettingsRequest& r) {
    // Starts as an object because a default json value is null: a request with no field set must
    // still be sent as {}.
    nlohmann::json j = nlohmann::json::object();
    if (r.ollamaHost) j["ollamaHost"] = *r.ollamaHost;
    if (r.qdrantHost) j["qdrantHost"] = *r.qdrantHost;
    if (r.embeddingModel) j["embeddingModel"] = *r.embeddingModel;
    if (r.lspConfigs) j["lspConfigs"] = *r.lspConfigs;
    return j;
}

namespace {

// The auth flag has no default here, so each route states its choice instead of falling back on
// Endpoint's true. Query items stay absent for the routes below.
Endpoint make(std::vector<std::string> segments, HTTPMethod method, bool auth,
              std::optional<nlohmann::json> body = std::nullopt) {
    Endpoint e;
    e.segments = std::move(segments);
    e.method = method;
    e.requiresAuth = auth;
    e.body = std::move(body);
    return e;
}

// Register and login send the same four keys, so a change here alters both requests.
nlohmann::json signInBody(const std::string& email, const std::string& password, const std::string& deviceName,
                          const std::string& deviceId) {
    return {{"email", email}, {"password", password}, {"deviceName", deviceName}, {"deviceId", deviceId}};
}

}  // namespace

namespace AuthEndpoint {
Endpoint registerUser(const std::string& email, const std::string& password, const std::string& deviceName,
                      const std::string& deviceId) {
    return make({"auth", "register"}, HTTPMethod::post, false, signInBody(email, password, deviceName, deviceId));
}
Endpoint login(const std::string& email, const std::string& password, const std::string& deviceName,
               const std::string& deviceId) {
    return make({"auth", "login"}, HTTPMethod::post, false, signInBody(email, password, deviceName, deviceId));
}
Endpoint refresh(const std::string& token) {
    // The double braces make an object with one key; with a single pair the library would build an
    // array of two strings. The request needs no sign-in, as the refresh token itself travels in
    // the body.
    return make({"auth", "refresh"}, HTTPMethod::post, false, nlohmann::json{{"refreshToken", token}});
}
Endpoint verifyEmail(const std::string& token) {
    return make({"auth", "verify-email"}, HTTPMethod::post, false, nlohmann::json{{"token", token}});
}
Endpoint forgotPassword(const std::string& email) {
    return make({"auth", "forgot-password"}, HTTPMethod::post, false, nlohmann::json{{"email", email}});
}
Endpoint resetPassword(const std::string& token, const std::string& password) {
    return make({"auth", "reset-password"}, HTTPMethod::post, false,
                nlohmann::json{{"token", token}, {"password", password}});
}
// Runs before there is a session, so it does not ask for authorization; the device fields go along
// as they do at register and login.
Endpoint oauthExchange(const std::string& code, const std::string& deviceName, const std::string& deviceId) {
    return make({"auth", "oauth", "exchange"}, HTTPMethod::post, false,
                nlohmann::json{{"code", code}, {"deviceName", deviceName}, {"deviceId", deviceId}});
}
// Shares its route with sessions() below up to the id, which selects the one session to end.
Endpoint deleteSession(const std::string& id) { return make({"auth", "sessions", id}, HTTPMethod::del, true); }
Endpoint logout() { return make({"auth", "logout"}, HTTPMethod::post, true); }
Endpoint me() { return make({"auth", "me"}, HTTPMethod::get, true); }
Endpoint sessions() { return make({"auth", "sessions"}, HTTPMethod::get, true); }
}  // namespace AuthEndpoint

namespace EncryptionKeyEndpoint {
Endpoint get() { return make({"users", "me", "encryption-key"}, HTTPMethod::get, true); }
}  // namespace EncryptionKeyEndpoint

namespace PersonalIndexEndpoint {
Endpoint create(const std::string& name, const std::string& projectPath) {
    return make({"users", "me", "indexes"}, HTTPMethod::post, true,
                nlohmann::json{{"name", name}, {"projectPath", projectPath}});
}
Endpoint remove(const std::string& indexId) { return make({"users", "me", "indexes", indexId}, HTTPMethod::del, true); }
Endpoint list() { return make({"users", "me", "indexes"}, HTTPMethod::get, true); }
}  // namespace PersonalIndexEndpoint

namespace SearchFeedbackEndpoint {
Endpoint send(nlohmann::json events, const std::string& projectId) {
    // The events are taken by value and moved into the body, so a caller that moves them in avoids
    // copying the array.
    return make({"users", "me", "search-feedback"}, HTTPMethod::post, true,
                nlohmann::json{{"events", std::move(events)}, {"projectId", projectId}});
}
}  // namespace SearchFeedbackEndpoint

namespace SettingsEndpoint {
Endpoint save(const UpsertSettingsRequest& request) {
    // Unset fields do not appear in the body: with only embeddingModel set to "m" it is
    // {"embeddingModel":"m"}.
    return make({"users", "me", "settings"}, HTTPMethod::put, true, toJson(request));
}
Endpoint get() { return make({"users", "me", "settings"}, HTTPMethod::get, true); }
}  // namespace SettingsEndpoint

namespace SynonymEndpoint {
Endpoint save(const std::map<std::string, std::vector<std::string>>& synonyms) {
    // The map becomes an object of string arrays, so {"db": ["database"]} is sent as
    // {"synonyms":{"db":["database"]}}, and an empty map as an empty object.
    return make({"users", "me", "synonyms"}, HTTPMethod::post, true, nlohmann::json{{"synonyms", synonyms}});
}
Endpoint get() { return make({"users", "me", "synonyms"}, HTTPMethod::get, true); }
}  // namespace SynonymEndpoint

namespace TeamEndpoint {
Endpoint listProjects(const std::string& teamId) { return make({"teams", teamId, "projects"}, HTTPMethod::get, true); }
Endpoint createProject(const std::string& teamId, const std::string& name,
                       const std::optional<std::string>& description) {
    nlohmann::json body{{"name", name}};
    // An absent description leaves the key out, while an empty string is still sent as "".
    if (description) body["description"] = *description;
    return make({"teams", teamId, "projects"}, HTTPMethod::post, true, std::move(body));
}
Endpoint listFiles(const std::string& teamId, const std::string& projectId) {
    return make({"teams", teamId, "projects", projectId, "files"}, HTTPMethod::get, true);
}
Endpoint downloadFile(const std::string& teamId, const std::string& projectId, const std::string& fileId) {
    return make({"teams", teamId, "projects", projectId, "files", fileId, "download"}, HTTPMethod::get, true);
}
Endpoint deleteFile(const std::string& teamId, const std::string& projectId, const std::string& fileId) {
    return make({"teams", teamId, "projects", projectId, "files", fileId}, HTTPMethod::del, true);
}
Endpoint uploadFiles(const std::string& teamId, const std::string& projectId) {
    // Describes the route only: the body stays absent, so the file contents have to be supplied
    // separately by whoever sends it.
    return make({"teams", teamId, "projects", projectId, "files", "upload"}, HTTPMethod::post, true);
}
Endpoint listTeams() { return make({"teams"}, HTTPMethod::get, true); }
}  // namespace TeamEndpoint

}  // namespace vq
