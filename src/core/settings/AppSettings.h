#pragma once
// The one persisted settings record, stored whole as ~/.velquarion/config.json.
//
// Any thread may load the file; loading never writes it. In the application the file has one
// writer, the application state's (SettingsWriter): every change, whichever thread makes it, goes
// through the state's record (see AppState), because two writers of whole records lose each
// other's changes. Programs without that state (velquarion-dev, tests) write through save() and
// modify(). Every save runs under the process-wide settings write lock and replaces the file
// atomically, so no reader ever sees a partial file.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model/AccountRecords.h"
#include "core/model/IntegrationTool.h"
#include "core/model/LSPServerConfig.h"
#include "core/model/Project.h"
#include "core/model/SettingsEnums.h"
#include "core/settings/SecretStore.h"

namespace vq {

// Account name of the enterprise API key's secret item.
inline constexpr std::string_view kEnterpriseAPIKeyAccount = "enterprise_api_key";

// The secret store every load and save uses for the enterprise API key; none installed counts as
// unreachable. An unreachable store is never taken for an absent key, so nothing is deleted
// because the store could not be asked. Programs install the system's store through
// platform/SettingsSecretStore.h before they load or save settings.
void setSettingsSecretStore(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> settingsSecretStore();

inline constexpr std::string_view kDefaultEmbeddingModelName = "velquarion-embed-v1";
inline constexpr std::string_view kDefaultOllamaHost = "http://127.0.0.1:11434";
inline constexpr std::string_view kDefaultQdrantHost = "http://127.0.0.1:6333";
inline constexpr int kLegacyDefaultPort = 3333;

struct LoadedSettings;

struct AppSettings {
    std::vector<Project> projects;
    StorageMode storageMode = StorageMode::cloud;
    std::string ollamaHost{kDefaultOllamaHost};
    std::string qdrantHost{kDefaultQdrantHost};
    bool autoSync = true;
    int debounceMs = 500;
    std::string embeddingModel{kDefaultEmbeddingModelName};
    int chunkMaxTokens = 500;
    int chunkMinTokens = 50;
    std::map<std::string, int> portHistory;
    bool hasCompletedOnboarding = false;
    std::optional<IntegrationTool> preferredIDE;
    bool showTeamKnowledge = false;
    bool lspEnabled = false;
    std::map<std::string, LSPServerConfig> lspServers;
    std::vector<TeamProjectSyncState> teamProjectSyncStates;
    std::set<MenuSection> collapsedSections;
    bool hasSeenMenuBarHint = false;
    bool menuBarOnly = false;
    DisplayMode displayMode = DisplayMode::popover;
    bool llmSummariesEnabled = false;
    PerformanceLevel performanceLevel = PerformanceLevel::high;
    std::optional<PerformanceLevel> benchmarkedLevel;
    std::optional<std::string> projectPath;  // legacy single project
    std::optional<int> mcpPort;              // legacy single project
    std::optional<std::string> enterpriseServerURL;
    std::optional<std::string> enterpriseAPIKey;  // kept in the secret store, never written anew to the file

    static std::filesystem::path filePath();  // <home>/.velquarion/config.json
    // Legacy files removed at load, in this order.
    static const std::vector<std::string>& legacyFileNames();

    // Reads, decodes and migrates the file in memory; writes nothing. Never fails: a missing,
    // unreadable or undecodable file gives the default record.
    static AppSettings load();
    // The load of the record's owner, who saves it: also removes the legacy files, and says
    // whether migration changed the record, so that the owner's writer saves it.
    static LoadedSettings loadForWriter();
    // Writes the whole record (pretty JSON, fixed key order). Throws std::filesystem::filesystem_error
    // or std::runtime_error; on failure the file keeps its earlier content.
    void save() const;
    // Load, change and save as one step under the settings write lock, for programs that keep no
    // record of their own (never inside the application: see SettingsUpdate). Returns the saved
    // record.
    static AppSettings modify(const std::function<void(AppSettings&)>& change);

    std::optional<Project> findProject(const Uuid& id) const;
    void addProject(const Project& project);
    void updateProject(const Project& project);
    void removeProject(const Uuid& id);
    std::vector<Project> projectsToAutoStart() const;
    // The first bindable port of 3333..3382 that no enabled project uses (disabled projects do
    // not reserve theirs); absent when there is none.
    std::optional<int> allocatePort() const;
    bool isPortUsedByEnabledProject(int port) const;

    // The file's JSON (without the enterprise API key), keys in the file's order.
    nlohmann::ordered_json toJson() const;
    // Strict decoding with the defaults for missing keys and nulls; throws DecodingError.
    static AppSettings fromJson(const nlohmann::ordered_json& j);

    // What the secret store is known to hold for the enterprise API key: unknown (store not
    // reached), absent, or a value. A save touches the item only when the record's value differs.
    struct SecretState {
        bool known = false;
        std::optional<std::string> value;
        bool persisted = false;  // the store keeps `value` beyond this run (not only in memory)
    };
    mutable SecretState enterpriseKeyInStore;
    // The enterprise API key a file of an earlier release holds. Saves keep it in the file until
    // the store has confirmed it holds the record's key beyond this run, or the key was removed:
    // a save without a reachable store never loses it.
    mutable std::optional<std::string> enterpriseKeyInFile;

private:
    void saveUnlocked() const;
    static LoadedSettings loadUnlocked();
};

struct LoadedSettings {
    AppSettings settings;
    bool migrated = false;  // the file needs saving to hold what was loaded
};

// A change of the settings, and the way a component that does not own the record has one made and
// saved. The application hands its workers one that goes through the application state's record
// and its one writer (AppState::settingsUpdate); programs without that state use
// updateSettingsFile. Both return once the change is on disk and throw when it is not; a caller
// that waits for nothing may be handed one that only passes the change on (the post-index sync's).
using SettingsChange = std::function<void(AppSettings&)>;
using SettingsUpdate = std::function<void(const SettingsChange& change)>;
// AppSettings::modify behind the same shape.
SettingsUpdate updateSettingsFile();

}  // namespace vq
