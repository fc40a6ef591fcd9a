/*
 * Starts the vector database as a child process and the embedding server through its manager, then
 * makes a client for each and polls the database for health. Both ports come from freePort() and
 * are fixed before the servers start, since the servers and their clients must agree on them.
 */
#include "LocalServices.h"

#include <chrono>
#include <random>
#include <thread>

#include "core/system/Ports.h"
#include "projects/ProjectServices.h"

namespace vqbench {

// Scans upwards from a random start between 20000 and 49999: a draw of 12345 searches from 32345
// to 34345. Gives 0 when no port is found. The static generator moves on with each call, so later
// calls get new starts.
int freePort() {
    static std::mt19937 pick(std::random_device{}());
    const int start = 20000 + int(pick() % 30000);
    return vq::findAvailablePort(start, start + 2000).value_or(0);
}

LocalServices::LocalServices(const std::filesystem::path& bin, const std::filesystem::path& work,
                             const std::string& collection)
    : databasePort_(freePort()) {
    vq::ProcessOptions db;
    db.argv = {(bin / "velquarion-vectordb").string(), "--port", std::to_string(databasePort_), "--data",
               (work / "db").string()};
    database_ = std::make_unique<vq::ChildProcess>(
        db, vq::ChildProcess::Stdios{vq::Stdio::Null, vq::Stdio::Null, vq::Stdio::Inherit});

    vq::LlamaServerManager::Options options;
    options.executableDir = bin;
    options.resourceDir = work / "none";  // no llama-server here: our own server is taken
    options.searchPath = false;
    options.port = freePort();
    manager_ = std::make_unique<vq::LlamaServerManager>(options);
    vq::LlamaServerConfig config;
    config.port = options.port;
    config.modelPath = work / "none" / "model.gguf";  // our server brings its own model
    manager_->restart(config);
    embedding_ = vq::makeProjectEmbeddingClient(*manager_);

    store_ = std::make_shared<vq::VectorStore>("http://127.0.0.1:" + std::to_string(databasePort_), collection);
    // Health is asked before each pause, so a database that is already up costs no wait; the
    // pauses end after 400 * 25 ms = 10 s.
    for (int i = 0; i < 400 && !store_->checkHealth(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

// The embedding client and store go before the manager that ends the server they talk to.
LocalServices::~LocalServices() {
    store_.reset();
    embedding_.reset();
    manager_.reset();
    database_.reset();
}

}  // namespace vqbench
