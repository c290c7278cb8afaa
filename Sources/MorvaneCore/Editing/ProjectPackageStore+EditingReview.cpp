/*
 * Assembles, in one read transaction, what the review window opens on: the transcript review, the
 * cuts named by the project's current-cut pointers, the other ready cuts of the same sequence and
 * transcript, labels, the cut to show first and a take-group review per loaded cut. Contexts
 * loaded in the first two passes are kept in a map and reused for the take groups. A shared
 * TranscriptReads lets every load use the transcript lines read once. editedCutDetails then serves
 * the one cut shown, checking it still matches storage before combining its preview, undo and redo
 * availability, take groups and story.
 */
#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <algorithm>
#include <map>

namespace morvane {

namespace {

// Label texts; the separators hold U+00B7 MIDDLE DOT.
constexpr const char* kCreatorName = "Creator Cut";
constexpr const char* kAIName = "AI Cut";
constexpr const char* kEarlierAnalysis = " \u00B7 Earlier analysis";
constexpr const char* kDifferentCorrections = " \u00B7 Different display corrections";
constexpr const char* kOrdinalSeparator = " \u00B7 ";
// Why a cut could not be checked when the failure is not one of ours.
constexpr const char* kUnreadableCut = "The saved cut could not be read.";

// Pairs a project-state column with the kind name reported when the cut it names fails to load.
struct Pointer {
    const char* column;
    const char* kind;
};
constexpr Pointer kPointers[] = {
    {"current_ai_clean_cut_id", "AI Clean Cut"},
    {"current_ai_story_cut_id", "AI Story Cut"},
    {"current_creator_cut_id", "Creator Cut"},
};

// Null text gives no id, which callers treat as an empty pointer.
std::optional<CutVariantID> cutID(const SQLiteText& text) {
    return text ? std::optional(CutVariantID(*text)) : std::nullopt;
}

} // namespace

EditingReviewSnapshot editingReview(const ProjectPackageStore& store, const std::filesystem::path& packageURL) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const SQLiteTextRow pointers = projectStateRow(database, project);
        EditingReviewSnapshot snapshot;
        // The review and every cut read the transcript's lines once.
        TranscriptReads reads;
        snapshot.review = transcriptReview(database, project, pointers, reads);
        // Each listed cut's context, read once and used again for its take groups.
        std::map<CutVariantID, EditingCutContext> contexts;

        for (const Pointer& pointer : kPointers) {
            const auto id = cutID(pointers[pointer.column]);
            // A null pointer means no cut of that kind and is skipped without a report.
            if (!id) continue;
            try {
                EditingCutContext context = editingCutContext(database, project, *id, reads);
                // A cut of another sequence or transcript is not this review's.
                if (context.snapshot.sequenceID == snapshot.review.sequenceID &&
                    context.snapshot.transcriptID == snapshot.review.transcriptID) {
                    snapshot.cuts.push_back(context.snapshot);
                    contexts.insert_or_assign(*id, std::move(context));
                }
            } catch (const std::exception& error) {
                snapshot.unavailableCuts.push_back(
                    UnavailableCut{*id, pointer.kind, describedForPeople(error, kUnreadableCut)});
            }
        }

        const auto rows = database.namedTextRows(
            "SELECT c.id, c.variant_kind, c.display_name, a.requested_at, a.correction_revision_id, a.id AS run_id,\n"
            "  a.parent_analysis_run_id FROM cut_variant c JOIN analysis_run a ON a.id = c.origin_analysis_run_id\n"
            "WHERE c.project_id = ? AND a.sequence_revision_id = ? AND a.transcript_version_id = ?\n"
            "  AND c.lifecycle_status = 'ready'\n"
            "ORDER BY julianday(a.requested_at) DESC, a.id DESC, c.created_at DESC, c.id DESC",
            {project.id.rawValue, snapshot.review.sequenceID.rawValue, snapshot.review.transcriptID.rawValue});

        const auto inCuts = [&](const std::string& id) {
            return std::any_of(snapshot.cuts.begin(), snapshot.cuts.end(),
                               [&](const EditingCutSnapshot& cut) { return cut.id.rawValue == id; });
        };
        for (const SQLiteTextRow& row : rows) {
            const auto id = row["id"];
            // Pointed-to cuts are skipped so that each cut appears in only one list.
            if (!id || inCuts(*id)) continue;
            try {
                EditingCutContext context = editingCutContext(database, project, CutVariantID(*id), reads);
                snapshot.previousCuts.push_back(context.snapshot);
                contexts.insert_or_assign(CutVariantID(*id), std::move(context));
            } catch (const std::exception&) {
                // Only pointed-to cuts are reported when they do not load.
            }
        }

        // Null equals only null in both comparisons.
        const SQLiteText currentRun = pointers["current_analysis_run_id"];
        const SQLiteText currentCorrections = pointers["current_correction_revision_id"];
        int64_t ordinal = 0;
        // The ordinal counts every row, including skipped ones and pointed-to cuts, so it is the
        // row's position: the third-newest ready cut gets " · 3".
        for (const SQLiteTextRow& row : rows) {
            ++ordinal;
            const auto id = row["id"];
            if (!id) continue;
            const bool isCreator = row["variant_kind"] == "creator";
            const SQLiteText displayName = isCreator ? std::nullopt : row["display_name"];
            const SQLiteText parentRun = row["parent_analysis_run_id"];
            // A cut is current when its run or its parent run is the current run. A cut of run Q
            // whose parent is the current run R is not earlier. A null current run also matches a
            // null parent.
            const bool earlier = !(row["run_id"] == currentRun || parentRun == currentRun);
            const bool differentCorrections = row["correction_revision_id"] != currentCorrections;
            // For example, an AI cut named "Clean" from an earlier run, at ordinal 2 with other
            // corrections, becomes "Clean · Earlier analysis · 2 · Different display corrections".
            std::string label = isCreator ? kCreatorName : displayName.value_or(kAIName);
            if (earlier) label += kEarlierAnalysis;
            label += kOrdinalSeparator + std::to_string(ordinal);
            if (differentCorrections) label += kDifferentCorrections;
            const CutVariantID cut(*id);
            snapshot.cutLabels[cut] = std::move(label);
            snapshot.cutLabelDetails[cut] = CutLabel{displayName, isCreator, earlier, differentCorrections, ordinal};
        }

        snapshot.currentCleanID = cutID(pointers["current_ai_clean_cut_id"]);
        snapshot.currentCreatorID = cutID(pointers["current_creator_cut_id"]);

        // The default is the AI clean cut unless a loaded creator cut belongs to the current run
        // or to a run made from it.
        snapshot.defaultCutID = snapshot.currentCleanID;
        const auto creator = std::find_if(snapshot.cuts.begin(), snapshot.cuts.end(),
                                          [](const EditingCutSnapshot& cut) { return cut.kind == EditingCutKind::creator; });
        if (creator != snapshot.cuts.end()) {
            const auto creatorRow = std::find_if(rows.begin(), rows.end(), [&](const SQLiteTextRow& row) {
                return row["id"] == creator->id.rawValue;
            });
            // A creator cut missing from the query counts as one of a null run.
            const SQLiteText creatorRun = creatorRow == rows.end() ? std::nullopt : (*creatorRow)["run_id"];
            const SQLiteText creatorParent =
                creatorRow == rows.end() ? std::nullopt : (*creatorRow)["parent_analysis_run_id"];
            // Unlike the label test, a parent match needs a non-null parent, so a null parent and
            // a null current run do not match here; two null runs still match through the first
            // comparison.
            const bool current = creatorRun == currentRun || (creatorParent && creatorParent == currentRun);
            if (current) snapshot.defaultCutID = creator->id;
        }

        for (const auto* list : {&snapshot.cuts, &snapshot.previousCuts}) {
            for (const EditingCutSnapshot& cut : *list) {
                // at() cannot miss, because every cut in either list was inserted into contexts in
                // the same step that listed it.
                snapshot.takeGroups[cut.id] = takeGroupReview(database, contexts.at(cut.id));
            }
        }
        return snapshot;
    });
}

EditedCutDetails editedCutDetails(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const EditingCutSnapshot& cut, const EditSessionID& session) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        requireEditSession(database, project, session);
        const EditingCutContext context = editingCutContext(database, project, cut.id);
        // The whole snapshot is compared, so a change to any field of the stored cut counts as
        // stale.
        if (context.snapshot != cut) throw CreatorCutError(CreatorCutError::Case::staleRevision);
        CutPreviewSnapshot preview = previewSnapshot(database, project, context);
        const EditHistoryAvailability history = creatorHistory(database, project, cut, session).availability();
        TakeGroupReviewSnapshot takeGroups = takeGroupReview(database, context);
        const SQLiteText runKind =
            database.textRow("SELECT run_kind FROM analysis_run WHERE id = ?", {cut.analysisRunID.rawValue}, 1).at(0);
        std::optional<StoryCutSnapshot> story;
        if (runKind == "story_cut_generation") story = storySnapshot(database, project, cut.id);
        return EditedCutDetails{std::move(preview), history, std::move(takeGroups), std::move(story)};
    });
}

} // namespace morvane
