/*
 * Exercises two things: SourceMediaRange values and SequenceRangeValidation. For a range value,
 * the tests cover make(), a JSON round trip, and the reader error case each bad input produces. A
 * SequenceRangeValidation is built from a confirmed RecordingSequence and numbers its included
 * members by position. validate() throws a Failure of case inconsistentContext unless the list is
 * non-empty and meets four rules: every range lies inside an included clip's recorded duration;
 * clip positions never go back; ranges within one clip move forward without overlap; and the
 * summed length fits in int64_t.
 */
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace morvane {
namespace {

using nlohmann::json;

// Probes the top end of intervals and the overflow of a summed length.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Builds the aggregate directly rather than through make(), so tests can hold ranges that make()
// would refuse.
SourceMediaRange range(const std::string& clip, int64_t startUS, int64_t endUS) {
    return SourceMediaRange{SourceClipID(clip), startUS, endUS};
}

// The JSON reader's case and message, or "none" when decoding succeeds.
std::string decodeFailure(const std::string& text) {
    // The decoded value is discarded: only whether it throws matters, and exceptions other than
    // JSONReadError escape and fail the test.
    try {
        decodeSourceMediaRange(parseJSON(text));
    } catch (const JSONReadError& error) {
        // Yields for example "outOfRange: Invalid source interval"; callers compare only a prefix,
        // so any further message text is tolerated.
        return error.caseName() + ": " + error.message;
    }
    return "none";
}

// A range is valid only when startUS >= 0 and endUS > startUS: {5,5} and {kMax,kMax} are empty,
// {5,4} is reversed and {-1,10} starts before zero.
TEST(RangeValueTest, MakeRequiresNonEmptyIntervalFromZero) {
    const struct {
        int64_t startUS;
        int64_t endUS;
        bool valid;
    } cases[] = {
        {0, 1, true}, {5, kMax, true}, {5, 5, false}, {5, 4, false}, {-1, 10, false}, {kMax, kMax, false},
    };
    for (const auto& c : cases) {
        const auto made = SourceMediaRange::make(SourceClipID("clip"), c.startUS, c.endUS);
        EXPECT_EQ(made.has_value(), c.valid) << c.startUS << " " << c.endUS;
        if (made) {
            // A range that make() accepts keeps its inputs exactly.
            EXPECT_EQ(*made, range("clip", c.startUS, c.endUS));
        }
    }
}

TEST(RangeValueTest, JSONCarriesTheClipIDAsABareString) {
    const SourceMediaRange value = range("4c1e…/a", 0, 1'000'000);
    // takeJSON writes keys in sorted order and escapes the slash as \/; the clip ID is a plain
    // string, not an object.
    EXPECT_EQ(takeJSON(encodeSourceMediaRange(value)), R"({"endUS":1000000,"sourceClipID":"4c1e…\/a","startUS":0})");
    EXPECT_EQ(decodeSourceMediaRange(encodeSourceMediaRange(value)), value);
    // Unknown keys such as "extra" are ignored rather than refused.
    EXPECT_EQ(decodeSourceMediaRange(parseJSON(R"({"sourceClipID":"c","startUS":2,"endUS":3,"extra":[1]})")),
              range("c", 2, 3));
}

// A fractional number is its own case, notIntegral, distinct from the typeMismatch that a string,
// null, object or top-level array gives.
TEST(RangeValueTest, DecodingRefusesBadKeysAndIntervals) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"sourceClipID":"c","startUS":10,"endUS":10})", "outOfRange: Invalid source interval"},
        {R"({"sourceClipID":"c","startUS":-1,"endUS":10})", "outOfRange: Invalid source interval"},
        {R"({"sourceClipID":"c","startUS":10,"endUS":9})", "outOfRange: Invalid source interval"},
        {R"({"sourceClipID":{"rawValue":"c"},"startUS":0,"endUS":1})", "typeMismatch"},
        {R"({"sourceClipID":"c","startUS":"0","endUS":1})", "typeMismatch"},
        {R"({"sourceClipID":"c","startUS":0,"endUS":null})", "typeMismatch"},
        {R"({"sourceClipID":"c","startUS":0,"endUS":1.5})", "notIntegral"},
        {R"({"sourceClipID":"c","startUS":0})", "missingKey"},
        {R"([])", "typeMismatch"},
    };
    for (const auto& [text, expected] : cases) {
        const std::string failure = decodeFailure(text);
        // Prefix comparison lets rows that list only a case name match whatever message follows
        // it.
        EXPECT_EQ(failure.substr(0, expected.size()), expected) << text << " -> " << failure;
    }
}

// Clips of a sequence: id, recorded duration, included or not.
struct Clip {
    std::string id;
    int64_t durationUS;
    // Defaults to included, so most rows give only an id and a duration.
    bool isIncluded = true;
};

// Fixed id and revision number; members keep the given order, and the status defaults to confirmed
// because only confirmed sequences build a validation.
RecordingSequence sequence(const std::vector<Clip>& clips,
                           RecordingSequence::Status status = RecordingSequence::Status::confirmed) {
    RecordingSequence result;
    result.id = SequenceRevisionID("revision");
    result.revisionNumber = 1;
    result.status = status;
    for (const Clip& clip : clips) {
        SequenceMember member;
        member.source.id = SourceClipID(clip.id);
        member.source.metadata.durationUS = clip.durationUS;
        member.isIncluded = clip.isIncluded;
        result.members.push_back(member);
    }
    return result;
}

// A refusal must always be inconsistentContext; any other exception escapes validate() and fails
// the test.
bool accepts(const SequenceRangeValidation& validation, const std::vector<SourceMediaRange>& ranges) {
    try {
        validation.validate(ranges);
        return true;
    } catch (const SequenceRangeValidation::Failure& failure) {
        EXPECT_EQ(failure.caseName(), "inconsistentContext");
        return false;
    }
}

TEST(RangeValidationTest, BuildsOnlyFromConfirmedSequences) {
    using Status = RecordingSequence::Status;
    const std::vector<Clip> clips{{"a", 1'000}};
    // Draft and superseded sequences are refused in the constructor, before any range is seen.
    EXPECT_THROW(SequenceRangeValidation(sequence(clips, Status::draft)), SequenceRangeValidation::Failure);
    EXPECT_THROW(SequenceRangeValidation(sequence(clips, Status::superseded)), SequenceRangeValidation::Failure);

    // Every member excluded: builds, then refuses every list.
    const SequenceRangeValidation empty(sequence({{"a", 1'000, false}, {"b", 1'000, false}}));
    // With no included member, every list is refused, even the empty one.
    EXPECT_TRUE(empty.active().empty());
    EXPECT_FALSE(accepts(empty, {range("a", 0, 10)}));
    EXPECT_FALSE(accepts(empty, {}));

    // One clip included twice has no single position.
    EXPECT_THROW(SequenceRangeValidation(sequence({{"a", 1'000}, {"b", 1'000}, {"a", 1'000}})),
                 SequenceRangeValidation::Failure);
    // Only included members count toward duplicates, so an excluded second "a" builds.
    EXPECT_NO_THROW(SequenceRangeValidation(sequence({{"a", 1'000}, {"b", 1'000}, {"a", 1'000, false}})));

    // A default-constructed Failure is inconsistentContext, its errorID is the type and case
    // joined by dots, and it has no user message.
    const SequenceRangeValidation::Failure failure;
    EXPECT_EQ(failure.errorID(), "SequenceRangeValidation.Failure.inconsistentContext");
    EXPECT_EQ(failure.userMessage(), std::nullopt);
}

TEST(RangeValidationTest, PositionsCountIncludedMembersOnly) {
    // Because "b" is excluded, "c" gets position 1, not 2: positions index the included members
    // only.
    const SequenceRangeValidation validation(sequence({{"a", 10}, {"b", 10, false}, {"c", 10}}));
    ASSERT_EQ(validation.active().size(), 2u);
    EXPECT_EQ(validation.active()[1].source.id, SourceClipID("c"));
    const std::unordered_map<SourceClipID, int64_t> expected{{SourceClipID("a"), 0}, {SourceClipID("c"), 1}};
    EXPECT_EQ(validation.positions(), expected);
}

// End bounds are exclusive, so ending exactly at the duration is accepted and 1'000'001 is not. A
// range may start where the previous one ended (1'000 after 1'000), but 999 overlaps. Gaps and
// skipped clips are allowed; going to an earlier position is not.
TEST(RangeValidationTest, AcceptsOnlyOrderedRangesInIncludedClips) {
    // "x" is excluded; "a", "b", "c" are included in that order.
    const SequenceRangeValidation validation(
        sequence({{"a", 1'000'000}, {"x", 1'000'000, false}, {"b", 5'000}, {"c", 5'000}}));
    const struct {
        const char* name;
        std::vector<SourceMediaRange> ranges;
        bool accepted;
    } cases[] = {
        {"empty list", {}, false},
        {"end at the duration", {range("a", 0, 1'000'000)}, true},
        {"end past the duration", {range("a", 0, 1'000'001)}, false},
        {"excluded clip", {range("x", 0, 10)}, false},
        {"unknown clip", {range("z", 0, 10)}, false},
        {"touching in one clip", {range("a", 0, 1'000), range("a", 1'000, 2'000)}, true},
        {"overlap in one clip", {range("a", 0, 1'000), range("a", 999, 2'000)}, false},
        {"back in time in one clip", {range("a", 1'000, 2'000), range("a", 0, 500)}, false},
        {"same range twice", {range("a", 0, 1'000), range("a", 0, 1'000)}, false},
        {"a gap in one clip", {range("a", 0, 1'000), range("a", 5'000, 6'000)}, true},
        {"skipping a clip", {range("a", 0, 10), range("c", 0, 10)}, true},
        {"every clip in order", {range("a", 900'000, 1'000'000), range("b", 0, 5'000), range("c", 0, 1)}, true},
        {"earlier clip after later", {range("b", 0, 10), range("a", 0, 10)}, false},
        {"returning to a clip", {range("a", 0, 10), range("b", 0, 10), range("a", 20, 30)}, false},
        {"late excluded range", {range("a", 0, 10), range("b", 0, 10), range("x", 0, 10)}, false},
        // Written without make(): the invariant is still enforced.
        {"empty range", {range("a", 10, 10)}, false},
        {"negative start", {range("a", -5, 10)}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accepts(validation, c.ranges), c.accepted) << c.name;
    }
}

// Row one totals kMax and fits. Row two totals (kMax - 1) + 1 = kMax and fits. Row three totals
// kMax + 1, which overflows, so it is refused.
TEST(RangeValidationTest, RefusesATotalBeyondSixtyFourBits) {
    const SequenceRangeValidation validation(sequence({{"a", kMax}, {"b", kMax}}));
    EXPECT_TRUE(accepts(validation, {range("a", 0, kMax)}));
    EXPECT_TRUE(accepts(validation, {range("a", 1, kMax), range("b", kMax - 1, kMax)}));
    EXPECT_FALSE(accepts(validation, {range("a", 0, kMax), range("b", kMax - 1, kMax)}));
}

} // namespace
} // namespace morvane
