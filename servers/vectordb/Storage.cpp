#include "Storage.h"

#include <sqlite3.h>

#include <stdexcept>

#include <pthread.h>

namespace vqdb {
namespace {

struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

Storage::Storage(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open " + file.string() + ": " + msg);
    }
    sqlite3_busy_timeout(db_, 5000);
    // A point row (a 3 KB vector and its payload) fits a 16 KB page without overflow chains.
    // Takes effect only when the database is created.
    exec("PRAGMA page_size=16384");
    exec("PRAGMA journal_mode=WAL");
    // NORMAL in WAL mode: a committed transaction is in the log before we answer, so it outlives
    // the process; only a power cut can lose the last few.
    exec("PRAGMA synchronous=NORMAL");
    // Checkpoints are started by walHook instead: see checkpointLoop.
    exec("PRAGMA wal_autocheckpoint=0");
    exec("CREATE TABLE IF NOT EXISTS collections ("
         " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, config TEXT NOT NULL)");
    exec("CREATE TABLE IF NOT EXISTS payload_indexes ("
         " collection INTEGER NOT NULL, field TEXT NOT NULL, schema TEXT NOT NULL, PRIMARY KEY (collection, field))");
    {
        Stmt st{prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'points'")};
        keyed_ = sqlite3_step(st.s) == SQLITE_ROW;
    }
    if (keyed_) {
        upsertStmt_ = prepare("INSERT OR REPLACE INTO points (collection, pid, vector, payload, version) VALUES (?,?,?,?,?)");
        deleteStmt_ = prepare("DELETE FROM points WHERE collection = ? AND pid = ?");
    } else {
        exec("CREATE TABLE IF NOT EXISTS point_rows ("
             " id INTEGER PRIMARY KEY, collection INTEGER NOT NULL, pid TEXT NOT NULL, vector BLOB NOT NULL,"
             " payload TEXT NOT NULL, version INTEGER NOT NULL)");
        insertRowStmt_ = prepare("INSERT INTO point_rows (collection, pid, vector, payload, version) VALUES (?,?,?,?,?)");
        updateRowStmt_ = prepare("UPDATE point_rows SET vector = ?, payload = ?, version = ? WHERE id = ?");
        deleteRowStmt_ = prepare("DELETE FROM point_rows WHERE id = ?");
        pidOfStmt_ = prepare("SELECT pid FROM point_rows WHERE id = ?");
    }
    if (sqlite3_open_v2(file.c_str(), &checkpointDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string msg = checkpointDb_ ? sqlite3_errmsg(checkpointDb_) : "out of memory";
        sqlite3_close(checkpointDb_);
        checkpointDb_ = nullptr;
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open " + file.string() + ": " + msg);
    }
    sqlite3_exec(checkpointDb_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_wal_hook(db_, &Storage::walHook, this);
    checkpointer_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "vqdb-checkpoint");
        checkpointLoop();
    });
}

namespace {

// Log pages (16 KB each) after which the checkpointer copies the log back: 64 MB. A writer does
// it itself past four times as many, when a steady stream of writes has kept the log from being
// restarted (a log is only started over once everything in it has been copied back).
constexpr int kCheckpointFrames = 4000;
constexpr int kWriterCheckpointFrames = 4 * kCheckpointFrames;

}  // namespace

int Storage::walHook(void* self, sqlite3* db, const char*, int frames) {
    auto* s = static_cast<Storage*>(self);
    if (frames >= kWriterCheckpointFrames) {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (frames >= kCheckpointFrames) {
        {
            std::lock_guard lock(s->checkpointMu_);
            s->checkpointDue_ = true;
        }
        s->checkpointCv_.notify_one();
    }
    return SQLITE_OK;
}

void Storage::checkpointLoop() {
    for (;;) {
        {
            std::unique_lock lock(checkpointMu_);
            checkpointCv_.wait(lock, [&] { return checkpointDue_ || stopping_; });
            if (stopping_) return;
            checkpointDue_ = false;
        }
        // Passive: copies what it can without waiting for, or holding up, the writer.
        sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

Storage::~Storage() {
    {
        std::lock_guard lock(checkpointMu_);
        stopping_ = true;
    }
    checkpointCv_.notify_one();
    if (checkpointer_.joinable()) checkpointer_.join();
    sqlite3_close(checkpointDb_);
    for (sqlite3_stmt* st : {upsertStmt_, deleteStmt_, insertRowStmt_, updateRowStmt_, deleteRowStmt_, pidOfStmt_}) {
        sqlite3_finalize(st);
    }
    sqlite3_close(db_);
}

void Storage::fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db_)); }

void Storage::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error(std::string("storage error: ") + msg);
    }
}

sqlite3_stmt* Storage::prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail("storage error");
    return s;
}

std::vector<Storage::CollectionRow> Storage::collections() {
    std::lock_guard lock(mu_);
    Stmt st{prepare("SELECT id, name, config FROM collections ORDER BY id")};
    std::vector<CollectionRow> out;
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        out.push_back({sqlite3_column_int64(st.s, 0), reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2))});
    }
    return out;
}

std::vector<Storage::IndexRow> Storage::indexes() {
    std::lock_guard lock(mu_);
    Stmt st{prepare("SELECT collection, field, schema FROM payload_indexes")};
    std::vector<IndexRow> out;
    while (sqlite3_step(st.s) == SQLITE_ROW) {
        out.push_back({sqlite3_column_int64(st.s, 0), reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st.s, 2))});
    }
    return out;
}

void Storage::forEachPoint(const std::function<void(int64_t, const std::string&, const float*, size_t, std::string,
                                                    uint64_t)>& fn) {
    std::lock_guard lock(mu_);
    Stmt st{prepare(keyed_ ? "SELECT collection, pid, vector, payload, version, 0 FROM points"
                           : "SELECT collection, pid, vector, payload, version, id FROM point_rows")};
    if (!keyed_) rowOf_.clear();
    int rc;
    std::string key;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        const int64_t collection = sqlite3_column_int64(st.s, 0);
        key.assign(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)), static_cast<size_t>(sqlite3_column_bytes(st.s, 1)));
        if (!keyed_) rowOf_[collection].emplace(keyHash(key), sqlite3_column_int64(st.s, 5));
        const auto* blob = static_cast<const float*>(sqlite3_column_blob(st.s, 2));
        const size_t dim = static_cast<size_t>(sqlite3_column_bytes(st.s, 2)) / sizeof(float);
        const char* payload = reinterpret_cast<const char*>(sqlite3_column_text(st.s, 3));
        fn(collection, key, blob, dim, payload ? std::string(payload) : std::string("{}"),
           static_cast<uint64_t>(sqlite3_column_int64(st.s, 4)));
    }
    if (rc != SQLITE_DONE) fail("storage error");
    rowsKnown_ = true;
}

uint64_t Storage::keyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

void Storage::learnRows() {
    if (keyed_ || rowsKnown_) return;
    rowOf_.clear();
    Stmt st{prepare("SELECT collection, pid, id FROM point_rows")};
    int rc;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        const std::string_view key(reinterpret_cast<const char*>(sqlite3_column_text(st.s, 1)),
                                   static_cast<size_t>(sqlite3_column_bytes(st.s, 1)));
        rowOf_[sqlite3_column_int64(st.s, 0)].emplace(keyHash(key), sqlite3_column_int64(st.s, 2));
    }
    if (rc != SQLITE_DONE) fail("storage error");
    rowsKnown_ = true;
}

int64_t Storage::rowOf(const std::unordered_multimap<uint64_t, int64_t>& rows, std::string_view key) {
    auto [it, end] = rows.equal_range(keyHash(key));
    for (; it != end; ++it) {
        // Ids whose hashes collide are told apart by the id the row holds.
        sqlite3_reset(pidOfStmt_);
        sqlite3_bind_int64(pidOfStmt_, 1, it->second);
        const int rc = sqlite3_step(pidOfStmt_);
        if (rc == SQLITE_ROW) {
            const std::string_view pid(reinterpret_cast<const char*>(sqlite3_column_text(pidOfStmt_, 0)),
                                       static_cast<size_t>(sqlite3_column_bytes(pidOfStmt_, 0)));
            if (pid == key) {
                sqlite3_reset(pidOfStmt_);
                return it->second;
            }
        } else if (rc != SQLITE_DONE) {
            sqlite3_reset(pidOfStmt_);
            fail("storage error");
        }
    }
    sqlite3_reset(pidOfStmt_);
    return 0;
}

void Storage::forgetRow(std::unordered_multimap<uint64_t, int64_t>& rows, std::string_view key, int64_t rowid) {
    auto [it, end] = rows.equal_range(keyHash(key));
    for (; it != end; ++it) {
        if (it->second == rowid) {
            rows.erase(it);
            return;
        }
    }
}

template <typename Work>
void Storage::inTransaction(std::initializer_list<sqlite3_stmt*> stepped, Work&& work) {
    auto resetStepped = [&] {
        for (sqlite3_stmt* st : stepped) {
            if (st) sqlite3_reset(st);
        }
    };
    exec("BEGIN IMMEDIATE");
    try {
        work();
        resetStepped();
        exec("COMMIT");
    } catch (...) {
        resetStepped();
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

int64_t Storage::createCollection(const std::string& name, const std::string& config) {
    std::lock_guard lock(mu_);
    Stmt st{prepare("INSERT INTO collections (name, config) VALUES (?, ?)")};
    sqlite3_bind_text(st.s, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 2, config.data(), static_cast<int>(config.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) fail("storage error");
    return sqlite3_last_insert_rowid(db_);
}

void Storage::dropCollection(int64_t id) {
    std::lock_guard lock(mu_);
    learnRows();
    inTransaction({deleteRowStmt_}, [&] {
        if (keyed_) {
            Stmt st{prepare("DELETE FROM points WHERE collection = ?")};
            sqlite3_bind_int64(st.s, 1, id);
            if (sqlite3_step(st.s) != SQLITE_DONE) fail("storage error");
        } else if (auto rows = rowOf_.find(id); rows != rowOf_.end()) {
            // By row: point_rows has no index on the collection to find them by.
            for (const auto& [hash, rowid] : rows->second) {
                sqlite3_reset(deleteRowStmt_);
                sqlite3_bind_int64(deleteRowStmt_, 1, rowid);
                if (sqlite3_step(deleteRowStmt_) != SQLITE_DONE) fail("storage error");
            }
        }
        for (const char* sql : {"DELETE FROM payload_indexes WHERE collection = ?", "DELETE FROM collections WHERE id = ?"}) {
            Stmt st{prepare(sql)};
            sqlite3_bind_int64(st.s, 1, id);
            if (sqlite3_step(st.s) != SQLITE_DONE) fail("storage error");
        }
    });
    rowOf_.erase(id);
}

void Storage::setCollectionConfig(int64_t id, const std::string& config) {
    std::lock_guard lock(mu_);
    Stmt st{prepare("UPDATE collections SET config = ? WHERE id = ?")};
    sqlite3_bind_text(st.s, 1, config.data(), static_cast<int>(config.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st.s, 2, id);
    if (sqlite3_step(st.s) != SQLITE_DONE) fail("storage error");
}

void Storage::putIndex(int64_t collection, const std::string& field, const std::string& schema) {
    std::lock_guard lock(mu_);
    Stmt st{prepare("INSERT OR REPLACE INTO payload_indexes (collection, field, schema) VALUES (?, ?, ?)")};
    sqlite3_bind_int64(st.s, 1, collection);
    sqlite3_bind_text(st.s, 2, field.data(), static_cast<int>(field.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st.s, 3, schema.data(), static_cast<int>(schema.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) fail("storage error");
}

void Storage::dropIndex(int64_t collection, const std::string& field) {
    std::lock_guard lock(mu_);
    Stmt st{prepare("DELETE FROM payload_indexes WHERE collection = ? AND field = ?")};
    sqlite3_bind_int64(st.s, 1, collection);
    sqlite3_bind_text(st.s, 2, field.data(), static_cast<int>(field.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) fail("storage error");
}

void Storage::upsert(int64_t collection, const std::vector<PointRow>& points) {
    std::lock_guard lock(mu_);
    if (!keyed_) return upsertRows(collection, points);
    inTransaction({upsertStmt_}, [&] {
        for (const auto& p : points) {
            sqlite3_reset(upsertStmt_);
            sqlite3_bind_int64(upsertStmt_, 1, collection);
            sqlite3_bind_text(upsertStmt_, 2, p.key.data(), static_cast<int>(p.key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(upsertStmt_, 3, p.vector, static_cast<int>(p.dim * sizeof(float)), SQLITE_STATIC);
            sqlite3_bind_text(upsertStmt_, 4, p.payload.data(), static_cast<int>(p.payload.size()), SQLITE_STATIC);
            sqlite3_bind_int64(upsertStmt_, 5, static_cast<int64_t>(p.version));
            if (sqlite3_step(upsertStmt_) != SQLITE_DONE) fail("storage error");
        }
    });
}

void Storage::remove(int64_t collection, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    std::lock_guard lock(mu_);
    if (!keyed_) return removeRows(collection, keys);
    inTransaction({deleteStmt_}, [&] {
        for (const auto& k : keys) {
            sqlite3_reset(deleteStmt_);
            sqlite3_bind_int64(deleteStmt_, 1, collection);
            sqlite3_bind_text(deleteStmt_, 2, k.data(), static_cast<int>(k.size()), SQLITE_STATIC);
            if (sqlite3_step(deleteStmt_) != SQLITE_DONE) fail("storage error");
        }
    });
}

void Storage::upsertRows(int64_t collection, const std::vector<PointRow>& points) {
    learnRows();
    auto& rows = rowOf_[collection];
    // Rows this transaction adds; they join rowOf_ once it commits.
    std::unordered_map<std::string_view, int64_t> added;
    inTransaction({insertRowStmt_, updateRowStmt_}, [&] {
        for (const auto& p : points) {
            auto a = added.find(p.key);
            const int64_t rowid = a != added.end() ? a->second : rowOf(rows, p.key);
            const int blobBytes = static_cast<int>(p.dim * sizeof(float));
            if (rowid) {
                sqlite3_reset(updateRowStmt_);
                sqlite3_bind_blob(updateRowStmt_, 1, p.vector, blobBytes, SQLITE_STATIC);
                sqlite3_bind_text(updateRowStmt_, 2, p.payload.data(), static_cast<int>(p.payload.size()), SQLITE_STATIC);
                sqlite3_bind_int64(updateRowStmt_, 3, static_cast<int64_t>(p.version));
                sqlite3_bind_int64(updateRowStmt_, 4, rowid);
                if (sqlite3_step(updateRowStmt_) != SQLITE_DONE) fail("storage error");
                continue;
            }
            sqlite3_reset(insertRowStmt_);
            sqlite3_bind_int64(insertRowStmt_, 1, collection);
            sqlite3_bind_text(insertRowStmt_, 2, p.key.data(), static_cast<int>(p.key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insertRowStmt_, 3, p.vector, blobBytes, SQLITE_STATIC);
            sqlite3_bind_text(insertRowStmt_, 4, p.payload.data(), static_cast<int>(p.payload.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insertRowStmt_, 5, static_cast<int64_t>(p.version));
            if (sqlite3_step(insertRowStmt_) != SQLITE_DONE) fail("storage error");
            added.emplace(p.key, sqlite3_last_insert_rowid(db_));
        }
    });
    for (const auto& [key, rowid] : added) rows.emplace(keyHash(key), rowid);
}

void Storage::removeRows(int64_t collection, const std::vector<std::string>& keys) {
    learnRows();
    auto found = rowOf_.find(collection);
    if (found == rowOf_.end()) return;
    auto& rows = found->second;
    std::vector<std::pair<std::string_view, int64_t>> removed;
    inTransaction({deleteRowStmt_}, [&] {
        for (const auto& k : keys) {
            const int64_t rowid = rowOf(rows, k);
            if (!rowid) continue;
            sqlite3_reset(deleteRowStmt_);
            sqlite3_bind_int64(deleteRowStmt_, 1, rowid);
            if (sqlite3_step(deleteRowStmt_) != SQLITE_DONE) fail("storage error");
            removed.emplace_back(k, rowid);
        }
    });
    for (const auto& [key, rowid] : removed) forgetRow(rows, key, rowid);
}

}  // namespace vqdb
