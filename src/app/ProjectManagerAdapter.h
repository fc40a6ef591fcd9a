#pragma once
// The project manager as start-up and the windows use it. Main thread only.

#include <memory>

#include "app/DefaultStartupBackend.h"
#include "app/Telemetry.h"

namespace vq {
class ProjectManager;
}

namespace vq::app {

struct ProjectManagerContext {
    MainLoop& loop;
    AppState& state;
    LlamaServerManager& server;
    std::shared_ptr<APIClient> api;
    std::weak_ptr<AuthService> auth;
    std::shared_ptr<Analytics> analytics;
};

// Creates the metadata store (sealed with the account key when there is one) and the project
// manager over the application's embedding server, wrapped for start-up.
ProjectManagerFactory makeProjectManagerFactory(ProjectManagerContext context);

// The shell's handle on a project manager made elsewhere (tests that build one on real servers).
std::shared_ptr<ProjectManagerHandle> wrapProjectManager(std::shared_ptr<ProjectManager> manager, AppState& state);

}  // namespace vq::app
