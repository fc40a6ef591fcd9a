/*
 * Runs a project server on a main loop with its own thread and drives it from the caller's thread.
 * The server is created, started, read and released inside invokeOnMain, and each call is waited
 * for with get(), which keeps the locals captured by reference alive. The loop is told to quit
 * only after the server has been released on it.
 */
#include "ProjectServer.h"

#include <future>
#include <optional>
#include <stdexcept>

namespace vqbench {

ProjectServer::ProjectServer(const std::string& projectPath, std::shared_ptr<vq::SemanticMCPServer> search,
                             std::shared_ptr<vq::SemanticProjectIndexer> indexer, vq::MCPServerManager::Options options)
    : thread_([this] { loop_.run(); }) {
    server_ = vq::invokeOnMain(loop_, [&] {
                  return vq::MCPServerManager::create(loop_, projectPath, 0, std::move(search), std::move(indexer),
                                                      nullptr, options);
              }).get();
    // start() reports through a callback that may come after the posted task has returned, so the
    // promise is waited for separately.
    std::promise<std::optional<std::string>> started;
    vq::invokeOnMain(loop_, [&] { server_->start([&](const auto& e) { started.set_value(e); }); }).get();
    if (auto error = started.get_future().get()) {
        // The destructor does not run when a constructor throws, so the thread is joined here;
        // destroying it while joinable would end the program.
        vq::invokeOnMain(loop_, [&] { server_.reset(); }).get();
        loop_.quit();
        thread_.join();
        throw std::runtime_error("server did not start: " + *error);
    }
    port_ = vq::invokeOnMain(loop_, [&] { return server_->port(); }).get();
}

vq::ServerComponents ProjectServer::components() {
    return vq::invokeOnMain(loop_, [&] { return server_->components(); }).get();
}

ProjectServer::~ProjectServer() {
    vq::invokeOnMain(loop_, [&] { server_.reset(); }).get();
    loop_.quit();
    thread_.join();
}

}  // namespace vqbench
