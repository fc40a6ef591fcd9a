#pragma once
// SQLite in WAL mode with full syncs, so an acknowledged write survives a kill -9 and a power cut
// (but for the relaxed writes below). One connection shared by every request thread, behind one
// mutex: statements are short. A read-only connection beside it reads without waiting for that
// mutex (WAL lets readers run beside the writer). Statements and transactions are the base's
// SQLite wrapper (base/Sqlite.h).

#include <filesystem>
#include <mutex>

#include "base/Sqlite.h"

namespace vqcloud {

using vq::sqlite::Blob;
using vq::sqlite::Statement;
using vq::sqlite::Transaction;

class Database : public vq::sqlite::Connection {
public:
    enum class Mode { readWrite, readOnly };
    // readOnly opens an existing database that a readWrite connection has set up.
    explicit Database(const std::filesystem::path& file, Mode mode = Mode::readWrite);

    std::mutex& mutex() { return mutex_; }

    // While one lives, commits do not wait for the disk: for writes of what only caches another
    // store's state (an index's point count, read back from the vector database after every
    // write), which would otherwise put a disk flush under the mutex on every upload. WAL keeps
    // them through a kill -9 all the same; a power cut may take back the last few, and the next
    // write of the index counts again. Made and ended under the mutex, outside a transaction.
    class RelaxedSync {
    public:
        explicit RelaxedSync(Database& db);
        ~RelaxedSync();
        RelaxedSync(const RelaxedSync&) = delete;
        RelaxedSync& operator=(const RelaxedSync&) = delete;

    private:
        Database& db_;
    };

private:
    std::mutex mutex_;
};

}  // namespace vqcloud
