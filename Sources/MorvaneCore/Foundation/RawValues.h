#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace morvane {

// The stored texts of an enumeration. Parsing compares the whole text exactly,
// case included: an unknown text gives nothing, never a default.
template <class Enum, size_t Count>
struct RawValueTable {
    std::array<std::pair<Enum, std::string_view>, Count> entries;

    constexpr std::string_view text(Enum value) const {
        for (const auto& [candidate, raw] : entries) {
            if (candidate == value) return raw;
        }
        return {};
    }

    constexpr std::optional<Enum> value(std::string_view raw) const {
        for (const auto& [candidate, text] : entries) {
            if (text == raw) return candidate;
        }
        return std::nullopt;
    }
};

template <class Enum, class... Pairs>
constexpr auto makeRawValueTable(Pairs... pairs) {
    return RawValueTable<Enum, sizeof...(Pairs)>{{{std::pair<Enum, std::string_view>(pairs)...}}};
}

} // namespace morvane
