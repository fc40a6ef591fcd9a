#pragma once
// Our vector database and embedding server as real child processes on free ports: the database
// with its data in a temporary folder, the embedding server run by the application's own manager
// from a folder of links to the build's program and model (so that a test can take the program
// away). Both end with this object. Set-up and the kill helpers on the test's thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "embedding/LlamaServerManager.h"
#include "support/TestSupport.h"

namespace vqtest {

struct LocalServersOptions {
    bool database = true;   // false: nothing listens on dbPort
    bool embedding = true;  // false: the manager finds no server program, so it never starts one
    std::chrono::milliseconds embeddingReadyTimeout{30000};
};

struct LocalServers {
    explicit LocalServers(const LocalServersOptions& options = {});
    LocalServers(const LocalServers&) = delete;
    LocalServers& operator=(const LocalServers&) = delete;

    std::string dbURL() const { return "http://127.0.0.1:" + std::to_string(dbPort); }

    // Ends the vector database at once (SIGKILL) and waits until its port refuses connections.
    void killDatabase();
    // Takes the embedding server's program away, so that nothing can start it again, and ends the
    // running server at once (SIGKILL); returns once its port refuses connections.
    void killEmbeddingServerForGood();

    TempDir dataDir;
    TempDir noPrograms;  // an executable folder without any embedding server
    TempDir programs;    // the embedding server and its model, linked from the build
    int dbPort = 0;
    std::unique_ptr<ChildProcess> database;
    std::unique_ptr<vq::LlamaServerManager> manager;
};

}  // namespace vqtest
