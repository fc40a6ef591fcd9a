/*
 * Runs one project's language servers: a request for a file picks its language, starts or reuses
 * that language's client, opens the file there, and then sends the question with a 0-based
 * position. Launch data is worked out from settings and discovery on first use and replaced as a
 * whole on each reload. One mutex guards the shared maps and is released before slow work such as
 * disk searches, file reads and server starts, so methods copy what they need and check again
 * afterwards. A map of futures lets concurrent callers share one start.
 */
#include "lsp/LspServerManager.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Log.h"
#include "core/settings/AppSettings.h"
#include "core/system/PathContainment.h"
#include "core/system/ProjectPath.h"
#include "core/text/UnicodeText.h"
#include "lsp/LspDiscovery.h"
#include "lsp/LspUtil.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLspManagerLog = "LSP";

// Tests the start of the file name only, so "/opt/bin/pyright-langserver" and
// "pyright-langserver.cmd" match, while "/opt/bin/pyright" does not.
bool isPyrightServer(const std::string& path) {
    return fs::path(path).filename().string().rfind("pyright-langserver", 0) == 0;
}

// Returns the last extension in lower case without its dot, the form languageFileExtensions is
// compared in: "App.TSX" gives "tsx", "a.d.ts" gives "ts", and a name without an extension gives
// "".
std::string lowerExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of non-ASCII names can be.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Compares whole path components, so "vendor/a.js" is excluded and "vendors/a.js" is not. Callers
// pass a project-relative path, which keeps folders above the project out of the test.
bool hasExcludedComponent(const fs::path& p) {
    static const std::set<std::string> excluded{".git",     "node_modules", ".build",      "DerivedData", "Pods",
                                                "Carthage", "vendor",       "__pycache__", ".venv"};
    for (const auto& part : p) {
        if (excluded.count(part.string())) return true;
    }
    return false;
}

}  // namespace

// Reads no settings and starts nothing; the first call that needs a configuration does that
// through ensureLoaded.
LSPServerManager::LSPServerManager(std::string projectPath, SettingsUpdate updateSettings)
    : projectPath_(std::move(projectPath)), updateSettings_(std::move(updateSettings)) {}

// stopAll reaches just the clients still in clients_, so the started_ list is emptied afterwards
// as well. It is swapped out under the lock and closed without it, since closing may take time.
LSPServerManager::~LSPServerManager() {
    stopAll();
    std::vector<std::shared_ptr<LSPClient>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(started_);
    }
    // Clients replaced after an exit, or started while stopAll ran, end here too.
    for (auto& c : all) c->close();
}

void LSPServerManager::setRequestTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    requestTimeout_ = timeout;
}

// The lock must be released before loading, because loadServerConfigurations takes the same
// non-recursive mutex. Two first callers may therefore both load; the later result simply replaces
// the earlier one.
void LSPServerManager::ensureLoaded() {
    {
        std::lock_guard lock(mutex_);
        if (loaded_) return;
    }
    loadServerConfigurations();
}

// Picks each language's executable in this order: the user's path if it is still executable, then
// what discovery finds, then the table's default name. Both maps are built locally and moved in
// under one lock, so readers see either the old set or the new one, never a mixture.
void LSPServerManager::loadServerConfigurations() {
    const AppSettings settings = AppSettings::load();
    const auto rows = lspServerDefinitions(settings.lspServers);
    std::map<ProgrammingLanguage, LSPServerDefinition> definitions;
    std::map<ProgrammingLanguage, LSPServerConfiguration> configs;
    for (const auto& row : rows) {
        definitions[row.language] = row;
        LSPServerConfiguration cfg;
        if (row.userConfig && row.userConfig->executablePath &&
            lsputil::isExecutableFile(*row.userConfig->executablePath)) {
            // Earlier installs stored pyright's checker, which runs once and exits.
            cfg.executable = languageServerBeside(*row.userConfig->executablePath);
            // pyright's server speaks over stdio only when told so, whoever picked it.
            cfg.arguments =
                isPyrightServer(cfg.executable) ? std::vector<std::string>{"--stdio"} : row.defaultArguments;
        } else if (auto found = resolveServerExecutable(row.language, row.defaultExecutable, projectPath_)) {
            cfg.executable = *found;
            cfg.arguments = isPyrightServer(*found) ? std::vector<std::string>{"--stdio"} : row.defaultArguments;
        } else {
            // Nothing was found, but the language keeps a configuration under its default name. It
            // can then be reported as not installed instead of being missing from the status list.
            cfg.executable = row.defaultExecutable;
            cfg.arguments = row.defaultArguments;
        }
        cfg.capabilities = uniqueCapabilities(row.capabilities);
        cfg.languageIds = row.languageIds;
        configs[row.language] = cfg;
    }
    // JavaScript files are served by the TypeScript server.
    if (auto ts = configs.find(ProgrammingLanguage::typescript); ts != configs.end()) {
        // Done after the loop so that it replaces any JavaScript entry built there. Clients are
        // keyed by language, so JavaScript files still get a client of their own, started from
        // this copied configuration.
        configs[ProgrammingLanguage::javascript] = ts->second;
    }
    std::lock_guard lock(mutex_);
    serverDefinitions_ = std::move(definitions);
    serverConfigs_ = std::move(configs);
    loaded_ = true;
}

// Hands out a copy, which stays usable when a reload replaces the map.
std::optional<LSPServerConfiguration> LSPServerManager::serverConfiguration(ProgrammingLanguage language) {
    ensureLoaded();
    std::lock_guard lock(mutex_);
    auto it = serverConfigs_.find(language);
    if (it == serverConfigs_.end()) return std::nullopt;
    return it->second;
}

// Decides by the form of the executable: "npx" needs both npx and a package it can run,
// "/usr/bin/clangd" is checked as that very file, and a bare "clangd" is searched for. It may
// search the disk and touches no guarded field, so callers run it without the mutex.
bool LSPServerManager::isInstalled(const LSPServerConfiguration& config) const {
    const std::string& exe = config.executable;
    // npx runs only a server installed where the project's server starts; it never downloads one.
    if (exe == "npx")
        return whichExecutable("npx").has_value() && npxCanRun(npxServerCommand(config.languageIds), projectPath_);
    if (!exe.empty() && exe.front() == '/') return lsputil::isExecutableFile(exe);
    return whichExecutable(exe).has_value();
}

bool LSPServerManager::isServerInstalled(ProgrammingLanguage language) {
    auto cfg = serverConfiguration(language);
    return cfg && isInstalled(*cfg);
}

// Works on a copy of the map so that the installation checks run unlocked. The result follows the
// order of the enum's values, which is the map's key order.
std::vector<ProgrammingLanguage> LSPServerManager::availableLanguages() {
    ensureLoaded();
    std::map<ProgrammingLanguage, LSPServerConfiguration> configs;
    {
        std::lock_guard lock(mutex_);
        configs = serverConfigs_;
    }
    std::vector<ProgrammingLanguage> out;
    for (const auto& [lang, cfg] : configs) {
        if (isInstalled(cfg)) out.push_back(lang);
    }
    return out;
}

void LSPServerManager::setUserConfig(ProgrammingLanguage language, LSPInstallMethod method,
                                     const std::optional<std::string>& executablePath) {
    try {
        updateSettings_([&](AppSettings& s) {
            s.lspServers[std::string(rawValue(language))] = LSPServerConfig{method, executablePath};
        });
    } catch (const std::exception& e) {
        logWarning(kLspManagerLog, std::string("Could not save the language-server choice: ") + e.what());
    }
    // Runs even when saving failed, so the configurations follow what the settings really hold.
    // clients_ is left alone, which is why a running server is not affected.
    loadServerConfigurations();
}

void LSPServerManager::resetUserConfig(ProgrammingLanguage language) {
    try {
        updateSettings_([&](AppSettings& s) { s.lspServers.erase(std::string(rawValue(language))); });
    } catch (const std::exception& e) {
        logWarning(kLspManagerLog, std::string("Could not save the language-server choice: ") + e.what());
    }
    // The client leaves the map under the lock but is stopped at the end, unlocked, so other
    // languages are not held up by the shutdown. Dropping the status and the indexed mark lets the
    // next start report afresh and index the workspace again.
    std::shared_ptr<LSPClient> client;
    {
        std::lock_guard lock(mutex_);
        if (auto it = clients_.find(language); it != clients_.end()) {
            client = it->second;
            clients_.erase(it);
        }
        initStatus_.erase(language);
        workspaceIndexed_.erase(language);
    }
    loadServerConfigurations();
    if (client) client->stop();
}

LSPInitStatus LSPServerManager::initStatus(ProgrammingLanguage language) {
    std::lock_guard lock(mutex_);
    auto it = initStatus_.find(language);
    return it == initStatus_.end() ? LSPInitStatus{} : it->second;
}

LSPLanguageStatus LSPServerManager::languageStatus(ProgrammingLanguage language) {
    ensureLoaded();
    LSPLanguageStatus st;
    st.language = language;
    // This block must end before isServerInstalled is called, because that call locks the same
    // mutex again and would deadlock.
    std::shared_ptr<LSPClient> client;
    {
        std::lock_guard lock(mutex_);
        auto def = serverDefinitions_.find(language);
        st.serverName = def == serverDefinitions_.end() ? "Unknown" : def->second.serverName;
        if (auto it = clients_.find(language); it != clients_.end()) client = it->second;
    }
    st.isInstalled = isServerInstalled(language);
    st.isConnected = client && client->isConnected();
    if (!st.isInstalled) st.installCommand = installHint(language);
    return st;
}

// Combines three sources for each language: the installation check, the recorded start status and
// the live connection. A missing executable wins over any recorded status.
std::map<std::string, std::string> LSPServerManager::statusDetails() {
    ensureLoaded();
    std::map<ProgrammingLanguage, LSPServerConfiguration> configs;
    {
        std::lock_guard lock(mutex_);
        configs = serverConfigs_;
    }
    std::map<std::string, std::string> out;
    for (const auto& [lang, cfg] : configs) {
        std::string state;
        if (!isInstalled(cfg)) {
            state = "not installed";
        } else {
            LSPInitStatus status;
            std::shared_ptr<LSPClient> client;
            {
                std::lock_guard lock(mutex_);
                if (auto it = initStatus_.find(lang); it != initStatus_.end()) status = it->second;
                if (auto it = clients_.find(lang); it != clients_.end()) client = it->second;
            }
            switch (status.state) {
                case LSPInitStatus::State::notStarted:
                    state = "available";
                    break;
                case LSPInitStatus::State::initializing:
                    state = "starting...";
                    break;
                case LSPInitStatus::State::failed:
                    state = "failed: " + status.error.value_or("");
                    break;
                case LSPInitStatus::State::ready:
                    // A start that once succeeded says nothing about the present, so the
                    // connection is asked too. A server that has since exited shows as
                    // "available", because the next request can start it again.
                    state = client && client->isConnected() ? "connected" : "available";
                    break;
            }
        }
        out[languageDisplayName(lang)] = cfg.executable + " - " + state;
    }
    return out;
}

// Creates, starts and initializes a client, or throws with that client closed. It does not touch
// clients_ or the status; ensureServer publishes the outcome.
std::shared_ptr<LSPClient> LSPServerManager::startServer(ProgrammingLanguage language,
                                                         const LSPServerConfiguration& config) {
    auto client = std::make_shared<LSPClient>(config, projectPath_);
    {
        std::lock_guard lock(mutex_);
        client->setRequestTimeout(requestTimeout_);
        // Registered before start(), so the destructor can end this client even if it never
        // reaches clients_.
        started_.push_back(client);
    }
    try {
        client->start();
        client->initialize();
    } catch (...) {
        // A server that failed its handshake is not left running.
        client->close();
        throw;
    }
    (void)language;
    return client;
}

// Either returns a live client, joins a start under way, or claims the start itself by placing a
// future in starting_. For example, if threads A and B both ask for a stopped server, A claims it
// and B waits on A's future, so one process is launched and both get the same client or the same
// error.
std::shared_ptr<LSPClient> LSPServerManager::ensureServer(ProgrammingLanguage language) {
    ensureLoaded();
    LSPServerConfiguration config;
    std::shared_future<std::shared_ptr<LSPClient>> inFlight;
    {
        std::lock_guard lock(mutex_);
        auto cfg = serverConfigs_.find(language);
        if (cfg == serverConfigs_.end()) return nullptr;
        if (auto it = clients_.find(language); it != clients_.end() && it->second->isConnected()) return it->second;
        if (auto it = starting_.find(language); it != starting_.end()) inFlight = it->second;
        config = cfg->second;
    }
    // A start under way is shared: its caller's outcome (client or error) is ours too.
    if (inFlight.valid()) return inFlight.get();
    if (!isInstalled(config)) {
        // The null result carries no reason, so the reason is kept in the status for the display.
        std::lock_guard lock(mutex_);
        initStatus_[language] = LSPInitStatus{LSPInitStatus::State::failed,
                                              LSPError::serverNotAvailable(languageDisplayName(language)).what()};
        return nullptr;
    }
    std::promise<std::shared_ptr<LSPClient>> promise;
    {
        // The installation check ran unlocked, so another thread may have connected or claimed the
        // start meanwhile. Looking again and claiming under one lock keeps a second server from
        // being started.
        std::lock_guard lock(mutex_);
        if (auto it = clients_.find(language); it != clients_.end() && it->second->isConnected()) return it->second;
        if (auto it = starting_.find(language); it != starting_.end()) {
            inFlight = it->second;
        } else {
            starting_[language] = promise.get_future().share();
            initStatus_[language] = LSPInitStatus{LSPInitStatus::State::initializing, std::nullopt};
        }
    }
    // Waits without the mutex; the starting thread needs it to publish the result, so holding it
    // here would block both.
    if (inFlight.valid()) return inFlight.get();
    try {
        auto client = startServer(language, config);
        std::shared_ptr<LSPClient> replaced;
        {
            // The client is stored and the in-flight entry removed under the same lock. A newcomer
            // thus finds one or the other, never a gap in which it would start a second server.
            std::lock_guard lock(mutex_);
            if (auto it = clients_.find(language); it != clients_.end()) replaced = it->second;
            clients_[language] = client;
            initStatus_[language] = LSPInitStatus{LSPInitStatus::State::ready, std::nullopt};
            starting_.erase(language);
        }
        // An entry found here belonged to a client that was no longer connected when this start
        // was claimed. It is closed outside the lock.
        if (replaced) replaced->close();
        promise.set_value(client);
        return client;
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(mutex_);
            initStatus_[language] = LSPInitStatus{LSPInitStatus::State::failed, std::string(e.what())};
            // Removed before the waiters are woken, so a later call makes a new attempt instead of
            // receiving this old error again. Waiters get the exception through the future, and
            // the starting caller gets it from the rethrow.
            starting_.erase(language);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

// Checks in turn that the path stays inside the project, that the file opens and reads, and that
// its bytes are valid UTF-8, which JSON text requires. Binary mode keeps line endings as they are
// on disk, so positions refer to the real text.
std::string LSPServerManager::readDocument(const std::string& relativePath) const {
    // Joined as text, as the document's uri is, so both name the same file.
    const auto resolved = ProjectPath(projectPath_).resolve(relativePath);
    if (!resolved) throw LSPPathError(relativePath);
    std::ifstream in(*resolved, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read file: " + relativePath);
    std::ostringstream ss;
    ss << in.rdbuf();
    // Tests the input stream alone. Copying an empty file sets the fail bit on ss, which is no
    // error here: the document is then an empty string.
    if (in.bad()) throw std::runtime_error("Cannot read file: " + relativePath);
    std::string text = ss.str();
    if (!isValidUtf8(text)) throw std::runtime_error("File is not valid UTF-8: " + relativePath);
    return text;
}

// Sends version 1, matching the number recorded in documentVersions_. Without a connected client
// it does nothing.
void LSPServerManager::sendDidOpen(const std::shared_ptr<LSPClient>& client, const std::string& relativePath,
                                   ProgrammingLanguage language, const std::string& text) {
    if (!client || !client->isConnected()) return;
    LSPDidOpenTextDocumentParams params{
        LSPTextDocumentItem{client->documentUri(relativePath), languageIdFor(language), 1, text}};
    client->sendNotification("textDocument/didOpen", toJson(params));
}

// The file is read between two short locks. A failed read throws before the path is marked, so a
// later call can try again.
void LSPServerManager::openDocument(const std::string& relativePath, const std::shared_ptr<LSPClient>& client,
                                    ProgrammingLanguage language) {
    {
        std::lock_guard lock(mutex_);
        if (openDocuments_.count(relativePath)) return;
    }
    std::string text = readDocument(relativePath);
    {
        std::lock_guard lock(mutex_);
        // Two threads may both have read the file; insert succeeds for just one of them, and that
        // one sends didOpen. The protocol forbids opening a document twice without closing it.
        if (!openDocuments_.insert(relativePath).second) return;
        documentVersions_[relativePath] = 1;
    }
    sendDidOpen(client, relativePath, language, text);
}

// Turns the null of ensureServer into an exception, so request methods can use the client without
// a check.
std::shared_ptr<LSPClient> LSPServerManager::requireServer(ProgrammingLanguage language) {
    auto client = ensureServer(language);
    if (!client) throw LSPError::serverNotAvailable(languageDisplayName(language));
    return client;
}

// The shared first half of definition, hover and references. The document must be opened before
// the question is sent, because the server answers from the text it was given.
std::pair<std::shared_ptr<LSPClient>, LSPTextDocumentPositionParams> LSPServerManager::prepareRequest(
    const std::string& relativePath, int64_t line, int64_t character) {
    const ProgrammingLanguage language = languageForFile(relativePath);
    auto client = requireServer(language);
    openDocument(relativePath, client, language);
    LSPTextDocumentPositionParams params{{client->documentUri(relativePath)}, {line - 1, character - 1}};
    return {std::move(client), std::move(params)};
}

std::vector<LSPLocation> LSPServerManager::definition(const std::string& relativePath, int64_t line,
                                                      int64_t character) {
    const auto [client, params] = prepareRequest(relativePath, line, character);
    return parseLocations(client->sendRequest("textDocument/definition", toJson(params)));
}

std::optional<LSPHoverResult> LSPServerManager::hover(const std::string& relativePath, int64_t line,
                                                      int64_t character) {
    const auto [client, params] = prepareRequest(relativePath, line, character);
    return decodeHoverResult(client->sendRequest("textDocument/hover", toJson(params)));
}

std::optional<std::vector<LSPLocation>> LSPServerManager::references(const std::string& relativePath, int64_t line,
                                                                     int64_t character, bool includeDeclaration) {
    const auto [client, at] = prepareRequest(relativePath, line, character);
    // Reuses the prepared document and position and adds the one field that only a references
    // request carries.
    LSPReferenceParams params{at.textDocument, at.position, {includeDeclaration}};
    return decodeLocations(client->sendRequest("textDocument/references", toJson(params)));
}

size_t LSPServerManager::openDocumentCount() {
    std::lock_guard lock(mutex_);
    return openDocuments_.size();
}

// Works in two passes: it first collects matching paths, then reads and sends them in batches.
// Returning early for a missing server or an empty extension list leaves the language unmarked, so
// a later call tries again.
void LSPServerManager::indexWorkspace(ProgrammingLanguage language) {
    {
        std::lock_guard lock(mutex_);
        if (workspaceIndexed_.count(language)) return;
    }
    auto client = ensureServer(language);
    if (!client) return;
    const auto extensions = languageFileExtensions(language);
    if (extensions.empty()) return;

    std::vector<std::string> paths;
    std::error_code ec;
    const std::string prefix = projectPath_ + "/";
    // With an error code the walk ends on a failure instead of throwing, and the files collected
    // so far are still sent. Folders without read permission are passed over.
    fs::recursive_directory_iterator it(projectPath_, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        std::string rel = p.string();
        for (size_t pos; (pos = rel.find(prefix)) != std::string::npos;) rel.erase(pos, prefix.size());
        // Only the part below the project counts: a project may itself live in a "vendor" folder.
        if ((!name.empty() && name.front() == '.') || hasExcludedComponent(rel)) {
            // Hidden and excluded folders hold nothing we send; their files are never opened.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        const std::string ext = lowerExtension(p);
        if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
        {
            std::lock_guard lock(mutex_);
            // Documents already open are skipped before the limit is counted, so they use up none
            // of the 500 places.
            if (openDocuments_.count(rel)) continue;
        }
        paths.push_back(rel);
        if (paths.size() >= static_cast<size_t>(kMaxWorkspaceFiles)) break;
    }

    for (size_t i = 0; i < paths.size(); ++i) {
        // Pauses before files 51, 101 and so on, giving the server time to take in each batch. A
        // full 500 files means nine pauses, or at least 450 ms.
        if (i > 0 && i % kWorkspaceBatch == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::string& rel = paths[i];
        std::string text;
        try {
            text = readDocument(rel);
        } catch (const std::exception&) {
            // A file that is unreadable, not UTF-8 or linked to a place outside the project is
            // left out and stays unmarked; the others still go through.
            continue;
        }
        {
            // Marked before sending, so a later openDocument for this path does not send it again.
            std::lock_guard lock(mutex_);
            documentVersions_[rel] = 1;
            openDocuments_.insert(rel);
        }
        sendDidOpen(client, rel, language, text);
    }
    size_t open = 0;
    {
        std::lock_guard lock(mutex_);
        // Marked even when no file matched, so the project is not walked again until the language
        // is reset or everything is stopped.
        workspaceIndexed_.insert(language);
        open = openDocuments_.size();
    }
    logInfo(kLspManagerLog,
            "LSP workspace indexed for " + languageDisplayName(language) + ": " + std::to_string(open) + " files open");
}

// Stops the clients from a copy of the map, without the lock, and then forgets the per-server
// state. The open-document set has to go too, since a new server knows none of those files and
// must be sent them again. The configurations stay loaded, so the next request can start a server
// at once.
void LSPServerManager::stopAll() {
    std::map<ProgrammingLanguage, std::shared_ptr<LSPClient>> clients;
    {
        std::lock_guard lock(mutex_);
        clients = clients_;
    }
    for (auto& [lang, client] : clients) {
        if (client->isConnected()) client->stop();
    }
    std::lock_guard lock(mutex_);
    clients_.clear();
    initStatus_.clear();
    documentVersions_.clear();
    openDocuments_.clear();
    workspaceIndexed_.clear();
}

}  // namespace vq
