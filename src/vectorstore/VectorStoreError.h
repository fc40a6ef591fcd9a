/*
 * Defines the exception for the local store's failures. Each static factory pairs a Kind with a
 * finished text for what(), and since the constructor is private, a new error can only come from
 * one of them. Callers branch on kind() and read the bare detail from message().
 */
#pragma once
// Failures of the local Qdrant store. The texts are shown to users as they stand.

#include <stdexcept>
#include <string>

namespace vq {

class VectorStoreError : public std::runtime_error {
public:
    // Being a scoped enum lets the enumerators share their names with the factories below.
    enum class Kind {
        upsertFailed,
        searchFailed,
        deleteFailed,
        networkError,
        qdrantNotRunning,
        collectionNotFound,
        collectionCreationFailed,
        invalidResponse,
    };

    // A detail of "disk full" gives the what() text "Failed to upsert points: disk full", while
    // message() stays "disk full".
    static VectorStoreError upsertFailed(const std::string& m) {
        return {Kind::upsertFailed, "Failed to upsert points: " + m, m};
    }
    static VectorStoreError searchFailed(const std::string& m) {
        return {Kind::searchFailed, "Search failed: " + m, m};
    }
    // Serves both a failed collection delete and a failed delete of one file's points; only the
    // detail tells them apart.
    static VectorStoreError deleteFailed(const std::string& m) {
        return {Kind::deleteFailed, "Delete failed: " + m, m};
    }
    static VectorStoreError networkError(const std::string& underlying) {
        return {Kind::networkError, "Network error: " + underlying, underlying};
    }
    static VectorStoreError qdrantNotRunning() {
        return {Kind::qdrantNotRunning, "Qdrant is not running. Start it with 'docker run -p 6333:6333 qdrant/qdrant'",
                ""};
    }
    static VectorStoreError collectionNotFound() {
        return {Kind::collectionNotFound, "Collection not found in Qdrant", ""};
    }
    static VectorStoreError collectionCreationFailed() {
        return {Kind::collectionCreationFailed, "Failed to create Qdrant collection", ""};
    }
    static VectorStoreError invalidResponse() { return {Kind::invalidResponse, "Invalid response from Qdrant", ""}; }

    Kind kind() const { return kind_; }
    // The message the case carries (empty for the cases without one).
    const std::string& message() const { return message_; }
    std::string errorDescription() const { return what(); }

private:
    // text goes to the base class, which keeps its own copy for what().
    VectorStoreError(Kind k, const std::string& text, std::string message)
        : std::runtime_error(text), kind_(k), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace vq
