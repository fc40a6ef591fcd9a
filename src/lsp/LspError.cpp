/*
 * Turns an error kind and its detail into the fixed message and an optional hint. The constructor
 * builds the message once through describe and stores it in std::runtime_error, so what() gives
 * the finished text. recoverySuggestion is worked out on demand from the kind alone.
 */
#include "lsp/LspError.h"

namespace vq {

// The base class is initialised before the members, so describe reads detail while it is still
// intact; only afterwards is it moved into detail_.
LSPError::LSPError(Kind kind, std::string detail, int64_t code)
    : std::runtime_error(describe(kind, detail, code)), kind_(kind), detail_(std::move(detail)), code_(code) {}

// The code appears only for serverError: code -5 with "busy" gives "LSP server error (-5): busy".
// The last four kinds ignore the detail.
std::string LSPError::describe(Kind kind, const std::string& detail, int64_t code) {
    switch (kind) {
        case Kind::serverNotFound:
            return "LSP server not found at: " + detail;
        case Kind::serverNotAvailable:
            return "LSP server not available for " + detail;
        case Kind::unsupportedLanguage:
            return "Language not supported: " + detail;
        case Kind::processStartFailed:
            return "Failed to start LSP server: " + detail;
        case Kind::serverError:
            return "LSP server error (" + std::to_string(code) + "): " + detail;
        case Kind::invalidResponse:
            return "Invalid LSP response: " + detail;
        case Kind::documentNotOpen:
            return "Document not open: " + detail;
        case Kind::capabilityNotSupported:
            return "LSP capability not supported: " + detail;
        case Kind::serverShutdown:
            return "LSP server has shut down";
        case Kind::timeout:
            return "LSP request timed out";
        case Kind::connectionLost:
            return "Connection to LSP server lost";
        case Kind::nodeNotFound:
            return "Node.js not found";
    }
    // Reached only by a value outside the enumerators.
    return "LSP error";
}

std::optional<std::string> LSPError::recoverySuggestion() const {
    switch (kind_) {
        case Kind::serverNotFound:
            return "Ensure the language server is installed and available in PATH";
        case Kind::serverNotAvailable:
            return "Install the appropriate language server for this language";
        case Kind::timeout:
            return "Try again or check if the language server is responding";
        case Kind::nodeNotFound:
            return "Install Node.js with apt: sudo apt install nodejs npm";
        // The remaining kinds have no hint, so callers must handle an empty answer.
        default:
            return std::nullopt;
    }
}

}  // namespace vq
