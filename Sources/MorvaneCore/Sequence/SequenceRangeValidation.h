#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvane {

// The one check that a list of ranges is playable against the confirmed
// sequence it was made for. Built once per sequence, then asked about any
// number of lists; it answers yes (returns) or no (throws) and never repairs,
// sorts or clips a list.
class SequenceRangeValidation {
public:
    // The answer "no". Deliberately says nothing about which check failed;
    // callers turn it into their own errors, so it has no user message.
    class Failure final : public Error {
    public:
        enum class Case { inconsistentContext };

        explicit Failure(Case kase = Case::inconsistentContext) : kase(kase) {}
        std::string typeName() const override { return "SequenceRangeValidation.Failure"; }
        std::string caseName() const override { return "inconsistentContext"; }
        bool operator==(const Failure& other) const { return kase == other.kase; }

        Case kase;
    };

    // Throws Failure unless the sequence is confirmed. A confirmed sequence
    // without included members builds, and then refuses every list.
    explicit SequenceRangeValidation(const RecordingSequence& sequence);

    // Returns when every range lies in an included clip and within its
    // recorded duration, the list visits the clips in sequence order, one
    // contiguous stretch per clip, never going back in time within a clip,
    // and the total duration fits in 64 bits. Throws Failure otherwise,
    // also for an empty list.
    void validate(const std::vector<SourceMediaRange>& ranges) const;

    // Returns when the range lies on an included clip and ends within its
    // recorded duration; throws Failure otherwise. The check every stored
    // non-speech span must pass, hidden ones too.
    void validateSpan(const SourceMediaRange& range) const;

    // The included members in sequence order.
    const std::vector<SequenceMember>& active() const { return active_; }
    // Each included clip's zero-based index in active().
    const std::unordered_map<SourceClipID, int64_t>& positions() const { return positions_; }

private:
    std::vector<SequenceMember> active_;
    std::unordered_map<SourceClipID, int64_t> positions_;
};

} // namespace morvane
