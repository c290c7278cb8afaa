#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace morvane {

// Base of every error the program's own modules throw. An error is identified
// by its type name and case name; together with the numeric parts of its
// payload they form the privacy-safe error id, which never carries a message,
// a path or any text the user gave.
class Error : public std::exception {
public:
    // The type's own name without namespaces, e.g. "ProjectPackageError".
    virtual std::string typeName() const = 0;
    // The case's name, or empty for an error that has no cases (a plain value
    // such as SQLiteDatabaseError).
    virtual std::string caseName() const { return {}; }
    // The numeric values of the case's payload, as decimal text, in order.
    virtual std::vector<std::string> numericPayload() const { return {}; }
    // The sentence shown to the user where the error has one.
    virtual std::optional<std::string> userMessage() const { return std::nullopt; }
    // The operating-system error behind this one, when there is one (a file
    // that does not exist, a permission refused), so callers can tell those
    // apart from other failures of the same error type.
    virtual std::optional<std::error_code> underlyingSystemError() const { return std::nullopt; }

    // "Type", "Type.case" or "Type.case(1,2)".
    std::string errorID() const;
    // The user message when there is one, else the error id.
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

// The most Unicode scalars of an error's text that a window shows or the log
// keeps: a status line, an alert or a log entry is no place for a page of text.
inline constexpr size_t maximumErrorTextCharacters = 300;

// What a person may be shown, or a package keep for people, of any error: the
// user message of one of ours when it has one, else its id. Some of ours keep
// a detail for tests in what() that may quote outside text (the JSON reader,
// SQLite), and the what() of an error that is not ours can name whole paths
// (a file-system error), quote bytes a library read or run to pages; so such
// an error shows `failed`, one fixed sentence naming what failed, and its own
// text goes only to the log, capped, well-formed UTF-8 and with the paths of a
// file-system error left out.
std::string describedForPeople(const std::exception& error, std::string_view failed);

// Cooperative cancellation. Never wrapped in another error: callers tell
// "cancelled" from "failed" by this type.
class CancellationError final : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// True when the captured error is a CancellationError.
bool isCancellation(const std::exception_ptr& error);

} // namespace morvane
