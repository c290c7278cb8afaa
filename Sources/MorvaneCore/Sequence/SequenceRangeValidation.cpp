#include "MorvaneCore/Sequence/SequenceRangeValidation.h"

namespace morvane {

namespace {

[[noreturn]] void fail() { throw SequenceRangeValidation::Failure(); }

} // namespace

SequenceRangeValidation::SequenceRangeValidation(const RecordingSequence& sequence) {
    if (sequence.status != RecordingSequence::Status::confirmed) fail();
    for (const SequenceMember& member : sequence.members) {
        if (!member.isIncluded) continue;
        // The store never writes a clip twice into one sequence; should such a
        // sequence turn up, no single position exists for the clip, so no
        // list can be judged against it.
        const auto [_, inserted] = positions_.emplace(member.source.id, static_cast<int64_t>(active_.size()));
        if (!inserted) fail();
        active_.push_back(member);
    }
}

void SequenceRangeValidation::validate(const std::vector<SourceMediaRange>& ranges) const {
    if (ranges.empty()) fail();

    std::vector<int64_t> rangePositions;
    rangePositions.reserve(ranges.size());
    for (const SourceMediaRange& range : ranges) {
        const auto found = positions_.find(range.sourceClipID);
        if (found == positions_.end()) fail();
        // A range is a plain value that can be written without make(); one
        // that breaks its own invariant is refused here rather than measured.
        if (range.startUS < 0 || range.startUS >= range.endUS) fail();
        if (range.endUS > active_[static_cast<size_t>(found->second)].source.metadata.durationUS) fail();
        rangePositions.push_back(found->second);
    }

    for (size_t i = 1; i < ranges.size(); ++i) {
        if (rangePositions[i - 1] < rangePositions[i]) continue;
        const SourceMediaRange& previous = ranges[i - 1];
        const SourceMediaRange& next = ranges[i];
        if (previous.sourceClipID != next.sourceClipID || next.startUS < previous.endUS) fail();
    }

    int64_t total = 0;
    for (const SourceMediaRange& range : ranges) {
        if (__builtin_add_overflow(total, range.endUS - range.startUS, &total)) fail();
    }
}

void SequenceRangeValidation::validateSpan(const SourceMediaRange& range) const {
    const auto found = positions_.find(range.sourceClipID);
    if (found == positions_.end()) fail();
    if (range.endUS > active_[static_cast<size_t>(found->second)].source.metadata.durationUS) fail();
}

} // namespace morvane
