#include "Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqcloud {

namespace {

vq::sqlite::OpenOptions openOptions(Database::Mode mode) {
    vq::sqlite::OpenOptions o;
    o.readOnly = mode == Database::Mode::readOnly;
    // Its reader must never hold up its thread for long; WAL readers are rarely kept waiting.
    o.busyTimeoutMs = mode == Database::Mode::readOnly ? 200 : 5000;
    return o;
}

// The file holds password hashes and data keys: readable by its owner only. SQLite gives the -wal
// and -shm files it creates the database file's mode, so the file is made owner-only before SQLite
// opens it; files left by an older run that made them readable to others are narrowed too.
const std::filesystem::path& ownerOnly(const std::filesystem::path& file, Database::Mode mode) {
    if (mode == Database::Mode::readOnly) return file;
    if (const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = file.string() + suffix;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
    }
    return file;
}

}  // namespace

Database::Database(const std::filesystem::path& file, Mode mode)
    : Connection(ownerOnly(file, mode), openOptions(mode)) {
    if (mode == Mode::readOnly) return;
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
}

}  // namespace vqcloud
