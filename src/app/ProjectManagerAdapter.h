#pragma once
// The project manager as start-up and the windows use it. Main thread only.

#include <memory>

#include "app/DefaultStartupBackend.h"
#include "app/Telemetry.h"

namespace vq::app {

struct ProjectManagerContext {
    MainLoop& loop;
    AppState& state;
    LlamaServerManager& server;
    std::shared_ptr<APIClient> api;
    AuthService& auth;
    std::shared_ptr<Analytics> analytics;
};

ProjectManagerFactory makeProjectManagerFactory(ProjectManagerContext context);

}  // namespace vq::app
