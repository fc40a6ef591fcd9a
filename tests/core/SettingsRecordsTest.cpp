/*
 * Covers the records and enumerations behind the settings and account data, plus the choice of a
 * port for a project. The JSON tests follow one scheme: decode a small valid document, vary one
 * key and check for either a value or a DecodingError, then encode again and compare. Raw texts
 * are matched exactly, and optional keys that have no value are left out on encoding. Equality
 * differs by type, so the tests spell out which records compare by identity and which by content.
 * The port tests contrast allocation, which looks for a port that can be bound, with derivation
 * from a project's path.
 */
#include <gtest/gtest.h>

#include "core/model/AccountRecords.h"
#include "core/model/EmbeddingModel.h"
#include "core/model/IntegrationTool.h"
#include "core/model/LSPServerConfig.h"
#include "core/model/PersonalIndex.h"
#include "core/model/Project.h"
#include "core/model/SettingsEnums.h"
#include "core/settings/AppSettings.h"
#include "core/system/HomeDirectory.h"
#include "core/system/Ports.h"

#include <thread>

using namespace vq;
using nlohmann::json;

// Each enumeration has its own letter case, lower for performance levels and upper for storage
// modes, so no common case folding is applied. The lookup functions report an unknown text as
// nullopt, while JSON decoding throws.
TEST(SettingsEnums, RawValuesAreExact) {
    EXPECT_EQ(performanceLevelFromRaw("max"), PerformanceLevel::max);
    EXPECT_EQ(performanceLevelFromRaw("Max"), std::nullopt);
    EXPECT_EQ(storageModeFromRaw("LOCAL"), StorageMode::local);
    EXPECT_EQ(storageModeFromRaw("local"), std::nullopt);
    EXPECT_EQ(json(StorageMode::cloud), "CLOUD");
    EXPECT_EQ(json(MenuSection::teamProjects), "teamProjects");
    EXPECT_EQ(json(DisplayMode::expandedDock), "expandedDock");
    EXPECT_THROW(json("Max").get<PerformanceLevel>(), DecodingError);
    EXPECT_EQ(json("medium").get<PerformanceLevel>(), PerformanceLevel::medium);
}

// One row holds all figures for a level, so a change to one level is made in one place here. The
// description is built from two of them: files 2 and batch 4 read "2 files, 4 embeddings per
// batch".
TEST(SettingsEnums, PerformanceTable) {
    struct Row {
        PerformanceLevel level;
        const char* name;
        std::int64_t files, macro, batch, concurrent;
        const char* text;
    };
    const Row rows[] = {
        {PerformanceLevel::low, "Low", 2, 20, 4, 1, "2 files, 4 embeddings per batch"},
        {PerformanceLevel::medium, "Medium", 4, 30, 8, 1, "4 files, 8 embeddings per batch"},
        {PerformanceLevel::high, "High", 6, 50, 12, 2, "6 files, 12 embeddings per batch"},
        {PerformanceLevel::max, "Max", 10, 100, 20, 3, "10 files, 20 embeddings per batch"},
    };
    // Stops on a wrong size, because the loop indexes this list from 0 to 3. The list order must
    // match the rows.
    ASSERT_EQ(allPerformanceLevels().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(allPerformanceLevels()[i], r.level);
        EXPECT_EQ(displayName(r.level), r.name);
        EXPECT_EQ(fileConcurrency(r.level), r.files);
        EXPECT_EQ(macroBatchSize(r.level), r.macro);
        EXPECT_EQ(embeddingBatchSize(r.level), r.batch);
        EXPECT_EQ(concurrentBatches(r.level), r.concurrent);
        EXPECT_EQ(description(r.level), r.text);
    }
}

TEST(EmbeddingModel, BuiltInRecord) {
    const EmbeddingModelConfig& m = builtInEmbeddingModel();
    EXPECT_EQ(m.id, EmbeddingModelId::qwen3Embed06B);
    EXPECT_EQ(m.nativeDimension, 1024);
    // The native size of 1024 is itself among the supported sizes; a project that names no
    // dimension gets 768, as the decoding test below shows.
    EXPECT_EQ(m.supportedDimensions, (std::vector<int>{768, 1024}));
    EXPECT_EQ(m.ggufFilename, "qwen3-embedding-0.6b-q8_0.gguf");
    EXPECT_EQ(m.poolingType, "last");
    // Length, line break count and ending together pin the prefix without repeating it. The ending
    // includes the space after the colon, which is easy to lose in an edit and would alter the
    // text sent for embedding.
    EXPECT_EQ(m.queryPrefix.size(), 76u);
    EXPECT_EQ(std::count(m.queryPrefix.begin(), m.queryPrefix.end(), '\n'), 1);
    EXPECT_TRUE(m.queryPrefix.ends_with("Query: "));
    EXPECT_EQ(m.documentPrefix, "");
    // ASSERT guards the dereferences that follow; EXPECT would carry on into an empty value.
    ASSERT_TRUE(m.downloadURL);
    EXPECT_TRUE(m.downloadURL->starts_with("https://"));
    EXPECT_TRUE(
        m.downloadURL->ends_with("/Qwen/Qwen3-Embedding-0.6B-GGUF/resolve/main/Qwen3-Embedding-0.6B-Q8_0.gguf"));

    // Two threads ask for the record at once and must get the same address, so there is one shared
    // instance. Each writes its own slot, and the slots are read after both joins, so the test
    // itself has no data race.
    const EmbeddingModelConfig* seen[2] = {};
    std::thread a([&] { seen[0] = &builtInEmbeddingModel(); });
    std::thread b([&] { seen[1] = &builtInEmbeddingModel(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);

    // The id's raw text is shorter than the model's file name; the two are not interchangeable.
    EXPECT_EQ(embeddingModelIdFromRaw("qwen3-embed-0.6b"), EmbeddingModelId::qwen3Embed06B);
}

// The name shown for what an embedding server serves: the built-in model's name only for its file.
TEST(EmbeddingModel, ServedModelDisplayName) {
    // Only the last path component counts, and it is compared without regard to letter case, so
    // both spellings of the file get the display name. Another model shows its file name with the
    // folders removed, and a name without a slash comes back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/ann/.velquarion/models/qwen3-embedding-0.6b-q8_0.gguf", "Qwen3 Embedding 0.6B"},
        {"Qwen3-Embedding-0.6B-Q8_0.gguf", "Qwen3 Embedding 0.6B"},
        {"velquarion-lexical", "velquarion-lexical"},
        {"/models/nomic-embed-text-v1.5.Q8_0.gguf", "nomic-embed-text-v1.5.Q8_0.gguf"},
        {"", ""},
    };
    for (const auto& [id, shown] : cases) EXPECT_EQ(servedModelDisplayName(id), shown) << id;
    // The stored id is stricter than the name shown: a capital Q is enough to reject it.
    for (const char* bad : {"Qwen3-embed-0.6b", ""}) EXPECT_THROW(json(bad).get<EmbeddingModelId>(), DecodingError);
}

TEST(IntegrationToolEnum, CasesAndTexts) {
    // The rows stand in the order that allIntegrationTools() must return, since the loop compares
    // them by index as well as by raw text.
    const std::pair<IntegrationTool, const char*> raws[] = {{IntegrationTool::claudeCode, "claude-code"},
                                                            {IntegrationTool::cursor, "cursor"},
                                                            {IntegrationTool::claudeDesktop, "claude-desktop"},
                                                            {IntegrationTool::windsurf, "windsurf"},
                                                            {IntegrationTool::httpAPI, "http-api"}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(allIntegrationTools()[i], raws[i].first);
        EXPECT_EQ(json(raws[i].first), raws[i].second);
        EXPECT_EQ(json(raws[i].second).get<IntegrationTool>(), raws[i].first);
    }
    // The raw text is hyphenated, so the enumerator's own spelling is not accepted.
    EXPECT_THROW(json("claudeCode").get<IntegrationTool>(), DecodingError);
    EXPECT_EQ(displayName(IntegrationTool::httpAPI), "HTTP API");
    // An empty path means the tool has no config file to edit, so callers must check for it before
    // using the path.
    EXPECT_EQ(configPath(IntegrationTool::httpAPI), "");
    // The tilde is returned as written; code that opens the file has to expand it first.
    EXPECT_EQ(configPath(IntegrationTool::cursor), "~/.cursor/mcp.json");
    EXPECT_EQ(iconGlyph(IntegrationTool::windsurf), "\u2248");
    EXPECT_EQ(description(IntegrationTool::claudeDesktop), "Claude desktop application with MCP servers");
}

// A method is encoded as an object whose single key names the case and whose value is an empty
// object, not as a plain string.
TEST(LSPServerConfigJson, MethodIsAnObjectWithOneCaseName) {
    EXPECT_EQ(json(LSPInstallMethod::npm).dump(), R"({"npm":{}})");
    struct Case {
        const char* text;
        std::optional<LSPInstallMethod> want;
    };
    // Exactly one known name must be present and its value must be an object. What that object
    // contains is ignored, and so are unknown names beside it, which is why "extra" does no harm.
    // No known name, two of them, another letter case, true as the value or a bare string all
    // fail.
    const Case cases[] = {
        {R"({"npm":{}})", LSPInstallMethod::npm},
        {R"({"customPath":{"ignored":1}})", LSPInstallMethod::customPath},
        {R"({"npm":{},"extra":5})", LSPInstallMethod::npm},  // unknown names are ignored
        {R"({})", std::nullopt},
        {R"({"npm":{},"githubRelease":{}})", std::nullopt},
        {R"({"Npm":{}})", std::nullopt},
        {R"({"npm":true})", std::nullopt},
        {R"("npm")", std::nullopt},
    };
    for (const auto& c : cases) {
        json j = json::parse(c.text);
        if (c.want)
            EXPECT_EQ(j.get<LSPInstallMethod>(), *c.want) << c.text;
        else
            EXPECT_THROW(j.get<LSPInstallMethod>(), DecodingError) << c.text;
    }
    // The table already requires this input to throw, so this block only pins the message.
    try {
        json::parse(R"({"npm":{},"githubRelease":{}})").get<LSPInstallMethod>();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
    LSPServerConfig c{LSPInstallMethod::systemProvided, std::nullopt};
    // A missing path is left out on encoding, not written as null, though null is accepted on
    // reading.
    EXPECT_EQ(json(c).dump(), R"({"method":{"systemProvided":{}}})");
    EXPECT_EQ(json::parse(R"({"method":{"npm":{}},"executablePath":null})").get<LSPServerConfig>(),
              (LSPServerConfig{LSPInstallMethod::npm, std::nullopt}));
    LSPServerConfig custom{LSPInstallMethod::customPath, "/opt/x"};
    EXPECT_EQ(json(custom).get<LSPServerConfig>(), custom);
    // The path is optional but the method is not, so a config with just a path is refused.
    EXPECT_THROW(json::parse(R"({"executablePath":"/x"})").get<LSPServerConfig>(), DecodingError);
}

TEST(ProjectRecord, DecodingDefaults) {
    // Holds just the five required keys; the checks below therefore show the default of each other
    // field.
    const json minimal = json::parse(
        R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"a","path":"/a","port":3333,"collectionName":"c"})");
    Project p = minimal.get<Project>();
    // Ids are normalised to upper case, so a lower-case id does not come back letter for letter.
    EXPECT_EQ(p.id.string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The three switches default to true, so a record without them is an enabled project.
    EXPECT_TRUE(p.isEnabled && p.wasRunning && p.autoSync);
    EXPECT_FALSE(p.lastIndexed);
    EXPECT_EQ(p.chunkCount, 0);
    // Comparing with the shared list ties the default to its source; the size and the two end
    // patterns then catch a change to that list itself.
    EXPECT_EQ(p.excludePatterns, defaultExcludePatterns());
    EXPECT_EQ(p.excludePatterns.size(), 13u);
    EXPECT_EQ(p.excludePatterns.front(), ".git/**");
    EXPECT_EQ(p.excludePatterns.back(), "xcuserdata/**");
    EXPECT_EQ(p.embeddingDimension, 768);
    EXPECT_TRUE(p.pinnedBranches.empty() && p.branchLastAccessed.empty());

    struct Case {
        const char* key;
        json value;
        bool ok;
    };
    // Null falls back to the default, but a value of the wrong type is an error and is not
    // silently replaced. An unknown embedding model name is accepted, whereas a number in its
    // place is refused. Dates inside the branch map are checked too, so one bad entry fails the
    // whole project.
    const Case cases[] = {
        {"excludePatterns", json::array(), true},
        {"excludePatterns", nullptr, true},
        {"isEnabled", nullptr, true},
        {"chunkCount", nullptr, true},
        {"embeddingModelId", "something-else", true},
        {"embeddingModelId", 5, false},
        {"port", "3333", false},
        {"excludePatterns", json::array({1}), false},
        {"isEnabled", "true", false},
        {"lastIndexed", "2024-05-01T10:20:30.123Z", true},
        {"lastIndexed", "yesterday", false},
        {"branchLastAccessed", json{{"main", "2024-05-01T10:20:30Z"}}, true},
        {"branchLastAccessed", json{{"main", 5}}, false},
    };
    for (const auto& c : cases) {
        json j = minimal;
        j[c.key] = c.value;
        if (!c.ok) {
            EXPECT_THROW(j.get<Project>(), DecodingError) << c.key << " " << c.value;
            continue;
        }
        Project q = j.get<Project>();
        if (std::string(c.key) == "excludePatterns") {
            // An explicit empty list means nothing is excluded and must stay empty; only null
            // brings back the 13 defaults.
            EXPECT_EQ(q.excludePatterns.size(), c.value.is_null() ? 13u : 0u);
        }
        if (std::string(c.key) == "isEnabled") {
            EXPECT_TRUE(q.isEnabled);
        }
    }
    // None of these five has a default, so removing any one of them must fail.
    for (const char* key : {"id", "name", "path", "port", "collectionName"}) {
        json j = minimal;
        j.erase(key);
        EXPECT_THROW(j.get<Project>(), DecodingError) << key;
    }
}

TEST(ProjectRecord, EncodingAndIdentity) {
    Project p = Project::create("app", "/home/u/app", 3340);
    json j = p;
    EXPECT_FALSE(j.contains("lastIndexed"));
    // Fifteen keys are written while the project has never been indexed; lastIndexed would be the
    // sixteenth.
    EXPECT_EQ(j.size(), 15u);
    EXPECT_EQ(j["embeddingModelId"], "qwen3-embed-0.6b");
    // The fraction is there on purpose: encoding cuts .900 off and gives second 30, where rounding
    // would give 31.
    p.lastIndexed = decodeISO8601Date("2024-05-01T10:20:30.900Z");
    j = p;
    EXPECT_EQ(j["lastIndexed"], "2024-05-01T10:20:30Z");
    Project back = json::parse(j.dump()).get<Project>();
    // Compared as JSON because the decoded date has lost its fraction, and because Project
    // equality, checked below, ignores fields such as the name.
    EXPECT_EQ(json(back), j);

    Project renamed = p;
    renamed.name = "other";
    // Equality is identity: a renamed copy is still the same project, while a second create() with
    // identical arguments is a different one. Use a JSON comparison to detect edited fields.
    EXPECT_EQ(renamed, p);
    // Equal projects must hash alike, or unordered containers would fail to find a project after a
    // rename.
    EXPECT_EQ(std::hash<Project>{}(renamed), std::hash<Project>{}(p));
    EXPECT_FALSE(Project::create("app", "/home/u/app", 3340) == p);
}

// Two statuses are equal only if both the state and what it carries agree, so a step in progress
// from 0.5 to 0.6 counts as a change.
TEST(ProjectRecord, StatusEquality) {
    EXPECT_EQ(ProjectStatus::indexing(0.5, "m"), ProjectStatus::indexing(0.5, "m"));
    EXPECT_NE(ProjectStatus::indexing(0.5, "m"), ProjectStatus::indexing(0.6, "m"));
    EXPECT_NE(ProjectStatus::idle(), ProjectStatus::ready());
    EXPECT_NE(ProjectStatus::error("a"), ProjectStatus::error("b"));
    EXPECT_EQ(ProjectStatus::error("a"), ProjectStatus::error("a"));
}

TEST(PersonalIndexRecord, JsonAndEquality) {
    const json full = json::parse(R"({"id":"i1","name":"n","projectPath":"/p","collectionName":"c","vectorCount":10,
        "fileCount":2,"totalSize":300,"lastIndexedAt":"2024-05-01T10:20:30.5Z","createdAt":"2024-04-01T00:00:00Z"})");
    PersonalIndex a = full.get<PersonalIndex>();
    json noDate = full;
    noDate.erase("lastIndexedAt");
    json nullDate = full;
    nullDate["lastIndexedAt"] = nullptr;
    // A missing date and a null date must behave alike: both decode to no value, and both encode
    // without the key.
    for (const json& j : {noDate, nullDate}) {
        PersonalIndex p = j.get<PersonalIndex>();
        EXPECT_FALSE(p.lastIndexedAt);
        EXPECT_FALSE(json(p).contains("lastIndexedAt"));
        EXPECT_NE(p, a);
    }
    json reordered = json::parse(R"({"createdAt":"2024-04-01T00:00:00Z","totalSize":300,"fileCount":2,"vectorCount":10,
        "collectionName":"c","projectPath":"/p","name":"n","id":"i1","lastIndexedAt":"2024-05-01T10:20:30.5Z"})");
    // The keys come in another order but the content is the same, so the records must be equal.
    EXPECT_EQ(reordered.get<PersonalIndex>(), a);
    // Unlike Project, this record compares by content: the same id with 11 vectors instead of 10
    // is unequal.
    PersonalIndex more = a;
    more.vectorCount = 11;
    EXPECT_NE(more, a);
    json bad = full;
    bad["vectorCount"] = "10";
    EXPECT_THROW(bad.get<PersonalIndex>(), DecodingError);
    bad = full;
    bad.erase("createdAt");
    EXPECT_THROW(bad.get<PersonalIndex>(), DecodingError);
    bad = full;
    // A date without a time is refused, even though it is valid on its own as a calendar date.
    bad["createdAt"] = "2024-04-01";
    try {
        bad.get<PersonalIndex>();
        // Reached only if decoding did not throw; without it a missing exception would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        EXPECT_STREQ(e.what(), "Cannot decode date string: 2024-04-01");
    }
}

TEST(AccountRecordsJson, TeamsSessionsAndSyncStates) {
    const json team =
        json::parse(R"({"id":"t","name":"T","slug":"t","role":"OWNER","joinedAt":"2024-01-01T00:00:00Z"})");
    EXPECT_EQ(team.get<Team>().memberCount, 0);
    json counted = team;
    counted["_count"] = {{"members", 4}};
    EXPECT_EQ(counted.get<Team>().memberCount, 4);
    json nullCount = team;
    nullCount["_count"] = nullptr;
    EXPECT_EQ(nullCount.get<Team>().memberCount, 0);
    // A null count means no information and gives 0, but a count object that is present must
    // contain "members".
    json emptyCount = team;
    emptyCount["_count"] = json::object();
    EXPECT_THROW(emptyCount.get<Team>(), DecodingError);
    EXPECT_THROW(json::array({team, emptyCount}).get<std::vector<Team>>(), DecodingError);
    json lower = team;
    lower["role"] = "owner";
    EXPECT_THROW(lower.get<Team>(), DecodingError);
    // The ordered type keeps keys in the order they were written, which is what makes "last key"
    // meaningful. Plain json sorts its keys and would put "_count" first.
    nlohmann::ordered_json encoded = counted.get<Team>();
    EXPECT_EQ((--encoded.end()).key(), "_count");
    EXPECT_EQ(encoded["_count"], nlohmann::ordered_json({{"members", 4}}));

    const json session =
        json::parse(R"({"id":"s","lastUsedAt":"2024-01-01T00:00:00Z","createdAt":"2024-01-01T00:00:00Z"})");
    Session s = session.get<Session>();
    // A session needs just its id and two dates. The four device details stay empty, and encoding
    // brings back the same three keys instead of four added nulls.
    EXPECT_FALSE(s.deviceName || s.deviceId || s.ipAddress || s.userAgent);
    EXPECT_EQ(json(s).size(), 3u);

    json project = json::parse(R"({"id":"p","name":"n","description":null,"fileCount":1,"totalSize":2,
        "createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})");
    EXPECT_FALSE(project.get<TeamProject>().description);

    json state = json::parse(R"({"teamId":"t","projectId":"p1","projectName":"n",
        "localProjectId":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","fileHashes":{},"syncStatus":"upToDate"})");
    TeamProjectSyncState st = state.get<TeamProjectSyncState>();
    // The folder is named after the projectId "p1", not after the project name or the local id.
    EXPECT_EQ(st.localFolderURL(), homeDirectory() / ".velquarion" / "team-projects" / "p1");
    json noHashes = state;
    // An empty hash map is valid, but the key itself must be there.
    noHashes.erase("fileHashes");
    EXPECT_THROW(noHashes.get<TeamProjectSyncState>(), DecodingError);
    json badStatus = state;
    badStatus["syncStatus"] = "UpToDate";
    EXPECT_THROW(badStatus.get<TeamProjectSyncState>(), DecodingError);

    User u{"u", "a@b.c", true, *decodeISO8601Date("2024-01-01T00:00:00Z")};
    // Users compare by content, so a copy that differs in a single flag is unequal.
    User v = u;
    v.emailVerified = false;
    EXPECT_NE(u, v);
    EXPECT_EQ(json(u).get<User>(), u);
}

TEST(ProjectPorts, AllocationSkipsEnabledProjectsOnly) {
    // Which ports can be bound depends on the machine, so the expected values come from the search
    // function itself and not from fixed numbers.
    const std::optional<int> first = findAvailablePort(kProjectPortFirst, kProjectPortLast);
    ASSERT_TRUE(first);
    Project disabled = Project::create("d", "/d", *first);
    disabled.isEnabled = false;
    AppSettings s;
    s.projects = {disabled};
    EXPECT_FALSE(s.isPortUsedByEnabledProject(*first));
    // A disabled project reserves nothing: its port is handed out again.
    EXPECT_EQ(s.allocatePort(), first);
    // Both projects now hold the same port, and the enabled one alone is enough to reserve it.
    s.projects.push_back(Project::create("e", "/e", *first));
    EXPECT_TRUE(s.isPortUsedByEnabledProject(*first));
    // An enabled one does: the next bindable port after it.
    EXPECT_EQ(s.allocatePort(), findAvailablePort(kProjectPortFirst, kProjectPortLast, {*first}));
    // With no projects at all, no port is taken.
    EXPECT_FALSE(AppSettings{}.isPortUsedByEnabledProject(3333));
}

TEST(ProjectPorts, DerivedPortPrefersTheRegisteredPath) {
    const std::vector<Project> projects = {Project::create("a", "/work/a", 3370)};
    // A path already registered gets its project's own port back, so nothing is derived for it.
    EXPECT_EQ(Project::derivePort("/work/a", projects), 3370);
    EXPECT_EQ(Project::derivePort("", {}), 3364);
    // The derived port is not known in advance, so it is taken from a call with no projects. The
    // rest of the test needs the same path to give the same port each time.
    const int free = Project::derivePort("/work/b", {});
    const std::vector<Project> blocking = {Project::create("x", "/elsewhere", free)};
    // A taken port moves the result up by one and wraps from the end of the range to its start, so
    // it never leaves the range.
    const int next = free == kProjectPortLast ? kProjectPortFirst : free + 1;
    EXPECT_EQ(Project::derivePort("/work/b", blocking), next);
    // Unlike the allocation, the derivation steps past disabled projects' ports as well.
    Project disabled = Project::create("y", "/elsewhere", free);
    disabled.isEnabled = false;
    EXPECT_EQ(Project::derivePort("/work/b", {disabled}), next);
}
