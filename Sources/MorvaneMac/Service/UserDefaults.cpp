/*
 * Turns stored preference values of any variant type into Booleans and integers, and provides an
 * in-memory store guarded by one mutex. Both `boolean` and `integer` read through the virtual
 * `value`, so their conversions apply to every store implementation. Text is trimmed and
 * lowercased before it is compared or parsed.
 */
#include "MorvaneMac/Service/UserDefaults.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvane {

namespace {

std::string trimmedLowercase(const std::string& text) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    auto begin = std::find_if(text.begin(), text.end(), notSpace);
    auto end = std::find_if(text.rbegin(), text.rend(), notSpace).base();
    // For text made only of spaces, begin ends up at the string's end and end at its start; the
    // guard then yields an empty string instead of a reversed range.
    std::string result(begin, begin < end ? end : begin);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// A whole decimal number, optionally signed and surrounded by spaces; 0 for
// anything else, including a number out of range.
int64_t integerFromText(const std::string& text) {
    std::string trimmed = trimmedLowercase(text);
    const char* first = trimmed.data();
    const char* last = first + trimmed.size();
    // from_chars takes a leading minus but not a plus, so a plus is skipped here: "  +7 " gives 7.
    if (first != last && *first == '+') ++first;
    int64_t result = 0;
    const auto [end, error] = std::from_chars(first, last, result);
    // Trailing characters (as in "12abc" or "2.5"), an out-of-range value, and empty or sign-only
    // text all give 0.
    if (error != std::errc() || end != last || first == last) return 0;
    return result;
}

int64_t integerFromDouble(double value) {
    if (std::isnan(value)) return 0;
    // 9.2233720368547758e18 is 2^63, one past the largest int64_t. Casting that value or anything
    // beyond it is undefined, so both ends saturate instead.
    if (value >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
    // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<int64_t>(value);
}

} // namespace

bool UserDefaults::boolean(const std::string& key) const {
    const auto stored = value(key);
    if (!stored) return false;
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return v != 0;
            } else if constexpr (std::is_same_v<T, double>) {
                // NaN compares unequal to 0, so it needs its own check to count as false.
                return v != 0 && !std::isnan(v);
            } else {
                const std::string word = trimmedLowercase(v);
                // " YES " and "1" are true; "2.5" is false, because integerFromText rejects it and
                // returns 0.
                return word == "true" || word == "yes" || integerFromText(word) != 0;
            }
        },
        *stored);
}

std::optional<int64_t> UserDefaults::integer(const std::string& key) const {
    const auto stored = value(key);
    if (!stored) return std::nullopt;
    return std::visit(
        [](const auto& v) -> int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return v ? 1 : 0;
            } else if constexpr (std::is_same_v<T, int64_t>) {
                return v;
            } else if constexpr (std::is_same_v<T, double>) {
                return integerFromDouble(v);
            } else {
                return integerFromText(v);
            }
        },
        *stored);
}

std::optional<UserDefaultValue> MemoryUserDefaults::value(const std::string& key) const {
    // The value is copied into the result while the lock is still held.
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void MemoryUserDefaults::set(const std::string& key, UserDefaultValue value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void MemoryUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

} // namespace morvane
