#pragma once

// A package with one AI cut ready for preview, approval and export, and the
// steps a review window takes to preview it in full.

#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvane::test {

// Plays a coverage from its position to `endUS` in 100 ms ticks, as the
// player reports them.
inline void playPreview(CutPreviewCoverage& coverage, int64_t endUS) {
    for (int64_t position = coverage.positionUS(); position < endUS;) {
        position = std::min(position + 100'000, endUS);
        coverage.observe(position, 100'000, true);
    }
}

// Three one-word lines: "zero" at 0.5–1.5 s and "one" at 2–3 s on `a`,
// "two" at 1–2 s on `b`.
inline TranscriptionOutput zeroOneTwo(const SourceClipID& a, const SourceClipID& b) {
    TranscriptionOutput output;
    output.completedClipIDs = {a, b};
    const auto utterance = [](const SourceClipID& clip, int64_t start, int64_t end, const std::string& text) {
        return TranscriptionUtterance{clip, text, start, end, {{text, start, end, std::nullopt, {}}}, {}};
    };
    output.utterances = {utterance(a, 500'000, 1'500'000, "zero"), utterance(a, 2'000'000, 3'000'000, "one"),
                         utterance(b, 1'000'000, 2'000'000, "two")};
    return output;
}

// Clips a (5 s), x (excluded) and b (4 s); lines on a and b; one clean
// analysis run with an AI cut that keeps every line.
class CutReviewTest : public ::testing::Test {
protected:
    CutReviewTest() {
        package.confirmClips({{"a.mov", 5'000'000}, {"x.mov", 5'000'000, false}, {"b.mov", 4'000'000}});
        a = package.clip("a.mov");
        x = package.clip("x.mov");
        b = package.clip("b.mov");
        package.sealTranscript(zeroOneTwo(a, b));
        run = package.addAnalysisRun();
        cut = package.addCleanCut(run);
    }

    const ProjectPackageStore& store() const { return package.store(); }
    const std::filesystem::path& at() const { return package.package(); }

    // Prepares the cut's preview, watches it whole and records it.
    void previewInFull(const CutVariantID& id) const {
        CutPreviewCoverage coverage(cutPreview(store(), at(), id));
        playPreview(coverage, coverage.snapshot().cut.durationUS);
        recordCompletedPreview(store(), at(), coverage.completion());
    }

    void previewAndApprove(const CutVariantID& id) const {
        previewInFull(id);
        const CutPreviewSnapshot snapshot = cutPreview(store(), at(), id);
        approveCut(store(), at(), id, snapshot.cut.revision, snapshot.cut.planHash);
    }

    std::string scalar(const std::string& sql, const SQLiteBindings& bindings = {}) const {
        const auto rows = package.rows(sql, bindings);
        return rows.empty() || !rows[0][0] ? "<null>" : *rows[0][0];
    }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    SourceClipID a, x, b;
    AnalysisRunID run;
    CutFixtureCut cut;
};

} // namespace morvane::test
