#pragma once
// LSPServerManager: the language servers of one project. It knows which server serves which
// language (built-in table, discovery, the user's choice in the settings), starts a server on the
// first request for its language, sends each document to it once, and stops every server it
// started when asked or when it is destroyed.
//
// The user's choices are read from the settings file and changed only through the settings
// update it was given: the application gives the state's (AppState::settingsUpdate), so the
// choices go through the one record and writer of the file; programs without that state write the
// file directly (updateSettingsFile).
//
// Thread-safe; every operation that may start a server or wait for one blocks the caller, so call
// them from worker threads. One start per language is in flight at a time; concurrent callers
// share it.

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/model/LSPServerConfig.h"
#include "core/model/SemanticSymbol.h"
#include "core/settings/AppSettings.h"
#include "lsp/LspCatalogue.h"
#include "lsp/LspClient.h"

namespace vq {

// A document path that leads outside the project folder once symlinks are resolved.
class LSPPathError : public std::runtime_error {
public:
    explicit LSPPathError(const std::string& relativePath)
        : std::runtime_error("Path is outside the project: " + relativePath) {}
};

class LSPServerManager {
public:
    static constexpr int kMaxWorkspaceFiles = 500;
    static constexpr int kWorkspaceBatch = 50;

    explicit LSPServerManager(std::string projectPath, SettingsUpdate updateSettings = updateSettingsFile());
    ~LSPServerManager();
    LSPServerManager(const LSPServerManager&) = delete;
    LSPServerManager& operator=(const LSPServerManager&) = delete;

    const std::string& projectPath() const { return projectPath_; }

    // Rebuilds the per-language launch data from the settings, the table and discovery.
    void loadServerConfigurations();
    std::optional<LSPServerConfiguration> serverConfiguration(ProgrammingLanguage language);

    bool isServerInstalled(ProgrammingLanguage language);
    std::vector<ProgrammingLanguage> availableLanguages();

    // The user's choice for a language, kept in the settings (returns once saved; a failure is
    // logged); a running server keeps running with its old configuration until its next start.
    void setUserConfig(ProgrammingLanguage language, LSPInstallMethod method,
                       const std::optional<std::string>& executablePath);
    // Forgets the user's choice and stops that language's server.
    void resetUserConfig(ProgrammingLanguage language);

    LSPLanguageStatus languageStatus(ProgrammingLanguage language);
    // Display name -> "<executable> - <state>" for every configured language.
    std::map<std::string, std::string> statusDetails();
    LSPInitStatus initStatus(ProgrammingLanguage language);

    // The connected client of a language, starting its server when needed; nullptr when the
    // language has no configuration or its server is not installed. Throws the start error.
    std::shared_ptr<LSPClient> ensureServer(ProgrammingLanguage language);

    // Sends a document once (didOpen). Throws LSPPathError, or the read error.
    void openDocument(const std::string& relativePath, const std::shared_ptr<LSPClient>& client,
                      ProgrammingLanguage language);

    // 1-based line and character; locations come back as the server gave them (0-based).
    std::vector<LSPLocation> definition(const std::string& relativePath, int64_t line, int64_t character);
    std::optional<LSPHoverResult> hover(const std::string& relativePath, int64_t line, int64_t character);
    std::optional<std::vector<LSPLocation>> references(const std::string& relativePath, int64_t line, int64_t character,
                                                       bool includeDeclaration);

    // Opens up to 500 of the project's files of a language in its server, once per language.
    void indexWorkspace(ProgrammingLanguage language);
    size_t openDocumentCount();

    // Stops every server this manager started and forgets all documents and states.
    void stopAll();

    // Time-out of every request of the servers started from now on.
    void setRequestTimeout(std::chrono::milliseconds timeout);

private:
    void ensureLoaded();
    std::shared_ptr<LSPClient> startServer(ProgrammingLanguage language, const LSPServerConfiguration& config);
    bool isInstalled(const LSPServerConfiguration& config) const;
    std::shared_ptr<LSPClient> requireServer(ProgrammingLanguage language);
    // Starts the file's server and opens the file there; the position becomes 0-based.
    std::pair<std::shared_ptr<LSPClient>, LSPTextDocumentPositionParams> prepareRequest(const std::string& relativePath,
                                                                                        int64_t line,
                                                                                        int64_t character);
    // Reads a project file as UTF-8 after checking that it stays inside the project.
    std::string readDocument(const std::string& relativePath) const;
    void sendDidOpen(const std::shared_ptr<LSPClient>& client, const std::string& relativePath,
                     ProgrammingLanguage language, const std::string& text);

    const std::string projectPath_;
    const SettingsUpdate updateSettings_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::chrono::milliseconds requestTimeout_ = LSPClient::kDefaultRequestTimeout;
    std::map<ProgrammingLanguage, std::shared_ptr<LSPClient>> clients_;
    std::map<std::string, int64_t> documentVersions_;
    std::set<std::string> openDocuments_;
    std::map<ProgrammingLanguage, LSPServerConfiguration> serverConfigs_;
    std::map<ProgrammingLanguage, LSPServerDefinition> serverDefinitions_;
    std::map<ProgrammingLanguage, LSPInitStatus> initStatus_;
    std::set<ProgrammingLanguage> workspaceIndexed_;
    std::map<ProgrammingLanguage, std::shared_future<std::shared_ptr<LSPClient>>> starting_;
    // Every client this manager started, so none outlives it.
    std::vector<std::shared_ptr<LSPClient>> started_;
};

}  // namespace vq
