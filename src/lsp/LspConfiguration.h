#pragma once
// How one language's server is started, and the protocol features the system may use with it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lsp/LspProtocol.h"

namespace vq {

enum class LSPCapability {
    definition,
    references,
    hover,
    documentSymbol,
    workspaceSymbol,
    implementation,
    typeDefinition,
    rename,
    completion,
    signatureHelp,
    diagnostics,
};

struct LSPServerConfiguration {
    // An absolute path, a bare command name, or "npx".
    std::string executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::optional<std::map<std::string, AnyCodable>> initializationOptions;
    std::vector<LSPCapability> capabilities;
    std::vector<std::string> languageIds;
};

// The capabilities without repeats, each first occurrence kept in its place.
std::vector<LSPCapability> uniqueCapabilities(const std::vector<LSPCapability>& caps);

}  // namespace vq
