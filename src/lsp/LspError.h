/*
 * Defines the one exception type used for language-server failures, told apart by a kind instead
 * of by subclasses. Objects are made through the static factories, which fill in the kind, the
 * detail and the code that fit together, and the base class holds the finished message.
 */
#pragma once
// Errors of the language-server side. Each carries its fixed English text, which the
// language-server-backed tools hand on to agents unchanged.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vq {

// Catching std::runtime_error or std::exception catches these too, and what() then gives the full
// text.
class LSPError : public std::runtime_error {
public:
    // A new kind needs a factory here and a case in describe; without the case its message is just
    // "LSP error".
    enum class Kind {
        serverNotFound,
        serverNotAvailable,
        unsupportedLanguage,
        processStartFailed,
        serverError,
        invalidResponse,
        documentNotOpen,
        capabilityNotSupported,
        serverShutdown,
        timeout,
        connectionLost,
        nodeNotFound,
    };

    static LSPError serverNotFound(const std::string& s) { return {Kind::serverNotFound, s}; }
    static LSPError serverNotAvailable(const std::string& s) { return {Kind::serverNotAvailable, s}; }
    static LSPError unsupportedLanguage(const std::string& s) { return {Kind::unsupportedLanguage, s}; }
    static LSPError processStartFailed(const std::string& s) { return {Kind::processStartFailed, s}; }
    // The code comes first here but last in the constructor. This is the only factory that sets
    // it.
    static LSPError serverError(int64_t code, const std::string& message) { return {Kind::serverError, message, code}; }
    static LSPError invalidResponse(const std::string& s) { return {Kind::invalidResponse, s}; }
    static LSPError documentNotOpen(const std::string& s) { return {Kind::documentNotOpen, s}; }
    static LSPError capabilityNotSupported(const std::string& s) { return {Kind::capabilityNotSupported, s}; }
    // The kinds without a parameter store an empty detail.
    static LSPError serverShutdown() { return {Kind::serverShutdown, {}}; }
    static LSPError timeout() { return {Kind::timeout, {}}; }
    static LSPError connectionLost() { return {Kind::connectionLost, {}}; }
    static LSPError nodeNotFound() { return {Kind::nodeNotFound, {}}; }

    Kind kind() const { return kind_; }
    // The text the case carries (a path, a display name, a server's message).
    const std::string& detail() const { return detail_; }
    // Zero for errors made by factories other than serverError.
    int64_t code() const { return code_; }
    std::string errorDescription() const { return what(); }
    std::optional<std::string> recoverySuggestion() const;

private:
    // Private, so outside code must go through a factory and cannot pair a kind with unsuitable
    // data.
    LSPError(Kind kind, std::string detail, int64_t code = 0);
    // Static because it runs while the base class is being built, before the members exist.
    static std::string describe(Kind kind, const std::string& detail, int64_t code);

    Kind kind_;
    std::string detail_;
    int64_t code_;
};

}  // namespace vq
