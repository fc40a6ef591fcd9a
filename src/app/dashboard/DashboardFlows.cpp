/*
 * Runs re-index, server toggle, delete and add against the project manager. Each flow fetches the
 * manager first and stops with an error if there is none; all but add then put up a loading text.
 * The work starts with a guarded callback, which reports the outcome through the operation state.
 * Delete and add also move the selection, through the function given to the constructor.
 */
#include "app/dashboard/DashboardFlows.h"

#include "app/addproject/AddProjectForm.h"
#include "app/dashboard/DashboardFigures.h"

namespace vq::app {

DashboardFlows::DashboardFlows(MainLoop& loop, AppState& state, ProjectManagerHolder& projects, Select select)
    : state_(state), projects_(projects), select_(std::move(select)), link_(std::make_shared<MainLoopLink>(loop)) {}

// The callbacks below capture a bare `this`, which is sound only because each goes through this
// link's guard and the link closes here.
DashboardFlows::~DashboardFlows() { link_->close(); }

std::shared_ptr<ProjectManagerHandle> DashboardFlows::manager(std::string_view failTitle) {
    auto manager = projects_.current();
    if (!manager) state_.setOperationState(OperationState::error(std::string(failTitle), ServicesNotReady::kMessage));
    return manager;
}

void DashboardFlows::reindex(const Project& project) {
    auto m = manager(dashtext::kReindexFailed);
    if (!m) return;
    state_.setOperationState(OperationState::loading(dashtext::reindexing(project.name)));
    // The name is captured by value because the answer may come after the caller's project is
    // gone.
    m->startIndexing(project.id, true, link_->guard([this, name = project.name](std::optional<std::string> error) {
        if (error) return state_.setOperationState(OperationState::error(dashtext::kReindexFailed, *error));
        state_.setOperationState(OperationState::success(dashtext::reindexed(name)));
        state_.clearSuccessAfterDelay();
    }));
}

void DashboardFlows::toggleServer(const Project& project) {
    auto m = manager(dashtext::kServerError);
    if (!m) return;
    // Read before the call, since it picks the text: a running server shows "Stopping…", a stopped
    // one "Starting…".
    const bool running = state_.runtimeState(project.id).serverRunning;
    state_.setOperationState(OperationState::loading(running ? dashtext::kStopping : dashtext::kStarting));
    m->toggleServer(project.id, link_->guard([this, port = project.port](std::optional<std::string> error) {
        state_.setOperationState(error
                                     ? OperationState::error(dashtext::kServerError, *error, dashtext::checkPort(port))
                                     : OperationState::idle());
    }));
}

void DashboardFlows::confirmDelete() {
    if (!pendingDelete_) return;
    // Copied before the reset, which destroys the waiting project.
    const Project project = *pendingDelete_;
    pendingDelete_.reset();
    // The selection leaves the project before its removal starts, and also when there is no
    // manager; the request is used up either way.
    select_(DashboardSelection::aggregate());
    auto m = manager(dashtext::kDeleteFailed);
    if (!m) return;
    state_.setOperationState(OperationState::loading(dashtext::deleting(project.name)));
    m->removeProject(project.id, link_->guard([this](std::optional<std::string> error) {
        state_.setOperationState(error ? OperationState::error(dashtext::kDeleteFailed, *error)
                                       : OperationState::idle());
    }));
}

void DashboardFlows::add(const Project& project) {
    auto m = manager(kAddProjectFailedTitle);
    if (!m) return select_(DashboardSelection::aggregate());
    m->addProject(project, link_->guard([this, id = project.id](std::optional<std::string> error) {
        // Success opens the new project's page, which also closes the add form; a failure leaves
        // the error showing over the overview.
        if (!error) return select_(DashboardSelection::project(id));
        state_.setOperationState(OperationState::error(std::string(kAddProjectFailedTitle), *error));
        select_(DashboardSelection::aggregate());
    }));
}

}  // namespace vq::app
