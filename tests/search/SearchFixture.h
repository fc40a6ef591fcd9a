#pragma once
// End-to-end fixture of the search tests: small git repositories written to temp folders, our
// embedding server and our vector database as real child processes on free ports, and a real
// indexer per project.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/model/Project.h"
#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/SemanticProjectIndexer.h"
#include "support/LocalServers.h"
#include "support/TestSupport.h"
#include "vectorstore/VectorStore.h"

namespace searchtest {

// A TypeScript and Python project: sessions and tokens, invoices, image resizing, and a README.
void writeAppRepository(const vqtest::TempDir& dir);
// A second, smaller project about feeds and caching.
void writeFeedRepository(const vqtest::TempDir& dir);

// The servers, and the application's embedding client on them (which ends before the servers).
struct Servers : vqtest::LocalServers {
    Servers();
    std::shared_ptr<vq::LocalLlamaEmbedding> embedding;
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
