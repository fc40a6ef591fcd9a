/*
 * Checks how AppSettings goes to and from its JSON file, and how one field, the enterprise key, is
 * held in a secret store beside that file. A typical test writes raw text or saves an object,
 * loads it, and then compares the file's text, the captured stderr and the store's counters. Three
 * ways in are told apart: load() reads, loadForWriter() also removes legacy files and reports
 * whether the result needs saving, and modify() changes the saved file through a callback. Neither
 * load rewrites the configuration, so a migrated value reaches the disk with the save() that
 * follows. The settings directory and the installed store are shared by the whole process, which
 * is why the fixture resets both around each test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "support/TestSupport.h"

using namespace vq;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// A keyring that can be switched to unreachable; counts what it was asked to do.
class FakeSecretStore : public SecretStore {
public:
    // Tested first by all three methods: while it is false, items and the counters stay as they
    // are and refusesWrites has no effect.
    bool reachable = true;
    bool refusesWrites = false;  // reachable, but every write fails (a locked keyring, say)
    std::map<std::string, std::string> items;
    // Calls that get through are counted, failed ones are not. A removal counts even if the
    // account held nothing.
    int writes = 0, removes = 0;

    // Keeps "no such item" apart from "could not ask". Code that took the second for the first
    // could treat a key that is still stored as deleted.
    SecretLookup get(std::string_view account) override {
        if (!reachable) return {SecretLookup::State::unreachable, {}, "down"};
        auto it = items.find(std::string(account));
        if (it == items.end()) return {SecretLookup::State::absent, {}, {}};
        return {SecretLookup::State::found, it->second, {}};
    }
    // The last member of a failed result tells the two failures apart: false when the store could
    // not be reached, true when it was reached but refused. An empty result means success.
    SecretWriteResult set(std::string_view account, std::string_view value) override {
        if (!reachable) return {1, "down", false};
        if (refusesWrites) return {2, "locked", true};
        ++writes;
        items[std::string(account)] = std::string(value);
        return {};
    }
    SecretWriteResult remove(std::string_view account) override {
        if (!reachable) return {1, "down", false};
        ++removes;
        items.erase(std::string(account));
        return {};
    }
};

// Googletest builds a new fixture object for each test, so the store and its counters start fresh.
// SetUp deletes the whole directory that velquarionDirectory() names, so the tests must run with a
// throwaway home.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(velquarionDirectory());
        // The settings code and the test share this one object, so a test can switch it to
        // unreachable or look into its items after it is installed.
        setSettingsSecretStore(store);
    }
    // Uninstalls the store so that it does not stay in the process-wide setting after its test.
    void TearDown() override { setSettingsSecretStore(nullptr); }

    // The directory has to be made first because SetUp removed it. Binary mode keeps the bytes
    // exact for the later comparisons, and the temporary stream closes at the end of the
    // statement, so the text is on disk before a load.
    void writeFile(const std::string& text) {
        fs::create_directories(velquarionDirectory());
        std::ofstream(AppSettings::filePath(), std::ios::binary) << text;
    }
    std::string fileText() { return vqtest::readFile(AppSettings::filePath()); }
    // ordered_json keeps the keys in file order, which the key order test relies on; plain json
    // would sort them. Text that does not parse throws and so fails the test.
    ordered_json fileJson() { return ordered_json::parse(fileText()); }

    std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
};

// Also used after failed loads, where a single field kept from the bad file would show up as a
// difference.
void expectDefaults(const AppSettings& s) {
    EXPECT_TRUE(s.projects.empty());
    EXPECT_EQ(s.storageMode, StorageMode::cloud);
    EXPECT_EQ(s.ollamaHost, "http://127.0.0.1:11434");
    EXPECT_EQ(s.qdrantHost, "http://127.0.0.1:6333");
    EXPECT_TRUE(s.autoSync);
    EXPECT_EQ(s.debounceMs, 500);
    EXPECT_EQ(s.embeddingModel, "velquarion-embed-v1");
    EXPECT_EQ(s.chunkMaxTokens, 500);
    EXPECT_EQ(s.chunkMinTokens, 50);
    EXPECT_EQ(s.performanceLevel, PerformanceLevel::high);
    EXPECT_EQ(s.displayMode, DisplayMode::popover);
    EXPECT_TRUE(s.portHistory.empty());
    EXPECT_TRUE(s.lspServers.empty());
    EXPECT_TRUE(s.collapsedSections.empty());
    EXPECT_FALSE(s.hasCompletedOnboarding || s.lspEnabled || s.menuBarOnly || s.showTeamKnowledge);
    // These are optionals, so the expression asks whether any of them is set, whatever its value;
    // an empty string would count as set.
    EXPECT_FALSE(s.preferredIDE || s.benchmarkedLevel || s.projectPath || s.mcpPort || s.enterpriseServerURL ||
                 s.enterpriseAPIKey);
}

}  // namespace

TEST_F(SettingsFile, NoFileGivesDefaultsAndWritesNothing) {
    testing::internal::CaptureStderr();
    expectDefaults(AppSettings::load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Even the directory must not appear: reading settings on a new machine leaves no trace.
    EXPECT_FALSE(fs::exists(velquarionDirectory()));
}

TEST_F(SettingsFile, SavedFileHasTheFixedKeyOrder) {
    AppSettings s;
    s.preferredIDE = IntegrationTool::cursor;
    s.benchmarkedLevel = PerformanceLevel::max;
    s.enterpriseServerURL = "https://ent.example";
    s.collapsedSections = {MenuSection::teamProjects};
    s.save();
    std::vector<std::string> keys;
    const ordered_json saved = fileJson();
    for (auto it = saved.begin(); it != saved.end(); ++it) keys.push_back(it.key());
    // Optional fields are written when set. The three assigned above take their places here, while
    // projectPath and mcpPort are unset and so missing from the list.
    const std::vector<std::string> want = {"projects",
                                           "storageMode",
                                           "enterpriseServerURL",
                                           "ollamaHost",
                                           "qdrantHost",
                                           "autoSync",
                                           "debounceMs",
                                           "embeddingModel",
                                           "chunkMaxTokens",
                                           "chunkMinTokens",
                                           "portHistory",
                                           "hasCompletedOnboarding",
                                           "preferredIDE",
                                           "showTeamKnowledge",
                                           "lspEnabled",
                                           "lspServers",
                                           "teamProjectSyncStates",
                                           "collapsedSections",
                                           "hasSeenMenuBarHint",
                                           "menuBarOnly",
                                           "displayMode",
                                           "llmSummariesEnabled",
                                           "performanceLevel",
                                           "benchmarkedLevel"};
    EXPECT_EQ(keys, want);
    EXPECT_NE(fileText().find("\n  \"projects\""), std::string::npos) << "pretty-printed";
    // The untouched default. Storage modes are spelled in capitals in the file, unlike the other
    // enum values checked below.
    EXPECT_EQ(fileJson()["storageMode"], "CLOUD");
    EXPECT_EQ(fileJson()["preferredIDE"], "cursor");
    EXPECT_EQ(fileJson()["collapsedSections"], ordered_json::array({"teamProjects"}));
}

TEST_F(SettingsFile, RoundTripKeepsEveryField) {
    AppSettings s;
    Project p = Project::create("app", "/home/u/app", 3335);
    p.lastIndexed = decodeISO8601Date("2024-05-01T10:20:30Z");
    p.branchLastAccessed["main"] = *decodeISO8601Date("2024-05-02T00:00:00Z");
    p.pinnedBranches = {"main"};
    // Also records the project's port under its path in portHistory, which is where the 3335 read
    // back below comes from.
    s.addProject(p);
    s.storageMode = StorageMode::local;
    s.debounceMs = 900;
    s.lspServers["python"] = {LSPInstallMethod::customPath, "/usr/bin/pylsp"};
    s.teamProjectSyncStates.push_back(
        {"t1", "p1", "Shared", Uuid::random(), std::nullopt, {{"a.ts", "abc"}}, SyncStatus::upToDate});
    s.projectPath = "/legacy";  // kept while projects is not empty
    s.mcpPort = 3344;
    s.displayMode = DisplayMode::expandedDock;
    s.save();
    const std::string first = fileText();
    AppSettings back = AppSettings::load();
    // Compares through toJson(), so a newly added field is covered as soon as it is serialised.
    EXPECT_EQ(back.toJson(), s.toJson());
    ASSERT_EQ(back.projects.size(), 1u);
    EXPECT_EQ(back.projects[0].lastIndexed, p.lastIndexed);
    EXPECT_EQ(back.portHistory.at("/home/u/app"), 3335);
    back.save();
    // Saving what was just loaded must give the same bytes, so repeated load and save cycles do
    // not alter the file.
    EXPECT_EQ(fileText(), first);
}

TEST_F(SettingsFile, WronglyTypedValueLoadsDefaultsAndLeavesFileUntouched) {
    // An unfinished object with one valid project; each case that uses it adds a last member and
    // the closing brace. The good project makes the test strict: one bad value elsewhere must
    // discard the whole file, not just that value.
    const std::string base =
        R"({"projects":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","path":"/a","port":3333,"collectionName":"project_e621e1f8"}],)";
    // Covers a string in place of a number, enum names that are unknown or in the wrong case, an
    // empty install method, faults inside a project, text that is not JSON, and a root that is not
    // an object.
    const std::string cases[] = {
        base + R"("debounceMs":"500"})",
        base + R"("storageMode":"local"})",
        base + R"("performanceLevel":"Max"})",
        base + R"("collapsedSections":["Projects"]})",
        base + R"("preferredIDE":"vscode"})",
        base +
            R"("teamProjectSyncStates":[{"teamId":"t","projectId":"p","projectName":"n","localProjectId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","syncStatus":"idle"}]})",
        base + R"("lspServers":{"go":{"method":{}}}})",
        R"({"projects":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","path":"/a","port":"3333","collectionName":"c"}]})",
        R"({"projects":[{"id":"x","name":"a","path":"/a","port":3333,"collectionName":"c","lastIndexed":"2024-05-01"}]})",
        "{not json",
        "[]",
    };
    for (const auto& text : cases) {
        writeFile(text);
        fs::create_directories(velquarionDirectory());
        // A file that loadForWriter() would remove as legacy, put here to show that this load
        // leaves it alone.
        std::ofstream(velquarionDirectory() / "synonyms.json") << "{}";
        testing::internal::CaptureStderr();
        expectDefaults(AppSettings::load());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << text;
        EXPECT_EQ(fileText(), text);
        EXPECT_TRUE(fs::exists(velquarionDirectory() / "synonyms.json")) << "nothing deleted on a failed load";
    }
}

// A failed load hands back defaults, so a plain save would replace the user's projects with an
// empty list. The unreadable text must therefore survive byte for byte in a second file.
TEST_F(SettingsFile, SavingOverAnUndecodableFileKeepsACopy) {
    const std::string bad =
        R"({"projects":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","path":"/a","port":3333,"collectionName":"c"}],"debounceMs":"500"})";
    writeFile(bad);
    AppSettings s = AppSettings::load();
    s.save();
    EXPECT_EQ(vqtest::readFile(velquarionDirectory() / "config.json.undecodable"), bad);
    EXPECT_TRUE(fileJson()["projects"].empty());
}

// A null counts as a missing key, not as a wrong type, so it does not trigger the all-or-nothing
// failure. Unknown keys are ignored.
TEST_F(SettingsFile, NullsAndMissingKeysTakeDefaults) {
    writeFile(R"({"embeddingModel":null,"autoSync":null,"unknownKey":[1,2]})");
    testing::internal::CaptureStderr();
    AppSettings s = AppSettings::load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    expectDefaults(s);
    EXPECT_EQ(fileText(), R"({"embeddingModel":null,"autoSync":null,"unknownKey":[1,2]})")
        << "nothing migrated, no save";
}

// Migration happens in memory: loadForWriter() returns the new project with the migrated flag set,
// and the old keys leave the file at the save.
TEST_F(SettingsFile, LegacySingleProjectBecomesAProject) {
    struct Case {
        std::string file;
        int port;
    };
    // Without mcpPort the project gets port 3333; with it, the stored port is taken over.
    const Case cases[] = {
        {R"({"projectPath":"/Users/a/code/app"})", 3333},
        {R"({"projectPath":"/Users/a/code/app","mcpPort":3340})", 3340},
    };
    for (const auto& c : cases) {
        writeFile(c.file);
        const LoadedSettings loaded = AppSettings::loadForWriter();
        EXPECT_EQ(fileText(), c.file) << "loading writes nothing";
        EXPECT_TRUE(loaded.migrated) << "the owner's writer is to save it";
        const AppSettings& s = loaded.settings;
        ASSERT_EQ(s.projects.size(), 1u);
        const Project& p = s.projects[0];
        // The name is the last component of the path: /Users/a/code/app gives app.
        EXPECT_EQ(p.name, "app");
        EXPECT_EQ(p.path, "/Users/a/code/app");
        EXPECT_EQ(p.port, c.port);
        EXPECT_TRUE(p.isEnabled && p.wasRunning);
        // The collection name is built from the first eight characters of the id in lower case: an
        // id starting E621E1F8 gives project_e621e1f8, which is 8 + 8 = 16 characters.
        std::string idStart = p.id.string().substr(0, 8);
        for (char& ch : idStart) ch = char(std::tolower(ch));
        EXPECT_EQ(p.collectionName, "project_" + idStart);
        ASSERT_EQ(p.collectionName.size(), 16u);
        for (char ch : p.collectionName.substr(8))
            EXPECT_TRUE(std::isxdigit(ch) && !std::isupper(ch)) << p.collectionName;
        EXPECT_EQ(p.excludePatterns.size(), 13u);
        // Both old fields are cleared once they are moved, so the save below drops them from the
        // file.
        EXPECT_FALSE(s.projectPath || s.mcpPort);
        s.save();
        auto saved = fileJson();
        EXPECT_FALSE(saved.contains("projectPath"));
        EXPECT_FALSE(saved.contains("mcpPort"));
        EXPECT_EQ(saved["projects"].size(), 1u);
    }
}

// The old path is turned into a project when the list is empty. Here the list has an entry, so the
// path is neither migrated nor dropped and survives a save.
TEST_F(SettingsFile, LegacyProjectPathBesideProjectsStays) {
    const std::string text =
        R"({"projectPath":"/old","projects":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","path":"/a","port":3333,"collectionName":"c"}]})";
    writeFile(text);
    const LoadedSettings loaded = AppSettings::loadForWriter();
    AppSettings s = loaded.settings;
    EXPECT_EQ(s.projectPath, "/old");
    EXPECT_FALSE(loaded.migrated) << "no migration, no save";
    s.save();
    EXPECT_EQ(fileJson()["projectPath"], "/old");
}

TEST_F(SettingsFile, LegacyModelNames) {
    struct Case {
        const char* name;
        bool migrated;
    };
    // Names are matched exactly, including case: nomic-embed-text is replaced, while
    // Nomic-Embed-Text is kept like any custom model.
    const Case cases[] = {{"nomic-embed-text", true},
                          {"all-minilm", true},
                          {"nomic-ai/CodeRankEmbed", true},
                          {"Nomic-Embed-Text", false},
                          {"custom-model", false}};
    for (const auto& c : cases) {
        writeFile(std::string(R"({"embeddingModel":")") + c.name + R"("})");
        testing::internal::CaptureStderr();
        const LoadedSettings loaded = AppSettings::loadForWriter();
        const AppSettings& s = loaded.settings;
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded.migrated, c.migrated);
        // The file still has the old name while the settings in memory have the new one; the two
        // agree again after the writer saves.
        EXPECT_EQ(fileJson()["embeddingModel"], c.name) << "loading writes nothing";
        if (c.migrated) {
            EXPECT_EQ(s.embeddingModel, "velquarion-embed-v1");
            EXPECT_EQ(out, std::string("Migrated embedding model from ") + c.name + " to velquarion-embed-v1\n");
        } else {
            EXPECT_EQ(s.embeddingModel, c.name);
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(SettingsFile, LegacyFilesRemovedInOrder) {
    writeFile("{}");
    // Created in an order that differs from the expected messages, which are not alphabetical
    // either, so the check pins the loader's own removal order.
    for (const char* name : {"file_heat.json", "synonyms.json", "search_feedback.jsonl"})
        std::ofstream(velquarionDirectory() / name) << "x";
    testing::internal::CaptureStderr();
    AppSettings::load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a plain load removes nothing";
    EXPECT_TRUE(fs::exists(velquarionDirectory() / "synonyms.json"));
    testing::internal::CaptureStderr();
    // Removing legacy files does not count as a migration: the flag speaks of the settings, which
    // did not change.
    EXPECT_FALSE(AppSettings::loadForWriter().migrated);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Migration] Removed legacy file: synonyms.json\n"
              "[Migration] Removed legacy file: search_feedback.jsonl\n"
              "[Migration] Removed legacy file: file_heat.json\n");
    for (const char* name : {"file_heat.json", "synonyms.json", "search_feedback.jsonl"})
        EXPECT_FALSE(fs::exists(velquarionDirectory() / name));
    EXPECT_EQ(fileText(), "{}") << "nothing changed, so no save";
    // Nothing is left to remove, so a second writer load is silent.
    testing::internal::CaptureStderr();
    AppSettings::loadForWriter();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SettingsFile, ProjectListOperations) {
    AppSettings s;
    Project a = Project::create("a", "/a", 3333);
    Project b = Project::create("b", "/b", 3334);
    s.addProject(a);
    s.addProject(b);
    s.addProject(a);  // no duplicate check: callers check first
    Project moved = a;
    moved.port = 3350;
    // Matches by id and stops at the first hit: the ports in the list go from 3333, 3334, 3333 to
    // 3350, 3334, 3333.
    s.updateProject(moved);
    EXPECT_EQ(s.projects[0].port, 3350);
    EXPECT_EQ(s.projects[2].port, 3333) << "only the first entry is replaced";
    // Unlike an update, a removal takes out every entry with the id, so three entries become one.
    s.removeProject(a.id);
    ASSERT_EQ(s.projects.size(), 1u);
    EXPECT_EQ(s.projects[0].id, b.id);
    // The port history outlives the project it belongs to.
    EXPECT_EQ(s.portHistory.at("/a"), 3350) << "the first entry's port";
    // An unknown id changes nothing: the history still has its two paths, /a and /b.
    s.removeProject(Uuid::random());
    EXPECT_EQ(s.portHistory.size(), 2u);
    Project c = Project::create("c", "/a", 3360);
    // History is keyed by path, not by id, so a new project at /a replaces the old 3350 with 3360.
    s.addProject(c);
    EXPECT_EQ(s.portHistory.at("/a"), 3360);
    EXPECT_EQ(s.findProject(c.id)->name, "c");
    EXPECT_FALSE(s.findProject(Uuid::random()));

    // The list is now b, c. Switching b off leaves c, which is picked although the test set
    // nothing on it, so a created project starts out as one to start automatically.
    s.projects[0].wasRunning = false;
    auto autoStart = s.projectsToAutoStart();
    ASSERT_EQ(autoStart.size(), 1u);
    EXPECT_EQ(autoStart[0].id, c.id);
}

TEST_F(SettingsFile, EnterpriseKeyLivesInTheSecretStore) {
    // A file of an earlier release still holds the key: it moves into the store, never back to the file.
    writeFile(R"({"enterpriseAPIKey":"k-123"})");
    // The load itself writes the key to the store, which makes the first of the two writes counted
    // below. The save then finds the value unchanged and adds none.
    AppSettings s = AppSettings::load();
    EXPECT_EQ(s.enterpriseAPIKey, "k-123");
    EXPECT_EQ(store->items.at(std::string(kEnterpriseAPIKeyAccount)), "k-123");
    s.save();
    EXPECT_EQ(fileText().find("enterpriseAPIKey"), std::string::npos);
    EXPECT_EQ(fileText().find("k-123"), std::string::npos);
    EXPECT_EQ(store->writes, 1) << "an unchanged value is not written again";

    // The key is gone from the file by now, so this value can come only from the store.
    AppSettings again = AppSettings::load();
    EXPECT_EQ(again.enterpriseAPIKey, "k-123");
    again.enterpriseAPIKey = "k-456";
    again.save();
    EXPECT_EQ(store->writes, 2);
    // Clearing a key that was loaded from the store is a real removal, and the save passes it on.
    again.enterpriseAPIKey.reset();
    again.save();
    EXPECT_EQ(store->removes, 1);
    EXPECT_TRUE(store->items.empty());
}

TEST_F(SettingsFile, UnreachableSecretStoreDeletesNothing) {
    store->items[std::string(kEnterpriseAPIKeyAccount)] = "kept";
    // This object never loaded the key, so its empty field must not be read as a wish to delete
    // it. The store is still reachable here, so a removal would go through and be counted.
    AppSettings{}.save();
    store->reachable = false;
    AppSettings s = AppSettings::load();
    EXPECT_FALSE(s.enterpriseAPIKey);
    // The key is unset because the store could not be asked. Saving in that state must not be
    // remembered as a removal either, which the load after the store returns confirms.
    s.save();
    store->reachable = true;
    EXPECT_EQ(store->removes, 0);
    EXPECT_EQ(AppSettings::load().enterpriseAPIKey, "kept");

    setSettingsSecretStore(nullptr);  // no store at all behaves the same
    AppSettings none = AppSettings::load();
    none.save();
    EXPECT_EQ(store->items.size(), 1u);
}

// A file of an earlier release keeps its enterprise key through every save until a store has
// confirmed it holds the key beyond this run; then the key leaves the file.
TEST_F(SettingsFile, LegacyEnterpriseKeyStaysInTheFileUntilAStoreKeepsIt) {
    struct Case {
        const char* name;
        // A factory, so each case builds its store when its turn comes and none carries a key over
        // from another case.
        std::function<std::shared_ptr<SecretStore>()> store;
    };
    const std::vector<Case> cases = {
        {"no store installed", [] { return nullptr; }},
        {"unreachable store",
         [] {
             auto s = std::make_shared<FakeSecretStore>();
             s->reachable = false;
             return s;
         }},
        {"store refusing the write",
         [] {
             auto s = std::make_shared<FakeSecretStore>();
             s->refusesWrites = true;
             return s;
         }},
        {"store keeping values in memory only", [] { return std::make_shared<MemorySecretStore>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(velquarionDirectory());
        writeFile(R"({"debounceMs":600,"enterpriseAPIKey":"k-legacy"})");
        setSettingsSecretStore(c.store());
        // With nothing usable in the store, the key comes from the file.
        AppSettings s = AppSettings::load();
        EXPECT_EQ(s.enterpriseAPIKey, "k-legacy");
        s.debounceMs = 700;
        s.save();
        // The file is saved along three routes: after a load, through modify(), and by a load
        // saved at once. Each must carry the key along, since losing it in one would lose it for
        // good.
        AppSettings::modify([](AppSettings& f) { f.autoSync = false; });
        AppSettings::load().save();  // a memory store now answers with the key: still not kept for good
        EXPECT_EQ(fileJson()["enterpriseAPIKey"], "k-legacy");
        // The 700 saved earlier is still there after modify() changed autoSync, so modify() worked
        // on the current file and not on defaults.
        EXPECT_EQ(fileJson()["debounceMs"], 700);
        EXPECT_EQ(fileJson()["autoSync"], false);

        // A store that keeps it: the key moves there at the next load and leaves the file at the
        // owner's save.
        store->items.clear();
        // The fixture's store is reused by every case and was emptied just above, so finding the
        // key in it below proves that this load moved it.
        setSettingsSecretStore(store);
        const LoadedSettings loaded = AppSettings::loadForWriter();
        EXPECT_EQ(loaded.settings.enterpriseAPIKey, "k-legacy");
        EXPECT_EQ(store->items[std::string(kEnterpriseAPIKeyAccount)], "k-legacy");
        // No setting changed its value, yet the flag is set: the file still holds the key and
        // needs a save to drop it.
        EXPECT_TRUE(loaded.migrated);
        loaded.settings.save();
        EXPECT_FALSE(fileJson().contains("enterpriseAPIKey"));
        EXPECT_EQ(fileJson()["debounceMs"], 700);
    }
}

// What the user does to the key while no store can take it: a new key never goes to the file in
// clear text (the old one stays), a removed key leaves the file.
TEST_F(SettingsFile, LegacyEnterpriseKeyChangedWhileTheStoreIsDown) {
    // Each pair is the key after the user's change and the key the file must then hold. A new key
    // leaves the old one in the file, and a removed key leaves none.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"k-legacy", "k-legacy"},
        {"k-new", "k-legacy"},
        {std::nullopt, std::nullopt},
    };
    store->reachable = false;
    for (const auto& [key, inFile] : cases) {
        SCOPED_TRACE(key.value_or("(removed)"));
        writeFile(R"({"enterpriseAPIKey":"k-legacy"})");
        AppSettings s = AppSettings::load();
        s.enterpriseAPIKey = key;
        // Saved twice because the first save rewrites the file: the second must reach the same
        // result from that state.
        s.save();
        s.save();
        const auto j = fileJson();
        EXPECT_EQ(j.contains("enterpriseAPIKey"), inFile.has_value());
        EXPECT_EQ(j.value("enterpriseAPIKey", std::string("(none)")), inFile.value_or("(none)"));
        EXPECT_EQ(fileText().find("k-new"), std::string::npos);
    }
    EXPECT_EQ(store->writes + store->removes, 0);
}

// modify() loads the file, applies the change and saves it, so the 777 on disk survives where the
// default would be 500. The object s is not involved and does not see the new server.
TEST_F(SettingsFile, ModifyChangesOneSectionOfTheFile) {
    AppSettings s;
    s.debounceMs = 777;
    s.save();
    AppSettings::modify([](AppSettings& f) { f.lspServers["go"] = {LSPInstallMethod::npm, std::nullopt}; });
    auto j = fileJson();
    EXPECT_EQ(j["debounceMs"], 777);
    // An install method is an object with its name as the key, even when it has no details. An
    // object without a name, as in the wrongly typed cases, is refused.
    EXPECT_EQ(j["lspServers"]["go"], ordered_json::parse(R"({"method":{"npm":{}}})"));
}
