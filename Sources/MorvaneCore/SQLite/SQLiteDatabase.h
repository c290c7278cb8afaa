#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace morvane {

// Every failure of the database layer. The message is SQLite's own (or one of
// the fixed texts of this layer) and is what `what()` returns; the error id is
// just the type name, so nothing of the message reaches logs. SQLite's own
// message can quote a package's schema (a constraint's name, a trigger's
// RAISE text), and a package may come from anywhere, so the user sees only
// SQLite's fixed text for the result code, or this layer's own text.
class SQLiteDatabaseError final : public Error {
public:
    explicit SQLiteDatabaseError(std::string message, int resultCode = 0)
        : message(std::move(message)), resultCode(resultCode) {}
    std::string typeName() const override { return "SQLiteDatabaseError"; }
    std::optional<std::string> userMessage() const override;
    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const SQLiteDatabaseError& other) const { return message == other.message; }
    // True when SQLite found the file damaged or not a database at all.
    bool reportsDamage() const;

    std::string message;
    // SQLite's primary result code behind the failure (0 for this layer's
    // own refusals). Only tells damage apart; two errors with the same
    // message are the same error.
    int resultCode = 0;
};

using SQLiteText = std::optional<std::string>;
using SQLiteBindings = std::vector<SQLiteText>;

// One result row keyed by column name; a later column with the same name
// replaces an earlier one.
struct SQLiteTextRow {
    std::map<std::string, SQLiteText> columns;

    // The column's text, or absent when the column is missing or NULL.
    SQLiteText operator[](const std::string& name) const;
    // The column's text (the empty text included); throws when missing or NULL.
    std::string required(const std::string& name) const;
    // The column's text as a signed 64-bit integer ([+-]?[0-9]+ in range).
    int64_t requiredInt64(const std::string& name) const;

    bool operator==(const SQLiteTextRow&) const = default;
};

// One connection. Values go in and come out as text or NULL; numbers are
// parsed by the caller. Each SQL text is prepared once per connection and
// kept, reset, for the next call with the same text: readers run the same few
// statements thousands of times in one transaction. A connection serves one
// thread at a time (each store operation opens its own).
class SQLiteDatabase {
public:
    // SQLite's longest database path, in bytes: its 512-byte limit less the
    // room it keeps to name the rollback journal beside the file.
    static constexpr size_t maximumPathBytes = 504;
    // Whether SQLite would take `path` (absolute, its existing folders
    // resolved, as SQLite sees it) within that limit. A longer path fails in
    // SQLite with no more than "unable to open database file".
    static bool pathFits(const std::filesystem::path& path);

    // Opens the file. `create` and `readOnly` together is a programming error.
    SQLiteDatabase(const std::filesystem::path& path, bool create, bool readOnly);
    ~SQLiteDatabase();
    SQLiteDatabase(const SQLiteDatabase&) = delete;
    SQLiteDatabase& operator=(const SQLiteDatabase&) = delete;

    // Runs a text of several statements, with no bindings and no rows.
    void executeScript(const std::string& sql);
    // Runs one statement that must complete without producing a row.
    void execute(const std::string& sql, const SQLiteBindings& bindings = {});
    // The first result row's first `columnCount` columns; columns beyond the
    // result read as absent. No row: "Expected one SQLite row".
    std::vector<SQLiteText> textRow(const std::string& sql, const SQLiteBindings& bindings, size_t columnCount);
    // The first result row by column name, or nothing when there is no row.
    std::optional<SQLiteTextRow> firstNamedTextRow(const std::string& sql, const SQLiteBindings& bindings);
    std::vector<std::vector<SQLiteText>> textRows(const std::string& sql, const SQLiteBindings& bindings = {});
    std::vector<SQLiteTextRow> namedTextRows(const std::string& sql, const SQLiteBindings& bindings = {});
    // Whether SQLite's quick structural check passes and the file still holds
    // every page its header counts. Corruption that SQLite reports as an
    // error counts as a failed check; any other error is thrown.
    bool passesQuickCheck();
    // Copies this database into a new database file at `destination` with the
    // online backup interface, waiting at most 15 seconds for a consistent copy.
    void backup(const std::filesystem::path& destination);

    sqlite3* handle() const { return handle_; }

private:
    sqlite3_stmt* prepare(const std::string& sql, const SQLiteBindings& bindings);
    std::string currentMessage() const;
    // The connection's current message with its result code.
    SQLiteDatabaseError currentError() const;

    sqlite3* handle_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

} // namespace morvane
