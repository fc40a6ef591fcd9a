/*
 * Exercises the SQLite wrapper against real database files: typed binds and columns, transactions,
 * and the errors it throws. Each test takes a new file from freshDatabase(), opens a Connection on
 * it and creates its own table, so the tests do not depend on each other's order. Statements are
 * prepared from a connection, bound by position and then run or stepped through. Expected failures
 * are caught as the wrapper's own error type and checked by the start of their text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/Sqlite.h"
#include "support/TestSupport.h"

namespace {

namespace sql = vq::sqlite;

// The databases live in one folder per test process, removed with it when the process ends.
std::filesystem::path freshDatabase(const std::string& name) {
    // Static, so the folder is created on the first call and shared by the later ones.
    static const vqtest::TempDir dir;
    const auto file = dir / name;
    // Removing a file that does not exist is not an error. One left under the same name would make
    // CREATE TABLE fail.
    std::filesystem::remove(file);
    return file;
}

// Each type goes in through its bind and comes back through its column, bytes exact (a NUL inside
// text or a blob included), whether the bytes were copied or borrowed.
TEST(Sqlite, TypedBindsAndColumnsRoundTrip) {
    sql::Connection db(freshDatabase("types.sqlite"));
    db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, txt TEXT, num INTEGER, real REAL, data BLOB)");
    // The length is given because a string built from the bare literal would stop at the NUL and
    // hold only "a".
    const std::string nulText("a\0b", 3);
    const std::string blobBytes("\x00\xFF\x10", 3);
    struct Case {
        std::string txt;
        std::int64_t num;
        double real;
        std::string blob;
        // Borrowed bytes must stay alive and unchanged until the statement has run. Here they
        // belong to the table of cases, which outlives each statement.
        sql::Bytes held;
    };
    // The numbers show that nothing is narrowed on the way: the second row's integer needs 64 bits
    // and its real lies far outside the range of a float. The doubles are stored as they are, so
    // comparing them for equality is sound.
    const std::vector<Case> table = {
        {"plain", 42, 0.5, "xyz", sql::Bytes::copy},
        {nulText, -(std::int64_t(1) << 62), -1e300, blobBytes, sql::Bytes::borrow},
        {"", 0, 0.0, "", sql::Bytes::copy},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        // Parameters are numbered from 1, while the columns read back below are numbered from 0.
        sql::Statement(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)")
            .bind(1, static_cast<std::int64_t>(i))
            .bind(2, std::string_view(c.txt), c.held)
            .bind(3, c.num)
            .bind(4, c.real)
            .bind(5, sql::Blob{c.blob}, c.held)
            .run();
        // An INTEGER PRIMARY KEY column is SQLite's rowid itself, so the last rowid equals the key
        // just bound.
        EXPECT_EQ(db.lastInsertRowid(), static_cast<std::int64_t>(i));
    }
    // An empty optional is bound as NULL, and the columns not named here are NULL as well.
    sql::Statement(db, "INSERT INTO t (k, txt) VALUES (?, ?)").bind(1, 99).bind(2, std::optional<std::string>()).run();

    sql::Statement read(db, "SELECT txt, num, real, data FROM t WHERE k = ?");
    for (std::size_t i = 0; i < table.size(); ++i) {
        // SQLite refuses to bind to a statement that has been stepped since its last reset, so the
        // reset has to come first.
        read.reset();
        read.bind(1, static_cast<std::int64_t>(i));
        ASSERT_TRUE(read.step()) << i;
        EXPECT_EQ(read.text(0), table[i].txt) << i;
        EXPECT_EQ(read.optText(0), table[i].txt) << i;
        EXPECT_EQ(read.integer(1), table[i].num) << i;
        EXPECT_EQ(read.real(2), table[i].real) << i;
        EXPECT_EQ(read.blob(3), table[i].blob) << i;
        EXPECT_FALSE(read.step()) << "one row per key";
    }
    read.reset();
    read.bind(1, 99);
    ASSERT_TRUE(read.step());
    EXPECT_TRUE(read.isNull(0));
    EXPECT_EQ(read.optText(0), std::nullopt);
    // text() returns a plain string and so cannot report NULL; a caller to whom that matters must
    // use isNull() or optText().
    EXPECT_EQ(read.text(0), "");
}

// A transaction keeps its changes only when committed: a throw before commit() rolls them back.
TEST(Sqlite, TransactionsCommitOrRollBack) {
    const auto file = freshDatabase("transactions.sqlite");
    sql::Connection db(file);
    db.exec("CREATE TABLE t (v TEXT)");
    {
        // The braces end the transaction's life before the next one begins on the same connection.
        sql::Transaction tx(db);
        sql::Statement(db, "INSERT INTO t VALUES ('kept')").run();
        tx.commit();
    }
    try {
        sql::Transaction tx(db);
        sql::Statement(db, "INSERT INTO t VALUES ('dropped')").run();
        // Unwinding destroys the transaction before the handler runs, and that destructor performs
        // the rollback.
        throw std::runtime_error("before commit");
    } catch (const std::runtime_error&) {
    }

    // Reads through a second connection, which sees only what was committed to the file and not
    // the first connection's pending changes.
    sql::Connection other(file, {.readOnly = true});
    sql::Statement all(other, "SELECT v FROM t");
    std::vector<std::string> rows;
    while (all.step()) rows.push_back(all.text(0));
    EXPECT_EQ(rows, std::vector<std::string>{"kept"});
}

// Failures are typed errors whose text starts with the connection's context; a constraint says so.
TEST(Sqlite, FailuresAreTypedErrors) {
    const auto file = freshDatabase("errors.sqlite");
    sql::Connection db(file, {.errorContext = "storage error"});
    db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)");
    // Seeds the row that the duplicate key case collides with.
    sql::Statement(db, "INSERT INTO t VALUES ('a')").run();

    struct Case {
        const char* what;
        std::function<void()> run;
        bool constraint;
    };
    // The misspelt statement fails as soon as it is constructed, without run(), because the SQL is
    // prepared there. Only the duplicate key counts as a constraint; creating a table that already
    // exists is an ordinary error.
    const std::vector<Case> table = {
        {"duplicate key", [&] { sql::Statement(db, "INSERT INTO t VALUES ('a')").run(); }, true},
        {"bad statement", [&] { sql::Statement(db, "SELEKT 1"); }, false},
        {"bad exec", [&] { db.exec("CREATE TABLE t (k TEXT)"); }, false},
        {"write on a read-only connection",
         [&] {
             // Opening the existing file read-only succeeds, and the error comes from the write.
             // This connection needs its own context, as the prefix belongs to a connection and
             // not to the file.
             sql::Connection reader(file, {.readOnly = true, .errorContext = "storage error"});
             reader.exec("INSERT INTO t VALUES ('b')");
         },
         false},
    };
    for (const Case& c : table) {
        try {
            c.run();
            // Records the failure without throwing, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const sql::Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("storage error: ", 0), 0u) << c.what << ": " << e.what();
            EXPECT_EQ(e.isConstraint(), c.constraint) << c.what;
        }
    }

    try {
        // SQLite can create a database file but not the folder it belongs in. No context is set
        // here, and the text starts with "cannot open".
        sql::Connection missing(freshDatabase("missing/none.sqlite"));
        ADD_FAILURE() << "opened a file in a missing folder";
    } catch (const sql::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot open ", 0), 0u) << e.what();
    }
    try {
        // The other tests rely on a missing file being created by default. With create off, the
        // same situation is an error.
        sql::Connection notCreated(freshDatabase("never.sqlite"), {.create = false});
        ADD_FAILURE() << "opened a missing file without create";
    } catch (const sql::Error&) {
    }
}

}  // namespace
