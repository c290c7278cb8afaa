#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The rule for a Doubao key file: every line offers at most one candidate
// (the text after its first colon, or the whole line, trimmed of blanks and
// backquotes); a candidate is a key when it has at least 16 characters, each
// a letter, mark, digit, ".", "_" or "-". The file holds a key only when
// exactly one line offers one.
namespace DoubaoKeyFile {

// The largest file read; anything bigger holds no single key.
inline constexpr size_t maximumBytes = 1024 * 1024;

// The key of a file's text, or nothing when the text is not well-formed UTF-8
// or offers no key or more than one (even the same key twice).
std::optional<std::string> singleKey(std::string_view text);

} // namespace DoubaoKeyFile

} // namespace morvane
