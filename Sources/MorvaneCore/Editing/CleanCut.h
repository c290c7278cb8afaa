#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct ReviewUtterance;
struct ReviewContextSpan;

// A plan that breaks the plan rules, an AI cut whose analysis does not hold
// together, or a plan that needs a clip that cannot be played. No message of
// its own: the window words each case.
class CleanCutError final : public Error {
public:
    // In declaration order.
    enum class Case { invalidAnalysis, invalidPlan, sourceUnavailable };

    explicit CleanCutError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "CleanCutError"; }
    std::string caseName() const override;
    bool operator==(const CleanCutError& other) const { return kase == other.kase; }

    Case kase;
};

// How the AI cut treats one utterance. Raw values are the case names.
enum class CleanCutUtteranceState { included, selected, excluded };
std::string rawValue(CleanCutUtteranceState state);
std::optional<CleanCutUtteranceState> cleanCutUtteranceStateFromRawValue(std::string_view text);

// A sealed AI cut as read back from the store.
struct CleanCutSnapshot {
    CutVariantID id;
    AnalysisRunID analysisRunID;
    std::vector<SourceMediaRange> ranges;
    int64_t durationUS = 0;
    std::string planHash;
    std::string sealedAt;
    std::map<std::string, CleanCutUtteranceState> utteranceStates;
    bool operator==(const CleanCutSnapshot&) const = default;
};

// One take-selection recommendation as the clean cut applies it.
struct CleanCutApplication {
    std::string recommendationID;
    std::optional<std::string> candidateID;
    std::optional<std::string> selectedUtteranceID;
    std::set<std::string> excludedUtteranceIDs;
    bool applied = false;
    bool operator==(const CleanCutApplication&) const = default;
};

// The identity of a plan: its running time and the SHA-256 over the canonical
// text of its ranges with the media they cut.
struct CutPlanIdentity {
    int64_t duration = 0;
    std::string hash;
    bool operator==(const CutPlanIdentity&) const = default;
};

// The recommendation-based AI clean cut: every included clip whole, less the
// utterances that applied take selections remove.
struct CleanCutPlan {
    std::vector<SourceMediaRange> ranges;
    int64_t durationUS = 0;
    std::string hash;
    // Every input application in input order, `applied` cleared where the
    // builder refused it.
    std::vector<CleanCutApplication> applications;
    bool operator==(const CleanCutPlan&) const = default;

    // Checks the ranges against the sequence (included members in member
    // order, forward and without overlap within a clip, inside each clip's
    // duration, clips with a fingerprint) and gives the plan's identity.
    // Stored packages hold these hashes, so the hashed text must never
    // change. Throws CleanCutError invalidPlan. Ignores the sequence's status.
    static CutPlanIdentity identify(const std::vector<SourceMediaRange>& ranges, const RecordingSequence& sequence);
    // The refusals of `identify` without its hash, for callers that only need
    // to know the ranges form a plan.
    static void check(const std::vector<SourceMediaRange>& ranges, const RecordingSequence& sequence);

    // Throws CleanCutError: invalidPlan for inputs that do not fit a confirmed
    // sequence, sourceUnavailable when a kept range cannot be played.
    static CleanCutPlan build(const RecordingSequence& sequence, const std::vector<ReviewUtterance>& utterances,
                              const std::vector<ReviewContextSpan>& context, const std::set<std::string>& protectedIDs,
                              const std::vector<CleanCutApplication>& applications);
};

// True when the two ranges share media: same clip and a common stretch;
// touching ranges share nothing.
bool rangesOverlap(const SourceMediaRange& a, const SourceMediaRange& b);

} // namespace morvane
