#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <filesystem>
#include <string>

namespace morvane {

// The alignment notes of the evidence export, chosen by configuration version.
inline constexpr const char* trustedTimingAlignmentNote =
    "Structurally valid Doubao timing is trusted by user policy. No independent acoustic verification was "
    "performed. Provider zero confidence remains unavailable. Invalid timing stays protected.";
inline constexpr const char* unverifiedTimingAlignmentNote =
    "Structural consistency is not acoustic accuracy. Unverified boundaries cannot authorize automatic cuts.";

// Everything the provider answered for a transcript version's run beside the
// utterances made of it, as pretty JSON with sorted keys and "/" escaped.
// Throws SQLiteDatabaseError "Expected one SQLite row" for an unknown
// version, TranscriptionFailure notFound for a version without a run, and the
// JSON reader's error for a stored response that is not an object or array.
std::string transcriptionEvidence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const TranscriptVersionID& transcript);

// Seals `output` as a new run and transcript version that replaces the
// current transcript made by `source`. The output must describe exactly the
// same utterances and word timings; only what a timing policy decides (run
// configuration version and language, review notes, word kinds, provider
// evidence) may differ. Not atomic: once the new run exists, a failure marks
// it failed with "local_reinterpretation_failed" (or "stale_sequence").
TranscriptionRunSnapshot reinterpretTranscription(const ProjectPackageStore& store,
                                                  const std::filesystem::path& packageURL,
                                                  const TranscriptionRunID& source,
                                                  const TranscriptionConfiguration& configuration,
                                                  const TranscriptionOutput& output);

} // namespace morvane
