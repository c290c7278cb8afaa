#pragma once

#include "MorvaneMedia/Composition/CutComposition.h"

#include <filesystem>
#include <vector>

namespace morvane {

// A checked cut, ready to be played or rendered: its composition, and the
// source files whose access the preparation opened and still holds.
// Linux has no per-file access grants, so holding one is bookkeeping only;
// close() gives them back all the same, so the lifecycle stays the one the
// callers rely on. Owned by one caller and used from one place.
class PreparedCutPreview {
public:
    PreparedCutPreview(CutComposition composition, std::vector<std::filesystem::path> scopedURLs)
        : composition_(std::move(composition)), scopedURLs_(std::move(scopedURLs)) {}
    ~PreparedCutPreview() { close(); }
    PreparedCutPreview(PreparedCutPreview&&) = default;
    PreparedCutPreview& operator=(PreparedCutPreview&&) = default;
    PreparedCutPreview(const PreparedCutPreview&) = delete;
    PreparedCutPreview& operator=(const PreparedCutPreview&) = delete;

    // Stays readable after close().
    const CutComposition& composition() const { return composition_; }
    const std::vector<std::filesystem::path>& scopedURLs() const { return scopedURLs_; }

    // Gives back the held access; a second call does nothing.
    void close() noexcept { scopedURLs_.clear(); }

private:
    CutComposition composition_;
    std::vector<std::filesystem::path> scopedURLs_;
};

} // namespace morvane
