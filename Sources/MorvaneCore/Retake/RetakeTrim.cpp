/*
 * Reads the measured retake removals attached to a cut and lets the creator move their edges
 * inside a bounded window. retakeTrimSnapshots rechecks each verified_local_retake recommendation
 * against the policy and the sequence, then derives its window and the range the cut now removes
 * there. retakeTrims runs it on a read-only opening, and adjustRetakeTrim runs it inside a write
 * transaction. An adjustment puts the trim's current removal back and subtracts the new range. It
 * then either records only a review event, or writes a creator edit and marks the recommendation
 * overridden.
 */
#include "MorvaneCore/Editing/CreatorCutPersistence.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Retake/ProjectPackageStore+Retake.h"
#include "MorvaneCore/Retake/RetakeDevelopment.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace morvane {

// Every failed check throws, so one bad recommendation fails the whole list instead of being
// skipped; results keep the recommendation_ordinal order of the query.
std::vector<RetakeTrimSnapshot> retakeTrimSnapshots(SQLiteDatabase& database, const EditingCutContext& context) {
    std::vector<RetakeTrimSnapshot> trims;
    const auto rows = database.textRows(
        "SELECT r.id,r.details_json FROM ai_recommendation r JOIN cut_variant_recommendation l ON "
        "l.recommendation_id=r.id\nWHERE l.cut_variant_id=? AND r.reason_code='verified_local_retake' ORDER BY "
        "r.recommendation_ordinal",
        {context.snapshot.id.rawValue});
    for (const auto& row : rows) {
        if (row.size() < 2 || !row[1]) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        const RetakeMeasuredRemoval removal = decodeRetakeMeasuredRemoval(parseJSON(*row[1]));
        const RetakeBoundaryEvidence& boundary = removal.boundary;
        if (!boundary.startUS || !boundary.endUS) throw RetakeError::invalidEvidence();
        // The boundary's clipID must name a source clip of the cut's sequence, and that clip's
        // duration later caps the window.
        const auto member = std::find_if(context.sequence.members.begin(), context.sequence.members.end(),
                                         [&](const SequenceMember& m) { return m.source.id.rawValue == boundary.clipID; });
        if (member == context.sequence.members.end()) throw RetakeError::invalidEvidence();
        const int64_t start = *boundary.startUS;
        const int64_t end = *boundary.endUS;
        if (start < 0 || start >= end) throw RetakeError::invalidEvidence();

        // The policy is evaluated again on the stored chain and window. The start of the first row
        // of decision.removals at the intended attempt's index bounds the window from above.
        const RetakeDecision decision = RetakePolicy::evaluate(removal.chain, removal.window);
        if (!decision.intendedAttempt) throw RetakeError::invalidEvidence();
        const int64_t retainedStartUS =
            decision.removals[static_cast<size_t>(*decision.intendedAttempt)].rows.front().startUS;
        // The window extends 500,000 past each measured edge, clamped at 0 below and saturating at
        // INT64_MAX above, then capped by retainedStartUS and the clip duration. Example: start
        // 1,200,000, end 3,000,000, retainedStartUS 3,300,000 and duration 10,000,000 give 700,000
        // to 3,300,000; a start of 300,000 gives a minimum of 0.
        const int64_t minimumStartUS = start < 500'000 ? 0 : start - 500'000;
        const int64_t endLimit = end > INT64_MAX - 500'000 ? INT64_MAX : end + 500'000;
        const int64_t maximumEndUS = std::min({retainedStartUS, endLimit, member->source.metadata.durationUS});
        if (minimumStartUS >= maximumEndUS) throw RetakeError::unsafeRemoval();

        const SourceClipID clip = member->source.id;
        // What the window loses against the cut's kept ranges is what the cut currently removes
        // there: nothing after a restore, normally one piece. Two pieces mean kept media sits
        // between removed parts, which one trim cannot describe.
        const auto pieces =
            CreatorRangePlan::subtract(context.snapshot.ranges, {SourceMediaRange{clip, minimumStartUS, maximumEndUS}});
        if (pieces.size() > 1) throw RetakeError::unsafeRemoval();
        if (!row[0]) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        trims.push_back(RetakeTrimSnapshot{*row[0], SourceMediaRange{clip, start, end},
                                           pieces.empty() ? std::nullopt : std::optional(pieces.front()),
                                           minimumStartUS, maximumEndUS});
    }
    return trims;
}

// Project and database are both opened read-only, and the database is not created when it is
// missing.
std::vector<RetakeTrimSnapshot> retakeTrims(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                            const CutVariantID& cutID) {
    const MorvaneProject project = store.loadProject(packageURL, /*readOnly=*/true).project;
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    const EditingCutContext context = editingCutContext(database, project, cutID);
    return retakeTrimSnapshots(database, context);
}

namespace {

// The review event's details: how the creator treated the measured edges.
std::string reviewDetails(const RetakeTrimSnapshot& trim, int64_t startUS, int64_t endUS,
                          std::optional<double> elapsedSeconds) {
    // acceptedDefault holds only when both edges equal the measured ones, and restored holds for
    // an empty range. Example: measured 1,200,000 to 3,000,000 adjusted to 1,100,000 to 2,900,000
    // makes both false.
    nlohmann::json details = {{"version", "retake-boundary-review-v1"},
                              {"originalStartUS", trim.original.startUS},
                              {"originalEndUS", trim.original.endUS},
                              {"adjustedStartUS", startUS},
                              {"adjustedEndUS", endUS},
                              {"acceptedDefault", startUS == trim.original.startUS && endUS == trim.original.endUS},
                              {"restored", startUS == endUS}};
    // NaN, infinite or negative elapsed times are left out of the details.
    if (elapsedSeconds && std::isfinite(*elapsedSeconds) && *elapsedSeconds >= 0) {
        details["interactionElapsedSeconds"] = *elapsedSeconds;
    }
    return takeJSON(details);
}

} // namespace

EditingCutSnapshot adjustRetakeTrim(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                    const CutVariantID& cutID, int64_t expectedRevision,
                                    const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                    const std::string& recommendationID, int64_t startUS, int64_t endUS,
                                    const EditSessionID& session, std::optional<double> reviewElapsedSeconds) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        requireEditSession(database, project, session);
        const EditingCutContext context = editingCutContext(database, project, cutID);
        const EditingCutSnapshot& shown = context.snapshot;
        const SQLiteTextRow pointers = projectStateRow(database, project);

        // Any difference in the shown revision, the current creator cut pointer, or the transcript
        // and sequence pointers means the caller edited an outdated view. An absent expected
        // creator cut matches only a null pointer.
        const auto stale = [] { return CreatorCutError(CreatorCutError::Case::staleRevision); };
        if (shown.revision != expectedRevision) throw stale();
        const SQLiteText currentCreator = pointers["current_creator_cut_id"];
        const SQLiteText expectedCreator =
            expectedCurrentCreatorCutID ? SQLiteText(expectedCurrentCreatorCutID->rawValue) : std::nullopt;
        if (currentCreator != expectedCreator) throw stale();
        if (pointers["current_transcript_version_id"] != SQLiteText(shown.transcriptID.rawValue)) throw stale();
        if (pointers["current_sequence_revision_id"] != SQLiteText(shown.sequenceID.rawValue)) throw stale();

        // Trims are recomputed inside the transaction, so the bounds checked here are the stored
        // ones, not the caller's copy.
        const std::vector<RetakeTrimSnapshot> trims = retakeTrimSnapshots(database, context);
        const auto trim = std::find_if(trims.begin(), trims.end(), [&](const RetakeTrimSnapshot& candidate) {
            return candidate.recommendationID == recommendationID;
        });
        if (trim == trims.end()) throw RetakeError::unsafeRemoval();
        // Start equal to end is allowed and means restoring the removed media.
        if (endUS < startUS || startUS < trim->minimumStartUS || endUS > trim->maximumEndUS) {
            throw RetakeError::unsafeRemoval();
        }
        std::vector<SourceMediaRange> removal;
        if (startUS != endUS) {
            const SourceMediaRange range{trim->original.sourceClipID, startUS, endUS};
            for (const RetakeTrimSnapshot& other : trims) {
                // Only other trims' current removals are checked, because this trim's own removal
                // is being replaced; an overlap would let two trims claim the same media.
                if (other.recommendationID == trim->recommendationID || !other.current) continue;
                if (rangesOverlap(*other.current, range)) throw RetakeError::unsafeRemoval();
            }
            removal.push_back(range);
        }

        // The plan is the cut with this trim's removal put back, minus the new range, normalized
        // both before and after the subtraction.
        std::vector<SourceMediaRange> base = shown.ranges;
        if (trim->current) base.push_back(*trim->current);
        base = CreatorRangePlan::normalize(base, context.sequence);
        const std::vector<SourceMediaRange> plan =
            CreatorRangePlan::normalize(CreatorRangePlan::subtract(removal, base), context.sequence);

        const std::string now = store.nowText();
        const std::string details = reviewDetails(*trim, startUS, endUS, reviewElapsedSeconds);
        const auto recordReview = [&](const CutVariantID& cut) {
            database.execute("INSERT INTO recommendation_review_event(id,recommendation_id,actor_type,status,"
                             "cut_variant_id,details_json,created_at) VALUES (?,?,'creator','accepted',?,?,?)",
                             {newUUIDString(UUIDCase::upper), recommendationID, cut.rawValue, details, now});
        };
        // An unchanged plan, such as re-saving the current edges, records only the review event on
        // the shown cut and writes no creator edit.
        if (plan == shown.ranges) {
            recordReview(shown.id);
            return shown;
        }

        requirePlayable(context.sequence, {plan});
        const CutPlanIdentity identity = CleanCutPlan::identify(plan, context.sequence);
        CreatorEditRecord record;
        record.kind = "adjust_retake_boundary";
        record.targetKind = "recommendation";
        record.targetID = recommendationID;
        record.recommendationID = recommendationID;
        const EditingCutSnapshot written = writeCreatorEdit(
            database, project, OpenedCreatorEdit{context, pointers}, plan, identity, record, session, now,
            [&](const CutVariantID& target) {
                // Runs for the written cut and marks this recommendation's link there as
                // overridden by the creator.
                database.execute("UPDATE cut_variant_recommendation SET application_state='overridden', "
                                 "decision_source='creator', updated_at=? WHERE cut_variant_id=? AND "
                                 "recommendation_id=?",
                                 {now, target.rawValue, recommendationID});
            });
        // The review names the written cut, not the shown one.
        recordReview(written.id);
        return written;
    });
}

} // namespace morvane
