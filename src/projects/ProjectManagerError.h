#pragma once
// The typed failures of the project manager's operations, with their fixed texts, and the result
// of one indexing run. Plain values: any thread.

#include <optional>
#include <stdexcept>
#include <string>

#include "indexing/SemanticProjectIndexer.h"

namespace vq {

enum class ProjectManagerErrorCode {
    portInUse,
    duplicatePath,
    serverStartFailed,
    projectNotFound,
    // A second indexing run of a project while one runs; the running one is left alone.
    alreadyIndexing,
    // Any other failure (an indexing error, a server that would not start), with its own text.
    other,
};

class ProjectManagerError : public std::runtime_error {
public:
    ProjectManagerError(ProjectManagerErrorCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ProjectManagerErrorCode code() const { return code_; }

    static ProjectManagerError portInUse(int port);
    static ProjectManagerError duplicatePath(const std::string& path);
    static ProjectManagerError serverStartFailed(const std::string& message);
    static ProjectManagerError projectNotFound();
    static ProjectManagerError alreadyIndexing(const std::string& projectName);
    static ProjectManagerError other(const std::string& message) { return {ProjectManagerErrorCode::other, message}; }

private:
    ProjectManagerErrorCode code_;
};

// What one indexing run of a project stored.
struct IndexingOutcome {
    IndexingReport report;  // the code run (report.documents is filled with documentChunks)
    int codeFiles = 0;      // the indexer's indexed file count after the run
    int documentChunks = 0;
    int documentFiles = 0;
    int chunkCount = 0;  // stored: the chunks the project's index holds, code and documents
    int fileCount = 0;   // stored: code files + document files
};

struct IndexingResult {
    std::optional<IndexingOutcome> outcome;    // set on success
    std::optional<ProjectManagerError> error;  // set on failure
    bool ok() const { return outcome.has_value(); }
};

}  // namespace vq
