#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Every number the program stores, binds or exchanges goes through these
// functions, never through printf/strtod: the interface toolkit switches the C
// locale to the user's, which would turn "12.5" into "12,5".

// The whole text as a signed 64-bit integer: an optional single '+' or '-'
// followed by one or more ASCII digits, within range. Anything else (blanks,
// a fraction, an exponent, other digits) gives nullopt.
std::optional<int64_t> parseInt64(std::string_view text);

// A stored decimal number (the whole text, as from_chars reads a double);
// nothing for a missing text or anything else.
std::optional<double> decimalNumber(const std::optional<std::string>& text);

// Plain decimal text of an integer ("42", "-7"), as integers are bound.
std::string decimalText(int64_t value);

// The text form stored data binds a double as: the shortest digits that read
// back as the same value; whole values keep one fractional digit ("1.0",
// "-0.0"); magnitudes below 1e-4 or from 1e16 up use an exponent with a sign
// and at least two digits ("1e-05", "1.5e-05", "1e+16"); anything else is fixed
// ("0.0001", "123.25"). NaN gives "nan" and infinities "inf"/"-inf"; these are
// not meant to be stored, and callers refuse them before binding.
std::string doubleDescription(double value);

// The JSON form of a double: doubleDescription without the ".0" of a whole
// value ("1", "0", "-0", "0.5", "1e-05", "1e+16"). A non-finite value has no
// JSON form; the writer refuses it before calling this.
std::string jsonNumberText(double value);

} // namespace morvane
