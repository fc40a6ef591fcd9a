/*
 * Connects the forms to the project manager and the application state. The window models get host
 * actions that first close their window and then call addProject() or saveExcludePatterns(), so a
 * failure can only be reported through the operation state, not in the form. The manager is looked
 * up anew for each action, since it may not exist yet; adding then fails at once, while saving
 * patterns falls back to writing the settings record directly.
 */
#include "app/addproject/ProjectEditing.h"

#include "base/Log.h"

namespace vq::app {

namespace {
constexpr std::string_view kEditingLog = "ProjectEditing";
}

ProjectEditing::ProjectEditing(MainLoop& loop, AppState& state, ProjectManagerHolder& projects,
                               std::shared_ptr<FolderPicker> picker, WindowActions windows)
    : state_(state),
      projects_(projects),
      picker_(std::move(picker)),
      windows_(std::move(windows)),
      link_(std::make_shared<MainLoopLink>(loop)) {}

// The completions below capture `this` and pass through link_->guard(); closing the link is what
// keeps them from running on a destroyed object.
ProjectEditing::~ProjectEditing() { link_->close(); }

std::unique_ptr<AddProjectModel> ProjectEditing::makeAddProjectModel(AddProjectModel::Host host) const {
    return std::make_unique<AddProjectModel>(state_.settings(), picker_, std::move(host));
}

std::unique_ptr<AddProjectModel> ProjectEditing::makeAddProjectWindowModel() {
    AddProjectModel::Host host;
    // The window closes without waiting for the project manager; a refusal shows as the operation
    // state's error.
    host.add = [this](const Project& project) {
        if (windows_.closeAddProject) windows_.closeAddProject();
        addProject(project);
    };
    host.cancel = [this] {
        if (windows_.closeAddProject) windows_.closeAddProject();
    };
    return makeAddProjectModel(std::move(host));
}

std::unique_ptr<ExcludePatternsModel> ProjectEditing::makeExcludePatternsWindowModel(const Uuid& projectId) {
    auto project = state_.settings().findProject(projectId);
    if (!project) return nullptr;
    ExcludePatternsModel::Host host;
    host.save = [this](const Project& edited) {
        // `edited` refers to the temporary that ExcludePatternsModel::save() made for this call,
        // so it may be used here but not kept for later.
        if (windows_.closeExcludePatterns) windows_.closeExcludePatterns();
        saveExcludePatterns(edited);
    };
    host.cancel = [this] {
        if (windows_.closeExcludePatterns) windows_.closeExcludePatterns();
    };
    return std::make_unique<ExcludePatternsModel>(std::move(*project), std::move(host));
}

void ProjectEditing::addProject(const Project& project, std::function<void(bool added)> done) {
    auto manager = projects_.current();
    if (!manager) {
        state_.setOperationState(
            OperationState::error(std::string(kAddProjectFailedTitle), ServicesNotReady::kMessage));
        // On this path `done` runs before addProject() returns, so a caller must be ready for an
        // answer during its own call.
        if (done) done(false);
        return;
    }
    // `name` is copied into the completion because the `project` reference may be gone by the time
    // the manager answers. `done` travels inside the guarded completion too, so it is not called
    // once this object has gone.
    manager->addProject(
        project, link_->guard([this, name = project.name, done = std::move(done)](std::optional<std::string> error) {
            if (error) {
                logWarning(kEditingLog, "Adding project '" + name + "' failed: " + *error);
                state_.setOperationState(OperationState::error(std::string(kAddProjectFailedTitle), *error));
            }
            // An empty `error` means success. The operation state is set first, so `done` already
            // finds the error there when the add failed.
            if (done) done(!error);
        }));
}

void ProjectEditing::saveExcludePatterns(const Project& edited) {
    if (auto manager = projects_.current()) {
        manager->saveExcludePatterns(
            edited.id, edited.excludePatterns, link_->guard([this](std::optional<std::string> error) {
                if (error) state_.setOperationState(OperationState::error(std::string(kReindexFailedTitle), *error));
            }));
        return;
    }
    // Before the services exist there is nothing to re-index: the patterns are only stored, in the
    // record as it is now.
    auto current = state_.settings().findProject(edited.id);
    // The project was removed while the editor was open; its patterns are dropped rather than
    // bringing the record back.
    if (!current) return;
    current->excludePatterns = edited.excludePatterns;
    state_.updateProject(*current);
}

}  // namespace vq::app
