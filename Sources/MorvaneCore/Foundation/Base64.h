#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=", with
// no line breaks.
std::string base64Encode(std::string_view bytes);

// The bytes of a text in exactly the form base64Encode writes: a length that
// is a multiple of four, only the standard alphabet, "=" only as the one or
// two padding characters at the end, and zero bits after the last byte. White
// space, URL-safe letters, missing padding and non-canonical endings give
// nullopt, so one byte string has exactly one accepted text.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace morvane
