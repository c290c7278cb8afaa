/*
 * Checks that SQL statements reused across calls carry nothing over: each call starts the result
 * over and binds afresh, a failed call leaves the statement usable, and a read stopped partway
 * holds no lock. The fixture's constructor body runs after both members are built, so table t
 * exists before each test.
 */
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

class SQLiteStatementCache : public ::testing::Test {
protected:
    SQLiteStatementCache() {
        database.executeScript("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER);"
                               "INSERT INTO t VALUES ('a', 1); INSERT INTO t VALUES ('b', 2);");
    }
    // Members are built in declaration order, so the folder exists before the database opens a
    // file in it.
    test::TemporaryDirectory folder;
    SQLiteDatabase database{folder / "db.sqlite", true, false};
};

TEST_F(SQLiteStatementCache, AKeptStatementStartsFreshOnEveryCall) {
    const std::string sql = "SELECT id FROM t WHERE n >= ? ORDER BY id";
    // A first-row read stops inside the result; the next call starts over.
    EXPECT_EQ(database.textRow(sql, {"1"}, 1), (std::vector<SQLiteText>{"a"}));
    // Same SQL with another bound value: only b comes back, so the earlier partial read did not
    // continue.
    EXPECT_EQ(database.textRows(sql, {"2"}), (std::vector<std::vector<SQLiteText>>{{"b"}}));
    // Bindings never carry over: an unbound parameter is NULL.
    EXPECT_TRUE(database.textRows(sql).empty());

    // firstNamedTextRow returns the first row by column name, or nullopt when none matches.
    const auto first = database.firstNamedTextRow("SELECT * FROM t WHERE n = ?", {"2"});
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], "b");
    EXPECT_EQ(database.firstNamedTextRow("SELECT * FROM t WHERE n = ?", {"3"}), std::nullopt);
}

TEST_F(SQLiteStatementCache, AFailedCallLeavesTheStatementUsableAndNothingLocked) {
    const std::string insert = "INSERT INTO t VALUES (?, ?)";
    database.execute(insert, {"c", "3"});
    // A duplicate primary key 'c' fails, and the extra binding fails next. The same insert then
    // succeeds with valid values.
    EXPECT_THROW(database.execute(insert, {"c", "4"}), SQLiteDatabaseError);
    EXPECT_THROW(database.execute(insert, {"d", "4", "extra"}), SQLiteDatabaseError);
    database.execute(insert, {"d", "4"});
    EXPECT_EQ(database.textRows("SELECT COUNT(*) FROM t"), (std::vector<std::vector<SQLiteText>>{{"4"}}));

    // A read left mid-result holds no lock another connection would wait on.
    database.textRow("SELECT id FROM t ORDER BY id", {}, 1);
    // A second connection can take an exclusive lock and delete every row, so the first
    // connection's stopped read held nothing.
    SQLiteDatabase other(folder / "db.sqlite", false, false);
    other.executeScript("BEGIN EXCLUSIVE; DELETE FROM t; COMMIT");
    EXPECT_TRUE(database.textRows("SELECT id FROM t ORDER BY id").empty());
}

} // namespace
} // namespace morvane
