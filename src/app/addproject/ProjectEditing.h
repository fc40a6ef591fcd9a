#pragma once
// What happens behind the project-editing forms: the models of the add-project and exclude-pattern
// windows, made fresh for each new window, and the two actions their buttons start, which report
// through the application's operation state:
//   - adding a project through the project manager, which starts its first index run; a refusal (a
//     folder registered meanwhile, a port taken, services not started yet) becomes the error
//     "Add Project Failed" with its reason;
//   - saving a project's exclude patterns: only the patterns of the project's current record change
//     (never a whole copy taken when the editor opened, which would undo changes made meanwhile),
//     then the project manager indexes it fully again; a failed re-index becomes "Re-index Failed".
// The dashboard makes its inline panel's model here too and adds through addProject(). Main thread
// only; completions that arrive after this object went are dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/ProjectManagerHolder.h"
#include "app/addproject/AddProjectModel.h"
#include "app/addproject/ExcludePatternsModel.h"
#include "core/state/AppState.h"

namespace vq::app {

inline constexpr std::string_view kReindexFailedTitle = "Re-index Failed";

class ProjectEditing {
public:
    struct WindowActions {
        std::function<void()> closeAddProject;
        std::function<void()> closeExcludePatterns;
    };
    // `state`, `projects` and `loop` outlive this object.
    ProjectEditing(MainLoop& loop, AppState& state, ProjectManagerHolder& projects,
                   std::shared_ptr<FolderPicker> picker, WindowActions windows);
    ~ProjectEditing();
    ProjectEditing(const ProjectEditing&) = delete;
    ProjectEditing& operator=(const ProjectEditing&) = delete;

    // A form over a copy of the current settings, with the host's add and cancel.
    std::unique_ptr<AddProjectModel> makeAddProjectModel(AddProjectModel::Host host) const;
    // The add-project window's: adding closes the window at once and adds in the background.
    std::unique_ptr<AddProjectModel> makeAddProjectWindowModel();
    // The exclude-pattern window's for a registered project, or null for an unknown id. Saving
    // closes the window at once and saves in the background.
    std::unique_ptr<ExcludePatternsModel> makeExcludePatternsWindowModel(const Uuid& projectId);

    // `done` (optional) learns whether the project was added.
    void addProject(const Project& project, std::function<void(bool added)> done = {});
    void saveExcludePatterns(const Project& edited);

private:
    AppState& state_;
    ProjectManagerHolder& projects_;
    std::shared_ptr<FolderPicker> picker_;
    WindowActions windows_;
    // Closed when this object goes: the project manager's later answers then do nothing.
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
