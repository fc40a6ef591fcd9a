/*
 * Loads, migrates and saves the application's settings, which live in a JSON file except for the
 * enterprise API key, which belongs in a secret store. Loading decodes the file, reconciles its
 * key with the store and converts older forms in memory; saving updates the store first and then
 * writes the file, because the file's content depends on what the store now holds. The Unlocked
 * functions do the work and expect the caller to hold the settings write lock, which the public
 * entry points take. The remaining methods query or edit the project list in memory and reach the
 * disk only through a save.
 */
#include "core/settings/AppSettings.h"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/Log.h"
#include "core/model/JsonFields.h"
#include "core/system/AtomicFile.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Ports.h"
#include "core/system/ProjectPath.h"

namespace vq {

namespace {

// Guards only the gStore pointer, not calls made on the store it points to.
std::mutex gStoreMutex;
std::shared_ptr<SecretStore> gStore;

// Embedding model names of earlier releases, compared exactly in this order.
const std::vector<std::string>& legacyModelNames() {
    static const std::vector<std::string> names = {"all-minilm", "nomic-ai/CodeRankEmbed", "nomic-embed-text"};
    return names;
}

void printLine(const std::string& line) { logText(line); }

// Last path component of a file path ("/a/b/app/" -> "app").
std::string lastPathComponent(std::string_view input) {
    // Without this, "/a/b/app/" would end in a slash and yield an empty name.
    const std::string trimmed = ProjectPath::withoutTrailingSlashes(input);
    std::string_view path = trimmed;
    std::size_t slash = path.rfind('/');
    // A path without a slash is already a name, and a single character such as "/" has no
    // component to cut out; both are returned unchanged.
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

// Separates a missing key, which gives nothing, from a present one, which must pass asEnum. T has
// to be named by the caller, while J follows from the argument.
template <class T, class J>
std::optional<T> optEnum(const J& j, std::string_view key, std::optional<T> (*parse)(std::string_view)) {
    const J* v = jsonf::find(j, key);
    if (!v) return std::nullopt;
    return jsonf::asEnum<T>(*v, key, parse);
}

}  // namespace

// Passing null is allowed: loading then treats the store as unreachable, and saving leaves the
// secret alone.
void setSettingsSecretStore(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(gStoreMutex);
    gStore = std::move(store);
}

// Returns a shared pointer, so a store in use stays alive even if another thread replaces it
// meanwhile.
std::shared_ptr<SecretStore> settingsSecretStore() {
    std::lock_guard lock(gStoreMutex);
    return gStore;
}

std::filesystem::path AppSettings::filePath() { return velquarionDirectory() / "config.json"; }

const std::vector<std::string>& AppSettings::legacyFileNames() {
    static const std::vector<std::string> names = {"synonyms.json", "search_feedback.jsonl", "file_heat.json"};
    return names;
}

// Leaves out the enterprise API key on purpose; saveUnlocked adds it when an older file's copy
// must be kept. The keys are written in the order of these assignments, and empty optionals are
// omitted. A new setting needs a line here and one in fromJson.
nlohmann::ordered_json AppSettings::toJson() const {
    using J = nlohmann::ordered_json;
    J j = J::object();
    J list = J::array();
    for (const auto& p : projects) list.push_back(J(p));
    j["projects"] = std::move(list);
    j["storageMode"] = std::string(rawValue(storageMode));
    if (enterpriseServerURL) j["enterpriseServerURL"] = *enterpriseServerURL;
    j["ollamaHost"] = ollamaHost;
    j["qdrantHost"] = qdrantHost;
    j["autoSync"] = autoSync;
    j["debounceMs"] = debounceMs;
    j["embeddingModel"] = embeddingModel;
    j["chunkMaxTokens"] = chunkMaxTokens;
    j["chunkMinTokens"] = chunkMinTokens;
    J history = J::object();
    for (const auto& [path, port] : portHistory) history[path] = port;
    j["portHistory"] = std::move(history);
    j["hasCompletedOnboarding"] = hasCompletedOnboarding;
    if (preferredIDE) j["preferredIDE"] = std::string(rawValue(*preferredIDE));
    j["showTeamKnowledge"] = showTeamKnowledge;
    j["lspEnabled"] = lspEnabled;
    J servers = J::object();
    for (const auto& [lang, config] : lspServers) servers[lang] = J(config);
    j["lspServers"] = std::move(servers);
    J states = J::array();
    for (const auto& s : teamProjectSyncStates) states.push_back(J(s));
    j["teamProjectSyncStates"] = std::move(states);
    J sections = J::array();
    for (MenuSection s : collapsedSections) sections.push_back(std::string(rawValue(s)));
    j["collapsedSections"] = std::move(sections);
    j["hasSeenMenuBarHint"] = hasSeenMenuBarHint;
    j["menuBarOnly"] = menuBarOnly;
    j["displayMode"] = std::string(rawValue(displayMode));
    j["llmSummariesEnabled"] = llmSummariesEnabled;
    j["performanceLevel"] = std::string(rawValue(performanceLevel));
    if (benchmarkedLevel) j["benchmarkedLevel"] = std::string(rawValue(*benchmarkedLevel));
    if (projectPath) j["projectPath"] = *projectPath;
    if (mcpPort) j["mcpPort"] = *mcpPort;
    return j;
}

// A missing key keeps the member's default, so files written before a setting existed still load.
// Unknown keys are ignored and therefore vanish at the next save. A value that fails to decode
// fails the whole record, not just its own field.
AppSettings AppSettings::fromJson(const nlohmann::ordered_json& j) {
    using namespace jsonf;
    using J = nlohmann::ordered_json;
    requireObject(j, "the settings");
    AppSettings s;
    if (const J* list = find(j, "projects")) {
        if (!list->is_array()) wrongType("projects", "an array");
        for (const auto& p : *list) s.projects.push_back(p.get<Project>());
    }
    if (auto v = optEnum<StorageMode>(j, "storageMode", storageModeFromRaw)) s.storageMode = *v;
    if (auto v = optString(j, "ollamaHost")) s.ollamaHost = *v;
    if (auto v = optString(j, "qdrantHost")) s.qdrantHost = *v;
    if (auto v = optBool(j, "autoSync")) s.autoSync = *v;
    if (auto v = optInt32(j, "debounceMs")) s.debounceMs = *v;
    if (auto v = optString(j, "embeddingModel")) s.embeddingModel = *v;
    if (auto v = optInt32(j, "chunkMaxTokens")) s.chunkMaxTokens = *v;
    if (auto v = optInt32(j, "chunkMinTokens")) s.chunkMinTokens = *v;
    if (const J* history = find(j, "portHistory")) {
        if (!history->is_object()) wrongType("portHistory", "an object");
        for (auto it = history->begin(); it != history->end(); ++it)
            s.portHistory[it.key()] = asInt32(it.value(), "portHistory");
    }
    if (auto v = optBool(j, "hasCompletedOnboarding")) s.hasCompletedOnboarding = *v;
    // Assigned directly, unlike the settings with defaults, because here absence is itself a
    // meaningful value.
    s.preferredIDE = optEnum<IntegrationTool>(j, "preferredIDE", integrationToolFromRaw);
    if (auto v = optBool(j, "showTeamKnowledge")) s.showTeamKnowledge = *v;
    if (auto v = optBool(j, "lspEnabled")) s.lspEnabled = *v;
    if (const J* servers = find(j, "lspServers")) {
        if (!servers->is_object()) wrongType("lspServers", "an object");
        for (auto it = servers->begin(); it != servers->end(); ++it)
            s.lspServers[it.key()] = it.value().template get<LSPServerConfig>();
    }
    if (const J* states = find(j, "teamProjectSyncStates")) {
        if (!states->is_array()) wrongType("teamProjectSyncStates", "an array");
        for (const auto& st : *states) s.teamProjectSyncStates.push_back(st.get<TeamProjectSyncState>());
    }
    if (const J* sections = find(j, "collapsedSections")) {
        if (!sections->is_array()) wrongType("collapsedSections", "an array");
        for (const auto& sec : *sections)
            s.collapsedSections.insert(asEnum<MenuSection>(sec, "collapsedSections", menuSectionFromRaw));
    }
    if (auto v = optBool(j, "hasSeenMenuBarHint")) s.hasSeenMenuBarHint = *v;
    if (auto v = optBool(j, "menuBarOnly")) s.menuBarOnly = *v;
    if (auto v = optEnum<DisplayMode>(j, "displayMode", displayModeFromRaw)) s.displayMode = *v;
    if (auto v = optBool(j, "llmSummariesEnabled")) s.llmSummariesEnabled = *v;
    if (auto v = optEnum<PerformanceLevel>(j, "performanceLevel", performanceLevelFromRaw)) s.performanceLevel = *v;
    s.benchmarkedLevel = optEnum<PerformanceLevel>(j, "benchmarkedLevel", performanceLevelFromRaw);
    s.projectPath = optString(j, "projectPath");
    s.mcpPort = optInt32(j, "mcpPort");
    s.enterpriseServerURL = optString(j, "enterpriseServerURL");
    // The key is placed in the record only for the moment; loadUnlocked takes it out again and
    // decides between it and the store's value.
    s.enterpriseAPIKey = optString(j, "enterpriseAPIKey");  // only files of earlier releases hold it
    return s;
}

// Requires the settings write lock. Although const, it updates the record's notes about where the
// key is held, so that a later save of the same object does not repeat finished work.
void AppSettings::saveUnlocked() const {
    const std::filesystem::path dir = velquarionDirectory();
    std::filesystem::create_directories(dir);

    // The secret item changes only with the value; an unreachable store is left alone.
    if (enterpriseAPIKey != enterpriseKeyInStore.value || !enterpriseKeyInStore.known) {
        if (auto store = settingsSecretStore()) {
            if (enterpriseAPIKey) {
                // On success the new value and its persistence are noted, and the next save with
                // the same key skips the store. On failure the note stays as it was, so the next
                // save tries again.
                const SecretWriteResult written = store->set(kEnterpriseAPIKeyAccount, *enterpriseAPIKey);
                if (written.ok())
                    enterpriseKeyInStore = {true, enterpriseAPIKey, written.persisted};
                else
                    logWarning("Settings",
                               "Could not store the enterprise API key in the secret store; it stays in memory only");
            } else if (enterpriseKeyInStore.known && enterpriseKeyInStore.value) {
                // Reached when the record has no key but the store is known to hold one, meaning
                // the key was cleared. If the store's content is unknown, nothing is removed,
                // because an empty key may then just mean that it could not be read.
                if (store->remove(kEnterpriseAPIKeyAccount).ok()) enterpriseKeyInStore = {true, std::nullopt, true};
            }
        }
    }

    // An earlier release's key stays in the file until the store holds the record's key for good.
    nlohmann::ordered_json json = toJson();
    if (enterpriseKeyInFile) {
        // Persistence counts here: a key the store holds only for this run does not qualify, since
        // dropping the file's copy would lose it at exit.
        const bool storeHoldsKey = enterpriseKeyInStore.known && enterpriseKeyInStore.persisted &&
                                   enterpriseKeyInStore.value && enterpriseKeyInStore.value == enterpriseAPIKey;
        // The copy goes either because the key was cleared or because the store now keeps the same
        // one. Otherwise the file's original copy is written back, even if the key in memory has
        // changed since.
        if (!enterpriseAPIKey || storeHoldsKey)
            enterpriseKeyInFile.reset();
        else
            json["enterpriseAPIKey"] = *enterpriseKeyInFile;
    }
    // Serialised before the disk is touched: the JSON library throws on text that is not valid
    // UTF-8, and the old file then remains intact.
    const std::string bytes = json.dump(2) + "\n";

    // A file that does not decode is about to be replaced: keep a copy so that nothing the user
    // had there (projects, choices) is lost to a single wrongly typed value.
    const std::filesystem::path path = filePath();
    if (auto existing = readWholeFile(path)) {
        bool decodes = false;
        try {
            // The decoded record is thrown away; only whether decoding throws matters. This
            // applies the same test as loadUnlocked, so a file that loaded as defaults is the one
            // that gets backed up.
            fromJson(nlohmann::ordered_json::parse(*existing));
            decodes = true;
        } catch (const std::exception&) {
        }
        if (!decodes) {
            const std::filesystem::path backup = dir / "config.json.undecodable";
            // Must come before the write below, which replaces the original. The name is fixed, so
            // a later backup overwrites an earlier one. Mode 0600 limits access to the owner, as
            // the copy may contain a key.
            writeFileAtomically(backup, *existing, 0600);
            logWarning("Settings", "The settings file could not be read; kept a copy as " + backup.string());
        }
    }
    writeFileAtomically(path, bytes, 0600);
}

// Writes the whole record, including fields that were changed on disk since it was loaded. For a
// change to the current file, modify reads again first.
void AppSettings::save() const {
    SettingsWriteLock lock(settingsWriteMutex());
    saveUnlocked();
}

// Requires the settings write lock. It never writes the file, though it may move a key into the
// store; the flag in the result reports that the record differs from the file and is worth saving.
// A missing file gives plain defaults.
LoadedSettings AppSettings::loadUnlocked() {
    std::optional<std::string> bytes = readWholeFile(filePath());
    if (!bytes) return {};
    AppSettings s;
    try {
        s = fromJson(nlohmann::ordered_json::parse(*bytes));
    } catch (const std::exception&) {
        // Undecodable content also yields defaults and stays on disk until the next save, which
        // makes the backup.
        return {};
    }

    // The enterprise API key lives in the secret store; a file of an earlier release may still
    // hold it, and then it moves into the store when the store has none yet. The file keeps its
    // copy until the store holds the key beyond this run (see enterpriseKeyInFile).
    std::optional<std::string> fromFile = std::move(s.enterpriseAPIKey);
    // Moving from an optional leaves it engaged with an emptied string, so it has to be reset to
    // count as having no key.
    s.enterpriseAPIKey.reset();
    s.enterpriseKeyInFile = fromFile;
    auto store = settingsSecretStore();
    // Starting from unreachable lets a missing store take the same branch as one that does not
    // answer.
    SecretLookup lookup{SecretLookup::State::unreachable, {}, "no secret store"};
    if (store) lookup = store->get(kEnterpriseAPIKeyAccount);
    switch (lookup.state) {
        case SecretLookup::State::found:
            // The store's value wins over a copy in the file, even if they differ.
            s.enterpriseAPIKey = lookup.value;
            s.enterpriseKeyInStore = {true, lookup.value, lookup.persisted};
            break;
        case SecretLookup::State::absent:
            // An absent key is a definite answer, so it is noted as known; a later save without a
            // key then has nothing to do.
            s.enterpriseKeyInStore = {true, std::nullopt, true};
            if (fromFile) {
                // The store cannot be null here, because absent can only come from its get call.
                const SecretWriteResult written = store->set(kEnterpriseAPIKeyAccount, *fromFile);
                if (written.ok()) s.enterpriseKeyInStore = {true, fromFile, written.persisted};
            }
            // The key is used even if the write failed. The note above then still says that the
            // store holds none, so the next save tries to store it again.
            s.enterpriseAPIKey = fromFile;
            break;
        case SecretLookup::State::unreachable:
            s.enterpriseAPIKey = fromFile;
            // Marking the content as unknown makes saveUnlocked try to store a key if there is
            // one, and keeps it from removing anything if there is none.
            s.enterpriseKeyInStore = {false, std::nullopt, false};
            break;
    }

    // Once the store keeps the key, its clear-text copy leaves the file at once.
    bool changed = fromFile && s.enterpriseKeyInStore.persisted && s.enterpriseKeyInStore.value;
    // Converts the older single-project form, but only when no project list exists. A projectPath
    // of "/a/b/app" without an mcpPort becomes a project named "app" on kLegacyDefaultPort.
    if (s.projectPath && s.projects.empty()) {
        // The collection name is derived from the same id. As the id is random, it stays the same
        // between runs only once the changed record has been saved.
        Uuid id = Uuid::random();
        Project p(id, lastPathComponent(*s.projectPath), *s.projectPath, s.mcpPort.value_or(kLegacyDefaultPort),
                  Project::collectionNameFor(id));
        s.projects.push_back(std::move(p));
        // Both old fields are cleared so that the next save omits them and the conversion does not
        // run again.
        s.projectPath.reset();
        s.mcpPort.reset();
        changed = true;
    }
    // Only exact names are replaced; any other model name is kept as the user's choice. The loop
    // stops at the first match, since the name has then changed.
    for (const auto& legacy : legacyModelNames()) {
        if (s.embeddingModel == legacy) {
            s.embeddingModel = std::string(kDefaultEmbeddingModelName);
            printLine("Migrated embedding model from " + legacy + " to velquarion-embed-v1");
            changed = true;
            break;
        }
    }
    return {std::move(s), changed};
}

AppSettings AppSettings::load() {
    // Read under the lock: the secret store's copy of the key and the file are taken together.
    SettingsWriteLock lock(settingsWriteMutex());
    // Discards the changed flag, so a caller gets migrated settings while the file keeps its old
    // form.
    return loadUnlocked().settings;
}

// For the caller that goes on to write: it passes on the changed flag and also deletes obsolete
// files, which load leaves alone.
LoadedSettings AppSettings::loadForWriter() {
    SettingsWriteLock lock(settingsWriteMutex());
    LoadedSettings loaded = loadUnlocked();
    const std::filesystem::path dir = velquarionDirectory();
    for (const auto& name : legacyFileNames()) {
        std::error_code ec;
        const std::filesystem::path legacy = dir / name;
        // symlink_status looks at the link itself, so a link with a missing target still counts as
        // present. The error code keeps these calls from throwing, and an entry that cannot be
        // examined is skipped.
        if (std::filesystem::symlink_status(legacy, ec).type() == std::filesystem::file_type::not_found || ec) continue;
        std::filesystem::remove(legacy, ec);
        logInfo("Migration", "Removed legacy file: " + name);
    }
    return loaded;
}

// The lock spans reading, changing and writing, so a concurrent modify cannot overwrite this
// change with older data. The callback runs with the lock held. If it throws, nothing is saved.
// Pending migrations are written too, as the save is unconditional.
AppSettings AppSettings::modify(const std::function<void(AppSettings&)>& change) {
    SettingsWriteLock lock(settingsWriteMutex());
    AppSettings s = loadUnlocked().settings;
    change(s);
    s.saveUnlocked();
    return s;
}

// Adapts modify to the callback type by dropping the returned record.
SettingsUpdate updateSettingsFile() {
    return [](const SettingsChange& change) { AppSettings::modify(change); };
}

// Returns a copy, so edits to it take effect only through updateProject.
std::optional<Project> AppSettings::findProject(const Uuid& id) const {
    for (const auto& p : projects)
        if (p.id == id) return p;
    return std::nullopt;
}

void AppSettings::addProject(const Project& project) {
    portHistory[project.path] = project.port;
    projects.push_back(project);
}

// Replaces the first entry with the same id and does nothing if there is none. The port history is
// not touched here; removeProject records the port the project has at the end.
void AppSettings::updateProject(const Project& project) {
    for (auto& p : projects)
        if (p.id == project.id) {
            p = project;
            return;
        }
}

void AppSettings::removeProject(const Uuid& id) {
    auto first = std::find_if(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
    if (first == projects.end()) return;
    // Must precede the erase, which invalidates the iterator. The history keeps the port under the
    // project's path after the project is gone.
    portHistory[first->path] = first->port;
    std::erase_if(projects, [&](const Project& p) { return p.id == id; });
}

std::vector<Project> AppSettings::projectsToAutoStart() const {
    std::vector<Project> out;
    for (const auto& p : projects)
        if (p.isEnabled && p.wasRunning) out.push_back(p);
    return out;
}

std::optional<int> AppSettings::allocatePort() const {
    // Only enabled projects reserve their ports, so the port of a disabled one may be given out
    // again.
    std::set<int> used;
    for (const auto& p : projects)
        if (p.isEnabled) used.insert(p.port);
    return findAvailablePort(kProjectPortFirst, kProjectPortLast, used);
}

// Applies the same rule as allocatePort. An enabled project's own port counts as used, so checking
// it against itself gives true.
bool AppSettings::isPortUsedByEnabledProject(int port) const {
    for (const auto& p : projects)
        if (p.isEnabled && p.port == port) return true;
    return false;
}

}  // namespace vq
