#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace morvane {

// The canonical text of a record that is stored in a *_json column or hashed:
// compact, keys sorted by code point at every depth, "/" written as "\/",
// non-ASCII as UTF-8. The same value always gives the same bytes, so hashes
// over this text are stable. Throws JSONWriteError for a non-finite number or
// a string that is not UTF-8; nothing else.
std::string takeJSON(const nlohmann::json& value);

} // namespace morvane
