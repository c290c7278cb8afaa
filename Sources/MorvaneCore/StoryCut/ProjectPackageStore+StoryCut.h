#pragma once

// Story cuts in the project store: a story request is a child analysis run
// of the clean cut's run with one "story_cut_generation" stage that keeps the
// request as evidence; completing it stores the shortened cut with one
// recommendation per proposed section; the read side gives a stored story
// cut, or a creator cut forked from one, back as a snapshot.

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/StoryCut/StoryCut.h"

#include <filesystem>
#include <string>

namespace morvane {

// Store operations: each validates the package read-only and runs one
// transaction on its own connection.

// A stored story cut, or a creator cut forked from one, read in "BEGIN" ...
// "ROLLBACK" on a read-only connection.
StoryCutSnapshot storyCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const CutVariantID& id);

// Opens a story run on the project's current AI clean cut and returns the
// request to send. An invalid target (StoryCutError invalidTarget) or a blank
// configuration field (invalidContext) is refused before the package is
// opened; a cut that is not the current clean cut of the current run,
// sequence and transcript is invalidContext; a clip the cut needs that cannot
// be played is CreatorCutError sourceUnavailable. Nothing is written on
// failure.
StoryCutInput beginStoryCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CutVariantID& cleanCutID, const StoryTargetRange& target,
                            const StoryConfiguration& configuration);

// Checks the running request against the project again, plans the proposal,
// stores the story cut with its segments, the clean cut's links and one
// recommendation per section, seals the run, finishes its stage and makes the
// cut current when nothing has moved meanwhile; all or nothing. Throws
// StoryCutError (invalidContext, invalidState, invalidTarget, the plan's
// invalidOutput), CreatorCutError sourceUnavailable and the errors of the
// cut loader, the plan identity and the database.
StoryCutSnapshot completeStoryCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const AnalysisRunID& runID, const StoryCutProposal& proposal);

// Ends a running request as cancelled ("cancelled") or failed
// ("story_generation_failed"); the run stays unsealed. A run in any other
// state is StoryCutError invalidState, an unknown one invalidContext.
void failStoryCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                  const AnalysisRunID& runID, bool cancelled);

// These run on the caller's open connection inside the caller's transaction.

// A stored story cut or a creator cut forked from one. Throws StoryCutError
// (invalidContext for a clean cut or a broken lineage, invalidState for a run
// that did not succeed or a section whose ends are not its members,
// invalidTarget), CleanCutError invalidAnalysis for a missing id, and the
// errors of the cut loader and the section ranges.
StoryCutSnapshot storySnapshot(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& cutID);

// Every analysis_run column of the project's story run with its stage's
// stage_id, status, input_fingerprint and output_ref_json; none is
// StoryCutError invalidContext.
SQLiteTextRow storyRun(SQLiteDatabase& database, const MorvaneProject& project, const AnalysisRunID& runID);

// The run row's evidence, checked against the row: missing, undecodable, not
// version 1 or unlike the row is StoryCutError invalidState; an invalid
// target invalidTarget.
StoryEvidence storyEvidence(const SQLiteTextRow& row);

// The request of a story run over the clean cut of `context`: every
// utterance in reading order with its corrected text when the clean run's
// correction revision has one, and how much of it the cut keeps.
StoryCutInput storyInput(SQLiteDatabase& database, const EditingCutContext& context, const AnalysisRunID& runID,
                         const StoryTargetRange& target, const StoryConfiguration& configuration);

// Makes the cut the project's current AI story cut when the project still
// points at the run's clean run, sequence and transcript and the cut is the
// newest sealed ready story cut of that clean run; otherwise leaves the
// pointer alone.
void activateStoryCut(SQLiteDatabase& database, const MorvaneProject& project, const SQLiteTextRow& run,
                      const std::string& id, const std::string& now);

} // namespace morvane
