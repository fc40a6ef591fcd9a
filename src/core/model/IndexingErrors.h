/*
 * Defines two exception types that pair a machine-readable kind with a full message and the bare
 * detail text. Instances start from the named factory functions, since the constructors are
 * private, and each factory fixes the kind together with its message prefix. Catching code can
 * therefore branch on kind() and show what() without taking the message apart. Both derive from
 * std::runtime_error, so a general handler still gets the full text.
 */
#pragma once
// Failures of the source parser and the project indexer. Their messages are shown to users (a
// project's error status) and agents (HTTP error replies), so the texts are fixed.

#include <stdexcept>
#include <string>

namespace vq {

class IndexingError : public std::runtime_error {
public:
    // Lets a handler tell cases apart, such as a cancelled run from a real failure, without
    // comparing message texts.
    enum class Kind { projectNotFound, embeddingFailed, storageFailed, noProjectSelected, cancelled };

    static IndexingError projectNotFound(const std::string& detail) {
        // The braces call the private constructor, which a static member may use. A detail of
        // "demo" gives the message "Project not found: demo".
        return {Kind::projectNotFound, "Project not found: ", detail};
    }
    static IndexingError embeddingFailed(const std::string& detail) {
        return {Kind::embeddingFailed, "Embedding failed: ", detail};
    }
    static IndexingError storageFailed(const std::string& detail) {
        return {Kind::storageFailed, "Storage failed: ", detail};
    }
    // With an empty detail the prefix is the whole message, so it carries no trailing colon.
    static IndexingError noProjectSelected() { return {Kind::noProjectSelected, "No project selected", ""}; }
    static IndexingError cancelled() { return {Kind::cancelled, "Indexing was cancelled", ""}; }

    Kind kind() const { return kind_; }
    // The payload text (empty for the cases without one).
    const std::string& detail() const { return detail_; }
    std::string errorDescription() const { return what(); }

private:
    // The base class keeps the joined message, while detail_ keeps the part after the prefix for
    // callers that need it alone.
    IndexingError(Kind k, const std::string& prefix, const std::string& detail)
        : std::runtime_error(prefix + detail), kind_(k), detail_(detail) {}
    Kind kind_;
    std::string detail_;
};

class ParserError : public std::runtime_error {
public:
    // parseError and parseFailed are separate kinds with different prefixes, so a handler for one
    // does not cover the other.
    enum class Kind { fileNotFound, encodingError, parseError, unsupportedLanguage, parseFailed };

    static ParserError fileNotFound(const std::string& detail) {
        return {Kind::fileNotFound, "File not found: ", detail};
    }
    static ParserError encodingError(const std::string& detail) {
        return {Kind::encodingError, "Could not read file encoding: ", detail};
    }
    static ParserError parseError(const std::string& detail) { return {Kind::parseError, "Parse error: ", detail}; }
    static ParserError unsupportedLanguage(const std::string& detail) {
        return {Kind::unsupportedLanguage, "Unsupported language for tree-sitter: ", detail};
    }
    static ParserError parseFailed(const std::string& detail) {
        return {Kind::parseFailed, "Tree-sitter parsing failed for: ", detail};
    }

    Kind kind() const { return kind_; }
    // The payload text (empty for the cases without one).
    const std::string& detail() const { return detail_; }
    std::string errorDescription() const { return what(); }

private:
    ParserError(Kind k, const std::string& prefix, const std::string& detail)
        : std::runtime_error(prefix + detail), kind_(k), detail_(detail) {}
    Kind kind_;
    std::string detail_;
};

}  // namespace vq
