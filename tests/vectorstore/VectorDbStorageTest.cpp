// velquarion-vectordb's database file: the layout new databases get, and databases made by
// earlier builds (points keyed by collection and id), which must keep working with all their data.

#include "VectorDbFixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using nlohmann::json;
using vqtest::VectorDb;

namespace {

// Opens the database file directly, past the server's API, so a test can plant rows in the older
// table and count what is really on disk. Its failures are non-fatal gtest failures, so the test
// runs on after one. The tests create it while the server is down, and the first test closes it by
// leaving a block before starting the server again.
class Sqlite {
public:
    explicit Sqlite(const std::filesystem::path& file) {
        if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << file;
    }
    ~Sqlite() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) ADD_FAILURE() << sql << ": " << err;
        // SQLite leaves err null on success, and sqlite3_free accepts null, so both outcomes may
        // pass here.
        sqlite3_free(err);
    }
    // Returns the first column of the first row, which serves for looking up an id as well as for
    // count(*). A bad statement or an empty result gives -1, a value no count(*) can have.
    int64_t count(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        int64_t n = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            n = sqlite3_column_int64(st, 0);
        } else {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        }
        sqlite3_finalize(st);
        return n;
    }
    // Writes a row in the older table's form. The caller supplies pid exactly as stored: "#1" for
    // the number 1, the bare text for a UUID.
    void insertPoint(int64_t collection, const std::string& pid, const std::vector<float>& v,
                     const std::string& payload, int64_t version) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "INSERT INTO points (collection, pid, vector, payload, version) VALUES (?,?,?,?,?)", -1,
                           &st, nullptr);
        sqlite3_bind_int64(st, 1, collection);
        sqlite3_bind_text(st, 2, pid.c_str(), -1, SQLITE_TRANSIENT);
        // The vector is stored as the raw bytes of its floats, so {1, 0} becomes an 8-byte blob.
        // SQLITE_TRANSIENT makes SQLite take its own copy.
        sqlite3_bind_blob(st, 3, v.data(), static_cast<int>(v.size() * sizeof(float)), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, payload.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 5, version);
        // An INSERT returns no rows, so one step must end in SQLITE_DONE. A repeated (collection,
        // pid) pair would show up here.
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db_);
        sqlite3_finalize(st);
    }

private:
    sqlite3* db_ = nullptr;
};

std::filesystem::path fileOf(const VectorDb& db) { return db.dataDir() / "db" / "storage.sqlite"; }

// Dot distance lets contents() compare components as written: {20, 0} is expected back as 20,
// where a normalised vector would give 1. ASSERT_EQ leaves just this helper, so the calling test
// carries on after a failure.
void createDot(const VectorDb& db, const std::string& name) {
    auto r = db.call("PUT", "/collections/" + name, json{{"vectors", {{"size", 2}, {"distance", "Dot"}}}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

void write(const VectorDb& db, const std::string& name, const json& points) {
    auto r = db.call("PUT", "/collections/" + name + "/points?wait=true", json{{"points", points}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

// The ids may repeat or match no point: one test sends 3, 3 and 7 and still needs status 200.
void remove(const VectorDb& db, const std::string& name, const json& ids) {
    auto r = db.call("POST", "/collections/" + name + "/points/delete?wait=true", json{{"points", ids}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
}

const char* kUuid = "5c56c793-69f3-4fbf-87e6-c4bf54c28c86";

// id → [payload "n", first vector component] of every point (ids 1 to 4 and kUuid), read back
// over the API; a count that disagrees with what was read shows as an entry "count".
std::map<std::string, std::pair<int, float>> contents(const VectorDb& db, const std::string& name) {
    auto r = db.callJson("POST", "/collections/" + name + "/points",
                         json{{"ids", {1, 2, 3, 4, kUuid}}, {"with_payload", true}, {"with_vector", true}});
    std::map<std::string, std::pair<int, float>> out;
    // The key is the id's JSON text, so the number 1 becomes 1 while a UUID keeps its quotes.
    // Expected maps must spell their keys the same way.
    for (const auto& p : r["result"]) out[p["id"].dump()] = {p["payload"]["n"].get<int>(), p["vector"][0].get<float>()};
    auto info = db.callJson("GET", "/collections/" + name, json());
    const int count = info["result"]["points_count"].get<int>();
    // The request names five ids, so a point stored under some other id would go unnoticed without
    // this. With three points read and a reported count of 4, the entry {4, 0} makes the
    // comparison fail and shows the number.
    if (count != static_cast<int>(out.size())) out["count"] = {count, 0.f};
    return out;
}

using Contents = std::map<std::string, std::pair<int, float>>;

}  // namespace

TEST(VectorDbStorage, ADatabaseOfTheKeyedLayoutOpensReadsUpdatesAndDeletes) {
    // The collection is made by the server, so its stored configuration is what the server
    // writes; its points are then put in the table earlier builds kept them in.
    VectorDb db;
    createDot(db, "old");
    createDot(db, "gone");
    db.crash();
    const std::string uuid = kUuid;
    {
        Sqlite s(fileOf(db));
        // With point_rows gone, the file holds its points in the older table alone when the server
        // next opens it.
        s.exec("DROP TABLE point_rows");
        s.exec(
            "CREATE TABLE points (collection INTEGER NOT NULL, pid TEXT NOT NULL, vector BLOB NOT NULL,"
            " payload TEXT NOT NULL, version INTEGER NOT NULL, PRIMARY KEY (collection, pid))");
        // Rows refer to a collection by the number the server gave it, so the numbers are looked
        // up by name.
        const int64_t old = s.count("SELECT id FROM collections WHERE name = 'old'");
        const int64_t gone = s.count("SELECT id FROM collections WHERE name = 'gone'");
        s.insertPoint(old, "#1", {1, 0}, R"({"n":1})", 1);
        s.insertPoint(old, "#2", {2, 0}, R"({"n":2})", 2);
        s.insertPoint(old, uuid, {3, 0}, R"({"n":3})", 3);
        // The same pid as in "old" is allowed because the key is the pair. The value 9 would
        // reveal a mix-up between the two collections.
        s.insertPoint(gone, "#1", {9, 0}, R"({"n":9})", 1);
    }
    db.start();
    const std::string u = json(uuid).dump();
    EXPECT_EQ(contents(db, "old"), (Contents{{"1", {1, 1.f}}, {"2", {2, 2.f}}, {u, {3, 3.f}}}));
    EXPECT_EQ(contents(db, "gone"), (Contents{{"1", {9, 9.f}}}));

    // Id 2 exists and must be replaced, while id 4 is new and must be added, both in the older
    // table.
    write(db, "old",
          json::array({{{"id", 2}, {"vector", {20, 0}}, {"payload", {{"n", 20}}}},
                       {{"id", 4}, {"vector", {4, 0}}, {"payload", {{"n", 4}}}}}));
    remove(db, "old", json::array({1}));
    ASSERT_EQ(db.call("DELETE", "/collections/gone").status, 200);
    const Contents expected{{"2", {20, 20.f}}, {"4", {4, 4.f}}, {u, {3, 3.f}}};
    EXPECT_EQ(contents(db, "old"), expected);

    db.restart();
    // The comparison before the restart covers the running server, and this one covers what it
    // reloads from the file.
    EXPECT_EQ(contents(db, "old"), expected);
    EXPECT_EQ(db.call("GET", "/collections/gone").status, 404);
    db.crash();
    Sqlite s(fileOf(db));
    // Four rows were planted, id 4 added one, and deleting id 1 and dropping "gone" removed one
    // each: 4 + 1 - 2 = 3.
    EXPECT_EQ(s.count("SELECT count(*) FROM points"), 3);
    // The server must go on using the older table rather than create the new one beside it.
    EXPECT_EQ(s.count("SELECT count(*) FROM sqlite_master WHERE name = 'point_rows'"), 0);
}

TEST(VectorDbStorage, RowsFollowRepeatedIdsDeletesAndDropsThroughRestarts) {
    // New databases keep no index of point ids: the server finds each point's row itself. Every
    // way an id comes back (twice in one request, again in a later one, after a delete, after a
    // restart, in a collection dropped and made again) must leave one row, the last written.
    VectorDb db;
    createDot(db, "c");
    createDot(db, "other");
    // Id 1 also exists in "c", so a row found by id without regard to its collection would show up
    // as 100.
    write(db, "other", json::array({{{"id", 1}, {"vector", {100, 0}}, {"payload", {{"n", 100}}}}}));
    write(db, "c",
          json::array({{{"id", 1}, {"vector", {1, 0}}, {"payload", {{"n", 1}}}},
                       {{"id", 2}, {"vector", {2, 0}}, {"payload", {{"n", 2}}}},
                       {{"id", 1}, {"vector", {11, 0}}, {"payload", {{"n", 11}}}},
                       {{"id", 3}, {"vector", {3, 0}}, {"payload", {{"n", 3}}}}}));
    write(db, "c", json::array({{{"id", 2}, {"vector", {22, 0}}, {"payload", {{"n", 22}}}}}));
    // Id 3 is named twice and id 7 was never written; neither may disturb the other rows.
    remove(db, "c", json::array({3, 3, 7}));
    write(db, "c", json::array({{{"id", 3}, {"vector", {33, 0}}, {"payload", {{"n", 33}}}}}));
    const Contents expected{{"1", {11, 11.f}}, {"2", {22, 22.f}}, {"3", {33, 33.f}}};
    EXPECT_EQ(contents(db, "c"), expected);

    db.restart();
    EXPECT_EQ(contents(db, "c"), expected);
    // After a restart the server must find the row of id 1 from what the file holds, then replace
    // it instead of adding a second one.
    write(db, "c", json::array({{{"id", 1}, {"vector", {111, 0}}, {"payload", {{"n", 111}}}}}));
    remove(db, "c", json::array({2}));
    ASSERT_EQ(db.call("DELETE", "/collections/other").status, 200);
    createDot(db, "other");
    // The new "other" gets id 2 alone, so the old id 1 with 100 would be seen if the drop had left
    // it behind.
    write(db, "other", json::array({{{"id", 2}, {"vector", {200, 0}}, {"payload", {{"n", 200}}}}}));
    const Contents after{{"1", {111, 111.f}}, {"3", {33, 33.f}}};
    EXPECT_EQ(contents(db, "c"), after);
    EXPECT_EQ(contents(db, "other"), (Contents{{"2", {200, 200.f}}}));

    db.restart();
    EXPECT_EQ(contents(db, "c"), after);
    EXPECT_EQ(contents(db, "other"), (Contents{{"2", {200, 200.f}}}));
    db.crash();
    Sqlite s(fileOf(db));
    // Two rows for "c" and one for "other". Counting in the file also catches a stale row that the
    // API would not show.
    EXPECT_EQ(s.count("SELECT count(*) FROM point_rows"), 3);
    EXPECT_EQ(s.count("SELECT count(*) FROM sqlite_master WHERE name = 'points'"), 0);
}

TEST(VectorDbStorage, DatabaseFilesAreOwnerOnly) {
    VectorDb db;
    createDot(db, "c");
    write(db, "c", json::array({{{"id", 1}, {"vector", {1, 0}}, {"payload", {{"n", 1}}}}}));
    // Gives the permission bits, or -1 when the file cannot be examined, so a missing file cannot
    // pass as 0600.
    const auto modeOf = [](const std::filesystem::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const auto file = fileOf(db);
    const std::filesystem::path files[] = {file, file.string() + "-wal", file.string() + "-shm"};
    for (const auto& f : files) EXPECT_EQ(modeOf(f), 0600) << f;

    // Files an earlier server left readable to others are narrowed at the next start.
    db.crash();
    // SQLite removes the -wal and -shm files when the last connection closes cleanly, so after a
    // tidy shutdown there might be nothing here to widen.
    for (const auto& f : files) ::chmod(f.c_str(), 0644);
    db.start();
    // Reading first makes the server use the database, and also shows that narrowing the modes
    // kept the data.
    EXPECT_EQ(contents(db, "c"), (Contents{{"1", {1, 1.f}}}));
    for (const auto& f : files) EXPECT_EQ(modeOf(f), 0600) << f;
}
