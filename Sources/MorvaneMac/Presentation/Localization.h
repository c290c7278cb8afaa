#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvane {

// Every text the interface shows is looked up by its English wording, which is
// the key, and its placeholders are filled afterwards. Filling never consults
// the C locale: "%.2f" always writes a full stop, whatever the user's locale.
namespace Localization {

// One value for a placeholder: text for "%@", an integer for "%lld", a number
// for "%.Nf". An integer given for "%@" prints in decimal.
class Argument {
public:
    Argument(std::string text) : value_(std::move(text)) {}
    Argument(std::string_view text) : value_(std::string(text)) {}
    Argument(const char* text) : value_(std::string(text)) {}
    template <class Integer, std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    Argument(Integer value) : value_(static_cast<int64_t>(value)) {}
    Argument(double value) : value_(value) {}

    const std::variant<std::string, int64_t, double>& value() const { return value_; }

private:
    std::variant<std::string, int64_t, double> value_;
};

// Asked before the built-in English table; returns nothing for a key it does
// not know. The application may put a translator here.
using Lookup = std::function<std::optional<std::string>(std::string_view key)>;
void setLookup(Lookup lookup);

// The text for a key: the installed lookup's, else the built-in English
// table's. The English table is the key itself except where the key's words
// are untrue on this platform (it speaks of "this computer", not "this Mac").
std::string lookup(std::string_view key);
// The built-in English text alone.
std::string english(std::string_view key);

// Fills "%@", "%lld", "%0Nlld", "%.Nf" in order from `arguments` and turns
// "%%" into "%". A missing argument fills nothing; anything else after "%"
// is kept as written.
std::string format(std::string_view text, const std::vector<Argument>& arguments);

} // namespace Localization

// The looked-up text for `key`, filled with `arguments`.
template <class... Arguments>
std::string L(std::string_view key, Arguments&&... arguments) {
    return Localization::format(Localization::lookup(key),
                                {Localization::Argument(std::forward<Arguments>(arguments))...});
}

} // namespace morvane
