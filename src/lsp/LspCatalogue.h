#pragma once
// The built-in language servers, one per language the parser handles, with their install
// options; and the value records that describe a server's state outside the protocol.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/model/LSPServerConfig.h"
#include "core/model/SemanticSymbol.h"
#include "lsp/LspConfiguration.h"
#include "lsp/LspError.h"

namespace vq {

struct LSPInstallStrategy {
    std::string id;  // case name of the method, "-", label
    LSPInstallMethod method = LSPInstallMethod::customPath;
    std::string label;
    std::optional<std::string> command;
    std::optional<std::string> githubRepo;          // "owner/name"
    std::optional<std::string> githubAssetPattern;  // may hold "{arch}"
    bool operator==(const LSPInstallStrategy&) const = default;
};

struct LSPServerDefinition {
    ProgrammingLanguage language = ProgrammingLanguage::unknown;
    std::string serverName;
    std::string defaultExecutable;
    std::vector<std::string> defaultArguments;
    std::vector<LSPCapability> capabilities;
    std::vector<std::string> languageIds;
    std::vector<LSPInstallStrategy> availableStrategies;
    std::optional<LSPServerConfig> userConfig;
    bool operator==(const LSPServerDefinition&) const = default;
};

// The seven rows (swift, typescript, javascript, python, go, rust, kotlin), each carrying the
// user's stored choice for its own language raw value.
std::vector<LSPServerDefinition> lspServerDefinitions(const std::map<std::string, LSPServerConfig>& userConfigs);

// Start state of one language's server in a manager.
struct LSPInitStatus {
    enum class State { notStarted, initializing, ready, failed } state = State::notStarted;
    std::optional<std::string> error;  // description of the error when failed
};

// Installer progress.
struct LSPInstallState {
    enum class Kind { idle, installing, success, failed } kind = Kind::idle;
    ProgrammingLanguage language = ProgrammingLanguage::unknown;
    std::string text;  // progress text when installing, error text when failed
    bool operator==(const LSPInstallState&) const = default;
    static LSPInstallState installing(ProgrammingLanguage l, std::string progress) {
        return {Kind::installing, l, std::move(progress)};
    }
    static LSPInstallState success(ProgrammingLanguage l) { return {Kind::success, l, {}}; }
    static LSPInstallState failed(ProgrammingLanguage l, std::string error) {
        return {Kind::failed, l, std::move(error)};
    }
};

struct LSPLanguageStatus {
    ProgrammingLanguage language = ProgrammingLanguage::unknown;
    std::string serverName;
    bool isInstalled = false;
    bool isConnected = false;
    std::optional<std::string> installCommand;
};

// "JavaScript", "TypeScript", "Python", "Swift", "Go", "Rust", "Kotlin", "Unknown".
std::string languageDisplayName(ProgrammingLanguage language);
// The identifier sent in didOpen ("text" for unknown).
std::string languageIdFor(ProgrammingLanguage language);
// How to get a missing server, as shown to the user.
std::string installHint(ProgrammingLanguage language);

}  // namespace vq
