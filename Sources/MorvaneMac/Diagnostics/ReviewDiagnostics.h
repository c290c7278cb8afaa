#pragma once

#include <exception>
#include <string>

namespace morvane {

namespace ReviewDiagnostics {
// A short privacy-safe id of any error: its type and case, with the numeric
// parts of its payload; "cancelled" for a cancellation. Never a message, a
// path or other user data.
std::string sanitized(std::exception_ptr error);
} // namespace ReviewDiagnostics

} // namespace morvane
