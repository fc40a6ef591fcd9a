#pragma once
// SQLite in WAL mode with full syncs, so an acknowledged write survives a kill -9. One connection
// shared by every request thread, behind one mutex: statements are short. A read-only connection
// beside it reads without waiting for that mutex (WAL lets readers run beside the writer).

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vqcloud {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct Blob {
    std::string bytes;
};

class Statement;

class Database {
public:
    enum class Mode { readWrite, readOnly };
    // readOnly opens an existing database that a readWrite connection has set up.
    explicit Database(const std::filesystem::path& file, Mode mode = Mode::readWrite);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    std::mutex& mutex() { return mutex_; }
    sqlite3* handle() { return db_; }
    void exec(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
};

// A prepared statement; bind with 1-based indexes, step() until it returns false.
class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text);
    Statement& bind(int index, const char* text) { return bind(index, std::string(text)); }
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, const Blob& blob);
    Statement& bindNull(int index);
    Statement& bind(int index, const std::optional<std::string>& text) {
        return text ? bind(index, *text) : bindNull(index);
    }

    bool step();  // true while a row is ready
    void run() { while (step()) {} }

    std::string text(int column) const;
    std::optional<std::string> optText(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string blob(int column) const;
    bool isNull(int column) const;

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless commit() ran.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& db_;
    bool done_ = false;
};

}  // namespace vqcloud
