#pragma once
// The dashboard's project actions: re-index, start/stop the server, delete (asked first) and add
// (a person's add: the project manager starts the project's first run, which the indexing card
// then follows).
// Each reports through the application state's operation state (a loading text, then idle, a
// success that clears itself, or an error with the flow's title and the failure's text) and calls
// the real project manager through the holder; a flow started before the services exist fails in
// place with the holder's text. The flows move the dashboard's selection through `select`.
// Main thread only; the project manager answers on the main thread, and an answer that arrives
// after the flows have gone does nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "app/ProjectManagerHolder.h"
#include "core/state/AppState.h"
#include "core/system/MainLoop.h"

namespace vq::app {

class DashboardFlows {
public:
    using Select = std::function<void(const DashboardSelection&)>;
    DashboardFlows(MainLoop& loop, AppState& state, ProjectManagerHolder& projects, Select select);
    ~DashboardFlows();
    DashboardFlows(const DashboardFlows&) = delete;
    DashboardFlows& operator=(const DashboardFlows&) = delete;

    void reindex(const Project& project);
    void toggleServer(const Project& project);
    void add(const Project& project);

    // Deleting asks first: the project waits here until the user confirms or dismisses.
    void requestDelete(const Project& project) { pendingDelete_ = project; }
    const std::optional<Project>& pendingDelete() const { return pendingDelete_; }
    void cancelDelete() { pendingDelete_.reset(); }
    // Deletes the waiting project, if any.
    void confirmDelete();

private:
    // The manager, or nothing after showing `failTitle` with the holder's text.
    std::shared_ptr<ProjectManagerHandle> manager(std::string_view failTitle);

    AppState& state_;
    ProjectManagerHolder& projects_;
    Select select_;
    std::optional<Project> pendingDelete_;
    std::shared_ptr<MainLoopLink> link_;
};

}  // namespace vq::app
