// The cloud server's database connection: which writes wait for the disk.

#include <gtest/gtest.h>

#include "Database.h"
#include "support/TestSupport.h"

namespace {

std::int64_t syncLevel(vqcloud::Database& db) {
    vqcloud::Statement s(db, "PRAGMA synchronous");
    EXPECT_TRUE(s.step());
    return s.integer(0);
}

// Accounts, sessions and keys are flushed to the disk on every commit; only the count an upload
// writes back goes without, and the connection is flushing again once it is written, even when the
// write failed.
TEST(CloudServerDatabase, OnlyRelaxedWritesGoWithoutADiskFlush) {
    constexpr std::int64_t kNormal = 1, kFull = 2;
    vqtest::TempDir dir;
    vqcloud::Database db(dir.path() / "cloud.db");
    EXPECT_EQ(syncLevel(db), kFull);
    {
        const vqcloud::Database::RelaxedSync relaxed(db);
        EXPECT_EQ(syncLevel(db), kNormal);
    }
    EXPECT_EQ(syncLevel(db), kFull);
    EXPECT_ANY_THROW({
        const vqcloud::Database::RelaxedSync relaxed(db);
        db.exec("UPDATE no_such_table SET x = 1");
    });
    EXPECT_EQ(syncLevel(db), kFull);
}

}  // namespace
