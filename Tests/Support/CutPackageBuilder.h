#pragma once

// Real packages holding cuts, for the tests and benchmarks of cut plans and
// creator edits. The clips, the sequence and the transcript go through the
// store's own operations; analysis runs, AI cuts, recommendation links,
// creator cuts and edit logs have no writer yet and are filled by SQL, with
// each AI cut's hash and duration from the plan identity.

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane::test {

struct CutFixtureClip {
    std::string name;
    int64_t durationUS = 5'000'000;
    bool included = true;
};

struct CutFixtureCut {
    CutVariantID id;
    std::vector<SourceMediaRange> ranges;
    int64_t durationUS = 0;
    std::string planHash;
};

class CutPackageBuilder {
public:
    // Creates the package "<name>.morvane" in `folder`.
    CutPackageBuilder(const std::filesystem::path& folder, const std::string& name = "Talk");

    // Imports the clips in this order, excludes those not included, confirms
    // the order and records every clip's file as found.
    RecordingSequence confirmClips(const std::vector<CutFixtureClip>& clips);
    // The same for files as an inspector delivered them (real media): each
    // clip's file is recorded as found at its own path.
    RecordingSequence confirmFiles(const std::vector<SourceClipImport>& files,
                                   const std::set<std::string>& excludedNames = {});
    SourceClipID clip(const std::string& name) const;

    // Seals the output through a new transcription run; `audioIDs` defaults to
    // the completed clips.
    TranscriptVersionID sealTranscript(const TranscriptionOutput& output,
                                       std::optional<std::set<SourceClipID>> audioIDs = std::nullopt);
    // The transcript's utterance ids in utterance order.
    std::vector<std::string> utteranceIDs() const;
    // Replaces one utterance's source ranges, in this order: sealing stores
    // one range per utterance, so lines of several ranges are made here.
    void setUtteranceRanges(const std::string& utteranceID, const std::vector<SourceMediaRange>& ranges);

    void addContextSpan(const std::string& id, const SourceMediaRange& range, bool shown);

    // A sealed analysis run over the current transcript and sequence, with
    // its succeeded stage (of kind "take_analysis", or "story_cut_generation"
    // for a story run) and no evidence.
    AnalysisRunID addAnalysisRun(const std::string& kind = "clean_analysis",
                                 const std::optional<AnalysisRunID>& parent = std::nullopt,
                                 const std::optional<std::string>& correctionRevisionID = std::nullopt);
    // A sealed, ready AI cut of the run, built by the clean cut builder from
    // the stored transcript with these applications, made current. An
    // "ai_story" cut loads only with its clean cut as `parent` and a story
    // run made with the clean cut's run as its parent; without them the
    // review reports it as unavailable.
    CutFixtureCut addCleanCut(const AnalysisRunID& run, const std::vector<CleanCutApplication>& applications = {},
                              const std::string& kind = "ai_clean",
                              const std::optional<CutVariantID>& parent = std::nullopt);
    // A ready creator cut forked from `parent` at `revision` with these ranges.
    CutFixtureCut addCreatorCut(const CutVariantID& parent, const AnalysisRunID& run,
                                const std::vector<SourceMediaRange>& ranges, int64_t revision = 0);

    // A take-selection recommendation of `run` on a take group of the
    // transcript, targeting `targets`, linked to `cut` as applied with its
    // first candidate chosen. Returns the recommendation id.
    std::string addTakeSelection(const AnalysisRunID& run, const CutVariantID& cut,
                                 const std::vector<std::string>& targets);

    // Links a stored recommendation to `cut` in `state` ("applied" or
    // "not_applied"), naming the chosen take group candidate when given.
    void linkRecommendation(const CutVariantID& cut, const std::string& recommendationID, const std::string& state,
                            const std::optional<std::string>& selectedCandidateID = std::nullopt);

    EditSessionID addEditSession(bool open = true);
    // One edit_operation row of a creator cut; returns its id.
    std::string addEditOperation(const CutVariantID& cut, const AnalysisRunID& run, int64_t number,
                                 const std::string& kind, const std::optional<EditSessionID>& session,
                                 const std::optional<std::string>& inverseOf = std::nullopt);

    MorvaneProject project() const;
    RecordingSequence sequence() const { return sequence_; }
    const TranscriptVersionID& transcript() const { return transcript_; }
    const std::filesystem::path& package() const { return package_; }
    const ProjectPackageStore& store() const { return store_; }

    void execute(const std::string& sql, const SQLiteBindings& bindings = {}) const;
    // For damage the foreign keys would refuse.
    void executeWithoutForeignKeys(const std::string& sql, const SQLiteBindings& bindings = {}) const;
    std::vector<std::vector<SQLiteText>> rows(const std::string& sql, const SQLiteBindings& bindings = {}) const;

    std::string now() const { return "2026-03-14T12:00:00.000Z"; }

private:
    void writeSegments(const CutVariantID& cut, const std::vector<SourceMediaRange>& ranges, int64_t revision) const;

    ProjectPackageStore store_;
    std::filesystem::path package_;
    RecordingSequence sequence_;
    TranscriptVersionID transcript_;
};

// A talk of six lines, one utterance of 4 s each: four on `first` and two on
// `second`, 6 s apart from 0.5 s into each clip.
TranscriptionOutput talkOnTwoClips(const SourceClipID& first, const SourceClipID& second,
                                   const std::array<const char*, 6>& lines);

} // namespace morvane::test
