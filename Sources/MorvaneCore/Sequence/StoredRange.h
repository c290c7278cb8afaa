#pragma once

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <utility>

namespace morvane {

// The columns source_clip_id, start_us and end_us of a stored row as a range.
// The bounds are checked first (each a decimal integer, as parseInt64 reads
// it), then the clip, then 0 <= start < end; each reader words the failures
// its own way through `badBounds` and `noClip`, which must throw.
template <class BadBounds, class NoClip>
SourceMediaRange storedRange(SQLiteText clip, const SQLiteText& startText, const SQLiteText& endText,
                             BadBounds&& badBounds, NoClip&& noClip) {
    const auto bound = [&](const SQLiteText& text) -> int64_t {
        const auto value = text ? parseInt64(*text) : std::nullopt;
        if (!value) badBounds();
        return *value;
    };
    const int64_t start = bound(startText);
    const int64_t end = bound(endText);
    if (!clip) noClip();
    auto range = SourceMediaRange::make(SourceClipID(std::move(*clip)), start, end);
    if (!range) badBounds();
    return std::move(*range);
}

template <class BadBounds, class NoClip>
SourceMediaRange storedRange(const SQLiteTextRow& row, BadBounds&& badBounds, NoClip&& noClip) {
    return storedRange(row["source_clip_id"], row["start_us"], row["end_us"], std::forward<BadBounds>(badBounds),
                       std::forward<NoClip>(noClip));
}

} // namespace morvane
