#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneMac/Diagnostics/DiagnosticCode.h"

#include <exception>
#include <optional>
#include <string>

namespace morvane {

// Every failure a window shows passes through here: it gets a privacy-safe
// id, two log lines (code and id; the description never reaches the log,
// which has no private redaction here), an entry in a bounded in-memory list
// for the diagnostics report, and the text the window shows. Any thread may
// call it; the list has its own lock, held only to append or copy.
namespace ReviewDiagnostics {

// The most entries kept; each new one beyond displaces the oldest.
inline constexpr size_t maximumEntries = 200;

struct Entry {
    Timestamp date;
    DiagnosticCode code;
    // The error id `sanitized` gave.
    std::string summary;
};

// A short privacy-safe id of any error: its type and case, with the numeric
// parts of its payload; "cancelled" for a cancellation. Never a message, a
// path or other user data. Records nothing.
std::string sanitized(std::exception_ptr error);

// The sentence for the error: the fixed one of its type, else the user
// message of one of the program's own errors when it has one, else nothing.
// Always well-formed UTF-8 and at most 300 characters; ids in the texts
// below are likewise at most 120.
std::optional<std::string> explanation(const std::exception_ptr& error);

// Records the failure and returns the alert text: the explanation (or
// "Something went wrong."), a line break, and "[<code> · <id>]".
std::string describe(const std::exception_ptr& error, DiagnosticCode code);

// Records the failure and returns the status text: `message`, " [<code> ·
// <id>]", then a line break and the explanation when there is one.
std::string report(const std::exception_ptr& error, DiagnosticCode code, const std::string& message);

// One line per kept entry, oldest first, joined by "\n": the whole-second UTC
// time, the code and the id, separated by spaces. Empty when nothing is kept.
std::string reportText();

} // namespace ReviewDiagnostics

} // namespace morvane
