/*
 * Builds in-memory sequences and source ranges for tests of the pure cut plan functions, plus a
 * helper that reports which error case a call threw. MemoryClip describes one clip, memorySequence
 * turns a list of them into a sequence, and R writes a range in one call.
 */
#pragma once

// Sequences and ranges in memory for the pure plan functions.

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// By default a clip lasts 10,000,000 µs, is included and is available. Tests override the fields
// in declaration order, so {"X", 5, false} is a 5 µs clip that is excluded.
struct MemoryClip {
    std::string id;
    int64_t durationUS = 10'000'000;
    bool included = true;
    SourceClipLocation::Availability availability = SourceClipLocation::Availability::available;
};

// A confirmed sequence of these clips, in this order; each fingerprint is
// "fp-" and the clip id.
inline RecordingSequence memorySequence(const std::vector<MemoryClip>& clips) {
    RecordingSequence sequence;
    sequence.id = SequenceRevisionID("seq");
    sequence.revisionNumber = 1;
    sequence.status = RecordingSequence::Status::confirmed;
    for (const MemoryClip& clip : clips) {
        SequenceMember member;
        member.source.id = SourceClipID(clip.id);
        member.source.originalFilename = clip.id + ".mov";
        member.source.fingerprint = "fp-" + clip.id;
        // Every member gets a non-empty algorithm, so plan identity accepts it unless a test
        // clears the field.
        member.source.fingerprintAlgorithm = "sha256";
        member.source.metadata.durationUS = clip.durationUS;
        member.location.availability = clip.availability;
        member.isIncluded = clip.included;
        sequence.members.push_back(member);
    }
    return sequence;
}

// Start and end are microseconds into the named clip; for example, R("A", 0, 10) covers A's first
// 10 µs.
inline SourceMediaRange R(const std::string& clip, int64_t startUS, int64_t endUS) {
    return SourceMediaRange{SourceClipID(clip), startUS, endUS};
}

// Returns the kase of an ErrorType thrown by body, or nullopt if body returns normally. Exceptions
// of any other type propagate out of caseOf.
template <class ErrorType>
std::optional<typename ErrorType::Case> caseOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const ErrorType& error) {
        return error.kase;
    }
    return std::nullopt;
}

} // namespace morvane::test
