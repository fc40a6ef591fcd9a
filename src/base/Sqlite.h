#pragma once
// A small RAII wrapper of SQLite for the programs that keep data in it (the cloud server, the vector
// database): a connection, prepared statements with typed binds and columns, and a write
// transaction. Built as its own library (vq_base_sqlite) so the base stays free of dependencies.
//
// Thread rules are SQLite's: a connection opened `serialized` may be used from any thread (the
// callers still serialise multi-statement work themselves); one opened without it, and every
// statement, by one thread at a time. Failures throw sqlite::Error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace vq::sqlite {

class Error : public std::runtime_error {
public:
    Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, …).
    int code() const { return code_; }
    // A UNIQUE, NOT NULL, foreign-key or CHECK rule refused the change.
    bool isConstraint() const;

private:
    int code_;
};

struct OpenOptions {
    bool readOnly = false;   // otherwise read-write
    bool create = true;      // read-write only: create the file when missing
    bool serialized = true;  // SQLite's own mutex around the connection (SQLITE_OPEN_FULLMUTEX)
    int busyTimeoutMs = 0;   // how long a statement waits for another connection's lock
    // Read-write only: the file is readable by its owner alone, and so are the -wal, -shm and
    // -journal files SQLite makes beside it (it gives them the database file's mode). Files an older
    // run left readable to others are narrowed.
    bool ownerOnly = false;
    // Opens every failure's text: "<errorContext>: <SQLite's message>".
    std::string errorContext = "SQL failed";
};

class Connection {
public:
    // Throws Error "cannot open FILE: why".
    explicit Connection(const std::filesystem::path& file, OpenOptions options = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements that return nothing to read (pragmas, schema, BEGIN/COMMIT).
    void exec(const std::string& sql);
    // The same, reporting failure instead of throwing (best-effort settings, a rollback).
    bool tryExec(const char* sql) noexcept;

    std::int64_t lastInsertRowid() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    int changes() const;
    // Copies what it can of the write-ahead log back into the database without waiting for, or
    // holding up, a writer.
    void checkpointPassive();

    // For what the wrapper does not cover (a WAL hook).
    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int code) const;

private:
    sqlite3* db_ = nullptr;
    std::string errorContext_;
};

// How a bound text or blob is held: copied at once, or borrowed, in which case the bytes must stay
// alive and unchanged until the statement is reset, rebound or finalised (large values bound once
// per step, as a point's vector).
enum class Bytes { copy, borrow };

// Bytes bound as a BLOB rather than TEXT.
struct Blob {
    std::string_view bytes;
};

// A prepared statement: bind with 1-based indexes, step() until it returns false, read 0-based
// columns while a row is ready. reset() makes it ready to run again, keeping its binds.
class Statement {
public:
    Statement(Connection& db, const char* sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text, Bytes held = Bytes::copy);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, Blob blob, Bytes held = Bytes::copy);
    Statement& bind(int index, const std::optional<std::string>& text) {
        return text ? bind(index, *text) : bindNull(index);
    }
    Statement& bindNull(int index);

    bool step();  // true while a row is ready; throws Error on failure
    void run() {
        while (step()) {
        }
    }
    void reset();

    // Valid until the next step, reset or finalisation. NULL reads as empty.
    std::string_view textView(int column) const;
    std::string text(int column) const { return std::string(textView(column)); }
    std::optional<std::string> optText(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string_view blobView(int column) const;
    std::string blob(int column) const { return std::string(blobView(column)); }
    bool isNull(int column) const;

private:
    const Connection* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE … COMMIT: takes the write lock at once, so two writers never deadlock upgrading
// a read. Rolled back when destroyed before commit() has run (a throw in between).
class Transaction {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& db_;
    bool done_ = false;
};

}  // namespace vq::sqlite
