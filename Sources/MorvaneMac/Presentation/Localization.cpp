#include "MorvaneMac/Presentation/Localization.h"

#include <array>
#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace morvane::Localization {

namespace {

// This guards the lookup that `installedLookup` returns. Readers share it, and `setLookup` takes
// it exclusively.
std::shared_mutex lookupMutex;
Lookup& installedLookup() {
    static Lookup lookup;
    return lookup;
}

// Wording that is untrue on Linux, longest first so that the keyring phrase
// wins over the plain "this Mac".
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> linuxWording{{
    {"this Mac\u2019s Keychain", "this computer\u2019s keyring"},
    {"your Mac's date and time", "this computer's date and time"},
    {"Your Mac is offline", "This computer is offline"},
    {"this Mac", "this computer"},
}};

void appendInteger(std::string& out, int64_t value, size_t width) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    std::string_view digits(buffer, static_cast<size_t>(end - buffer));
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative) {
        out.push_back('-');
        digits.remove_prefix(1);
    }
    // The width counts the minus sign. For example, -5 with width 3 gives "-05", and 42 with width
    // 1 gives "42" unpadded.
    const size_t shown = digits.size() + (negative ? 1 : 0);
    if (shown < width) out.append(width - shown, '0');
    out.append(digits);
}

void appendFixed(std::string& out, double value, int precision) {
    char buffer[512];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    // A failed conversion writes "nan" instead of a partial number. For example, 3.14159 with
    // precision 2 gives "3.14".
    if (error != std::errc()) {
        out.append("nan");
        return;
    }
    out.append(buffer, end);
}

void appendArgument(std::string& out, const Argument& argument) {
    std::visit(
        [&](const auto& value) {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>) {
                out.append(value);
            } else if constexpr (std::is_same_v<Value, int64_t>) {
                appendInteger(out, value, 0);
            } else {
                // A double given for "%@" prints in the shortest form that reads back exactly.
                char buffer[64];
                auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
                if (error == std::errc()) out.append(buffer, end);
            }
        },
        argument.value());
}

int64_t integerOf(const Argument& argument) {
    if (const auto* integer = std::get_if<int64_t>(&argument.value())) return *integer;
    // A double is truncated toward zero (2.9 gives 2), and a text argument counts as 0.
    if (const auto* number = std::get_if<double>(&argument.value())) return static_cast<int64_t>(*number);
    return 0;
}

double numberOf(const Argument& argument) {
    if (const auto* number = std::get_if<double>(&argument.value())) return *number;
    if (const auto* integer = std::get_if<int64_t>(&argument.value())) return static_cast<double>(*integer);
    return 0;
}

// Reads up to two decimal digits at `text[position]`.
size_t readCount(std::string_view text, size_t& position) {
    size_t count = 0;
    size_t digits = 0;
    // At most two digits are read, so widths and precisions stop at 99. In "%0123lld", only "12"
    // is read, the rest is not "lld", and the placeholder stays literal.
    while (position < text.size() && digits < 2 && text[position] >= '0' && text[position] <= '9') {
        count = count * 10 + static_cast<size_t>(text[position] - '0');
        ++position;
        ++digits;
    }
    return count;
}

} // namespace

void setLookup(Lookup lookup) {
    std::unique_lock lock(lookupMutex);
    installedLookup() = std::move(lookup);
}

std::string english(std::string_view key) {
    std::string text(key);
    for (const auto& [from, to] : linuxWording) {
        // The search resumes after the inserted replacement, so replaced text is never scanned
        // again for the same phrase.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

std::string lookup(std::string_view key) {
    Lookup lookup;
    {
        std::shared_lock lock(lookupMutex);
        // The function is copied so that it runs without the lock. A slow translator then blocks
        // no other lookup, and a lookup that calls `setLookup` does not deadlock.
        lookup = installedLookup();
    }
    if (lookup) {
        if (auto text = lookup(key)) return std::move(*text);
    }
    return english(key);
}

std::string format(std::string_view text, const std::vector<Argument>& arguments) {
    std::string out;
    out.reserve(text.size());
    size_t next = 0;
    const auto take = [&]() -> const Argument* { return next < arguments.size() ? &arguments[next++] : nullptr; };
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" that ends the text is copied as is.
        if (text[i] != '%' || i + 1 >= text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        if (rest.front() == '%') {
            out.push_back('%');
            i += 1;
        } else if (rest.front() == '@') {
            if (const auto* argument = take()) appendArgument(out, *argument);
            i += 1;
        } else if (rest.starts_with("lld")) {
            if (const auto* argument = take()) appendInteger(out, integerOf(*argument), 0);
            i += 3;
        } else if (rest.front() == '0') {
            size_t position = 1;
            const size_t width = readCount(rest, position);
            if (rest.substr(position).starts_with("lld")) {
                if (const auto* argument = take()) appendInteger(out, integerOf(*argument), width);
                // For example, "%05lld" has rest "05lld" and position 2 after the digits, so `i`
                // skips 5 characters and the loop's `++i` moves past the 'd'.
                i += position + 3;
            } else {
                out.push_back('%');
            }
        } else if (rest.front() == '.') {
            size_t position = 1;
            const size_t precision = readCount(rest, position);
            // At least one digit is required, so "%.f" is kept literally.
            if (position > 1 && position < rest.size() && rest[position] == 'f') {
                if (const auto* argument = take()) appendFixed(out, numberOf(*argument), static_cast<int>(precision));
                i += position + 1;
            } else {
                out.push_back('%');
            }
        } else {
            // An unknown sequence keeps the '%', and the next loop step copies the character after
            // it.
            out.push_back('%');
        }
    }
    return out;
}

} // namespace morvane::Localization
