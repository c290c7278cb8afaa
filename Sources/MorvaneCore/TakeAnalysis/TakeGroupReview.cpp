/*
 * Builds the review view of a cut: its take groups, its open possible-alternative suggestions and
 * its repeated passages. A creator cut's groups come from its stored creator groups after
 * validation. Any other cut's groups come from its applied take-selection recommendations, with
 * each candidate list put in transcript order. Across all groups no utterance may appear twice.
 * Open suggestions are then gathered, and one can be confirmed only while none of its utterances
 * is grouped. Groups are sorted by their first member's transcript position, and visibleRows later
 * uses the result to collapse groups that are not expanded.
 */
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {

[[noreturn]] void invalidGroup() { throw TakeGroupEditingError(TakeGroupEditingError::Case::invalidGroup); }

// A null value counts as corrupt analysis rather than as an empty string.
std::string requiredColumn(const SQLiteTextRow& row, const char* column) {
    SQLiteText value = row[column];
    if (!value) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
    return std::move(*value);
}

// The ordered ids that are among `stored`; a stored id outside the order or
// listed twice makes the counts differ.
std::vector<UtteranceID> inOrder(const std::vector<std::string>& ordered, const std::vector<std::string>& stored) {
    // With ordered [a, b, c], stored [c, a] gives [a, c]. Stored [a, a] gives [a], and stored [a,
    // x] with x not in the order gives [a]; both fail the count check.
    const std::unordered_set<std::string> wanted(stored.begin(), stored.end());
    std::vector<UtteranceID> members;
    for (const std::string& id : ordered) {
        if (wanted.contains(id)) members.emplace_back(id);
    }
    if (members.size() != stored.size() || members.size() < 2) invalidGroup();
    return members;
}

} // namespace

TakeGroupSnapshot::Provenance TakeGroupSnapshot::provenance() const {
    // A confirmed group takes precedence over ownership, which takes precedence over an AI
    // selection.
    if (creatorConfirmed) return Provenance::creatorGrouped;
    return creatorOwned ? Provenance::creatorPreferred : Provenance::aiSelected;
}

int64_t TakeGroupSnapshot::preferredOrdinal() const {
    const auto found = std::find(members.begin(), members.end(), preferred);
    // The position is 1-based, so members [a, b, c] with c preferred give 3. A preferred id
    // outside the members gives 1.
    return found == members.end() ? 1 : static_cast<int64_t>(found - members.begin()) + 1;
}

// Members of a collapsed group other than the preferred one are hidden, except those also named by
// a suggestion. Rows without an utterance id always stay, and the order of rows is kept.
std::vector<TranscriptReviewRow> TakeGroupReviewSnapshot::visibleRows(const std::vector<TranscriptReviewRow>& rows,
                                                                      const std::set<TakeGroupID>& expanded) const {
    std::unordered_set<std::string> suggested;
    for (const PossibleAlternativesSnapshot& suggestion : possibleAlternatives) {
        for (const UtteranceID& member : suggestion.members) suggested.insert(member.rawValue);
    }
    std::unordered_set<std::string> hidden;
    for (const TakeGroupSnapshot& group : groups) {
        if (expanded.contains(group.id)) continue;
        for (const UtteranceID& member : group.members) {
            if (member != group.preferred && !suggested.contains(member.rawValue)) hidden.insert(member.rawValue);
        }
    }
    std::vector<TranscriptReviewRow> visible;
    for (const TranscriptReviewRow& row : rows) {
        if (!row.utteranceID || !hidden.contains(*row.utteranceID)) visible.push_back(row);
    }
    return visible;
}

TakeGroupReviewSnapshot takeGroupReview(SQLiteDatabase& database, const EditingCutContext& context) {
    TakeGroupReviewSnapshot review;
    review.cut = context.snapshot;
    const std::vector<std::string> ordered = transcriptOrder(context);
    const std::string& cutID = context.snapshot.id.rawValue;

    if (context.snapshot.kind == EditingCutKind::creator) {
        const std::vector<CreatorGroupEvidence> stored = creatorGroups(database, cutID);
        // Stored groups are validated against the context before they are shown.
        validateCreatorGroups(database, stored, context);
        for (const CreatorGroupEvidence& group : stored) {
            std::vector<UtteranceID> members;
            for (const std::string& member : group.members) members.emplace_back(member);
            review.groups.push_back({TakeGroupID(group.id), std::move(members), UtteranceID(group.preferred),
                                     !group.sourceAIID.has_value(), true});
        }
    } else {
        // Only applied take selections form groups. The preferred utterance is the one behind the
        // candidate this cut selected.
        for (const SQLiteTextRow& row : database.namedTextRows(
                 "SELECT g.id, chosen.utterance_id AS preferred FROM cut_variant_recommendation l\n"
                 "JOIN ai_recommendation r ON r.id = l.recommendation_id JOIN take_group g ON g.id = r.take_group_id\n"
                 "JOIN take_group_candidate chosen ON chosen.id = l.selected_take_candidate_id\n"
                 "WHERE l.cut_variant_id = ? AND l.application_state = 'applied' AND r.recommendation_kind = "
                 "'take_selection'",
                 {cutID})) {
            std::vector<std::string> candidates;
            for (const SQLiteTextRow& candidate : database.namedTextRows(
                     "SELECT utterance_id FROM take_group_candidate WHERE take_group_id = ?", {row["id"]})) {
                candidates.push_back(requiredColumn(candidate, "utterance_id"));
            }
            std::vector<UtteranceID> members = inOrder(ordered, candidates);
            const SQLiteText preferred = row["preferred"];
            // The selected utterance must be among the group's own candidates.
            if (!preferred || std::find(candidates.begin(), candidates.end(), *preferred) == candidates.end()) {
                invalidGroup();
            }
            review.groups.push_back(
                {TakeGroupID(requiredColumn(row, "id")), std::move(members), UtteranceID(*preferred), false, false});
        }
    }

    std::unordered_set<std::string> grouped;
    for (const TakeGroupSnapshot& group : review.groups) {
        for (const UtteranceID& member : group.members) {
            // One utterance in two groups makes the review invalid.
            if (!grouped.insert(member.rawValue).second) invalidGroup();
        }
    }

    // Open suggestions are those not applied to this cut, with a review status other than ignored
    // or accepted, and that are not passage recommendations. They are read in recommendation
    // order.
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT r.id FROM ai_recommendation r JOIN cut_variant_recommendation l ON l.recommendation_id = r.id\n"
             "JOIN recommendation_review_state s ON s.recommendation_id = r.id\n"
             "WHERE l.cut_variant_id = ? AND r.recommendation_kind = 'possible_alternatives' AND l.application_state = "
             "'not_applied'\n  AND s.status NOT IN ('ignored', 'accepted')\n  AND NOT EXISTS (SELECT 1 FROM "
             "passage_take_candidate p WHERE p.recommendation_id = r.id) ORDER BY r.recommendation_ordinal",
             {cutID})) {
        const std::string id = requiredColumn(row, "id");
        std::vector<std::string> targets;
        for (const SQLiteTextRow& target : database.namedTextRows(
                 "SELECT utterance_id FROM recommendation_target_utterance WHERE recommendation_id = ? AND "
                 "target_role = 'possible_alternative'",
                 {id})) {
            targets.push_back(requiredColumn(target, "utterance_id"));
        }
        std::vector<UtteranceID> members = inOrder(ordered, targets);
        // A suggestion touching an already grouped utterance is still listed, but it cannot be
        // confirmed.
        const bool canConfirm = std::none_of(targets.begin(), targets.end(),
                                             [&](const std::string& target) { return grouped.contains(target); });
        review.possibleAlternatives.push_back({PossibleAlternativesID(id), std::move(members), canConfirm});
    }

    std::unordered_map<std::string, size_t> position;
    for (size_t i = 0; i < ordered.size(); ++i) position.emplace(ordered[i], i);
    // The sort is stable, so groups whose first members share a position keep the order in which
    // they were loaded.
    std::stable_sort(review.groups.begin(), review.groups.end(), [&](const TakeGroupSnapshot& a, const TakeGroupSnapshot& b) {
        return position.at(a.members.front().rawValue) < position.at(b.members.front().rawValue);
    });
    review.passages = passageGroupReview(database, context);
    return review;
}

TakeGroupReviewSnapshot takeGroupReview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                        const CutVariantID& cutID) {
    // A read-only wrapper around the overload above; it never writes.
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        return takeGroupReview(database, editingCutContext(database, project, cutID));
    });
}

} // namespace morvane
