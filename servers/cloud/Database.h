#pragma once
// SQLite in WAL mode with full syncs, so an acknowledged write survives a kill -9. One connection
// shared by every request thread, behind one mutex: statements are short. A read-only connection
// beside it reads without waiting for that mutex (WAL lets readers run beside the writer).
// Statements and transactions are the base's SQLite wrapper (base/Sqlite.h).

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

private:
    std::mutex mutex_;
};

}  // namespace vqcloud
