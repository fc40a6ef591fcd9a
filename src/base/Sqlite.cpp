/*
 * Wraps SQLite's C interface so that destructors release its handles and a failed open, prepare,
 * step or exec surfaces as an Error. A Connection owns the database handle; a Statement is
 * prepared on it and keeps a pointer back, through which a failing step builds its error text, so
 * the connection must outlive its statements. Transaction sits on exec and tryExec: it begins in
 * its constructor and ends in either commit or the destructor's rollback.
 */
#include "base/Sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vq::sqlite {

// Holds for extended codes too, because fail() and exec() keep only the low byte: 2067, a UNIQUE
// violation, & 0xFF is 19, SQLITE_CONSTRAINT.
bool Error::isConstraint() const { return code_ == SQLITE_CONSTRAINT; }

namespace {

// Made before SQLite opens the file, so the files it makes beside it take the narrow mode from the start.
void makeOwnerOnly(const std::filesystem::path& file, bool create) {
    if (const int fd = ::open(file.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const std::string path = file.string() + suffix;
        struct stat st {};
        // Keeps the owner's bits and clears those of group and others: 0644 becomes 0600. A file
        // that does not exist fails stat and is passed over.
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
    }
}

}  // namespace

Connection::Connection(const std::filesystem::path& file, OpenOptions options)
    : errorContext_(std::move(options.errorContext)) {
    if (options.ownerOnly && !options.readOnly) makeOwnerOnly(file, options.create);
    int flags =
        options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
    flags |= options.serialized ? SQLITE_OPEN_FULLMUTEX : SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. Its message is copied before
        // the close frees it, and the close is needed here because the destructor does not run
        // when the constructor throws.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw Error(rc, "cannot open " + file.string() + ": " + why);
    }
    if (options.busyTimeoutMs > 0) sqlite3_busy_timeout(db_, options.busyTimeoutMs);
}

// sqlite3_close refuses with SQLITE_BUSY while a prepared statement is left, so statements must be
// destroyed first.
Connection::~Connection() { sqlite3_close(db_); }

void Connection::fail(int code) const { throw Error(code & 0xFF, errorContext_ + ": " + sqlite3_errmsg(db_)); }

void Connection::exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const std::string why = error ? error : "unknown error";
        sqlite3_free(error);
        throw Error(rc & 0xFF, errorContext_ + ": " + why);
    }
}

bool Connection::tryExec(const char* sql) noexcept {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::int64_t Connection::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

int Connection::changes() const { return sqlite3_changes(db_); }

void Connection::checkpointPassive() {
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

Statement::Statement(Connection& db, const char* sql) : db_(&db) {
    const int rc = sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) db.fail(rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source keeps a null statement, which sqlite3_finalize ignores, so the handle is finalised
// once.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

namespace {

sqlite3_destructor_type lifetime(Bytes held) { return held == Bytes::borrow ? SQLITE_STATIC : SQLITE_TRANSIENT; }

}  // namespace

Statement& Statement::bind(int i, std::string_view text, Bytes held) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), lifetime(held));
    return *this;
}
Statement& Statement::bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
}
Statement& Statement::bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
}
Statement& Statement::bind(int i, Blob b, Bytes held) {
    sqlite3_bind_blob(stmt_, i, b.bytes.data(), static_cast<int>(b.bytes.size()), lifetime(held));
    return *this;
}
Statement& Statement::bindNull(int i) {
    sqlite3_bind_null(stmt_, i);
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    db_->fail(rc);
}

void Statement::reset() { sqlite3_reset(stmt_); }

std::string_view Statement::textView(int c) const {
    // Fetched before its size: this call may convert the value to UTF-8, and sqlite3_column_bytes
    // then counts the converted bytes.
    const auto* p = sqlite3_column_text(stmt_, c);
    return p ? std::string_view(reinterpret_cast<const char*>(p),
                                static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)))
             : std::string_view();
}
std::optional<std::string> Statement::optText(int c) const {
    if (isNull(c)) return std::nullopt;
    return text(c);
}
std::int64_t Statement::integer(int c) const { return sqlite3_column_int64(stmt_, c); }
double Statement::real(int c) const { return sqlite3_column_double(stmt_, c); }
std::string_view Statement::blobView(int c) const {
    const void* p = sqlite3_column_blob(stmt_, c);
    // A zero-length blob also comes back as a null pointer, so it reads the same as NULL here;
    // isNull() tells them apart.
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)))
             : std::string_view();
}
bool Statement::isNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }

Transaction::Transaction(Connection& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    // tryExec, because an exception leaving a destructor would end the program.
    if (!done_) db_.tryExec("ROLLBACK");
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Set only once COMMIT has succeeded; if it throws, the destructor still rolls back.
    done_ = true;
}

}  // namespace vq::sqlite
