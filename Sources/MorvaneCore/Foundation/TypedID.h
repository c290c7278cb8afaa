#pragma once

#include <functional>
#include <string>
#include <utility>

namespace morvane {

// A text identifier of one kind of record. Identifiers are compared as exact
// strings: an upper-case and a lower-case form of one UUID are different ids,
// and nothing ever changes the case of an id it reads.
template <class Tag>
struct TypedID {
    std::string rawValue;

    TypedID() = default;
    explicit TypedID(std::string raw) : rawValue(std::move(raw)) {}

    bool operator==(const TypedID&) const = default;
    auto operator<=>(const TypedID&) const = default;
};

} // namespace morvane

template <class Tag>
struct std::hash<morvane::TypedID<Tag>> {
    size_t operator()(const morvane::TypedID<Tag>& id) const noexcept {
        return std::hash<std::string>{}(id.rawValue);
    }
};
