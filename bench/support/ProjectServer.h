#pragma once
// A project server for one benchmark run: its own main loop on a thread of its own, listening on a
// free loopback port until this object ends. Build and destroy it on one thread.

#include <memory>
#include <string>
#include <thread>

#include "core/system/MainLoop.h"
#include "server/MCPServerManager.h"

namespace vqbench {

class ProjectServer {
public:
    // Throws std::runtime_error when the server does not start.
    ProjectServer(const std::string& projectPath, std::shared_ptr<vq::SemanticMCPServer> search,
                  std::shared_ptr<vq::SemanticProjectIndexer> indexer, vq::MCPServerManager::Options options = {});
    ~ProjectServer();
    ProjectServer(const ProjectServer&) = delete;
    ProjectServer& operator=(const ProjectServer&) = delete;

    int port() const { return port_; }
    // The server's main loop, for benchmarks that load it.
    vq::MainLoop& loop() { return loop_; }
    // A copy of the server's components, read on its main thread.
    vq::ServerComponents components();

private:
    vq::PlainMainLoop loop_;
    std::thread thread_;
    std::shared_ptr<vq::MCPServerManager> server_;
    int port_ = 0;
};

}  // namespace vqbench
