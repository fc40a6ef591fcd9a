#pragma once
// The description of one cloud request: where it goes and what it carries. The API client turns
// it into an HTTP request. Paths are held as segments: fixed route words and ids alike, and the
// client percent-encodes each as one segment, so an id can never add a step, a query or a
// fragment to the route. Values are immutable and cheap to copy; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/LSPServerConfig.h"

namespace vq {

enum class HTTPMethod { get, post, put, patch, del };
std::string_view wireText(HTTPMethod m);  // "GET", "POST", "PUT", "PATCH", "DELETE"

struct Endpoint {
    std::vector<std::string> segments;  // e.g. {"auth", "sessions", id}
    HTTPMethod method = HTTPMethod::get;
    std::optional<nlohmann::json> body;
    std::optional<std::vector<std::pair<std::string, std::optional<std::string>>>> queryItems;
    bool requiresAuth = true;

    // The segments joined with "/" as given (unencoded), e.g. "auth/sessions/abc".
    std::string path() const;
    // Routes whose bodies carry passwords, tokens, codes or the account key are never printed.
    bool bodiesAreSecret() const;
};

// Request records of the settings route: every field optional, left out when absent.
struct UpsertSettingsRequest {
    std::optional<std::string> ollamaHost;
    std::optional<std::string> qdrantHost;
    std::optional<std::string> embeddingModel;
    std::optional<std::map<std::string, LSPServerConfig>> lspConfigs;
};
nlohmann::json toJson(const UpsertSettingsRequest& r);

namespace AuthEndpoint {
Endpoint registerUser(const std::string& email, const std::string& password, const std::string& deviceName,
                      const std::string& deviceId);
Endpoint login(const std::string& email, const std::string& password, const std::string& deviceName,
               const std::string& deviceId);
Endpoint refresh(const std::string& token);
Endpoint verifyEmail(const std::string& token);
Endpoint forgotPassword(const std::string& email);
Endpoint resetPassword(const std::string& token, const std::string& password);
Endpoint oauthExchange(const std::string& code, const std::string& deviceName, const std::string& deviceId);
Endpoint deleteSession(const std::string& id);
Endpoint logout();
Endpoint me();
Endpoint sessions();
}  // namespace AuthEndpoint

namespace EncryptionKeyEndpoint {
Endpoint get();
}

namespace PersonalIndexEndpoint {
Endpoint create(const std::string& name, const std::string& projectPath);
Endpoint remove(const std::string& indexId);
Endpoint list();
}  // namespace PersonalIndexEndpoint

namespace SearchFeedbackEndpoint {
// `events`: the JSON array of feedback signals, in the tracker's order; projectId: upper-case UUID text.
Endpoint send(nlohmann::json events, const std::string& projectId);
}  // namespace SearchFeedbackEndpoint

namespace SettingsEndpoint {
Endpoint save(const UpsertSettingsRequest& request);
Endpoint get();
}  // namespace SettingsEndpoint

namespace SynonymEndpoint {
Endpoint save(const std::map<std::string, std::vector<std::string>>& synonyms);
Endpoint get();
}  // namespace SynonymEndpoint

namespace TeamEndpoint {
Endpoint listProjects(const std::string& teamId);
Endpoint createProject(const std::string& teamId, const std::string& name,
                       const std::optional<std::string>& description);
Endpoint listFiles(const std::string& teamId, const std::string& projectId);
Endpoint downloadFile(const std::string& teamId, const std::string& projectId, const std::string& fileId);
Endpoint deleteFile(const std::string& teamId, const std::string& projectId, const std::string& fileId);
Endpoint uploadFiles(const std::string& teamId, const std::string& projectId);
Endpoint listTeams();
}  // namespace TeamEndpoint

}  // namespace vq
