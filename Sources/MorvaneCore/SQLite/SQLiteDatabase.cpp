#include "MorvaneCore/SQLite/SQLiteDatabase.h"

#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/Numbers.h"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace morvane {

namespace {

constexpr int kBusyTimeoutMilliseconds = 5000;
constexpr auto kBackupDeadline = std::chrono::seconds(15);
constexpr int kBackupPagesPerStep = 128;
constexpr int kBackupBusySleepMilliseconds = 10;

std::string messageOf(sqlite3* handle) {
    if (handle) {
        if (const char* message = sqlite3_errmsg(handle)) return message;
    }
    return "Unknown SQLite error";
}

// Returns the kept statement to its fresh state on every path out of a call,
// so it holds no lock and no bound text until its next use.
struct StatementGuard {
    sqlite3_stmt* statement;
    ~StatementGuard() {
        if (!statement) return;
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

SQLiteText columnText(sqlite3_stmt* statement, int index) {
    if (index >= sqlite3_column_count(statement)) return std::nullopt;
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    if (!text) return std::nullopt;
    // Explicit length: a text holding a NUL byte must come back whole.
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, index)));
}

SQLiteTextRow namedRow(sqlite3_stmt* statement) {
    SQLiteTextRow row;
    const int count = sqlite3_column_count(statement);
    for (int i = 0; i < count; ++i) {
        const char* name = sqlite3_column_name(statement, i);
        row.columns[name ? name : ""] = columnText(statement, i);
    }
    return row;
}

} // namespace

SQLiteText SQLiteTextRow::operator[](const std::string& name) const {
    auto it = columns.find(name);
    if (it == columns.end()) return std::nullopt;
    return it->second;
}

std::string SQLiteTextRow::required(const std::string& name) const {
    auto value = (*this)[name];
    if (!value) throw SQLiteDatabaseError("Required column '" + name + "' is missing or empty");
    return *value;
}

int64_t SQLiteTextRow::requiredInt64(const std::string& name) const {
    const std::string text = required(name);
    auto value = parseInt64(text);
    if (!value) throw SQLiteDatabaseError("Required column '" + name + "' is not an integer");
    return *value;
}

namespace {

// The path SQLite is given: the folder resolved, the file name as it is. The
// file itself is opened with SQLITE_OPEN_NOFOLLOW, so a link planted in place
// of a database can never lead a connection to a file elsewhere, while a
// folder reached through a link (a home folder on another disk) still works;
// SQLite refuses a link anywhere in the path it is given.
std::string pathForOpening(const std::filesystem::path& path) {
    if (path.empty() || path == ":memory:") return path.string();
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return path.string();
    std::filesystem::path result = std::filesystem::path(resolved) / path.filename();
    std::free(resolved);
    return result.string();
}

// Opens a connection with the busy timeout set, or throws SQLite's message
// with the half-open handle closed.
sqlite3* openHandle(const std::string& path, int flags) {
    sqlite3* handle = nullptr;
    int result = sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (result == SQLITE_OK) result = sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
    if (result != SQLITE_OK) {
        std::string message = messageOf(handle);
        sqlite3_close(handle);
        throw SQLiteDatabaseError(std::move(message), result & 0xFF);
    }
    return handle;
}

// Any read of the schema makes SQLite look for a hot journal first.
constexpr const char* kFirstRead = "SELECT count(*) FROM sqlite_schema";

// A first read makes SQLite look for a hot journal. A read-only connection
// cannot roll one back, so it reports SQLITE_READONLY_ROLLBACK on this and
// every later statement. Other failures are left for the caller's own first
// statement to report, as before.
bool meetsHotJournal(sqlite3* handle) {
    const int result = sqlite3_exec(handle, kFirstRead, nullptr, nullptr, nullptr);
    return result != SQLITE_OK && sqlite3_extended_errcode(handle) == SQLITE_READONLY_ROLLBACK;
}

// A process killed in the middle of a write leaves a hot journal that only
// a read-write connection can roll back. Such a connection is opened once,
// without creating anything, just long enough for its first read to restore
// the last committed state. Returns false when that is impossible (a
// read-only folder, say), and the read-only connection reports as before.
bool rollBackHotJournal(const std::string& path) {
    sqlite3* handle = nullptr;
    try {
        handle = openHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
    } catch (const SQLiteDatabaseError&) {
        return false;
    }
    const int result = sqlite3_exec(handle, kFirstRead, nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    return result == SQLITE_OK;
}

} // namespace

SQLiteDatabase::SQLiteDatabase(const std::filesystem::path& path, bool create, bool readOnly) {
    if (create && readOnly) std::abort();
    int flags = SQLITE_OPEN_FULLMUTEX;
    if (create) {
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    } else if (readOnly) {
        flags |= SQLITE_OPEN_READONLY;
    } else {
        flags |= SQLITE_OPEN_READWRITE;
    }
    const std::string openingPath = pathForOpening(path);
    handle_ = openHandle(openingPath, flags);
    if (readOnly && meetsHotJournal(handle_)) {
        if (rollBackHotJournal(openingPath)) {
            sqlite3_close(handle_);
            handle_ = nullptr;
            handle_ = openHandle(openingPath, flags);
        }
    }
    try {
        executeScript("PRAGMA foreign_keys = ON");
    } catch (...) {
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw;
    }
}

SQLiteDatabase::~SQLiteDatabase() {
    for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    if (handle_) sqlite3_close(handle_);
}

std::string SQLiteDatabase::currentMessage() const { return messageOf(handle_); }

SQLiteDatabaseError SQLiteDatabase::currentError() const {
    return SQLiteDatabaseError(currentMessage(), handle_ ? sqlite3_errcode(handle_) : 0);
}

bool SQLiteDatabase::pathFits(const std::filesystem::path& path) {
    // SQLite makes the path absolute and follows links in its folders.
    const auto resolved = resolvedPathIfPossible(path);
    return (resolved ? *resolved : path).native().size() <= maximumPathBytes;
}

std::optional<std::string> SQLiteDatabaseError::userMessage() const {
    if (resultCode != 0) {
        if (const char* text = sqlite3_errstr(resultCode)) return text;
    }
    return message;
}

bool SQLiteDatabaseError::reportsDamage() const { return resultCode == SQLITE_CORRUPT || resultCode == SQLITE_NOTADB; }

void SQLiteDatabase::executeScript(const std::string& sql) {
    char* error = nullptr;
    if (const int result = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error); result != SQLITE_OK) {
        std::string message = error ? std::string(error) : currentMessage();
        sqlite3_free(error);
        throw SQLiteDatabaseError(std::move(message), result & 0xFF);
    }
    sqlite3_free(error);
}

sqlite3_stmt* SQLiteDatabase::prepare(const std::string& sql, const SQLiteBindings& bindings) {
    sqlite3_stmt* statement = nullptr;
    if (const auto kept = statements_.find(sql); kept != statements_.end()) {
        statement = kept->second;
    } else {
        if (sql.size() > static_cast<size_t>(INT_MAX) ||
            sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()) + 1, &statement, nullptr) !=
                SQLITE_OK ||
            !statement) {
            sqlite3_finalize(statement);
            throw currentError();
        }
        statements_.emplace(sql, statement);
    }
    StatementGuard onFailure{statement};
    for (size_t i = 0; i < bindings.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        int result;
        if (const auto& value = bindings[i]) {
            if (value->size() > static_cast<size_t>(INT_MAX)) {
                throw SQLiteDatabaseError("string or blob too big");
            }
            result = sqlite3_bind_text(statement, index, value->data(), static_cast<int>(value->size()),
                                       SQLITE_TRANSIENT);
        } else {
            result = sqlite3_bind_null(statement, index);
        }
        if (result != SQLITE_OK) {
            throw currentError();
        }
    }
    onFailure.statement = nullptr;
    return statement;
}

void SQLiteDatabase::execute(const std::string& sql, const SQLiteBindings& bindings) {
    StatementGuard guard{prepare(sql, bindings)};
    if (sqlite3_step(guard.statement) != SQLITE_DONE) throw currentError();
}

std::vector<SQLiteText> SQLiteDatabase::textRow(const std::string& sql, const SQLiteBindings& bindings,
                                                size_t columnCount) {
    StatementGuard guard{prepare(sql, bindings)};
    if (const int result = sqlite3_step(guard.statement); result != SQLITE_ROW) {
        // The fixed message either way; the code still tells a damaged file
        // from an empty result.
        throw SQLiteDatabaseError("Expected one SQLite row", result == SQLITE_DONE ? 0 : sqlite3_errcode(handle_));
    }
    std::vector<SQLiteText> row;
    row.reserve(columnCount);
    for (size_t i = 0; i < columnCount; ++i) {
        row.push_back(i < static_cast<size_t>(INT_MAX) ? columnText(guard.statement, static_cast<int>(i))
                                                       : std::nullopt);
    }
    return row;
}

std::optional<SQLiteTextRow> SQLiteDatabase::firstNamedTextRow(const std::string& sql,
                                                             const SQLiteBindings& bindings) {
    StatementGuard guard{prepare(sql, bindings)};
    const int result = sqlite3_step(guard.statement);
    if (result == SQLITE_DONE) return std::nullopt;
    if (result != SQLITE_ROW) throw currentError();
    return namedRow(guard.statement);
}

std::vector<std::vector<SQLiteText>> SQLiteDatabase::textRows(const std::string& sql,
                                                              const SQLiteBindings& bindings) {
    StatementGuard guard{prepare(sql, bindings)};
    std::vector<std::vector<SQLiteText>> rows;
    int result;
    while ((result = sqlite3_step(guard.statement)) == SQLITE_ROW) {
        const int count = sqlite3_column_count(guard.statement);
        std::vector<SQLiteText> row;
        row.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) row.push_back(columnText(guard.statement, i));
        rows.push_back(std::move(row));
    }
    if (result != SQLITE_DONE) throw currentError();
    return rows;
}

std::vector<SQLiteTextRow> SQLiteDatabase::namedTextRows(const std::string& sql, const SQLiteBindings& bindings) {
    StatementGuard guard{prepare(sql, bindings)};
    std::vector<SQLiteTextRow> rows;
    int result;
    while ((result = sqlite3_step(guard.statement)) == SQLITE_ROW) rows.push_back(namedRow(guard.statement));
    if (result != SQLITE_DONE) throw currentError();
    return rows;
}

bool SQLiteDatabase::passesQuickCheck() {
    std::vector<std::vector<SQLiteText>> rows;
    try {
        rows = textRows("PRAGMA quick_check");
    } catch (const SQLiteDatabaseError& error) {
        if (error.reportsDamage()) return false;
        throw;
    }
    if (rows.size() != 1 || rows.front().size() != 1 || rows.front().front() != "ok") return false;

    // The check reads a page cut off at the end of the file as zeros, which
    // can look like an empty page; a file shorter than the pages its header
    // counts, or not made of whole pages, has lost data all the same.
    const auto pageCount = parseInt64(textRow("PRAGMA page_count", {}, 1).front().value_or(""));
    const auto pageSize = parseInt64(textRow("PRAGMA page_size", {}, 1).front().value_or(""));
    const char* file = sqlite3_db_filename(handle_, "main");
    struct stat info;
    if (!pageCount || !pageSize || *pageSize <= 0 || !file || *file == '\0' || ::stat(file, &info) != 0) {
        return false;
    }
    const auto size = static_cast<int64_t>(info.st_size);
    return size % *pageSize == 0 && size / *pageSize >= *pageCount;
}

void SQLiteDatabase::backup(const std::filesystem::path& destination) {
    SQLiteDatabase target(destination, /*create=*/true, /*readOnly=*/false);
    sqlite3_backup* backup = sqlite3_backup_init(target.handle_, "main", handle_, "main");
    if (!backup) throw SQLiteDatabaseError(target.currentMessage(), sqlite3_errcode(target.handle_));

    const auto deadline = std::chrono::steady_clock::now() + kBackupDeadline;
    int step;
    do {
        step = sqlite3_backup_step(backup, kBackupPagesPerStep);
        if (step == SQLITE_BUSY || step == SQLITE_LOCKED) sqlite3_sleep(kBackupBusySleepMilliseconds);
    } while ((step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED) &&
             std::chrono::steady_clock::now() < deadline);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE || finish != SQLITE_OK) {
        throw SQLiteDatabaseError("Could not complete a consistent project backup");
    }
    target.executeScript("PRAGMA journal_mode = DELETE");
}

} // namespace morvane
