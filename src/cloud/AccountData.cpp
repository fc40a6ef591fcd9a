/*
 * Wraps the account's cloud reads so that a failure reaches the caller as a plain value. The free
 * functions that talk to the network catch each std::exception, log it and return nullptr, an
 * empty list, false or nullopt. The TeamSyncService methods let errors through instead, and
 * loadTeamData, which drives two of them, is where those are caught. Settings flow from
 * fetchCloudSettings through applyCloudSettings, which runs inside the caller's update function so
 * that the caller keeps control of the record and its saving.
 */
#include "cloud/AccountData.h"

#include <algorithm>

#include "base/Log.h"
#include "cloud/CloudRecords.h"
#include "core/system/HomeDirectory.h"

namespace vq {

std::shared_ptr<const EncryptionService> fetchEncryptionService(APIClient& api) {
    try {
        const auto reply = api.request<EncryptionKeyResponse>(EncryptionKeyEndpoint::get());
        // Building the service inside the try makes a rejected key end in nullptr, just as a
        // failed request does.
        auto service = EncryptionService::fromServerKey(reply.key);
        logInfo("Encryption", "Key fetched from server");
        return service;
    } catch (const std::exception& e) {
        logWarning("Encryption", std::string("Failed to fetch key from server: ") + e.what());
        return nullptr;
    }
}

std::vector<PersonalIndex> fetchPersonalIndexes(APIClient& api) {
    try {
        auto list = api.requestList<PersonalIndex>(
            PersonalIndexEndpoint::list(), [](const nlohmann::json& j) { return decodeJson<PersonalIndex>(j); });
        logInfo("PersonalIndexes", "Fetched " + std::to_string(list.size()) + " personal indexes");
        return list;
    } catch (const std::exception& e) {
        logError("PersonalIndexes", std::string("Failed to fetch personal indexes: ") + e.what());
        // Callers cannot tell this from an account without indexes; only the log line differs.
        return {};
    }
}

bool deletePersonalIndex(APIClient& api, const std::string& indexId) {
    try {
        api.request<SuccessResponse>(PersonalIndexEndpoint::remove(indexId));
        logInfo("PersonalIndexes", "Deleted personal index: " + indexId);
        return true;
    } catch (const std::exception& e) {
        logError("PersonalIndexes", std::string("Failed to delete personal index: ") + e.what());
        return false;
    }
}

std::vector<Team> TeamSyncService::fetchTeams() {
    return api_->requestList<Team>(TeamEndpoint::listTeams(),
                                   [](const nlohmann::json& j) { return decodeJson<Team>(j); });
}

std::vector<TeamProject> TeamSyncService::fetchTeamProjects(const std::string& teamId) {
    return api_->requestList<TeamProject>(TeamEndpoint::listProjects(teamId),
                                          [](const nlohmann::json& j) { return decodeJson<TeamProject>(j); });
}

std::string TeamSyncService::downloadFile(const std::string& url) {
    const bool http = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (!http || url.find_first_of(" \r\n\t") != std::string::npos) throw APIError::of(APIError::Kind::invalidURL);
    HttpRequest r;
    r.url = url;
    r.timeout = std::chrono::seconds(120);
    const HttpResponse reply = HttpClient().send(r);
    // Other success codes count as failures too, so a 204 or 206 never passes for a complete file.
    if (reply.status != 200) throw APIError::server(reply.status);
    return reply.body;
}

// One try spans both loops, so an exception from a sink callback ends the load just like a failed
// fetch. With three teams and a failure on the second one's projects, the sink has all three teams
// but only the first one's projects.
bool loadTeamData(TeamSyncService& service, const std::vector<TeamProjectSyncState>& states, const TeamDataSink& sink) {
    try {
        const auto teams = service.fetchTeams();
        if (sink.teams) sink.teams(teams);
        for (const auto& team : teams) {
            const auto projects = service.fetchTeamProjects(team.id);
            if (sink.teamProjects) sink.teamProjects(team.id, projects);
            for (const auto& project : projects) {
                const auto state = std::find_if(states.begin(), states.end(), [&](const TeamProjectSyncState& s) {
                    return s.projectId == project.id;
                });
                if (state != states.end() && sink.setUpMirror) sink.setUpMirror(project, *state);
            }
        }
        logInfo("VelquarionApp", "Loaded " + std::to_string(teams.size()) + " teams");
        return true;
    } catch (const std::exception& e) {
        logError("VelquarionApp", std::string("Failed to load team data: ") + e.what());
        return false;
    }
}

std::optional<std::filesystem::path> teamProjectFolder(const TeamProjectSyncState& state) {
    const std::string& id = state.projectId;
    if (id.empty() || id == "." || id == ".." || id.size() > 255) return std::nullopt;
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
    // string would end before it and hold only the two slashes.
    if (id.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return std::nullopt;
    return state.localFolderURL();
}

std::optional<CloudSettings> fetchCloudSettings(APIClient& api) {
    try {
        return api.request<CloudSettings>(SettingsEndpoint::get());
    } catch (const std::exception& e) {
        logError("Settings", std::string("Failed to sync from cloud: ") + e.what());
        return std::nullopt;
    }
}

void applyCloudSettings(AppSettings& settings, const CloudSettings& cloud) {
    if (cloud.ollamaHost) settings.ollamaHost = *cloud.ollamaHost;
    if (cloud.qdrantHost) settings.qdrantHost = *cloud.qdrantHost;
    if (cloud.embeddingModel) settings.embeddingModel = *cloud.embeddingModel;
    if (cloud.lspConfigs) {
        std::map<std::string, LSPServerConfig> merged;
        // Each entry is taken by value because its path is overwritten before it moves into the
        // map, while the cloud record stays const.
        for (auto [name, config] : *cloud.lspConfigs) {
            const auto local = settings.lspServers.find(name);
            config.executablePath = local == settings.lspServers.end() ? std::nullopt : local->second.executablePath;
            merged.emplace(name, std::move(config));
        }
        // The map is replaced, not merged into. With a and b stored locally and a and c in the
        // cloud, a keeps its local path, c gets none and b disappears.
        settings.lspServers = std::move(merged);
    }
}

bool syncSettingsFromCloud(APIClient& api, const SettingsUpdate& update) {
    const auto cloud = fetchCloudSettings(api);
    if (!cloud) return false;
    try {
        // The lambda refers to a local of this function, so update must run it before returning.
        update([&cloud](AppSettings& s) { applyCloudSettings(s, *cloud); });
    } catch (const std::exception&) {
        // The working copy keeps the values; the file is written at the next save.
    }
    return true;
}

}  // namespace vq
