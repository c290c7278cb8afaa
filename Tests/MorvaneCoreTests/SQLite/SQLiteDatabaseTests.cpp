/*
 * Checks the SQLite wrapper: opening with or without creation and read-only, foreign keys being
 * enforced, execute taking only a statement that returns no row, and reading values as optional
 * text by position or by column name. It also checks the checked accessors of SQLiteTextRow and
 * backups. Each fixture test gets a new temporary folder, and makeDatabase fills table t with rows
 * a and b. messageOf returns SQLiteDatabaseError's message, or "<no error>", so tests can compare
 * SQLite's own messages; other exceptions pass through it.
 */
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

namespace morvane {
namespace {

std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const SQLiteDatabaseError& error) {
        return error.message;
    }
    return "<no error>";
}

class SQLiteDatabaseTests : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder / "db.sqlite"; }
    std::unique_ptr<SQLiteDatabase> makeDatabase() {
        // The second flag creates a missing file and the third opens read-only, as the tests below
        // show.
        auto db = std::make_unique<SQLiteDatabase>(file(), true, false);
        db->executeScript("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, note TEXT);"
                          "INSERT INTO t VALUES ('a', 1, NULL); INSERT INTO t VALUES ('b', 2, 'x');");
        return db;
    }
    test::TemporaryDirectory folder;
};

TEST_F(SQLiteDatabaseTests, OpeningMissingFileFailsUnlessCreatingAndForeignKeysAreOn) {
    // Without the create flag, opening fails whether read-only or not, and no file is left behind.
    EXPECT_EQ(messageOf([&] { SQLiteDatabase(file(), false, false); }), "unable to open database file");
    EXPECT_EQ(messageOf([&] { SQLiteDatabase(file(), false, true); }), "unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(file()));

    SQLiteDatabase db(file(), true, false);
    // A new connection reports foreign keys on, so the insert below fails on its dangling
    // reference.
    EXPECT_EQ(db.textRow("PRAGMA foreign_keys", {}, 1).front(), "1");
    db.executeScript("CREATE TABLE parent (id TEXT PRIMARY KEY); "
                     "CREATE TABLE child (parent_id TEXT REFERENCES parent(id));");
    EXPECT_EQ(messageOf([&] { db.execute("INSERT INTO child VALUES (?)", {"none"}); }),
              "FOREIGN KEY constraint failed");
}

TEST_F(SQLiteDatabaseTests, ReadOnlyConnectionReadsButRefusesWrites) {
    makeDatabase();
    SQLiteDatabase db(file(), false, true);
    // Reads still work inside an explicit transaction, but a write is refused, and the transaction
    // is then rolled back.
    db.executeScript("BEGIN");
    EXPECT_EQ(db.textRows("SELECT id FROM t ORDER BY id").size(), 2u);
    EXPECT_EQ(messageOf([&] { db.execute("UPDATE t SET n = 3"); }), "attempt to write a readonly database");
    db.executeScript("ROLLBACK");
}

TEST_F(SQLiteDatabaseTests, ExecuteRequiresAStatementThatProducesNoRow) {
    auto db = makeDatabase();
    // A SELECT produces a row, so execute rejects it.
    EXPECT_NE(messageOf([&] { db->execute("SELECT id FROM t"); }), "<no error>");
    // An UPDATE that matches no row is still a success.
    EXPECT_EQ(messageOf([&] { db->execute("UPDATE t SET n = 9 WHERE id = ?", {"none"}); }), "<no error>");
    // An empty text or a lone comment compiles to no statement at all.
    EXPECT_NE(messageOf([&] { db->execute(""); }), "<no error>");
    EXPECT_NE(messageOf([&] { db->execute("-- nothing"); }), "<no error>");
    EXPECT_EQ(messageOf([&] { db->execute("SELEC 1"); }), "near \"SELEC\": syntax error");
    EXPECT_EQ(messageOf([&] { db->execute("SELECT * FROM missing"); }), "no such table: missing");
    // More bindings than placeholders fail with SQLite's range message.
    EXPECT_EQ(messageOf([&] { db->execute("UPDATE t SET n = ?", {"1", "2"}); }), "column index out of range");
    // The connection stays usable after a failure.
    EXPECT_EQ(db->textRow("SELECT n FROM t WHERE id = 'b'", {}, 1).front(), "2");
}

TEST_F(SQLiteDatabaseTests, TextRowReadsOnlyTheFirstRow) {
    auto db = makeDatabase();
    // A query that returns no row throws instead of returning an empty row.
    EXPECT_EQ(messageOf([&] { db->textRow("SELECT id FROM t WHERE id = 'z'", {}, 1); }), "Expected one SQLite row");
    // Five columns are asked of a three-column result, so the two extra positions read as nullopt.
    const auto row = db->textRow("SELECT id, note, n FROM t ORDER BY id", {}, 5);
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], "a");
    EXPECT_EQ(row[1], std::nullopt); // NULL
    EXPECT_EQ(row[2], "1");          // an integer reads as its decimal text
    EXPECT_EQ(row[3], std::nullopt); // beyond the result's columns
    EXPECT_EQ(row[4], std::nullopt);
    // Asking for zero columns gives an empty row, even when the query returns one.
    EXPECT_TRUE(db->textRow("SELECT 1", {}, 0).empty());
}

TEST_F(SQLiteDatabaseTests, TextKeepsEmbeddedNulBytesAndNonASCII) {
    auto db = makeDatabase();
    // The explicit length keeps the NUL byte and the text after it, which a plain C-string
    // constructor would cut off.
    const std::string text("前\0后 café", 12);
    db->execute("INSERT INTO t VALUES (?, ?, ?)", {"c", std::nullopt, text});
    const auto rows = db->textRows("SELECT note, n FROM t WHERE id = ?", {"c"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], text);
    EXPECT_EQ(rows[0][1], std::nullopt);
}

TEST_F(SQLiteDatabaseTests, NamedRowsUseResultColumnNamesAndLaterDuplicatesWin) {
    auto db = makeDatabase();
    // Two columns are both named v. The later value wins, and a name not in the result reads as
    // nullopt.
    const auto rows = db->namedTextRows("SELECT 1 AS v, 2 AS v, NULL AS gone, id AS identifier FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["v"], "2");
    EXPECT_EQ(rows[0]["gone"], std::nullopt);
    EXPECT_EQ(rows[0]["missing"], std::nullopt);
    EXPECT_EQ(rows[1]["identifier"], "b");
}

TEST(SQLiteTextRowTests, RequiredColumns) {
    // An empty string is a present value. Only a NULL or an absent column fails.
    SQLiteTextRow row{{{"empty", ""}, {"null", std::nullopt}}};
    EXPECT_EQ(row.required("empty"), "");
    EXPECT_EQ(messageOf([&] { row.required("null"); }), "Required column 'null' is missing or empty");
    EXPECT_EQ(messageOf([&] { row.required("absent"); }), "Required column 'absent' is missing or empty");
}

TEST(SQLiteTextRowTests, RequiredInt64AcceptsOnlySignedDecimalDigitsInRange) {
    struct Case { std::string text; std::optional<int64_t> expected; };
    // Only an optional sign followed by decimal digits within int64 is accepted. One past
    // INT64_MAX, whitespace, a decimal point, an exponent, a hex prefix and a doubled sign are all
    // rejected.
    const std::vector<Case> cases{
        {"42", 42}, {"+7", 7}, {"-0", 0}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX},
        {"", std::nullopt}, {"+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
        {"1.0", std::nullopt}, {"1e3", std::nullopt}, {"9223372036854775808", std::nullopt},
        {"0x10", std::nullopt}, {"--1", std::nullopt},
    };
    for (const auto& c : cases) {
        SQLiteTextRow row{{{"n", c.text}}};
        if (c.expected) {
            EXPECT_EQ(row.requiredInt64("n"), *c.expected) << c.text;
        } else {
            EXPECT_EQ(messageOf([&] { row.requiredInt64("n"); }), "Required column 'n' is not an integer") << c.text;
        }
    }
    // A NULL fails as missing, before any integer parsing.
    SQLiteTextRow nullRow{{{"n", std::nullopt}}};
    EXPECT_EQ(messageOf([&] { nullRow.requiredInt64("n"); }), "Required column 'n' is missing or empty");
}

TEST_F(SQLiteDatabaseTests, BackupCopiesIntoDeleteJournalMode) {
    auto db = makeDatabase();
    // The source is in WAL mode, yet the copy opens in delete journal mode with the same rows.
    db->executeScript("PRAGMA journal_mode = WAL");
    db->backup(folder / "copy.sqlite");
    SQLiteDatabase copy(folder / "copy.sqlite", false, true);
    EXPECT_EQ(copy.textRow("PRAGMA journal_mode", {}, 1).front(), "delete");
    EXPECT_EQ(copy.textRows("SELECT id, n, note FROM t ORDER BY id"),
              db->textRows("SELECT id, n, note FROM t ORDER BY id"));
}

// Waits out the whole 15-second budget, so it is slow by nature.
TEST_F(SQLiteDatabaseTests, BackupOfADatabaseLockedTooLongFails) {
    auto db = makeDatabase();
    db->executeScript("PRAGMA journal_mode = DELETE");
    // A second connection holds an exclusive lock with a pending write, so the backup can never
    // get a consistent read and gives up.
    SQLiteDatabase locker(file(), false, false);
    locker.executeScript("BEGIN EXCLUSIVE; UPDATE t SET n = 5;");
    EXPECT_EQ(messageOf([&] { db->backup(folder / "copy.sqlite"); }),
              "Could not complete a consistent project backup");
    // Rolling back releases the lock the test took.
    locker.executeScript("ROLLBACK");
}

} // namespace
} // namespace morvane
