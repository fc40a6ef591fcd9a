#pragma once
// The durable copy of every collection: one SQLite database in WAL mode. A write is committed
// before the server answers it, so an acknowledged write survives the process being killed.
// Collection names are column values here, never file names.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/Sqlite.h"

namespace vqdb {

class Storage {
public:
    explicit Storage(const std::filesystem::path& file);  // throws std::runtime_error
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    struct CollectionRow {
        int64_t id;
        std::string name;
        std::string config;
    };
    struct IndexRow {
        int64_t collection;
        std::string field;
        std::string schema;
    };
    struct PointRow {
        std::string key;
        const float* vector;
        size_t dim;
        std::string_view payload;
        uint64_t version;
    };

    std::vector<CollectionRow> collections();
    std::vector<IndexRow> indexes();
    // Every stored point, in the order first written. Called once at start, before any write:
    // it also learns where each point's row is.
    void forEachPoint(const std::function<void(int64_t collection, const std::string& key, const float* vector,
                                               size_t dim, std::string payload, uint64_t version)>& fn);

    int64_t createCollection(const std::string& name, const std::string& config);
    void dropCollection(int64_t id);
    void setCollectionConfig(int64_t id, const std::string& config);
    void putIndex(int64_t collection, const std::string& field, const std::string& schema);
    void dropIndex(int64_t collection, const std::string& field);
    void upsert(int64_t collection, const std::vector<PointRow>& points);
    void remove(int64_t collection, const std::vector<std::string>& keys);

private:
    using Statement = vq::sqlite::Statement;

    std::mutex mu_;
    vq::sqlite::Connection db_;
    // Copying the log back into the database (a checkpoint) is done by a thread of its own on a
    // connection of its own, so a write waits for its own commit only. A writer checkpoints
    // itself only when the log has grown far past the mark, which bounds it on disk.
    std::optional<vq::sqlite::Connection> checkpointDb_;
    // Statements are declared after the connections, so they are finalised before those close.
    std::optional<Statement> upsertStmt_;
    std::optional<Statement> deleteStmt_;

    // Databases made before point_rows keep `points`, a table keyed by (collection, id). Its key
    // index takes a 100-point commit to some 85 random index pages, which made each commit write
    // megabytes of log. point_rows has no index: rows go in at the end, and the server keeps where
    // each one is (by a hash of the point id, read back to tell colliding ids apart) in memory.
    bool keyed_ = false;
    bool rowsKnown_ = false;
    std::unordered_map<int64_t, std::unordered_multimap<uint64_t, int64_t>> rowOf_;  // collection → hash → rowid
    std::optional<Statement> insertRowStmt_;
    std::optional<Statement> updateRowStmt_;
    std::optional<Statement> deleteRowStmt_;
    std::optional<Statement> pidOfStmt_;
    static uint64_t keyHash(std::string_view key);
    void learnRows();
    // The row of a point, or 0 when it has none.
    int64_t rowOf(const std::unordered_multimap<uint64_t, int64_t>& rows, std::string_view key);
    void forgetRow(std::unordered_multimap<uint64_t, int64_t>& rows, std::string_view key, int64_t rowid);
    void upsertRows(int64_t collection, const std::vector<PointRow>& points);
    void removeRows(int64_t collection, const std::vector<std::string>& keys);

    std::thread checkpointer_;
    std::mutex checkpointMu_;
    std::condition_variable checkpointCv_;
    bool checkpointDue_ = false;
    bool stopping_ = false;
    static int walHook(void* self, sqlite3* db, const char* schema, int frames);
    void checkpointLoop();

    // Runs work in one write transaction, committed when it returns and rolled back when it
    // throws; the statements it steps are reset first, so that none still reads the database.
    template <typename Work>
    void inTransaction(std::initializer_list<std::optional<Statement>*> stepped, Work&& work);
};

}  // namespace vqdb
