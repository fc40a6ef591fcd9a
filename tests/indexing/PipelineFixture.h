#pragma once
// End-to-end fixture: a small git repository with real history, our embedding server and our
// vector database as real child processes on free ports, and the clients the application uses.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedding/LocalLlamaEmbedding.h"
#include "indexing/SemanticProjectIndexer.h"
#include "projects/ProjectServices.h"
#include "support/LocalServers.h"
#include "support/Programs.h"
#include "support/TestSupport.h"
#include "vectorstore/VectorStore.h"

namespace pipeline {

using vqtest::git;

// A repository with TypeScript, Python and Go sources, documents (Markdown, text, a PDF with a
// blank page, a Word document and a broken one), an excluded node_modules and a hidden folder,
// committed once.
void makeFixtureRepository(const vqtest::TempDir& dir);

// The branch every fixture project is indexed on.
inline const std::string kBranch = "main";

// The servers, and the one project whose services the tests build on them: its embedding client
// and the store of its branch are shared by every indexer a test makes.
struct Services : vqtest::LocalServers {
    explicit Services(bool embeddingUp = true, bool databaseUp = true);

    // The services of the project in `folder`, on the shared client and store, for the tests' runs.
    vq::ProjectServicesRequest request(const std::filesystem::path& folder) const;
    // Names the project's symbol cache.
    std::string indexerId() const { return vq::branchIndexerId(project, kBranch); }

    vq::Project project;
    std::shared_ptr<vq::LocalLlamaEmbedding> embedding;
    std::shared_ptr<vq::VectorStore> store;
};

// Keeps every progress report of a run.
struct ProgressLog {
    std::mutex m;
    std::vector<vq::IndexingUpdate> reports;
    vq::IndexingProgressHandler handler() {
        return [this](const vq::IndexingUpdate& p) {
            std::lock_guard l(m);
            reports.push_back(p);
        };
    }
    std::vector<std::string> phases();
};

// Captures the log (standard error) of the whole process for a scope (also lines from other threads).
class Output {
public:
    Output();
    ~Output();
    // Everything so far; ends the capture.
    const std::string& text();

private:
    std::string text_;
    bool done_ = false;
};

// Whether one line of a log is exactly `line`, or begins with `start`.
bool hasLine(const std::string& log, const std::string& line);
bool hasLineStarting(const std::string& log, const std::string& start);

// A new indexer of the fixture's project, as after a restart: it restores the project's cache.
std::shared_ptr<vq::SemanticProjectIndexer> makeIndexer(
    Services& s, const std::filesystem::path& project,
    std::chrono::milliseconds watchLatency = std::chrono::milliseconds(200));

// The store's points whose payload "file" equals the path.
std::vector<vq::VectorSearchResult> pointsOfFile(Services& s, const std::string& relativePath);

// The indexer id of a fresh project.
std::string uniqueProjectId();

}  // namespace pipeline
