#include "Database.h"

namespace vqcloud {

namespace {

vq::sqlite::OpenOptions openOptions(Database::Mode mode) {
    vq::sqlite::OpenOptions o;
    o.readOnly = mode == Database::Mode::readOnly;
    // Its reader must never hold up its thread for long; WAL readers are rarely kept waiting.
    o.busyTimeoutMs = mode == Database::Mode::readOnly ? 200 : 5000;
    // The file holds password hashes and data keys: readable by its owner only.
    o.ownerOnly = true;
    return o;
}

}  // namespace

Database::Database(const std::filesystem::path& file, Mode mode) : Connection(file, openOptions(mode)) {
    if (mode == Mode::readOnly) return;
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
}

Database::RelaxedSync::RelaxedSync(Database& db) : db_(db) { db_.exec("PRAGMA synchronous=NORMAL"); }

// Cannot fail: a setting of the connection's own, which takes no lock and reads no file.
Database::RelaxedSync::~RelaxedSync() { db_.tryExec("PRAGMA synchronous=FULL"); }

}  // namespace vqcloud
