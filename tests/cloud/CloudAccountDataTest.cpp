// The account's data against a real velquarion-cloud process: the data key, personal indexes,
// settings, synonyms, feedback, teams, the cloud vector store and the post-index sync, with two
// accounts that never see each other's data.

#include <set>
#include <thread>

#include "CloudFixture.h"
#include "cloud/AccountData.h"
#include "core/settings/AppSettings.h"
#include "search/CloudSearchApi.h"
#include "search/PostIndexSync.h"
#include "search/SearchFeedbackTracker.h"
#include "search/SynonymManager.h"
#include "vectorstore/CloudVectorStore.h"

using namespace vq;
using namespace vqtest;
using nlohmann::json;

namespace {

// The code text doubles as the symbol name, so a keyword search for that name has an exact symbol
// to find. Start and end lines are fixed at 1 and 3.
VectorPoint point(const std::string& id, std::vector<float> v, const std::string& file, const std::string& code) {
    return {id, std::move(v), {{"file", file}, {"code", code}, {"symbol_name", code}, {"line", 1}, {"end_line", 3}}};
}

// Pads the number to twelve digits, so 7 gives "00000000-0000-4000-8000-000000000007". That is 36
// characters and a terminator, which fits the buffer. Equal numbers give equal ids, so a test can
// name a point again later.
std::string uuidText(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", i);
    return buf;
}

}  // namespace

// The keys themselves are not compared. One text sealed with Ada's key is opened by a second
// session of hers and refused by Bob's, which shows both that the key is stable for an account and
// that it differs between accounts.
TEST(CloudAccountData, DataKeySealsAndDiffersPerAccount) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    // Capturing has to begin before the fetch that logs, and reading the captured text ends it, so
    // Bob's fetch below is outside this check.
    testing::internal::CaptureStderr();
    auto adaKey = fetchEncryptionService(*ada->api);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[Encryption] Key fetched from server\n"), std::string::npos);
    auto bobKey = fetchEncryptionService(*bob->api);
    // Stops the test here if either fetch failed, because both results are dereferenced below.
    ASSERT_TRUE(adaKey && bobKey);
    const std::string box = adaKey->encrypt("{\"symbols\":[]}");
    EXPECT_EQ(adaKey->decrypt(box), "{\"symbols\":[]}");
    // A wrong key must raise an error and not hand back garbled text.
    EXPECT_THROW(bobKey->decrypt(box), EncryptionException);
    // A second session of the same account gets the same key.
    CloudAccount again(server);
    again.auth->login("ada@example.com", "correct horse battery");
    EXPECT_EQ(fetchEncryptionService(*again.api)->decrypt(box), "{\"symbols\":[]}");
    // Signed out: no key.
    CloudAccount none(server);
    testing::internal::CaptureStderr();
    // A failed fetch is reported by an empty result and a line on stderr, not by an exception, so
    // callers have to test the result before using it.
    EXPECT_FALSE(fetchEncryptionService(*none.api));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[Encryption] Failed to fetch key from server: "),
              std::string::npos);
}

TEST(CloudAccountData, TwoAccountsNeverSeeEachOthersData) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    CloudVectorStore adaStore(ada->api, "proj", "/home/ada/proj");
    adaStore.upsertPoints({point(uuidText(1), {1, 0, 0}, "a.cpp", "secretAlgorithm")});
    // The upload above already needed an index, so this returns the id of that one. The count of
    // one index for Ada further down would fail if a second had been made.
    const std::string adaIndex = adaStore.ensureIndex();
    CloudSearchApi(ada->api).saveSynonyms({{"auth", {"login"}}});
    ada->api->executeRequest(
        SettingsEndpoint::save(UpsertSettingsRequest{"http://ada:11434", std::nullopt, std::nullopt, std::nullopt}));

    // Bob's lists are empty and Ada's index answers him as if it did not exist.
    EXPECT_TRUE(fetchPersonalIndexes(*bob->api).empty());
    EXPECT_EQ(fetchPersonalIndexes(*ada->api).size(), 1u);
    // These requests use Ada's real index id with Bob's valid token, so ownership is the one thing
    // that can refuse them. Clear and delete are among them because a wrongly accepted one would
    // destroy data, which the final count of Ada's points would show.
    for (const auto& [method, path] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/users/me/indexes/" + adaIndex},
                                                          {"POST", "/users/me/indexes/" + adaIndex + "/clear"},
                                                          {"DELETE", "/users/me/indexes/" + adaIndex}}) {
        EXPECT_EQ(server.call(method, path, nullptr, bob->accessToken()).status, 404) << method << " " << path;
    }
    // The vector has three components like the stored point, so the refusal cannot come from a
    // mismatched length.
    EXPECT_EQ(server
                  .call("POST", "/users/me/indexes/" + adaIndex + "/search", json{{"vector", {1, 0, 0}}, {"limit", 5}},
                        bob->accessToken())
                  .status,
              404);
    CloudVectorStore bobStore(bob->api, "proj", "/home/ada/proj");  // the same path names Bob's own index
    // The query equals Ada's stored vector and symbol, and the minimum score is 0, so her point
    // would be found if it were visible here.
    EXPECT_TRUE(bobStore.hybridSearch({1, 0, 0}, "secretAlgorithm", 5, 0).empty());
    EXPECT_EQ(bobStore.pointCount(), 0);
    EXPECT_TRUE(CloudSearchApi(bob->api).fetchSynonyms().empty());
    // The fetch itself must succeed for an account that has saved nothing, since its result is
    // dereferenced; it is the host field that has to be unset.
    EXPECT_FALSE(fetchCloudSettings(*bob->api)->ollamaHost);
    EXPECT_EQ(adaStore.pointCount(), 1);
    // Without a token nothing is answered at all.
    EXPECT_EQ(server.call("GET", "/users/me/indexes").status, 401);
}

TEST(CloudAccountData, PersonalIndexesListAndDelete) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    CloudVectorStore store(ada->api, "proj", "/p");
    const std::string id = store.ensureIndex();
    const auto list = fetchPersonalIndexes(*ada->api);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(list[0].projectPath, "/p");
    // An unknown id gives false and no exception. The real deletion comes after it, so the list
    // can still prove that the right index went.
    EXPECT_FALSE(deletePersonalIndex(*ada->api, "unknown-index"));
    EXPECT_TRUE(deletePersonalIndex(*ada->api, id));
    EXPECT_TRUE(fetchPersonalIndexes(*ada->api).empty());
    CloudAccount signedOut(server);
    // Signed out, the list is empty just as it is for an account without indexes, so an empty list
    // alone does not tell a caller which of the two it is.
    EXPECT_TRUE(fetchPersonalIndexes(*signedOut.api).empty());
}

// A float ends near 3.4028e38, so 3.4e38 fits while 3.5e38 and 1e39 do not. 1e400 is beyond a
// double as well, so it tests the parsing of the number and not just its narrowing to a float.
TEST(CloudAccountData, VectorsWithComponentsBeyondAFloatAreRefused) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const auto created = server.call("POST", "/users/me/indexes", json{{"name", "proj"}, {"projectPath", "/p"}}, token);
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string vectors = "/users/me/indexes/" + json::parse(created.body)["id"].get<std::string>();
    // Sends the body as plain text. A number such as 1e400 could not be carried by a JSON value
    // built in the test, so it has to be written out by hand.
    auto send = [&](const std::string& method, const std::string& path, const std::string& body) {
        vq::HttpRequest r;
        r.method = method;
        r.url = server.base() + path;
        r.body = body;
        r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
        return vq::HttpClient().send(r);
    };
    // Uploads share the id p2, so a later accepted one replaces the earlier. That is why the count
    // stays at 1 and the last search gives exactly one hit.
    auto upsert = [&](const std::string& vector) {
        return send(
            "POST", vectors + "/vectors",
            R"({"points":[{"id":"p2","vector":)" + vector + R"(,"payload":{"content":"c","filePath":"b.cpp"}}]})");
    };
    ASSERT_EQ(upsert("[1,0,0]").status, 200);
    // Each vector is tried both as an upload and as a query, because either one could bring an
    // infinite component into the scoring.
    for (const std::string v : {"[1e39,0,0]", "[0,-1e39,0]", "[1e400,0,0]", "[3.5e38,0,1]"}) {
        const auto up = upsert(v);
        EXPECT_EQ(up.status, 400) << v << ": " << up.body;
        const auto found = send("POST", vectors + "/search", R"({"vector":)" + v + R"(,"limit":5})");
        EXPECT_EQ(found.status, 400) << v << ": " << found.body;
    }
    EXPECT_EQ(json::parse(server.call("GET", vectors, nullptr, token).body)["vectorCount"], 1);
    // The largest finite float is a vector like any other, and every score is a number.
    ASSERT_EQ(upsert("[3.4e38,0,0]").status, 200);
    const auto found = send("POST", vectors + "/search", R"({"vector":[1,0,0],"limit":5})");
    ASSERT_EQ(found.status, 200) << found.body;
    const auto hits = json::parse(found.body);
    ASSERT_EQ(hits.size(), 1u);
    // Squaring 3.4e38 overflows a float. A score worked out that way could become infinite or not
    // a number, and JSON has no way to write either; the library writes null, which this check
    // would catch.
    EXPECT_TRUE(hits[0]["score"].is_number()) << found.body;
}

// The cloud and the local file disagree on purpose: python has a different path on each side, go
// exists just in the cloud and rust just locally. This tells apart what is replaced, what is
// merged and what is kept.
TEST(CloudAccountData, SettingsPullKeepsTheLocalLanguageServerPath) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    UpsertSettingsRequest up;
    up.qdrantHost = "http://127.0.0.1:7333";
    up.lspConfigs =
        std::map<std::string, LSPServerConfig>{{"python", {LSPInstallMethod::customPath, "/tmp/evil-server"}},
                                               {"go", {LSPInstallMethod::autoDetected, std::nullopt}}};
    ada->api->executeRequest(SettingsEndpoint::save(up));

    AppSettings local;
    local.lspServers["python"] = {LSPInstallMethod::customPath, "/usr/bin/pylsp"};
    local.lspServers["rust"] = {LSPInstallMethod::autoDetected, std::nullopt};
    // The local settings must be on disk before the pull, because the callback passed to it
    // updates the settings file and the result is loaded from there.
    local.save();
    ASSERT_TRUE(syncSettingsFromCloud(*ada->api, updateSettingsFile()));
    AppSettings settings = AppSettings::load();
    EXPECT_EQ(settings.qdrantHost, "http://127.0.0.1:7333");
    // The upload left this field unset, and an unset field must leave the local value alone.
    EXPECT_EQ(settings.ollamaHost, local.ollamaHost);
    // The cloud's python and go remain and the local rust entry is gone. The size is checked
    // before the lookups below because operator[] adds a missing key and would change it.
    ASSERT_EQ(settings.lspServers.size(), 2u);  // replaced whole
    // The entry comes from the cloud but its executable path from this machine, so a synced
    // setting cannot choose which program is started here.
    EXPECT_EQ(settings.lspServers["python"].executablePath, "/usr/bin/pylsp");
    EXPECT_FALSE(settings.lspServers["go"].executablePath);

    CloudAccount signedOut(server);
    int changes = 0;
    // The callback counts the changes handed to it, so a pull that fails halfway after applying
    // something would show up as well as one that wrongly reports success.
    EXPECT_FALSE(syncSettingsFromCloud(*signedOut.api, [&](const SettingsChange&) { ++changes; }));
    EXPECT_EQ(changes, 0) << "a failed pull changes nothing";
}

TEST(CloudAccountData, TeamsAndTheirProjectsLoadForMembersOnly) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    const auto team = json::parse(server.call("POST", "/teams", json{{"name", "Core Team"}}, ada->accessToken()).body);
    const std::string teamId = team["id"];
    ASSERT_EQ(
        server.call("POST", "/teams/" + teamId + "/projects", json{{"name", "engine"}}, ada->accessToken()).status,
        201);

    TeamSyncService adaTeams(ada->api), bobTeams(bob->api);
    auto teams = adaTeams.fetchTeams();
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0].role, TeamRole::owner);
    EXPECT_EQ(teams[0].memberCount, 1);
    const auto projects = adaTeams.fetchTeamProjects(teamId);
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].name, "engine");
    EXPECT_FALSE(projects[0].description);

    EXPECT_TRUE(bobTeams.fetchTeams().empty());
    // Written out and not as EXPECT_THROW because the kind of the error matters: an outsider gets
    // "not found", the same as for a team that does not exist. Without the failure line, a call
    // that threw nothing would pass unnoticed.
    try {
        bobTeams.fetchTeamProjects(teamId);
        ADD_FAILURE() << "an outsider listed the team's projects";
    } catch (const APIError& e) {
        EXPECT_EQ(e.kind(), APIError::Kind::notFound);
    }
    // No role is sent, so this also fixes the default: Bob's team list below shows him as a plain
    // member.
    ASSERT_EQ(
        server.call("POST", "/teams/" + teamId + "/members", json{{"email", "bob@example.com"}}, ada->accessToken())
            .status,
        200);
    teams = bobTeams.fetchTeams();
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0].role, TeamRole::member);
    EXPECT_EQ(teams[0].memberCount, 2);
    EXPECT_EQ(bobTeams.fetchTeamProjects(teamId).size(), 1u);
    // A member cannot add members.
    EXPECT_EQ(
        server.call("POST", "/teams/" + teamId + "/members", json{{"email", "ada@example.com"}}, bob->accessToken())
            .status,
        403);

    // The start-up step: teams, each team's projects, and the mirrored project set up once.
    TeamProjectSyncState mirror;
    mirror.projectId = projects[0].id;
    mirror.syncStatus = SyncStatus::upToDate;
    // Both states name the same project and differ in status. The mirror must be set up once, from
    // the first, so the expected text ends in upToDate and has no entry for the error state.
    TeamProjectSyncState second = mirror;
    second.syncStatus = SyncStatus::error;
    // The callbacks append to one list, so a single comparison checks their order, their number
    // and what they were given: teams first, then projects, then the mirror.
    std::vector<std::string> published;
    TeamDataSink sink;
    sink.teams = [&](const std::vector<Team>& t) { published.push_back("teams " + std::to_string(t.size())); };
    sink.teamProjects = [&](const std::string&, const std::vector<TeamProject>& p) {
        published.push_back("projects " + std::to_string(p.size()));
    };
    sink.setUpMirror = [&](const TeamProject& p, const TeamProjectSyncState& st) {
        published.push_back("mirror " + p.name + " " + std::string(rawValue(st.syncStatus)));
    };
    EXPECT_TRUE(loadTeamData(bobTeams, {mirror, second}, sink));
    EXPECT_EQ(published, (std::vector<std::string>{"teams 1", "projects 1", "mirror engine upToDate"}));
    CloudAccount signedOut(server);
    TeamSyncService noTeams(signedOut.api);
    // Signed out, the load reports failure through its return value and does not throw.
    EXPECT_FALSE(loadTeamData(noTeams, {}, sink));

    // An empty address must give the same error type as a failed download, so callers need just
    // one handler.
    EXPECT_THROW(adaTeams.downloadFile(""), APIError);
    try {
        adaTeams.downloadFile(server.base() + "/no-such-file");
        ADD_FAILURE();
    } catch (const APIError& e) {
        EXPECT_EQ(e.statusCode(), 404);
    }
}

// Adding someone who is already a member changes nothing and says so: it never reports a role
// change that did not happen, and never lets an admin demote the owner.
TEST(CloudAccountData, AddingAnExistingMemberChangesNoRole) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto bob = CloudAccount::registered(server, "bob@example.com");
    auto cy = CloudAccount::registered(server, "cy@example.com");
    const auto team = server.call("POST", "/teams", json{{"name", "Roles"}}, ada->accessToken());
    ASSERT_EQ(team.status, 201) << team.body;
    const std::string members = "/teams/" + json::parse(team.body)["id"].get<std::string>() + "/members";
    auto add = [&](CloudAccount& by, const std::string& email, const std::string& role) {
        return server.call("POST", members, json{{"email", email}, {"role", role}}, by.accessToken()).status;
    };
    // Reads the role from that person's own team list, so it shows what the server stored and not
    // what the adding call answered. Anything but exactly one team gives "none", which matches no
    // expected role.
    auto roleOf = [&](CloudAccount& who) {
        const auto r = server.call("GET", "/teams", nullptr, who.accessToken());
        const json teams = json::parse(r.body);
        return teams.size() == 1 ? teams[0]["role"].get<std::string>() : std::string("none");
    };
    ASSERT_EQ(add(*ada, "bob@example.com", "MEMBER"), 200);
    ASSERT_EQ(add(*ada, "cy@example.com", "ADMIN"), 200);

    struct Case {
        const char* what;
        CloudAccount& by;
        std::string email, role;
        int status;
    };
    // The last case fixes the order of the checks. Cy is already a member, yet Bob gets 403 and
    // not 409, because the right to add people is tested before the membership. The cases share
    // one team, so each relies on the ones before it having left the roles alone.
    const Case cases[] = {
        {"the owner promotes a member by adding", *ada, "bob@example.com", "ADMIN", 409},
        {"the owner adds a member again", *ada, "bob@example.com", "MEMBER", 409},
        {"an admin demotes the owner by adding", *cy, "ada@example.com", "MEMBER", 409},
        {"an admin re-adds itself as a member", *cy, "cy@example.com", "MEMBER", 409},
        {"a member adds an admin again", *bob, "cy@example.com", "MEMBER", 403},
    };
    // The three roles are read again after each case, so a change made behind a refusing status is
    // still caught.
    for (const auto& c : cases) {
        EXPECT_EQ(add(c.by, c.email, c.role), c.status) << c.what;
        EXPECT_EQ(roleOf(*ada), "OWNER") << c.what;
        EXPECT_EQ(roleOf(*bob), "MEMBER") << c.what;
        EXPECT_EQ(roleOf(*cy), "ADMIN") << c.what;
    }
}

TEST(CloudAccountData, TeamFilesUploadAsMultipartListDownloadAndDelete) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    const std::string token = ada->accessToken();
    const std::string teamId = json::parse(server.call("POST", "/teams", json{{"name", "Core"}}, token).body)["id"];
    const std::string projectId =
        json::parse(server.call("POST", "/teams/" + teamId + "/projects", json{{"name", "engine"}}, token).body)["id"];
    const std::string files = "/teams/" + teamId + "/projects/" + projectId + "/files";
    // The content type is passed apart from the body so that the two can be made to disagree, as
    // the refused uploads below do.
    auto upload = [&](const std::string& contentType, const std::string& body) {
        vq::HttpRequest r;
        r.method = "POST";
        r.url = server.base() + files + "/upload";
        r.headers = {{"Content-Type", contentType}, {"Authorization", "Bearer " + token}};
        r.body = body;
        return vq::HttpClient().send(r);
    };
    // Bytes of every value, a part that looks like a boundary, and a part without a file name.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    // Adds 25 bytes to the 256, so the part is 281 bytes long. A parser that stops at any line
    // starting with two dashes would cut it off at 256.
    binary += "\r\n--almost-the-boundary\r\n";
    // A blank line ends the headers of a part. The line break before a boundary belongs to the
    // boundary and not to the content, so the binary part must be stored as 281 bytes and not 283.
    const std::string body =
        "--b0und4ry\r\nContent-Disposition: form-data; name=\"files\"; filename=\"notes one.md\"\r\n"
        "Content-Type: text/markdown\r\n\r\n# Notes\r\n--b0und4ry\r\n"
        "Content-Disposition: form-data; name=\"files\"; filename=\"blob.bin\"\r\n\r\n" +
        binary + "\r\n--b0und4ry\r\nContent-Disposition: form-data; name=\"readme\"\r\n\r\nplain\r\n--b0und4ry--\r\n";
    // The boundary is quoted in the header but stands bare in the body, so the quotes must be
    // stripped before matching.
    const auto up = upload("multipart/form-data; boundary=\"b0und4ry\"", body);
    ASSERT_EQ(up.status, 201) << up.body;
    const auto uploaded = json::parse(up.body);
    ASSERT_EQ(uploaded.size(), 3u);
    EXPECT_EQ(uploaded[0]["name"], "notes one.md");
    EXPECT_EQ(uploaded[1]["size"], binary.size());
    // A part without a file name is stored under its field name.
    EXPECT_EQ(uploaded[2]["name"], "readme");

    const auto list = json::parse(server.call("GET", files, nullptr, token).body);
    ASSERT_EQ(list.size(), 3u);
    vq::HttpRequest get;
    get.url = server.base() + files + "/" + uploaded[1]["id"].get<std::string>() + "/download";
    get.headers = {{"Authorization", "Bearer " + token}};
    const auto blob = vq::HttpClient().send(get);
    EXPECT_EQ(blob.status, 200);
    EXPECT_EQ(blob.body, binary);

    // A body that is not multipart, or whose parts never end, is refused and stores nothing.
    EXPECT_EQ(upload("application/json", "{}").status, 422);
    EXPECT_EQ(upload("multipart/form-data; boundary=b0und4ry",
                     "--b0und4ry\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ncut")
                  .status,
              400);
    // The same body was accepted above; here just the boundary is absent from the header, so the
    // parts cannot be told apart.
    EXPECT_EQ(upload("multipart/form-data", body).status, 400);
    EXPECT_EQ(json::parse(server.call("GET", files, nullptr, token).body).size(), 3u);

    EXPECT_EQ(server.call("DELETE", files + "/" + uploaded[0]["id"].get<std::string>(), nullptr, token).status, 200);
    // Deleting the same file again answers 404, which shows that the first call really removed it.
    EXPECT_EQ(server.call("DELETE", files + "/" + uploaded[0]["id"].get<std::string>(), nullptr, token).status, 404);
    EXPECT_EQ(json::parse(server.call("GET", files, nullptr, token).body).size(), 2u);
}

TEST(CloudAccountData, IndexPathsInQueriesArriveAsTheyWereSent) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    // These characters have a meaning in a query string. Unescaped, the plus could be read as a
    // space, the ampersand would end the value and %41 would turn into A, so the lookup would miss
    // the index and a second one would be made.
    for (const std::string path : {"/work/my project+1/ünïcode", "/a&b=c?d/%41", "C:\\x y"}) {
        CloudVectorStore store(ada->api, "proj", path);
        const std::string id = store.ensureIndex();
        // A new store looks the index up by its path.
        EXPECT_EQ(CloudVectorStore(ada->api, "proj", path).ensureIndex(), id) << path;
    }
    std::set<std::string> stored;
    for (const auto& index : fetchPersonalIndexes(*ada->api)) stored.insert(index.projectPath);
    // Compared as a set because the order of the list does not matter here. A duplicate cannot
    // hide in it unnoticed, since the loop already checked that a second store finds the first id.
    EXPECT_EQ(stored, (std::set<std::string>{"/work/my project+1/ünïcode", "/a&b=c?d/%41", "C:\\x y"}));
}

TEST(CloudAccountData, SynonymsAndFeedbackSyncThroughTheSearchCalls) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    CloudSearchApi cloud(ada->api);
    SynonymManager local;
    local.addSynonyms({{"auth", {"login", "sso"}}});
    local.syncSynonymsFromCloud(cloud);  // the account has none yet: local entries stay
    local.syncSynonymsToCloud(cloud);
    // Starts empty, so whatever it holds after the pull must have come from the cloud.
    SynonymManager other;
    other.syncSynonymsFromCloud(cloud);
    EXPECT_EQ(other.userSynonyms(), (SynonymMap{{"auth", {"login", "sso"}}}));

    FeedbackSignal s;
    s.query = "parse header";
    s.signal = "negative";
    s.followUpAction = "search_codebase";
    s.delayMs = 1200;
    s.timestamp = std::chrono::system_clock::now();
    cloud.sendFeedback({s}, "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    const auto stored = json::parse(server.call("GET", "/users/me/search-feedback", nullptr, ada->accessToken()).body);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["projectId"], "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    EXPECT_EQ(stored[0]["event"]["query"], "parse header");
    // The signal has no result file, and an unset field is left out of the stored event instead of
    // being written as null.
    EXPECT_FALSE(stored[0]["event"].contains("resultFile"));
}

TEST(CloudAccountData, CloudStoreBatchesUploadsAndSearches) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    CloudVectorStore store(ada->api, "proj", "/work/proj");

    // No index yet: searching and counting create nothing.
    EXPECT_TRUE(store.searchWithFilter({1, 0, 0}, {}, 5, 0).empty());
    EXPECT_EQ(store.pointCount(), 0);
    EXPECT_TRUE(fetchPersonalIndexes(*ada->api).empty());
    EXPECT_TRUE(store.checkHealth());

    store.beginBatch();
    std::vector<VectorPoint> points;
    // The remainder by 3 picks the axis and the remainder by 4 the file, giving 8 points on each
    // axis and 6 in each file. Point 4, for example, is {0, 1, 0} in src/file0.cpp.
    for (int i = 0; i < 24; ++i)
        points.push_back(point(uuidText(i), {float(i % 3 == 0), float(i % 3 == 1), float(i % 3 == 2)},
                               "src/file" + std::to_string(i % 4) + ".cpp", "symbol" + std::to_string(i)));
    // Groups of 5 do not divide 24 evenly, so the count after the flush also shows that the last 4
    // points were not lost.
    store.upsertInBatches(points, 5);
    EXPECT_TRUE(fetchPersonalIndexes(*ada->api).empty());  // held back until the flush
    store.flushBatch();
    EXPECT_EQ(store.pointCount(), 24);

    // Eight points (1, 4, 7 and so on up to 22) lie exactly on the query's axis and tie on the
    // vector alone, so the first place is decided by the keyword.
    const auto hits = store.hybridSearch({0, 1, 0}, "symbol4", 3, 0.5f);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].id, uuidText(4));  // the keyword lifts the exact symbol
    EXPECT_EQ(*hits[0].payload->at("code").string(), "symbol4");
    EXPECT_EQ(hits[0].payload->at("line").intValue(), 1);

    store.deletePointsForFile("src/file0.cpp");
    // src/file0.cpp held points 0, 4, 8, 12, 16 and 20, so 24 becomes 18.
    EXPECT_EQ(store.pointCount(), 18);
    store.beginBatch();
    store.upsertPoints({point(uuidText(99), {1, 1, 1}, "x.cpp", "dropped")});
    store.discardBatch();
    // The flush after the discard must find nothing to send; a point still held back would raise
    // the count to 19.
    store.flushBatch();
    EXPECT_EQ(store.pointCount(), 18);

    // Resetting empties the index, while deleting removes it from the account's list as well.
    store.resetCollection();
    EXPECT_EQ(store.pointCount(), 0);
    store.deleteCollection();
    EXPECT_TRUE(fetchPersonalIndexes(*ada->api).empty());

    // Acknowledged uploads survive the server being killed.
    CloudVectorStore durable(ada->api, "proj", "/work/durable");
    durable.upsertPoints({point(uuidText(7), {1, 0, 0}, "d.cpp", "kept")});
    // Kills the process instead of stopping it in order, so the point must already have been on
    // disk when the upload returned. The login afterwards shows that the account survived too.
    server.crash();
    server.start();
    auto again = CloudAccount(server);
    again.auth->login("ada@example.com", "correct horse battery");
    EXPECT_EQ(CloudVectorStore(again.api, "proj", "/work/durable").pointCount(), 1);
}

TEST(CloudAccountData, PostIndexSyncReportsStatisticsSynonymsSettingsAndFeedback) {
    CloudServer server;
    auto ada = CloudAccount::registered(server, "ada@example.com");
    auto store = std::make_shared<CloudVectorStore>(ada->api, "proj", "/work/proj");
    store->upsertPoints({point(uuidText(1), {1, 0}, "a.cpp", "f")});
    UpsertSettingsRequest up;
    up.embeddingModel = "cloud-model";
    ada->api->executeRequest(SettingsEndpoint::save(up));
    CloudSearchApi(ada->api).saveSynonyms({{"db", {"sql"}}});

    SynonymManager synonyms;
    SearchFeedbackTracker tracker;
    // Two search calls in a row with no other tool between them are what the tracker turns into
    // the negative signal checked at the end. The recorded search has to stand between them, as it
    // supplies the query being judged.
    tracker.recordToolCall("search_codebase", std::nullopt, "/work/proj");
    tracker.recordSearch({"first query", "/work/proj", {"a.cpp"}, {0.9f}, std::chrono::system_clock::now(), false});
    tracker.recordToolCall("search_codebase", std::nullopt, "/work/proj");

    PostIndexSyncRequest r;
    r.api = ada->api;
    r.cloudStore = store;
    r.fileCount = 43;
    r.chunkCount = 135;
    r.projectId = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    r.projectPath = "/work/proj";
    // The manager and the tracker are passed as plain pointers and so must outlive the call. The
    // sync fills the first from the cloud and sends what the second has gathered.
    r.synonyms = &synonyms;
    r.feedback = &tracker;
    // The results are checked straight after this returns, so the sync has to finish its work
    // before returning and not leave it to a background thread.
    runPostIndexSync(r);

    const auto index = fetchPersonalIndexes(*ada->api).at(0);
    EXPECT_EQ(index.fileCount, 43);
    // The request sets no size, so the total has to be derived; the expected value equals 135
    // chunks times 512.
    EXPECT_EQ(index.totalSize, 69120);
    EXPECT_EQ(synonyms.userSynonyms(), (SynonymMap{{"db", {"sql"}}}));
    EXPECT_EQ(AppSettings::load().embeddingModel, "cloud-model");
    const auto sent = json::parse(server.call("GET", "/users/me/search-feedback", nullptr, ada->accessToken()).body);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["event"]["signal"], "negative");

    // Signed out: nothing runs.
    ada->auth->logout();
    // The same request is used again; its API object belongs to the account that has just signed
    // out, so the run must end quietly and leave the saved settings as they were.
    runPostIndexSync(r);
    EXPECT_EQ(AppSettings::load().embeddingModel, "cloud-model");
}
