#pragma once
// What the signed-in account keeps besides the session: the account's data key, personal cloud
// indexes, team data and the few settings kept in the cloud. Every call blocks on the network:
// worker threads only. Any thread otherwise (no state of their own beyond the shared client).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/APIClient.h"
#include "cloud/CloudRecords.h"
#include "core/crypto/EncryptionService.h"
#include "core/model/AccountRecords.h"
#include "core/model/PersonalIndex.h"
#include "core/settings/AppSettings.h"

namespace vq {

// GET users/me/encryption-key, then the sealing service made from it ("[Encryption] Key fetched
// from server"); nullptr, with "[Encryption] Failed to fetch key from server: " and the error
// ("invalidKeyFromServer" for a key that is not 32 bytes of strict base64), when it fails. The key
// never reaches a log.
std::shared_ptr<const EncryptionService> fetchEncryptionService(APIClient& api);

// Lists the account's personal indexes; an empty list (and a log line) on any failure.
std::vector<PersonalIndex> fetchPersonalIndexes(APIClient& api);
// True when the cloud accepted the deletion (whatever its "success" says); false on failure.
bool deletePersonalIndex(APIClient& api, const std::string& indexId);

// Reads the teams of the user and the projects of a team. Throws APIError. An actor with no state.
class TeamSyncService {
public:
    explicit TeamSyncService(std::shared_ptr<APIClient> api) : api_(std::move(api)) {}
    std::vector<Team> fetchTeams();
    std::vector<TeamProject> fetchTeamProjects(const std::string& teamId);
    // A plain GET of the URL, without the client's headers or token. Throws APIError::invalidURL
    // for text that is not an http(s) URL, APIError::serverError for any status but 200, and
    // HttpError for transport failures.
    std::string downloadFile(const std::string& url);

private:
    std::shared_ptr<APIClient> api_;
};

// Where the start-up's team-data step publishes what it loads (each member may be empty). The
// application shell hops to the main thread inside them.
struct TeamDataSink {
    std::function<void(const std::vector<Team>&)> teams;
    std::function<void(const std::string& teamId, const std::vector<TeamProject>&)> teamProjects;
    // A team project that this machine mirrors: set it up locally, then publish its sync status.
    std::function<void(const TeamProject&, const TeamProjectSyncState&)> setUpMirror;
};

// The teams, then each team's projects in order, strictly one fetch after another; a project with
// a stored sync state (the first with its id) is handed to setUpMirror. Logs "[VelquarionApp]
// Loaded N teams", or on the first failure "[VelquarionApp] Failed to load team data: ..." and
// stops (what was published stays). Returns whether everything loaded.
bool loadTeamData(TeamSyncService& service, const std::vector<TeamProjectSyncState>& states, const TeamDataSink& sink);

// The local folder of a mirrored team project, only when its id is one safe path component
// (not empty, not "." or "..", no "/", "\\" or NUL, at most 255 bytes); absent otherwise, so a
// cloud-provided id can never place a project outside the team-projects folder.
std::optional<std::filesystem::path> teamProjectFolder(const TeamProjectSyncState& state);

// GET users/me/settings; absent (and "[Settings] Failed to sync from cloud: ..." logged) on failure.
std::optional<CloudSettings> fetchCloudSettings(APIClient& api);
// Copies what the reply holds into `settings` (no save); see syncSettingsFromCloud for the rules.
void applyCloudSettings(AppSettings& settings, const CloudSettings& cloud);

// The settings pull of the post-index sync: copies the cloud's service hosts, embedding model and
// language-server choices into the settings through `update` (the application state's record and
// its writer, in the application), ignoring a failed save; logs "[Settings] Failed to sync from
// cloud: ..." and changes nothing when the pull fails. A language server's executable path never
// comes from the cloud: each entry keeps the local path (or none), since running a program named
// by the server needs the user's own choice. Returns whether the pull succeeded. Blocks on the
// network: worker threads only.
bool syncSettingsFromCloud(APIClient& api, const SettingsUpdate& update);

}  // namespace vq
