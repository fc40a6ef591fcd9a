#pragma once
// The lifecycle of one project's MCP server: building it on the project's services with the
// project manager's hooks wired in, starting it (after stopping it when it runs) and stopping it.
// Starting and stopping only begin here; they finish on the main loop and call back there.
//
// Threads. Every function runs on the main thread (the server lives there) and every callback it
// is given runs there too. The hooks it wires in are called by the server from its route workers:
// the reindex and exclude-pattern hooks block that worker (never the main thread) until the main
// loop has answered, through MainThreadCalls, and end at once when those are abandoned.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/system/MainThreadCalls.h"
#include "core/text/Uuid.h"
#include "projects/ProjectManagerError.h"
#include "server/MCPServerManager.h"

namespace vq {

class AppState;
class ProjectStoresProvider;
struct ProjectEntry;

// What the server asks of the project manager; each runs on the main thread.
struct ProjectServerHooks {
    // Starts a full run and calls `done` with its result (an empty result when nobody runs it).
    std::function<void(std::function<void(const IndexingResult&)> done)> reindex;
    // Main thread: changes the list, hands it to the settings writer and returns it; `written`
    // runs once the file holds it (or the write failed). Throws what the manager throws.
    std::function<std::vector<std::string>(const std::string& action, const std::vector<std::string>& patterns,
                                           std::function<void()> written)>
        updateExcludePatterns;
    std::function<void(int port)> portChanged;
};

struct ProjectServerRequest {
    MainLoop* loop = nullptr;
    MainThreadCalls calls;
    AppState* appState = nullptr;
    Uuid projectId;
    std::string projectPath;
    int port = 0;
    const ProjectEntry* entry = nullptr;  // its services
    std::weak_ptr<ProjectStoresProvider> stores;
    MCPServerManager::Options options;
    MCPServerManager::Analytics analytics;
    ProjectServerHooks hooks;
};

// A project's server, not yet listening.
std::shared_ptr<MCPServerManager> makeProjectServer(const ProjectServerRequest& request);

// Stops the server when it runs; `stopped(wasRunning)` once it has stopped (at once when it was
// not running or there is none).
void stopProjectServer(const std::shared_ptr<MCPServerManager>& server, std::function<void(bool wasRunning)> stopped);

// Stops the server when it runs, then starts it; `started` with the start's failure text, if any.
void restartProjectServer(const std::shared_ptr<MCPServerManager>& server,
                          std::function<void(const std::optional<std::string>& error)> started);

}  // namespace vq
