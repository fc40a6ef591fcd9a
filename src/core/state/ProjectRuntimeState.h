#pragma once
// In-memory state the views show for projects and the application: runtime state per project,
// indexing progress, the operation banner and the local services' availability. Never stored.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/Project.h"
#include "core/text/Date.h"

namespace vq {

struct IndexingProgress {
    double percentage = 0.0;  // fraction 0.0..1.0
    std::string currentFile;
    int processedFiles = 0;  // files of the run, never symbols or chunks
    int totalFiles = 0;
    std::string currentPhase;
    std::optional<Date> startTime;
    // The kinds of files the run found, by extension (".go", ".md"), the most frequent first;
    // empty until its scan has counted them.
    std::vector<std::string> fileKinds;
    // The chunks the run has embedded and handed to its store so far; once it is over, the chunks
    // the store holds.
    int chunks = 0;

    // The progress stored when a run completes.
    static IndexingProgress finished(int fileCount, int chunkCount = 0);
    // "42s", "3m", "2h": linear extrapolation of the time so far; absent without a start time or
    // outside 5%..100% (exclusive).
    std::optional<std::string> estimatedTimeRemaining(Date now = std::chrono::system_clock::now()) const;

    friend bool operator==(const IndexingProgress&, const IndexingProgress&) = default;
};

struct ProjectRuntimeState {
    ProjectStatus status = ProjectStatus::idle();
    bool serverRunning = false;
    IndexingProgress indexingProgress;
    std::optional<std::string> currentBranch;

    friend bool operator==(const ProjectRuntimeState&, const ProjectRuntimeState&) = default;
};

// The application-wide operation banner.
struct OperationState {
    struct Loading {
        std::string message;
        friend bool operator==(const Loading&, const Loading&) = default;
    };
    struct Success {
        std::string message;
        friend bool operator==(const Success&, const Success&) = default;
    };
    struct Error {
        std::string title;
        std::string message;
        std::optional<std::string> recovery;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    std::variant<Loading, Success, Error, Idle> value = Idle{};

    static OperationState loading(std::string m) { return {Loading{std::move(m)}}; }
    static OperationState success(std::string m) { return {Success{std::move(m)}}; }
    static OperationState error(std::string title, std::string message,
                                std::optional<std::string> recovery = std::nullopt) {
        return {Error{std::move(title), std::move(message), std::move(recovery)}};
    }
    static OperationState idle() { return {Idle{}}; }
    bool isSuccess() const { return std::holds_alternative<Success>(value); }
    bool isIdle() const { return std::holds_alternative<Idle>(value); }
    friend bool operator==(const OperationState&, const OperationState&) = default;
};

// Availability of the local embedding server, the local vector store and the cloud API.
struct ServiceStatus {
    bool ollamaRunning = false;
    bool qdrantRunning = false;
    bool cloudApiRunning = false;
    // The model the embedding server says it serves, by its display name; empty while that is not
    // known (the server is down or did not say).
    std::string embeddingModel;
};

}  // namespace vq
