#pragma once
// End-to-end fixture of the search tests: small git repositories written to temp folders, our
// embedding server and our vector database as real child processes on free ports, and a real
// indexer per project.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "embedding/LlamaServerManager.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "core/model/Project.h"
#include "indexing/SemanticProjectIndexer.h"
#include "support/TestSupport.h"
#include "vectorstore/VectorStore.h"

namespace searchtest {

// Runs git in the folder; throws when git fails.
void git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// A TypeScript and Python project: sessions and tokens, invoices, image resizing, and a README.
void writeAppRepository(const vqtest::TempDir& dir);
// A second, smaller project about feeds and caching.
void writeFeedRepository(const vqtest::TempDir& dir);

struct Servers {
    Servers();
    ~Servers();
    vqtest::TempDir dataDir;
    vqtest::TempDir noPrograms;
    int dbPort = 0;
    std::unique_ptr<vqtest::ChildProcess> database;
    std::unique_ptr<vq::LlamaServerManager> manager;
    std::shared_ptr<vq::LocalLlamaEmbedding> embedding;

    std::string dbURL() const { return "http://127.0.0.1:" + std::to_string(dbPort); }
};

struct IndexedProject {
    vq::Project project;
    std::filesystem::path path;  // canonical
    std::shared_ptr<vq::VectorStore> store;
    std::shared_ptr<vq::SemanticProjectIndexer> indexer;
};

// Registers nothing: indexes the folder as a new project on branch "main" into the branch's
// collection on the servers.
IndexedProject indexProject(Servers& servers, const std::filesystem::path& folder);

}  // namespace searchtest
