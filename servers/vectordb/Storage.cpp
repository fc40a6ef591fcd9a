/*
 * Keeps collections, their payload indexes and their points in one SQLite database, written
 * through a single connection behind mu_. Points live in one of two layouts, picked when the
 * database is opened: a table addressed by collection and pid, or plain rows addressed by integer
 * id. Plain rows are found through an in-memory map from hashed pid to row id, filled by a full
 * read and afterwards changed only once a transaction has committed. Commits report the log's
 * length to a hook, which wakes a second thread to copy the log back over its own connection.
 */
#include "Storage.h"

#include <sqlite3.h>

#include <stdexcept>

#include <pthread.h>

namespace vqdb {
namespace {

using vq::sqlite::Blob;
using vq::sqlite::Bytes;
using vq::sqlite::Transaction;

// Every failure reads "storage error: <SQLite's message>".
constexpr const char* kErrorContext = "storage error";

vq::sqlite::OpenOptions writerOptions() {
    vq::sqlite::OpenOptions o;
    // One thread at a time uses it, behind Storage's own mutex.
    o.serialized = false;
    o.busyTimeoutMs = 5000;
    o.errorContext = kErrorContext;
    // The points and payloads are the user's code: readable by its owner only.
    o.ownerOnly = true;
    return o;
}

vq::sqlite::OpenOptions checkpointerOptions() {
    vq::sqlite::OpenOptions o;
    // The writer opens first and has created the file by then.
    o.create = false;
    o.serialized = false;
    o.errorContext = kErrorContext;
    return o;
}

// A point's vector as the bytes of its BLOB, borrowed for one step.
Blob vectorBytes(const float* vector, size_t dim) {
    return Blob{std::string_view(reinterpret_cast<const char*>(vector), dim * sizeof(float))};
}

}  // namespace

Storage::Storage(const std::filesystem::path& file) : db_(file, writerOptions()) {
    // A point row (a 3 KB vector and its payload) fits a 16 KB page without overflow chains.
    // Takes effect only when the database is created.
    db_.exec("PRAGMA page_size=16384");
    // Has to follow page_size: SQLite does not change the page size of a database in WAL mode.
    db_.exec("PRAGMA journal_mode=WAL");
    // NORMAL in WAL mode: a committed transaction is in the log before we answer, so it outlives
    // the process; only a power cut can lose the last few.
    db_.exec("PRAGMA synchronous=NORMAL");
    // Checkpoints are started by walHook instead: see checkpointLoop.
    db_.exec("PRAGMA wal_autocheckpoint=0");
    // AUTOINCREMENT keeps the id of a dropped collection from being given out again.
    db_.exec(
        "CREATE TABLE IF NOT EXISTS collections ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, config TEXT NOT NULL)");
    db_.exec(
        "CREATE TABLE IF NOT EXISTS payload_indexes ("
        " collection INTEGER NOT NULL, field TEXT NOT NULL, schema TEXT NOT NULL, PRIMARY KEY (collection, field))");
    // A database that already has a points table goes on using it; otherwise points go to
    // point_rows. Only the chosen layout's statements are prepared, the others stay empty
    // optionals.
    keyed_ = Statement(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'points'").step();
    if (keyed_) {
        upsertStmt_.emplace(
            db_, "INSERT OR REPLACE INTO points (collection, pid, vector, payload, version) VALUES (?,?,?,?,?)");
        deleteStmt_.emplace(db_, "DELETE FROM points WHERE collection = ? AND pid = ?");
    } else {
        // Nothing in this table stops a pid from appearing twice in a collection; the lookup in
        // upsertRows does. SQLite numbers the rows from 1, which leaves 0 free to mean "no row".
        db_.exec(
            "CREATE TABLE IF NOT EXISTS point_rows ("
            " id INTEGER PRIMARY KEY, collection INTEGER NOT NULL, pid TEXT NOT NULL, vector BLOB NOT NULL,"
            " payload TEXT NOT NULL, version INTEGER NOT NULL)");
        insertRowStmt_.emplace(db_,
                               "INSERT INTO point_rows (collection, pid, vector, payload, version) VALUES (?,?,?,?,?)");
        updateRowStmt_.emplace(db_, "UPDATE point_rows SET vector = ?, payload = ?, version = ? WHERE id = ?");
        deleteRowStmt_.emplace(db_, "DELETE FROM point_rows WHERE id = ?");
        pidOfStmt_.emplace(db_, "SELECT pid FROM point_rows WHERE id = ?");
    }
    checkpointDb_.emplace(file, checkpointerOptions());
    // SQLite keeps this setting per connection, so the writer's does not carry over.
    checkpointDb_->tryExec("PRAGMA synchronous=NORMAL");
    // Comes after wal_autocheckpoint, which uses the same single hook slot and would displace this
    // one. The hook keeps the raw pointer, so the object must stay at its address.
    sqlite3_wal_hook(db_.handle(), &Storage::walHook, this);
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
// 16000 pages: a commit that leaves 3999 pages in the log does nothing, 4000 wakes the
// checkpointer, and 16000 makes the writer copy.
constexpr int kWriterCheckpointFrames = 4 * kCheckpointFrames;

}  // namespace

// SQLite calls this on the committing thread after the write lock is released, so checkpointing
// here is allowed. That thread still holds mu_; taking checkpointMu_ as well cannot deadlock, as
// the checkpointer never takes mu_.
int Storage::walHook(void* self, sqlite3*, const char*, int frames) {
    auto* s = static_cast<Storage*>(self);
    if (frames >= kWriterCheckpointFrames) {
        s->db_.checkpointPassive();
    } else if (frames >= kCheckpointFrames) {
        {
            std::lock_guard lock(s->checkpointMu_);
            s->checkpointDue_ = true;
        }
        s->checkpointCv_.notify_one();
    }
    // Any other code would surface as an error of the statement that committed, although its data
    // is in.
    return SQLITE_OK;
}

void Storage::checkpointLoop() {
    for (;;) {
        {
            std::unique_lock lock(checkpointMu_);
            checkpointCv_.wait(lock, [&] { return checkpointDue_ || stopping_; });
            if (stopping_) return;
            // Cleared before the copy, so a commit that lands during it sets the flag again and
            // gets another pass.
            checkpointDue_ = false;
        }
        // Passive: copies what it can without waiting for, or holding up, the writer.
        checkpointDb_->checkpointPassive();
    }
}

Storage::~Storage() {
    {
        std::lock_guard lock(checkpointMu_);
        // Set under the mutex; otherwise the loop could test it, miss the notify and sleep on, and
        // the join would never return.
        stopping_ = true;
    }
    checkpointCv_.notify_one();
    if (checkpointer_.joinable()) checkpointer_.join();
    // The statements, then the connections, close as the members go.
}

std::vector<Storage::CollectionRow> Storage::collections() {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT id, name, config FROM collections ORDER BY id");
    std::vector<CollectionRow> out;
    while (st.step()) out.push_back({st.integer(0), st.text(1), st.text(2)});
    return out;
}

std::vector<Storage::IndexRow> Storage::indexes() {
    std::lock_guard lock(mu_);
    Statement st(db_, "SELECT collection, field, schema FROM payload_indexes");
    std::vector<IndexRow> out;
    while (st.step()) out.push_back({st.integer(0), st.text(1), st.text(2)});
    return out;
}

// Runs fn under mu_, so fn must not call back into this Storage. The vector pointer is valid only
// during the call. In the row layout this pass also fills rowOf_, which saves learnRows a second
// read of the table.
void Storage::forEachPoint(
    const std::function<void(int64_t, const std::string&, const float*, size_t, std::string, uint64_t)>& fn) {
    std::lock_guard lock(mu_);
    // The constant 0 keeps the column numbers the same for both layouts.
    Statement st(db_, keyed_ ? "SELECT collection, pid, vector, payload, version, 0 FROM points"
                             : "SELECT collection, pid, vector, payload, version, id FROM point_rows");
    if (!keyed_) rowOf_.clear();
    std::string key;
    while (st.step()) {
        const int64_t collection = st.integer(0);
        key.assign(st.textView(1));
        if (!keyed_) rowOf_[collection].emplace(keyHash(key), st.integer(5));
        // The length comes from the blob itself: 3072 bytes are 768 floats.
        const std::string_view vector = st.blobView(2);
        fn(collection, key, reinterpret_cast<const float*>(vector.data()), vector.size() / sizeof(float),
           st.isNull(3) ? std::string("{}") : st.text(3), static_cast<uint64_t>(st.integer(4)));
    }
    // Set after the last row, so a first pass cut short by an exception leaves learnRows to start
    // over.
    rowsKnown_ = true;
}

// Used in memory only and never stored, since std::hash may differ between builds.
uint64_t Storage::keyHash(std::string_view key) { return std::hash<std::string_view>{}(key); }

// Fills rowOf_ when a write arrives before any full forEachPoint. The caller holds mu_.
void Storage::learnRows() {
    if (keyed_ || rowsKnown_) return;
    rowOf_.clear();
    Statement st(db_, "SELECT collection, pid, id FROM point_rows");
    while (st.step()) rowOf_[st.integer(0)].emplace(keyHash(st.textView(1)), st.integer(2));
    rowsKnown_ = true;
}

// Returns the row id of key, or 0 if there is none. Works inside an open transaction and sees its
// changes, so a row deleted earlier in it no longer counts.
int64_t Storage::rowOf(const std::unordered_multimap<uint64_t, int64_t>& rows, std::string_view key) {
    Statement& pidOf = *pidOfStmt_;
    auto [it, end] = rows.equal_range(keyHash(key));
    for (; it != end; ++it) {
        // Ids whose hashes collide are told apart by the id the row holds.
        pidOf.reset();
        pidOf.bind(1, it->second);
        bool found;
        try {
            found = pidOf.step() && pidOf.textView(0) == key;
        } catch (...) {
            pidOf.reset();
            throw;
        }
        if (found) {
            // Reset only after the comparison, which reads the row's own text. A statement left on
            // a row would keep its read snapshot open and hold back checkpoints.
            pidOf.reset();
            return it->second;
        }
    }
    pidOf.reset();
    return 0;
}

// Matches on the row id, because other keys may share the hash and the deleted row can no longer
// be asked for its pid.
void Storage::forgetRow(std::unordered_multimap<uint64_t, int64_t>& rows, std::string_view key, int64_t rowid) {
    auto [it, end] = rows.equal_range(keyHash(key));
    for (; it != end; ++it) {
        if (it->second == rowid) {
            rows.erase(it);
            return;
        }
    }
}

// Runs work as one transaction and resets the listed statements before it ends either way, so none
// is still in progress at commit or rollback. An exception from work reaches the caller.
template <typename Work>
void Storage::inTransaction(std::initializer_list<std::optional<Statement>*> stepped, Work&& work) {
    auto resetStepped = [&] {
        for (std::optional<Statement>* st : stepped) {
            // dropCollection lists deleteRowStmt_ in both layouts, and in the keyed one it is
            // empty.
            if (*st) (*st)->reset();
        }
    };
    Transaction transaction(db_);
    try {
        work();
    } catch (...) {
        resetStepped();
        throw;  // the transaction rolls back as it goes
    }
    resetStepped();
    transaction.commit();
}

int64_t Storage::createCollection(const std::string& name, const std::string& config) {
    std::lock_guard lock(mu_);
    Statement(db_, "INSERT INTO collections (name, config) VALUES (?, ?)").bind(1, name).bind(2, config).run();
    // Read under the same lock as the insert, so no other insert can slip between.
    return db_.lastInsertRowid();
}

void Storage::dropCollection(int64_t id) {
    std::lock_guard lock(mu_);
    // The rows are deleted by way of the map, so it has to be complete first.
    learnRows();
    inTransaction({&deleteRowStmt_}, [&] {
        if (keyed_) {
            Statement(db_, "DELETE FROM points WHERE collection = ?").bind(1, id).run();
        } else if (auto rows = rowOf_.find(id); rows != rowOf_.end()) {
            // By row: point_rows has no index on the collection to find them by.
            for (const auto& [hash, rowid] : rows->second) {
                deleteRowStmt_->reset();
                deleteRowStmt_->bind(1, rowid).run();
            }
        }
        for (const char* sql :
             {"DELETE FROM payload_indexes WHERE collection = ?", "DELETE FROM collections WHERE id = ?"})
            Statement(db_, sql).bind(1, id).run();
    });
    // Reached only after the commit; a rollback leaves the map matching the table.
    rowOf_.erase(id);
}

void Storage::setCollectionConfig(int64_t id, const std::string& config) {
    std::lock_guard lock(mu_);
    Statement(db_, "UPDATE collections SET config = ? WHERE id = ?").bind(1, config).bind(2, id).run();
}

void Storage::putIndex(int64_t collection, const std::string& field, const std::string& schema) {
    std::lock_guard lock(mu_);
    Statement(db_, "INSERT OR REPLACE INTO payload_indexes (collection, field, schema) VALUES (?, ?, ?)")
        .bind(1, collection)
        .bind(2, field)
        .bind(3, schema)
        .run();
}

void Storage::dropIndex(int64_t collection, const std::string& field) {
    std::lock_guard lock(mu_);
    Statement(db_, "DELETE FROM payload_indexes WHERE collection = ? AND field = ?")
        .bind(1, collection)
        .bind(2, field)
        .run();
}

void Storage::upsert(int64_t collection, const std::vector<PointRow>& points) {
    std::lock_guard lock(mu_);
    if (!keyed_) return upsertRows(collection, points);
    inTransaction({&upsertStmt_}, [&] {
        for (const auto& p : points) {
            // SQLite refuses to bind to a statement that has been stepped and not reset.
            upsertStmt_->reset();
            upsertStmt_->bind(1, collection)
                .bind(2, p.key, Bytes::borrow)
                .bind(3, vectorBytes(p.vector, p.dim), Bytes::borrow)
                .bind(4, p.payload, Bytes::borrow)
                .bind(5, static_cast<int64_t>(p.version))
                .run();
        }
    });
}

void Storage::remove(int64_t collection, const std::vector<std::string>& keys) {
    if (keys.empty()) return;
    std::lock_guard lock(mu_);
    if (!keyed_) return removeRows(collection, keys);
    inTransaction({&deleteStmt_}, [&] {
        for (const auto& k : keys) {
            deleteStmt_->reset();
            deleteStmt_->bind(1, collection).bind(2, std::string_view(k), Bytes::borrow).run();
        }
    });
}

void Storage::upsertRows(int64_t collection, const std::vector<PointRow>& points) {
    learnRows();
    auto& rows = rowOf_[collection];
    // Rows this transaction adds; they join rowOf_ once it commits.
    std::unordered_map<std::string_view, int64_t> added;
    // A key that comes twice in one batch is inserted once: if the first gets row 7, the second
    // finds 7 in added and updates it, so the last one wins.
    inTransaction({&insertRowStmt_, &updateRowStmt_}, [&] {
        for (const auto& p : points) {
            auto a = added.find(p.key);
            const int64_t rowid = a != added.end() ? a->second : rowOf(rows, p.key);
            if (rowid) {
                updateRowStmt_->reset();
                updateRowStmt_->bind(1, vectorBytes(p.vector, p.dim), Bytes::borrow)
                    .bind(2, p.payload, Bytes::borrow)
                    .bind(3, static_cast<int64_t>(p.version))
                    .bind(4, rowid)
                    .run();
                continue;
            }
            insertRowStmt_->reset();
            insertRowStmt_->bind(1, collection)
                .bind(2, p.key, Bytes::borrow)
                .bind(3, vectorBytes(p.vector, p.dim), Bytes::borrow)
                .bind(4, p.payload, Bytes::borrow)
                .bind(5, static_cast<int64_t>(p.version))
                .run();
            added.emplace(p.key, db_.lastInsertRowid());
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
    inTransaction({&deleteRowStmt_}, [&] {
        for (const auto& k : keys) {
            // A key listed twice is deleted once: the map still has its row id, but the row is
            // gone, so the second lookup gives 0.
            const int64_t rowid = rowOf(rows, k);
            if (!rowid) continue;
            deleteRowStmt_->reset();
            deleteRowStmt_->bind(1, rowid).run();
            removed.emplace_back(k, rowid);
        }
    });
    // SQLite can hand out a freed id again. If row 7 stayed listed here and went to another
    // collection, dropping this one would delete that collection's point.
    for (const auto& [key, rowid] : removed) forgetRow(rows, key, rowid);
}

}  // namespace vqdb
