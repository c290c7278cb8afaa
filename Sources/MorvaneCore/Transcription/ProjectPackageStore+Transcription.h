#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <filesystem>
#include <functional>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// ---------------------------------------------------------------------------
// Run records

TranscriptionRunID requestTranscription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                        const SequenceRevisionID& sequenceID,
                                        const TranscriptionConfiguration& configuration);
void claimTranscription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                        const TranscriptionRunID& run);
void transcriptionProgress(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const TranscriptionRunID& run, TranscriptionStageKind kind,
                           TranscriptionStageStatus status, double progress);
void prepareProvider(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                     const TranscriptionRunID& run, const std::string& fingerprint);
void failTranscription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                       const TranscriptionRunID& run, const std::string& code);
void markTranscriptionInterrupted(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const TranscriptionRunID& run);
void recordCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                   const TranscriptionRunID& run, bool succeeded);
TranscriptionRunSnapshot transcription(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                       const TranscriptionRunID& run);
// The project's runs in request order; the last is the latest.
std::vector<TranscriptionRunID> transcriptionRuns(const ProjectPackageStore& store,
                                                  const std::filesystem::path& packageURL);

// The run-scoped transaction: validates the package, opens a connection
// ("BEGIN" when read-only, else "BEGIN IMMEDIATE"), reads the run's row of the
// project's recording session (none: TranscriptionFailure notFound), calls
// `body(database, project, runRow)` and ends with "COMMIT" either way; any
// failure rolls back and rethrows the first error.
template <class Body>
auto transcriptionDB(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                     const TranscriptionRunID& run, bool readOnly, Body&& body);

// The configuration stored in a run row.
TranscriptionConfiguration configuration(const SQLiteTextRow& runRow);

// ---------------------------------------------------------------------------
// Review notes of clips

std::vector<TranscriptionClipReviewNote> readClipReviewNotes(SQLiteDatabase& database,
                                                             const std::string& transcriptVersionID);

// ---------------------------------------------------------------------------
// Audio cache

// cache/transcription/<sha256 of run id>/<sha256 of clip id>; touches nothing.
std::filesystem::path transcriptionAudioURL(const std::filesystem::path& packageURL, const TranscriptionRunID& run,
                                            const SourceClipID& clip);
std::string audioHash(std::span<const uint8_t> bytes);
void cacheAudio(const ProjectPackageStore& store, const TranscriptionAudio& audio,
                const std::filesystem::path& packageURL, const TranscriptionRunID& run);
// Absent (never an error) for a missing, unreadable or changed file.
std::optional<TranscriptionAudio> cachedAudio(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                              const TranscriptionRunID& run, const SequenceMember& member);

// ---------------------------------------------------------------------------
// Checkpoints

std::string transcriptionInputFingerprint(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                          const TranscriptionRunID& run,
                                          const std::vector<TranscriptionAudio>& inputs);
std::vector<TranscriptionOutput> savedTranscriptionClips(const ProjectPackageStore& store,
                                                         const std::filesystem::path& packageURL,
                                                         const TranscriptionRunID& run);
void saveTranscriptionClip(const ProjectPackageStore& store, const TranscriptionOutput& output,
                           const TranscriptionAudio& audio, const std::filesystem::path& packageURL,
                           const TranscriptionRunID& run);
void reuseTranscriptionClips(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                             const TranscriptionRunID& from, const TranscriptionRunID& to);
TranscriptionOutput combinedTranscriptionClips(const std::vector<TranscriptionOutput>& outputs);

// ---------------------------------------------------------------------------
// Sealing

// The single definition of a well-formed transcript of `members` (in sequence
// order) for which `audioIDs` had audio; throws TranscriptionFailure
// invalidOutput.
void validateTranscript(const TranscriptionOutput& output, const std::vector<SequenceMember>& members,
                        const std::set<SourceClipID>& audioIDs);
void sealTranscription(const ProjectPackageStore& store, const TranscriptionOutput& output,
                       const std::filesystem::path& packageURL, const TranscriptionRunID& run,
                       const std::set<SourceClipID>& audioIDs);

} // namespace morvane

#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionDB.inl"
