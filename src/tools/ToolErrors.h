#pragma once
// The typed failures of the tool components. Each is a std::runtime_error whose what() is the
// fixed English text agents see: a tool route answers it as {"error": what()} with status 500,
// except ToolRequestError, which stands for a malformed request (status 400), and the kinds that
// refuse a path or name the caller gave (outside the project or naming nothing there: 403 for
// permissionDenied, 404 for the "not found" kinds, 400 for an invalid memory name; see
// server/Router.cpp).
//
// Failures of the file system, text decoding and process start are passed on as the platform's
// own errors (std::filesystem::filesystem_error, ToolPlatformError, RegexError).

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vq {

// A required key missing from a tool's JSON arguments, or a tool the project does not serve.
class ToolRequestError : public std::runtime_error {
public:
    explicit ToolRequestError(const std::string& text, int status = 400) : std::runtime_error(text), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// A platform failure without an error code of its own, such as text that is not valid UTF-8.
class ToolPlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MCPFileError : public std::runtime_error {
public:
    enum class Kind {
        fileNotFound,
        directoryNotFound,
        notADirectory,
        fileTooLarge,
        multipleMatches,
        writeError,
        permissionDenied
    };
    static MCPFileError fileNotFound(const std::string& p) { return {Kind::fileNotFound, "File not found: " + p}; }
    static MCPFileError directoryNotFound(const std::string& p) {
        return {Kind::directoryNotFound, "Directory not found: " + p};
    }
    static MCPFileError notADirectory(const std::string& p) { return {Kind::notADirectory, "Not a directory: " + p}; }
    static MCPFileError fileTooLarge(const std::string& p, std::int64_t size, std::int64_t limit) {
        return {Kind::fileTooLarge,
                "File too large: " + p + " (" + std::to_string(size) + " bytes, max: " + std::to_string(limit) + ")"};
    }
    static MCPFileError multipleMatches(const std::string& message) { return {Kind::multipleMatches, message}; }
    static MCPFileError writeError(const std::string& m) { return {Kind::writeError, "Write error: " + m}; }
    static MCPFileError permissionDenied(const std::string& p) {
        return {Kind::permissionDenied, "Permission denied: " + p};
    }
    Kind kind() const { return kind_; }

private:
    MCPFileError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

class MCPSymbolEditError : public std::runtime_error {
public:
    enum class Kind { symbolNotFound, fileNotFound, invalidSymbolLocation, invalidIdentifier };
    static MCPSymbolEditError symbolNotFound(const std::string& namePath, const std::string& file) {
        return {Kind::symbolNotFound, "Symbol '" + namePath + "' not found in " + file};
    }
    static MCPSymbolEditError fileNotFound(const std::string& p) {
        return {Kind::fileNotFound, "File not found: " + p};
    }
    static MCPSymbolEditError invalidSymbolLocation(const std::string& name) {
        return {Kind::invalidSymbolLocation, "Invalid location for symbol '" + name + "'"};
    }
    static MCPSymbolEditError invalidIdentifier(const std::string& name) {
        return {Kind::invalidIdentifier, "Invalid identifier: '" + name + "'"};
    }
    Kind kind() const { return kind_; }

private:
    MCPSymbolEditError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

class MCPMemoryError : public std::runtime_error {
public:
    enum class Kind { memoryNotFound, invalidName, folderRefused };
    static MCPMemoryError memoryNotFound(const std::string& n) {
        return {Kind::memoryNotFound, "Memory not found: " + n};
    }
    static MCPMemoryError invalidName(const std::string& n) { return {Kind::invalidName, "Invalid memory name: " + n}; }
    // The memories folder is not a plain folder of the project (a link on the way, or a file).
    static MCPMemoryError folderRefused(const std::string& reason) {
        return {Kind::folderRefused, "Memory folder refused: " + reason};
    }
    Kind kind() const { return kind_; }

private:
    MCPMemoryError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

class MCPPatternSearchError : public std::runtime_error {
public:
    enum class Kind { invalidPattern, pathNotFound };
    static MCPPatternSearchError invalidPattern(const std::string& pattern, const std::string& reason) {
        return {Kind::invalidPattern, "Invalid regex pattern '" + pattern + "': " + reason};
    }
    static MCPPatternSearchError pathNotFound(const std::string& p) {
        return {Kind::pathNotFound, "Path not found: " + p};
    }
    Kind kind() const { return kind_; }

private:
    MCPPatternSearchError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

class MCPShellError : public std::runtime_error {
public:
    enum class Kind {
        dangerousCommand,
        interactiveCommand,
        longRunningCommand,
        workingDirectoryNotFound,
        executionFailed,
        timeout
    };
    static MCPShellError dangerousCommand(const std::string& t) {
        return {Kind::dangerousCommand, "Dangerous command blocked: " + t};
    }
    static MCPShellError interactiveCommand(const std::string& t) {
        return {Kind::interactiveCommand, "Interactive command not supported: " + t};
    }
    static MCPShellError longRunningCommand(const std::string& t) {
        return {Kind::longRunningCommand, "Long-running command warning: " + t};
    }
    static MCPShellError workingDirectoryNotFound(const std::string& t) {
        return {Kind::workingDirectoryNotFound, "Working directory not found: " + t};
    }
    static MCPShellError executionFailed(const std::string& t) {
        return {Kind::executionFailed, "Execution failed: " + t};
    }
    static MCPShellError timeout() { return {Kind::timeout, "Command timed out"}; }
    Kind kind() const { return kind_; }

private:
    MCPShellError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

class MCPProjectError : public std::runtime_error {
public:
    static MCPProjectError projectNotFound(const std::string& t) { return MCPProjectError("Project not found: " + t); }

private:
    explicit MCPProjectError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace vq
