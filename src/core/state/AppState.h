#pragma once
// The application's in-memory state for the views: runtime state per project, selection, the
// account's teams and indexes, service status, the request log and metrics, and the working copy
// of the settings, which the project mutators save. Main thread only; observers are told the name
// of each property that changed (see Observable).
//
// The held settings are the truth; a save hands a copy to the one settings writer, which puts it
// on disk on its own thread (see SettingsWriter), so no save waits for the disk. A save nobody
// waits for that fails ends in the operation state's banner; the held record keeps the change and
// the next save writes it all. Destroying the state writes what is still waiting. Workers change
// the settings through settingsUpdate(), never by writing the file, so every change of the file
// goes through the held record.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/AccountRecords.h"
#include "core/model/PersonalIndex.h"
#include "core/settings/AppSettings.h"
#include "core/settings/SettingsWriter.h"
#include "core/state/MCPRequestLogger.h"
#include "core/state/MetricsStore.h"
#include "core/state/ProjectRuntimeState.h"
#include "core/system/MainLoop.h"
#include "core/system/MainThreadCalls.h"
#include "core/system/Observable.h"
#include "core/system/ThreadChecks.h"

namespace vq {

// A sidebar page of the dashboard.
struct DashboardSelection {
    enum class Page { project, aggregate, settings, addProject };
    Page page = Page::aggregate;
    std::optional<Uuid> projectId;  // only for Page::project

    static DashboardSelection project(const Uuid& id) { return {Page::project, id}; }
    static DashboardSelection aggregate() { return {Page::aggregate, std::nullopt}; }
    static DashboardSelection settings() { return {Page::settings, std::nullopt}; }
    static DashboardSelection addProject() { return {Page::addProject, std::nullopt}; }
    friend bool operator==(const DashboardSelection&, const DashboardSelection&) = default;
};

enum class OverallStatus { idle, ready, indexing };

class AppState : public Observable {
public:
    // Property names passed to observers.
    static constexpr std::string_view kProjectStates = "projectStates";
    static constexpr std::string_view kSelectedProjectId = "selectedProjectId";
    static constexpr std::string_view kPendingDashboardSelection = "pendingDashboardSelection";
    static constexpr std::string_view kTeams = "teams";
    static constexpr std::string_view kTeamProjectsList = "teamProjectsList";
    static constexpr std::string_view kTeamSyncStatuses = "teamSyncStatuses";
    static constexpr std::string_view kPersonalIndexes = "personalIndexes";
    static constexpr std::string_view kServiceStatus = "serviceStatus";
    static constexpr std::string_view kUpdateAvailable = "updateAvailable";
    static constexpr std::string_view kSettings = "settings";
    static constexpr std::string_view kOnProjectDisabled = "onProjectDisabled";
    static constexpr std::string_view kOperationState = "operationState";

    using ProjectDisabledHandler = std::function<void(const Uuid& projectId)>;

    // The failure's text ("Could not save the settings: ..."), or nothing once the record is on disk.
    using SaveDone = std::function<void(const std::optional<std::string>& error)>;

    // Loads the settings (with migration, which the writer saves at once) and gives every stored
    // project the idle runtime state.
    explicit AppState(MainLoop& mainLoop);
    ~AppState();

    // Project mutators; the ones that change stored projects save the settings.
    void addProject(const Project& project);
    void removeProject(const Uuid& id);
    void updateProject(const Project& project);
    void setProjectStatus(const Uuid& id, const ProjectStatus& status);
    void setServerRunning(const Uuid& id, bool running);
    void setIndexingProgress(const Uuid& id, const IndexingProgress& progress);
    void markIndexingComplete(const Uuid& id, int chunkCount, int fileCount);
    void setCurrentBranch(const Uuid& id, const std::optional<std::string>& branch);
    // Absent values stay as they are; `embeddingModel` is the served model's display name.
    void updateServiceStatus(std::optional<bool> ollamaRunning, std::optional<bool> qdrantRunning,
                             std::optional<bool> cloudApiRunning,
                             std::optional<std::string> embeddingModel = std::nullopt);

    ProjectRuntimeState runtimeState(const Uuid& id) const;
    std::vector<std::pair<Project, ProjectRuntimeState>> projectsWithRuntimeState() const;
    OverallStatus overallStatus() const;
    int runningServerCount() const;
    // Two seconds from now, a success banner (any message) goes back to idle.
    void clearSuccessAfterDelay();

    // Properties.
    const std::map<Uuid, ProjectRuntimeState>& projectStates() const { return projectStates_; }
    void setProjectStates(std::map<Uuid, ProjectRuntimeState> v) {
        assign(projectStates_, std::move(v), kProjectStates);
    }
    const std::optional<Uuid>& selectedProjectId() const { return selectedProjectId_; }
    void setSelectedProjectId(std::optional<Uuid> v) { assign(selectedProjectId_, std::move(v), kSelectedProjectId); }
    const std::optional<DashboardSelection>& pendingDashboardSelection() const { return pendingDashboardSelection_; }
    void setPendingDashboardSelection(std::optional<DashboardSelection> v) {
        assign(pendingDashboardSelection_, std::move(v), kPendingDashboardSelection);
    }
    const std::vector<Team>& teams() const { return teams_; }
    void setTeams(std::vector<Team> v) {
        teams_ = std::move(v);
        notify(kTeams);
    }
    const std::map<std::string, std::vector<TeamProject>>& teamProjectsList() const { return teamProjectsList_; }
    void setTeamProjectsList(std::map<std::string, std::vector<TeamProject>> v) {
        teamProjectsList_ = std::move(v);
        notify(kTeamProjectsList);
    }
    const std::map<std::string, SyncStatus>& teamSyncStatuses() const { return teamSyncStatuses_; }
    void setTeamSyncStatuses(std::map<std::string, SyncStatus> v) {
        assign(teamSyncStatuses_, std::move(v), kTeamSyncStatuses);
    }
    void setTeamSyncStatus(const std::string& teamProjectId, SyncStatus s) {
        teamSyncStatuses_[teamProjectId] = s;
        notify(kTeamSyncStatuses);
    }
    const std::vector<PersonalIndex>& personalIndexes() const { return personalIndexes_; }
    void setPersonalIndexes(std::vector<PersonalIndex> v) { assign(personalIndexes_, std::move(v), kPersonalIndexes); }
    const ServiceStatus& serviceStatus() const { return serviceStatus_; }
    void setServiceStatus(ServiceStatus v) {
        serviceStatus_ = v;
        notify(kServiceStatus);
    }
    bool updateAvailable() const { return updateAvailable_; }
    void setUpdateAvailable(bool v) { assign(updateAvailable_, v, kUpdateAvailable); }
    MCPRequestLogger& mcpRequestLogger() { return *mcpRequestLogger_; }
    MetricsStore& metricsStore() { return *metricsStore_; }
    const AppSettings& settings() const { return settings_; }
    void setSettings(AppSettings v) {
        settings_ = std::move(v);
        notify(kSettings);
    }
    // Changes the held settings in place (notifies), without saving; call saveSettings() after.
    void modifySettings(const std::function<void(AppSettings&)>& change) {
        change(settings_);
        notify(kSettings);
    }
    // Hands a copy of the held settings to the writer and returns at once. `done` runs on the main
    // loop with the outcome; without one, a failure is shown as the operation state's error.
    void saveSettings(SaveDone done = {});
    // How a worker changes the settings (the language-server manager's choices): the change is
    // made to the held settings on the main loop and saved by the one writer, and the call returns
    // once it is on disk; it throws std::runtime_error with the failure's text, or
    // OperationAbandoned once this state has gone. Any thread may ask for it; call it from workers
    // only, never the main thread. Copies may outlive the state.
    SettingsUpdate settingsUpdate();
    // Blocks until every save asked so far is on disk or has failed; their outcomes still come
    // through the main loop. For the quit and for tests that read the file.
    void flushSettings();
    const ProjectDisabledHandler& onProjectDisabled() const { return onProjectDisabled_; }
    void setOnProjectDisabled(ProjectDisabledHandler h) {
        onProjectDisabled_ = std::move(h);
        notify(kOnProjectDisabled);
    }
    const OperationState& operationState() const { return operationState_; }
    void setOperationState(OperationState v) { assign(operationState_, std::move(v), kOperationState); }

private:
    // Observable's, checked: a change made off the main thread would race with the observers.
    void notify(std::string_view property);
    template <class T, class U>
    void assign(T& field, U&& value, std::string_view property) {
        assertMainThread(mainLoop_);
        Observable::assign(field, std::forward<U>(value), property);
    }

    ProjectRuntimeState& ensureRuntimeState(const Uuid& id);
    void takeWritten(const SettingsWriter::Outcome& outcome, const SaveDone& done);

    MainLoop& mainLoop_;
    std::map<Uuid, ProjectRuntimeState> projectStates_;
    std::optional<Uuid> selectedProjectId_;
    std::optional<DashboardSelection> pendingDashboardSelection_;
    std::vector<Team> teams_;
    std::map<std::string, std::vector<TeamProject>> teamProjectsList_;
    std::map<std::string, SyncStatus> teamSyncStatuses_;
    std::vector<PersonalIndex> personalIndexes_;
    ServiceStatus serviceStatus_;
    bool updateAvailable_ = false;
    std::unique_ptr<MCPRequestLogger> mcpRequestLogger_;
    std::unique_ptr<MetricsStore> metricsStore_;
    AppSettings settings_;
    ProjectDisabledHandler onProjectDisabled_;
    OperationState operationState_;
    // Closed as this object goes: tasks it posted to the main loop find it gone, and workers
    // waiting in settingsUpdate() stop waiting.
    std::shared_ptr<MainLoopLink> link_;
    MainThreadCalls calls_;
    // Last, so it goes first: it writes what waits, and its outcomes, which reach into this
    // object, are dropped from then on.
    std::unique_ptr<SettingsWriter> writer_;
};

}  // namespace vq
