#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/TypedID.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

// An utterance.id; its JSON form is one bare string.
using UtteranceID = TypedID<struct UtteranceIDTag>;
nlohmann::json encodeUtteranceID(const UtteranceID& id);
// Throws JSONReadError typeMismatch for anything but a string.
UtteranceID decodeUtteranceID(const nlohmann::json& value);

// cut_variant.variant_kind.
enum class EditingCutKind { clean, story, creator };
std::string rawValue(EditingCutKind kind);
std::optional<EditingCutKind> editingCutKindFromRawValue(std::string_view text);

// How much of one utterance's media a cut keeps.
enum class UtteranceInclusion { included, excluded, partial };

// Any kind of cut as the editor sees it.
struct EditingCutSnapshot {
    CutVariantID id;
    EditingCutKind kind = EditingCutKind::clean;
    // Set for creator cuts: the cut they were forked from.
    std::optional<CutVariantID> parentID;
    AnalysisRunID analysisRunID;
    SequenceRevisionID sequenceID;
    TranscriptVersionID transcriptID;
    // state_revision: a creator cut starts at 0 and each edit adds 1.
    int64_t revision = 0;
    std::vector<SourceMediaRange> ranges;
    int64_t durationUS = 0;
    std::string planHash;
    std::unordered_map<UtteranceID, UtteranceInclusion> utteranceStates;

    bool operator==(const EditingCutSnapshot&) const = default;

    UtteranceInclusion inclusion(const std::vector<SourceMediaRange>& of) const;
    // The parts of the given ranges this cut plays, grouped by the range they
    // came from, in plan order within each.
    std::vector<SourceMediaRange> retainedRanges(const std::vector<SourceMediaRange>& in) const;
    // The utterance's current boundary ranges in this cut; throws
    // UtteranceBoundaryError unsupportedCurrentShape.
    std::vector<SourceMediaRange> boundaryRanges(const std::vector<SourceMediaRange>& original) const;
};

// The error every creator-cut operation reports with.
class CreatorCutError final : public Error {
public:
    // In declaration order.
    enum class Case { invalidContext, staleRevision, invalidPlan, sourceUnavailable, overlappingContent };

    explicit CreatorCutError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "CreatorCutError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override { return errorDescription(); }
    std::string errorDescription() const;
    bool operator==(const CreatorCutError& other) const { return kase == other.kase; }

    Case kase;
};

// Range-set arithmetic on plans. A plan after any edit has its ranges in
// included-member order, forward in time within a clip, with ranges of one
// clip that touch or overlap merged into one.
namespace CreatorRangePlan {

// Cuts every removed range out of `ranges`, keeping the list's order; a
// removal strictly inside a range splits it in two.
std::vector<SourceMediaRange> subtract(const std::vector<SourceMediaRange>& removed,
                                       const std::vector<SourceMediaRange>& ranges);
// The parts of `ranges` the plan plays: for each range in order, its overlap
// with each plan range of its clip, in plan order.
std::vector<SourceMediaRange> intersect(const std::vector<SourceMediaRange>& ranges,
                                        const std::vector<SourceMediaRange>& plan);
// How much of `ranges` (an utterance's media) the plan keeps; an empty list
// is included.
UtteranceInclusion inclusion(const std::vector<SourceMediaRange>& ranges, const std::vector<SourceMediaRange>& plan);

// A plan prepared for many inclusion questions: each answer equals
// inclusion(ranges, plan), but only the plan ranges that overlap `ranges`
// are looked at (the others cut nothing). The plan must outlive the index.
class InclusionIndex {
public:
    explicit InclusionIndex(const std::vector<SourceMediaRange>& plan);
    UtteranceInclusion inclusion(const std::vector<SourceMediaRange>& ranges) const;

private:
    struct Entry {
        int64_t startUS;
        int64_t endUS;
        // The largest end among this entry and those before it.
        int64_t furthestEndUS;
        size_t position;
    };
    const std::vector<SourceMediaRange>& plan_;
    // Per clip, by start.
    std::unordered_map<std::string, std::vector<Entry>> byClip_;
};
// Sorts by member order and start, merges touching and overlapping ranges of
// one clip, and checks the result's identity. Throws CreatorCutError
// invalidPlan for a range off the included members, and passes on
// CleanCutError invalidPlan from the identity check.
std::vector<SourceMediaRange> normalize(const std::vector<SourceMediaRange>& ranges,
                                        const RecordingSequence& sequence);

} // namespace CreatorRangePlan

} // namespace morvane
