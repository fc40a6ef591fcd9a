#pragma once
// Our vector database and embedding server, started from the build's bin folder for one benchmark
// run on free ports, with their data under a folder of the run. Both end with this object.
// Single-threaded set-up; the store and embedding client it hands out are safe from any thread.

#include <filesystem>
#include <memory>
#include <string>

#include "core/system/Process.h"
#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "vectorstore/VectorStore.h"

namespace vqbench {

// A port nobody listens on now, from a random start so that runs side by side rarely collide.
int freePort();

class LocalServices {
public:
    // Starts both servers and waits until the database answers; `available()` tells whether the
    // embedding server came up too.
    LocalServices(const std::filesystem::path& bin, const std::filesystem::path& work, const std::string& collection);
    ~LocalServices();
    LocalServices(const LocalServices&) = delete;
    LocalServices& operator=(const LocalServices&) = delete;

    bool available() const { return embedding_->isAvailable(); }
    const std::shared_ptr<vq::LocalLlamaEmbedding>& embedding() const { return embedding_; }
    const std::shared_ptr<vq::VectorStore>& store() const { return store_; }
    int databasePort() const { return databasePort_; }

private:
    int databasePort_;
    std::unique_ptr<vq::ChildProcess> database_;
    std::unique_ptr<vq::LlamaServerManager> manager_;
    std::shared_ptr<vq::LocalLlamaEmbedding> embedding_;
    std::shared_ptr<vq::VectorStore> store_;
};

}  // namespace vqbench
