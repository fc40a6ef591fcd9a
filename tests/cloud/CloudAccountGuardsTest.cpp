// The cloud server's guards around accounts, against a real velquarion-cloud process: sign-in
// attempts counted per account whatever addresses they come from, e-mail addresses compared in one
// form with hidden characters refused, and a database that only its owner can read.

#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include "CloudFixture.h"
#include "support/RawHttp.h"

using namespace vq;
using namespace vqtest;
using nlohmann::json;

namespace {

// A request on a connection of its own from `from`, any address of the loopback network (every
// 127.x.y.z is this machine), as clients of many addresses would send it.
RawReply sendFrom(int port, const char* from, const std::string& path, const std::string& contentType,
                  const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ADD_FAILURE() << "cannot connect from " << from;
        ::close(fd);
        return {};
    }
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sendText(fd,
             rawRequest("POST", "/api/v1" + path, "Host: 127.0.0.1\r\nContent-Type: " + contentType + "\r\n", body));
    RawReply r = readReply(fd);
    ::close(fd);
    return r;
}

RawReply signInFrom(int port, const char* from, const std::string& email, const std::string& password) {
    return sendFrom(port, from, "/auth/login", "application/json",
                    json{{"email", email}, {"password", password}}.dump());
}

// The value of a header of a raw reply; "" without one.
std::string headerOf(const RawReply& r, const std::string& name) {
    const auto at = r.headers.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const auto start = at + name.size() + 4;
    return r.headers.substr(start, r.headers.find("\r\n", start) - start);
}

std::filesystem::path databaseOf(const CloudServer& server) { return server.dataDir() / "cloud" / "cloud.db"; }

// Runs statements on the server's database while it is stopped.
void runSql(const CloudServer& server, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(databaseOf(server).c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

int userCount(const CloudServer& server) {
    sqlite3* db = nullptr;
    sqlite3_open(databaseOf(server).c_str(), &db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM users", -1, &s, nullptr);
    const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

const char* const kAddresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

}  // namespace

TEST(CloudAccountGuards, GuessesFromManyAddressesShareTheAccountsAttempts) {
    TestClock clock;
    CloudServer server({"--account-attempts", "4", "--account-window", "600"}, clock);
    CloudAccount::registered(server, "ada@example.com", "ada's real password");
    CloudAccount::registered(server, "bob@example.com", "bob's real password");
    const int port = server.port();

    // Each guess from the next address: no address comes near the limit per address.
    std::string lockedBodies[2];
    int n = 0;
    for (const std::string who : {"ada@example.com", "nobody@example.com"}) {
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(signInFrom(port, kAddresses[i], who, "guess " + std::to_string(i)).status, 401) << who << i;
        const RawReply locked = signInFrom(port, kAddresses[0], who, "one guess more");
        EXPECT_EQ(locked.status, 429) << who;
        const int wait = std::atoi(headerOf(locked, "Retry-After").c_str());
        EXPECT_GT(wait, 0) << locked.headers;
        EXPECT_LE(wait, 600) << locked.headers;
        lockedBodies[n++] = locked.body;
    }
    // An address with no account is told the same as one with an account.
    EXPECT_EQ(lockedBodies[0], lockedBodies[1]);

    // The account waits in every form of its address, right password or not, by every sign-in route.
    EXPECT_EQ(signInFrom(port, kAddresses[1], "  ADA@Example.com", "ada's real password").status, 429);
    const RawReply browser =
        sendFrom(port, kAddresses[2], "/auth/browser", "application/x-www-form-urlencoded",
                 "state=s1&provider=github&email=ada%40example.com&password=ada%27s+real+password");
    EXPECT_EQ(browser.status, 429);
    EXPECT_NE(headerOf(browser, "Retry-After"), "");
    EXPECT_NE(browser.body.find("<form"), std::string::npos) << "the page again, with the reason";

    // Other accounts sign in from the same addresses.
    EXPECT_EQ(signInFrom(port, kAddresses[3], "bob@example.com", "bob's real password").status, 200);

    // Once the window has passed, the owner signs in, and that clears the count: four more guesses
    // are taken before the fifth waits.
    clock.set(601);
    EXPECT_EQ(signInFrom(port, kAddresses[0], "ada@example.com", "ada's real password").status, 200);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(signInFrom(port, kAddresses[i], "ada@example.com", "again").status, 401);
    EXPECT_EQ(signInFrom(port, kAddresses[1], "ada@example.com", "ada's real password").status, 429);
}

TEST(CloudAccountGuards, TheAccountTableIsBoundedAndDropsEndedWindows) {
    TestClock clock;
    CloudServer server({"--account-attempts", "1", "--account-window", "60", "--rate-accounts", "2"}, clock);
    const int port = server.port();
    EXPECT_EQ(signInFrom(port, kAddresses[0], "a@example.com", "wrong password").status, 401);
    EXPECT_EQ(signInFrom(port, kAddresses[0], "b@example.com", "wrong password").status, 401);
    // The table is full: newcomers share one count.
    EXPECT_EQ(signInFrom(port, kAddresses[1], "c@example.com", "wrong password").status, 401);
    EXPECT_EQ(signInFrom(port, kAddresses[2], "d@example.com", "wrong password").status, 429);
    // Once the first windows have ended, their entries make room: each counts alone again.
    clock.set(61);
    EXPECT_EQ(signInFrom(port, kAddresses[1], "c@example.com", "wrong password").status, 401);
    EXPECT_EQ(signInFrom(port, kAddresses[2], "d@example.com", "wrong password").status, 401);
    EXPECT_EQ(signInFrom(port, kAddresses[3], "d@example.com", "wrong password").status, 429);
}

TEST(CloudAccountGuards, AddressesThatHideCharactersAreRefusedOnEveryRoute) {
    CloudServer server;
    auto alice = CloudAccount::registered(server, "alice@example.com", "alice's password");
    const auto team = server.call("POST", "/teams", json{{"name", "Alice's team"}}, alice->accessToken());
    ASSERT_EQ(team.status, 201) << team.body;
    const std::string members = "/teams/" + json::parse(team.body)["id"].get<std::string>() + "/members";

    struct Case {
        const char* what;
        std::string address;
    };
    const Case cases[] = {
        {"NUL at the end", std::string("alice@example.com") + '\0'},
        {"U+0001", "alice\x01@example.com"},
        {"DEL", "alice\x7f@example.com"},
        {"right-to-left override", "\u202Ealice@example.com"},
        {"zero-width space", "ali\u200Bce@example.com"},
        {"word joiner", "alice@exa\u2060mple.com"},
        {"invisible plus", "alice@example.com\u2064"},
        {"byte order mark", "\uFEFFalice@example.com"},
        {"Mongolian vowel separator", "alice@example.com\u180E"},
        {"Hangul filler", "alice\u3164@example.com"},
        {"variation selector", "alice\uFE0F@example.com"},
        {"no-break space inside", "alice\u00A0@example.com"},
        {"private use", "alice\uE000@example.com"},
        {"noncharacter", "alice\uFDD0@example.com"},
        {"tag character", "alice@example.com\U000E0041"},
    };
    for (const auto& c : cases) {
        const json signUp{{"email", c.address}, {"password", "a long password"}};
        const json routes[][2] = {
            {"/auth/register", signUp}, {"/auth/login", signUp}, {"/auth/forgot-password", json{{"email", c.address}}}};
        for (const auto& [path, body] : routes) {
            const auto r = server.call("POST", path.get<std::string>(), body);
            EXPECT_EQ(r.status, 400) << c.what << " " << path << ": " << r.body;
            EXPECT_NE(r.body.find("invisible"), std::string::npos) << c.what << " " << path << ": " << r.body;
        }
        const auto add = server.call("POST", members, json{{"email", c.address}}, alice->accessToken());
        EXPECT_EQ(add.status, 400) << c.what << ": " << add.body;
    }
    EXPECT_EQ(userCount(server), 1) << "a look-alike account was made";
}

// Index names, project paths, team names and slugs and team project names that hide characters
// are refused as addresses and the vector database's collection names are, and nothing is stored.
TEST(CloudAccountGuards, NamesThatHideCharactersAreRefusedAndNotStored) {
    CloudServer server;
    auto alice = CloudAccount::registered(server, "alice@example.com", "alice's password");
    const std::string token = alice->accessToken();
    const auto team = server.call("POST", "/teams", json{{"name", "Alice's team"}}, token);
    ASSERT_EQ(team.status, 201) << team.body;
    const std::string projects = "/teams/" + json::parse(team.body)["id"].get<std::string>() + "/projects";

    const std::string hidden[] = {"\u202Eevil", "na\u200Bme", std::string("name") + '\0', "tab\there"};
    for (const std::string& h : hidden) {
        const std::tuple<std::string, json, std::string> calls[] = {
            {"/users/me/indexes", json{{"name", h}, {"projectPath", "/p/plain"}}, "name"},
            {"/users/me/indexes", json{{"name", "plain"}, {"projectPath", "/p/" + h}}, "projectPath"},
            {"/teams", json{{"name", h}}, "name"},
            {"/teams", json{{"name", "Plain"}, {"slug", h}}, "slug"},
            {projects, json{{"name", h}}, "name"},
        };
        for (const auto& [path, body, field] : calls) {
            const auto r = server.call("POST", path, body, token);
            EXPECT_EQ(r.status, 400) << path << " " << field << ": " << r.body;
            EXPECT_NE(r.body.find(field + " must not contain control, invisible or text-direction characters"),
                      std::string::npos)
                << path << ": " << r.body;
        }
    }
    EXPECT_EQ(json::parse(server.call("GET", "/users/me/indexes", nullptr, token).body).size(), 0u);
    EXPECT_EQ(json::parse(server.call("GET", "/teams", nullptr, token).body).size(), 1u);
    EXPECT_EQ(json::parse(server.call("GET", projects, nullptr, token).body).size(), 0u);
    // Names that show every character, in any script, are taken.
    EXPECT_EQ(
        server.call("POST", "/users/me/indexes", json{{"name", "Ünïcödé 名前"}, {"projectPath", "/p/ü"}}, token).status,
        201);
    EXPECT_EQ(server.call("POST", projects, json{{"name", "Ελληνικά"}}, token).status, 201);
}

// A member's role that is not text is refused as an unknown role is, and adds no one.
TEST(CloudAccountGuards, AMemberRoleThatIsNotTextIsRefused) {
    CloudServer server;
    auto alice = CloudAccount::registered(server, "alice@example.com", "alice's password");
    auto bob = CloudAccount::registered(server, "bob@example.com", "bob's password");
    const auto team = server.call("POST", "/teams", json{{"name", "Alice's team"}}, alice->accessToken());
    ASSERT_EQ(team.status, 201) << team.body;
    const std::string teamPath = "/teams/" + json::parse(team.body)["id"].get<std::string>();
    for (const json& role : {json(5), json(nullptr), json::array({"ADMIN"}), json{{"role", "ADMIN"}}, json(true)}) {
        const auto r = server.call("POST", teamPath + "/members", json{{"email", "bob@example.com"}, {"role", role}},
                                   alice->accessToken());
        EXPECT_EQ(r.status, 422) << role.dump() << ": " << r.body;
        EXPECT_NE(r.body.find("role must be MEMBER or ADMIN"), std::string::npos) << role.dump() << ": " << r.body;
    }
    EXPECT_EQ(server.call("GET", teamPath + "/projects", nullptr, bob->accessToken()).status, 404) << "bob was added";
    EXPECT_EQ(server
                  .call("POST", teamPath + "/members", json{{"email", "bob@example.com"}, {"role", "ADMIN"}},
                        alice->accessToken())
                  .status,
              200);
}

TEST(CloudAccountGuards, AnAddressIsOneAccountInEveryFormThatReadsTheSame) {
    CloudServer server;
    // "ë" composed (U+00EB) at sign-up; the domain with capitals.
    auto zoe = CloudAccount::registered(server, "Zo\u00EB@B\u00DCcher.Example", "zoe's password");
    const auto owner = CloudAccount::registered(server, "owner@example.com", "owner's password");

    struct Case {
        const char* what;
        std::string address;
    };
    const Case sameAccount[] = {
        {"as registered", "Zo\u00EB@B\u00DCcher.Example"},
        {"ë decomposed", "zoe\u0308@b\u00FCcher.example"},
        {"domain in capitals", "zo\u00EB@B\u00DCCHER.EXAMPLE"},
        {"blanks around", " \tzo\u00EB@b\u00FCcher.example\u00A0"},
    };
    for (const auto& c : sameAccount) {
        const auto r = server.call("POST", "/auth/login", json{{"email", c.address}, {"password", "zoe's password"}});
        EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
        if (r.status == 200) {
            EXPECT_EQ(json::parse(r.body)["user"]["email"], "zo\u00EB@b\u00FCcher.example");
        }
        const auto again =
            server.call("POST", "/auth/register", json{{"email", c.address}, {"password", "another password"}});
        EXPECT_EQ(again.status, 422) << c.what << ": " << again.body;
    }
    // A team adds the same account by any of those forms.
    const auto team = server.call("POST", "/teams", json{{"name", "Owners"}}, owner->accessToken());
    const std::string members = "/teams/" + json::parse(team.body)["id"].get<std::string>() + "/members";
    EXPECT_EQ(
        server.call("POST", members, json{{"email", "ZOE\u0308@b\u00FCcher.example"}}, owner->accessToken()).status,
        404)
        << "a capital Ë is another local part";
    EXPECT_EQ(
        server.call("POST", members, json{{"email", "zoe\u0308@B\u00DCCHER.example"}}, owner->accessToken()).status,
        200);
    const auto teams = server.call("GET", "/teams", nullptr, zoe->accessToken());
    EXPECT_NE(teams.body.find("Owners"), std::string::npos) << teams.body;

    // Letters of the local part other than ASCII keep their case: a mail system may tell them apart.
    EXPECT_EQ(server
                  .call("POST", "/auth/register",
                        json{{"email", "ZO\u00CB@b\u00FCcher.example"}, {"password", "a long password"}})
                  .status,
              201);
    EXPECT_EQ(userCount(server), 3);
}

TEST(CloudAccountGuards, AccountsStoredInAnEarlierFormStillSignIn) {
    CloudServer server;
    CloudAccount::registered(server, "carol@example.com", "carol's password");
    CloudAccount::registered(server, "dave@example.com", "dave's password");
    server.crash();
    // As an earlier server stored them: only ASCII lower-cased, and not composed; beside them a
    // look-alike of Carol's address that an earlier server let in.
    runSql(server,
           "UPDATE users SET email = 'carol@b\u00DCcher.example' WHERE email = 'carol@example.com';"
           "UPDATE users SET email = 'dave\u0308@example.com' WHERE email = 'dave@example.com';"
           "INSERT INTO users(id, email, password_hash, created_at, data_key) SELECT 'lookalike', "
           "'carol@b\u00FCcher.example' || char(8203), password_hash, created_at, data_key FROM users "
           "WHERE email = 'dave\u0308@example.com';");
    server.start();
    for (const auto& [email, password] :
         std::vector<std::pair<std::string, std::string>>{{"carol@b\u00FCcher.example", "carol's password"},
                                                          {"CAROL@B\u00DCCHER.example", "carol's password"},
                                                          {"dav\u00EB@example.com", "dave's password"},
                                                          {"dave\u0308@example.com", "dave's password"}}) {
        const auto r = server.call("POST", "/auth/login", json{{"email", email}, {"password", password}});
        EXPECT_EQ(r.status, 200) << email << ": " << r.body;
    }
    // The look-alike row is still there, but no address reaches it.
    EXPECT_EQ(userCount(server), 3);
}

TEST(CloudAccountGuards, DatabaseFilesAreOwnerOnly) {
    CloudServer server;
    CloudAccount::registered(server, "ada@example.com");
    const auto modeOf = [](const std::filesystem::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const auto db = databaseOf(server);
    const std::filesystem::path files[] = {db, db.string() + "-wal", db.string() + "-shm"};
    for (const auto& f : files) EXPECT_EQ(modeOf(f), 0600) << f;

    // Files an earlier server left readable to others are narrowed at the next start.
    server.crash();
    for (const auto& f : files) ::chmod(f.c_str(), 0644);
    server.start();
    EXPECT_EQ(
        server.call("POST", "/auth/login", json{{"email", "ada@example.com"}, {"password", "correct horse battery"}})
            .status,
        200);
    for (const auto& f : files) EXPECT_EQ(modeOf(f), 0600) << f;
}
