// Line-edge adjustment on real packages with stand-in boundary clients: the
// media client snaps to video frames, which these tests replace by a grid,
// by handing requests back, or by answers no media client may give.

#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Transcription/ProjectBoundaryCoordinator.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

namespace morvane::test {
namespace {

using BoundaryCase = UtteranceBoundaryError::Case;
using CutCase = CreatorCutError::Case;
using Ranges = std::vector<SourceMediaRange>;

// Snaps by running `body`, recording every (original, requested) pair.
class FakeBoundaryClient final : public UtteranceBoundaryClient {
public:
    using Body =
        std::function<SourceMediaRange(const SequenceMember&, const SourceMediaRange&, const SourceMediaRange&)>;
    // Holds the snapping rule a test picks: identity, onGrid or a lambda that throws, blocks or
    // changes the package.
    explicit FakeBoundaryClient(Body body) : body_(std::move(body)) {}
    SourceMediaRange snap(const SequenceMember& source, const SourceMediaRange& original,
                          const SourceMediaRange& requested) override {
        // Records the pair before running the body, so a body that throws or blocks still counts
        // as one call. The tests rely on this when they count calls after a refusal or a stop.
        calls.emplace_back(original, requested);
        return body_(source, original, requested);
    }
    // Tests read this only after the adjustment has returned or thrown, and compare it whole, in
    // call order.
    std::vector<std::pair<SourceMediaRange, SourceMediaRange>> calls;

private:
    Body body_;
};

// Hands the request back unchanged, so the coordinator sees exactly the ends it was asked for.
SourceMediaRange identity(const SequenceMember&, const SourceMediaRange&, const SourceMediaRange& requested) {
    return requested;
}

// Each end to the nearest multiple of 40,000 µs (the earlier on a tie), kept
// inside the original range as frame snapping keeps it.
SourceMediaRange onGrid(const SequenceMember&, const SourceMediaRange& original, const SourceMediaRange& requested) {
    // Worked example: 3'210'000 gives below = 3'200'000, and 10'000 × 2 ≤ 40'000, so it stays at
    // 3'200'000. For 3'220'000 the doubled remainder equals the step, so the tie also goes down.
    constexpr int64_t step = 40'000;
    const auto snap = [&](int64_t time) {
        const int64_t below = time / step * step;
        const int64_t nearest = (time - below) * 2 <= step ? below : below + step;
        // Clamping needs original.startUS ≤ original.endUS. A request end of 390'000 on b's
        // 0–800'000 range rounds up to 400'000, which stays inside.
        return std::clamp(nearest, original.startUS, original.endUS);
    };
    // The clip ID is the requested one, so this client never answers on another clip.
    return {requested.sourceClipID, snap(requested.startUS), snap(requested.endUS)};
}

// An error type the coordinator cannot know, used to check that client failures pass through
// unwrapped.
struct MediaTrouble : std::runtime_error {
    MediaTrouble() : std::runtime_error("the clip could not be read") {}
};

// The creator edit package, with line C made of three ranges: two on a around
// a pause the speaker left in the line, and the start of b where the
// recording went on.
class BoundaryCoordinatorTest : public CreatorEditFixture {
protected:
    // lineB is only kept here and never written to the package, so it must equal B's range as the
    // fixture stores it. The first test compares the client's `original` against lineB[0].
    BoundaryCoordinatorTest() {
        lineB = {R(a.rawValue, 3'000'000, 4'000'000)};
        // C spans a 6–7 s and a 8–10 s, with the 7–8 s pause left out, then b 0–0.8 s.
        lineC = {R(a.rawValue, 6'000'000, 7'000'000), R(a.rawValue, 8'000'000, 10'000'000), R(b.rawValue, 0, 800'000)};
        package.setUtteranceRanges(C.rawValue, lineC);
    }

    static std::shared_ptr<FakeBoundaryClient> client(FakeBoundaryClient::Body body) {
        return std::make_shared<FakeBoundaryClient>(std::move(body));
    }

    // Adjusts a line of the cut as the window last read it.
    EditingCutSnapshot adjust(const std::shared_ptr<FakeBoundaryClient>& with, const EditingCutSnapshot& cut,
                              const UtteranceID& line, std::optional<int64_t> startUS,
                              std::optional<int64_t> endUS) const {
        // Each call builds a fresh coordinator over the fixture's store. It passes the view's cut
        // ID and revision, the stored current cut and the fixture's session, so the only staleness
        // comes from the view a test hands in.
        return ProjectBoundaryCoordinator(store, with)
            .adjust(at(), cut.id, cut.revision, currentID(), line, startUS, endUS, session);
    }

    // Every row an edit may write.
    std::vector<std::vector<SQLiteText>> written() const {
        // A snapshot of every table an edit may touch. Comparing two snapshots shows that nothing
        // at all was written, down to a single column.
        std::vector<std::vector<SQLiteText>> rows;
        // SELECT * with a fixed ORDER BY, so any changed column or added row shows up as a
        // difference.
        for (const char* sql :
             {"SELECT * FROM cut_variant ORDER BY id", "SELECT * FROM cut_variant_segment ORDER BY id",
              "SELECT * FROM cut_variant_recommendation ORDER BY id", "SELECT * FROM edit_operation ORDER BY id",
              "SELECT * FROM edit_session ORDER BY id", "SELECT * FROM project_state"}) {
            for (auto& row : package.rows(sql))
                rows.push_back(std::move(row));
        }
        return rows;
    }

    Ranges lineB, lineC;
};

TEST_F(BoundaryCoordinatorTest, AdjustingALineOfTheAICutForksACreatorCutAndRestoringIsOneMoreEdit) {
    const auto grid = client(onGrid);
    const auto aiRows =
        package.rows("SELECT * FROM cut_variant_segment WHERE cut_variant_id = ? ORDER BY ordinal", {ai.id.rawValue});
    const EditingCutSnapshot before = aiSnapshot();

    // B's request of 3'210'000–3'970'000 snaps on the grid to 3'200'000–3'960'000.
    const EditingCutSnapshot fork = adjust(grid, before, B, 3'210'000, 3'970'000);
    EXPECT_EQ(fork.kind, EditingCutKind::creator);
    EXPECT_EQ(fork.parentID, ai.id);
    // The first write to a freshly forked creator cut leaves it at revision 1.
    EXPECT_EQ(fork.revision, 1);
    EXPECT_EQ(grid->calls, (std::vector<std::pair<SourceMediaRange, SourceMediaRange>>{
                               {lineB[0], R(a.rawValue, 3'210'000, 3'970'000)}}));
    // The trim removes a 3.0–3.2 s and a 3.96–4.0 s. The AI cut's a range is split around the kept
    // 3.2–3.96 s, and b's range is untouched.
    EXPECT_EQ(fork.ranges, (Ranges{R(a.rawValue, 0, 3'000'000), R(a.rawValue, 3'200'000, 3'960'000),
                                   R(a.rawValue, 4'000'000, 10'000'000), R(b.rawValue, 0, 6'000'000)}));
    EXPECT_EQ(fork.boundaryRanges(lineB), (Ranges{R(a.rawValue, 3'200'000, 3'960'000)}));
    // The returned snapshot must match what is read back from the store.
    EXPECT_EQ(fork, editingCut(store, at(), fork.id));
    EXPECT_EQ(currentID(), fork.id);
    EXPECT_EQ(package.rows("SELECT operation_number, operation_kind, target_kind, target_id, cut_variant_id "
                           "FROM edit_operation"),
              (std::vector<std::vector<SQLiteText>>{
                  {"1", "adjust_utterance_boundary", "utterance", B.rawValue, fork.id.rawValue}}));
    // Forking leaves the AI cut's snapshot and its segment rows exactly as before.
    EXPECT_EQ(aiSnapshot(), before);
    EXPECT_EQ(
        package.rows("SELECT * FROM cut_variant_segment WHERE cut_variant_id = ? ORDER BY ordinal", {ai.id.rawValue}),
        aiRows);

    // Neither end: back to the transcript's ends, snapped like any request.
    const EditingCutSnapshot restored = adjust(grid, fork, B, std::nullopt, std::nullopt);
    // With neither end given, the request is the original range itself, and it is still sent to
    // the client.
    EXPECT_EQ(grid->calls.back(), std::pair(lineB[0], lineB[0]));
    // Restoring edits the fork in place, as its second revision, and its ranges become the AI
    // cut's again.
    EXPECT_EQ(restored.id, fork.id);
    EXPECT_EQ(restored.revision, 2);
    EXPECT_EQ(restored.ranges, ai.ranges);
    EXPECT_EQ(restored.boundaryRanges(lineB), lineB);
    EXPECT_EQ(
        package.rows("SELECT operation_number, operation_kind FROM edit_operation ORDER BY operation_number"),
        (std::vector<std::vector<SQLiteText>>{{"1", "adjust_utterance_boundary"}, {"2", "adjust_utterance_boundary"}}));
}

TEST_F(BoundaryCoordinatorTest, EndsThatStayWhereTheyAreWriteNothing) {
    const auto same = client(identity);
    const auto rows = written();
    const EditingCutSnapshot before = aiSnapshot();
    // Three requests that move nothing. They return the view unchanged, with no fork and no rows
    // written.
    EXPECT_EQ(adjust(same, before, B, std::nullopt, std::nullopt), before);
    EXPECT_EQ(adjust(same, before, B, 3'000'000, 4'000'000), before);
    // C's own outer ends are 6'000'000 on a and 800'000 on b.
    EXPECT_EQ(adjust(same, before, C, 6'000'000, 800'000), before);
    // One call for each of the two B requests plus three for C: every range of a line is snapped
    // even when nothing moves.
    EXPECT_EQ(same->calls.size(), 5u);
    EXPECT_EQ(written(), rows);
}

TEST_F(BoundaryCoordinatorTest, AMultiRangeLineMovesOnlyItsOuterEndsAndEveryRangeIsSnapped) {
    const auto grid = client(onGrid);
    // Start 6'410'000 snaps to 6'400'000. The inner and last ranges are requested as they are and
    // still sent to the client.
    const EditingCutSnapshot later = adjust(grid, aiSnapshot(), C, 6'410'000, std::nullopt);
    const Ranges laterStart{R(a.rawValue, 6'400'000, 7'000'000), lineC[1], lineC[2]};
    EXPECT_EQ(later.boundaryRanges(lineC), laterStart);
    EXPECT_EQ(grid->calls,
              (std::vector<std::pair<SourceMediaRange, SourceMediaRange>>{
                  {lineC[0], R(a.rawValue, 6'410'000, 7'000'000)}, {lineC[1], lineC[1]}, {lineC[2], lineC[2]}}));

    // An absent start is the transcript's start again.
    const EditingCutSnapshot earlier = adjust(grid, later, C, std::nullopt, 390'000);
    // The absent start returns C's first range to 6'000'000, and the end of 390'000 rounds up to
    // 400'000.
    EXPECT_EQ(earlier.boundaryRanges(lineC), (Ranges{lineC[0], lineC[1], R(b.rawValue, 0, 400'000)}));
    // Three more calls, one for each of C's ranges.
    EXPECT_EQ(grid->calls.size(), 6u);
    // Restoring the start makes a whole again. The trim leaves a gap in b from 400'000 to 800'000.
    EXPECT_EQ(earlier.ranges,
              (Ranges{R(a.rawValue, 0, 10'000'000), R(b.rawValue, 0, 400'000), R(b.rawValue, 800'000, 6'000'000)}));
}

TEST_F(BoundaryCoordinatorTest, AnswersNoMediaClientMayGiveAreRefusedWithNothingWritten) {
    const struct {
        const char* name;
        UtteranceID line;
        int64_t startUS;
        FakeBoundaryClient::Body body;
    } cases[] = {
        {"an inner boundary moved", C, 6'400'000,
         [&](const SequenceMember&, const SourceMediaRange& original, const SourceMediaRange& requested) {
             // Moves C's middle range, which nobody asked to move.
             return original == lineC[1] ? R(a.rawValue, 8'040'000, 10'000'000) : requested;
         }},
        {"an answer on another clip", B, 3'500'000,
         [&](const SequenceMember&, const SourceMediaRange&, const SourceMediaRange& requested) {
             return R(b.rawValue, requested.startUS, requested.endUS);
         }},
        {"a start before the transcript's", B, 3'000'000,
         [&](const SequenceMember&, const SourceMediaRange&, const SourceMediaRange& requested) {
             // One microsecond before B's stored start of 3'000'000.
             return R(a.rawValue, requested.startUS - 1, requested.endUS);
         }},
        {"an empty range", B, 3'500'000,
         [&](const SequenceMember&, const SourceMediaRange&, const SourceMediaRange& requested) {
             // A zero-length answer, with the start equal to the end.
             return R(a.rawValue, requested.startUS, requested.startUS);
         }},
    };
    const auto rows = written();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each bad answer is refused as invalidBoundary, and the package is compared against the
        // one snapshot taken before the loop.
        EXPECT_EQ(caseOf<UtteranceBoundaryError>(
                      [&] { adjust(client(test.body), aiSnapshot(), test.line, test.startUS, std::nullopt); }),
                  BoundaryCase::invalidBoundary);
        EXPECT_EQ(written(), rows);
    }

    // The client's own errors reach the caller as they are.
    const auto failing = client([](const SequenceMember&, const SourceMediaRange&,
                                   const SourceMediaRange&) -> SourceMediaRange { throw MediaTrouble(); });
    // An unknown error from the client reaches the caller with its own type.
    EXPECT_THROW(adjust(failing, aiSnapshot(), B, 3'500'000, std::nullopt), MediaTrouble);
    const auto unreadable =
        client([](const SequenceMember&, const SourceMediaRange&, const SourceMediaRange&) -> SourceMediaRange {
            // An UtteranceBoundaryError raised by the client keeps its case and is not turned into
            // invalidBoundary.
            throw UtteranceBoundaryError(BoundaryCase::invalidMedia);
        });
    EXPECT_EQ(caseOf<UtteranceBoundaryError>([&] { adjust(unreadable, aiSnapshot(), B, 3'500'000, std::nullopt); }),
              BoundaryCase::invalidMedia);
    EXPECT_EQ(written(), rows);
}

TEST_F(BoundaryCoordinatorTest, ShapesThatAreNotAnOuterTrimAreRefusedBeforeAnySnapping) {
    const auto grid = client(onGrid);
    // B left out of the cut has no outer ends to trim, so the request is refused on shape alone.
    const EditingCutSnapshot withoutB = setIncluded(aiSnapshot(), B, false);
    EXPECT_EQ(caseOf<UtteranceBoundaryError>([&] { adjust(grid, withoutB, B, 3'200'000, std::nullopt); }),
              BoundaryCase::unsupportedCurrentShape);

    // A creator cut that cut a middle piece out of C's first range.
    const CutFixtureCut split = package.addCreatorCut(
        ai.id, run, {R(a.rawValue, 0, 6'400'000), R(a.rawValue, 6'600'000, 10'000'000), R(b.rawValue, 0, 6'000'000)});
    // Taken after the split cut was added, so only the refused adjustment is compared.
    const auto rows = written();
    // C's first range is split by the 6.4–6.6 s gap, so C no longer matches a plain outer trim.
    EXPECT_EQ(caseOf<UtteranceBoundaryError>(
                  [&] { adjust(grid, editingCut(store, at(), split.id), C, std::nullopt, 400'000); }),
              BoundaryCase::unsupportedCurrentShape);
    // Both refusals happen before any range is sent to the client.
    EXPECT_TRUE(grid->calls.empty());
    EXPECT_EQ(written(), rows);
}

TEST_F(BoundaryCoordinatorTest, StaleViewsUnknownLinesAndBadEndsAreRefusedBeforeAnySnapping) {
    const auto grid = client(onGrid);
    // One coordinator is reused across every attempt, with the view's arguments passed in raw.
    const auto coordinator = ProjectBoundaryCoordinator(store, grid);
    const auto attempt = [&](const CutVariantID& cut, int64_t revision, const std::optional<CutVariantID>& current,
                             const UtteranceID& line, std::optional<int64_t> startUS, std::optional<int64_t> endUS) {
        coordinator.adjust(at(), cut, revision, current, line, startUS, endUS, session);
    };
    const auto rows = written();
    const CutVariantID unknown(newUUIDString(UUIDCase::lower));
    // A cut ID that is not stored is reported as a stale revision.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { attempt(unknown, 0, std::nullopt, B, 3'200'000, std::nullopt); }),
              CutCase::staleRevision);
    // A revision the window could not have read.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { attempt(ai.id, 1, std::nullopt, B, 3'200'000, std::nullopt); }),
              CutCase::staleRevision);
    // The window names the AI cut as current while the store has none, and that mismatch is stale
    // too.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { attempt(ai.id, 0, ai.id, B, 3'200'000, std::nullopt); }),
              CutCase::staleRevision);
    // An utterance unknown to the package is invalidContext, not a boundary error.
    EXPECT_EQ(caseOf<CreatorCutError>(
                  [&] { attempt(ai.id, 0, std::nullopt, UtteranceID("nobody"), 3'200'000, std::nullopt); }),
              CutCase::invalidContext);

    const struct {
        const char* name;
        UtteranceID line;
        std::optional<int64_t> startUS, endUS;
    } badEnds[] = {
        {"a negative start", B, -1, std::nullopt},
        {"a start equal to the end", B, 3'500'000, 3'500'000},
        {"a start before the transcript's", B, 2'999'999, std::nullopt},
        {"an end after the transcript's", B, std::nullopt, 4'000'001},
        {"a start past the first range of a longer line", C, 7'500'000, std::nullopt},
        {"an end before the last range's start", C, std::nullopt, 0},
    };
    // These requests never reach the client: the ends are checked against the stored ranges first.
    for (const auto& test : badEnds) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(caseOf<UtteranceBoundaryError>(
                      [&] { attempt(ai.id, 0, std::nullopt, test.line, test.startUS, test.endUS); }),
                  BoundaryCase::invalidBoundary);
    }
    EXPECT_EQ(written(), rows);

    // A newer analysis makes the first AI cut an earlier one: no longer
    // editable, though it is still stored and ready.
    const AnalysisRunID newer = package.addAnalysisRun();
    package.addCleanCut(newer);
    // A new baseline, so the analysis run and clean cut just added are not counted as the refused
    // edit's writes.
    const auto afterNewer = written();
    EXPECT_EQ(caseOf<CreatorCutError>([&] { attempt(ai.id, 0, std::nullopt, B, 3'200'000, std::nullopt); }),
              CutCase::staleRevision);
    // No attempt in this whole test reaches the client.
    EXPECT_TRUE(grid->calls.empty());
    EXPECT_EQ(written(), afterNewer);
}

// What happens to the package while the client snaps.
enum class Meanwhile { cutEdited, lineRangesChanged, clipRelinked, sessionClosed, hiddenSpanUnderTheTrim };

struct ChangeWhileSnapping {
    Meanwhile change;
    const char* name;
    // The error the write then gives.
    const char* errorID;
};

class BoundaryCoordinatorChanges : public BoundaryCoordinatorTest,
                                   public ::testing::WithParamInterface<ChangeWhileSnapping> {
protected:
    // Runs from inside the client's snap, so the change lands after the coordinator has read its
    // state and before it writes.
    void apply(Meanwhile change, const EditingCutSnapshot& view) {
        switch (change) {
        case Meanwhile::cutEdited:
            // A real edit of the same cut at the view's revision, which moves the stored revision
            // past the one the window read.
            setUtteranceIncluded(store, at(), view.id, view.revision, view.id, A, true, session);
            break;
        case Meanwhile::lineRangesChanged:
            package.setUtteranceRanges(B.rawValue, {R(a.rawValue, 3'000'000, 3'960'000)});
            break;
        case Meanwhile::clipRelinked:
            package.execute("UPDATE source_clip_location SET local_path_hint = '/media/moved/a.mov' "
                            "WHERE source_clip_id = ?",
                            {a.rawValue});
            break;
        // Closes the fixture's session that the adjustment writes under.
        case Meanwhile::sessionClosed: endEditSession(store, at(), session); break;
        case Meanwhile::hiddenSpanUnderTheTrim:
            package.addContextSpan("T", R(a.rawValue, 3'000'000, 3'100'000), false);
            break;
        }
    }
};

TEST_P(BoundaryCoordinatorChanges, TheWriteChecksTheStoredStateAgainAndWritesNothingOfThisEdit) {
    // The window's view: a creator cut without line A.
    const EditingCutSnapshot view = setIncluded(aiSnapshot(), A, false);
    std::vector<std::vector<SQLiteText>> afterChange;
    const auto changing =
        client([&](const SequenceMember&, const SourceMediaRange& original, const SourceMediaRange& requested) {
            apply(GetParam().change, view);
            // Captured right after the change, so the comparison below sees only what the
            // coordinator itself may have written.
            afterChange = written();
            // onGrid ignores the member, so an empty one is enough here.
            return onGrid({}, original, requested);
        });
    try {
        // B has a single range, so the snap runs once before the write is checked.
        adjust(changing, view, B, 3'210'000, std::nullopt);
        ADD_FAILURE() << "the adjustment went through";
    } catch (const Error& error) {
        EXPECT_EQ(error.errorID(), GetParam().errorID);
    }
    // The check happens at write time, after snapping, not by asking the client again.
    EXPECT_EQ(changing->calls.size(), 1u);
    EXPECT_EQ(written(), afterChange);
    EXPECT_EQ(package.rows("SELECT COUNT(*) FROM edit_operation WHERE operation_kind = 'adjust_utterance_boundary'"),
              (std::vector<std::vector<SQLiteText>>{{"0"}}));
}

// Each case is named by its param's name field, for example
// BoundaryCoordinator/BoundaryCoordinatorChanges.TheClipRelinked.
INSTANTIATE_TEST_SUITE_P(
    BoundaryCoordinator, BoundaryCoordinatorChanges,
    ::testing::Values(
        ChangeWhileSnapping{Meanwhile::cutEdited, "TheSameCutEdited", "CreatorCutError.staleRevision"},
        ChangeWhileSnapping{Meanwhile::lineRangesChanged, "TheLinesRangesChanged",
                            "UtteranceBoundaryError.sourceChanged"},
        ChangeWhileSnapping{Meanwhile::clipRelinked, "TheClipRelinked", "UtteranceBoundaryError.sourceChanged"},
        ChangeWhileSnapping{Meanwhile::sessionClosed, "TheSessionClosed", "EditHistoryError.invalidSession"},
        ChangeWhileSnapping{Meanwhile::hiddenSpanUnderTheTrim, "AHiddenSpanUnderTheTrim",
                            "CreatorCutError.overlappingContent"}),
    [](const ::testing::TestParamInfo<ChangeWhileSnapping>& info) { return std::string(info.param.name); });

// Waits, on its first call, until the task is stopped, then answers as asked:
// the coordinator must notice the stop itself.
SourceMediaRange stoppedWhileSnapping(std::promise<void>& started, const SourceMediaRange& requested) {
    // Lets the test thread know that snapping has begun. A second call on the same promise would
    // throw std::future_error, which would fail the test's EXPECT_THROW.
    started.set_value();
    // Polls every millisecond, then returns normally instead of throwing, so a CancellationError
    // can only come from the coordinator.
    while (!TaskContext::isCancelled())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return requested;
}

// For C, the stop falls after its first range, so its other two ranges must never be asked for.
// For B, the only range has been snapped and the stop falls before the write.
TEST_F(BoundaryCoordinatorTest, AStopWhileARangeSnapsEndsCancelledWithNoLaterRangeSnappedAndNothingWritten) {
    const auto rows = written();
    // Line C: the test between two ranges; line B: the test before the write.
    for (const auto& [lineID, start] :
         {std::pair<UtteranceID, int64_t>(C, 6'400'000), std::pair<UtteranceID, int64_t>(B, 3'200'000)}) {
        // Plain copies of the bound pair, for the task's lambda to capture.
        const UtteranceID line = lineID;
        const int64_t startUS = start;
        // A fresh promise for each line, since a promise can be satisfied only once.
        std::promise<void> started;
        const auto blocking =
            client([&](const SequenceMember&, const SourceMediaRange&, const SourceMediaRange& requested) {
                return stoppedWhileSnapping(started, requested);
            });
        const EditingCutSnapshot view = aiSnapshot();
        auto task =
            Task<EditingCutSnapshot>::start([&] { return adjust(blocking, view, line, startUS, std::nullopt); });
        // Cancels only once the client is inside its snap.
        started.get_future().wait();
        task.cancel();
        // value() rethrows the task's failure.
        EXPECT_THROW(task.value(), CancellationError);
        // Exactly the one range that was in flight when the stop came.
        EXPECT_EQ(blocking->calls.size(), 1u);
        EXPECT_EQ(written(), rows);
    }

    // Stopped before it starts: nothing is snapped.
    const auto grid = client(onGrid);
    std::promise<void> go;
    auto task = Task<EditingCutSnapshot>::start([&] {
        // Holds the adjustment back until cancel() has already run.
        go.get_future().wait();
        return adjust(grid, aiSnapshot(), B, 3'200'000, std::nullopt);
    });
    task.cancel();
    go.set_value();
    EXPECT_THROW(task.value(), CancellationError);
    // A stop seen before any snapping sends nothing to the client.
    EXPECT_TRUE(grid->calls.empty());
    EXPECT_EQ(written(), rows);
}

TEST(BoundaryCoordinatorRequest, OnlyTheFirstStartAndTheLastEndMove) {
    const Ranges one{R("a", 1'000'000, 2'000'000)};
    const Ranges three{R("a", 1'000'000, 2'000'000), R("a", 3'000'000, 4'000'000), R("b", 0, 500'000)};
    // Checked on bare ranges, without a store or a client.
    const auto requested = ProjectBoundaryCoordinator::requestedRanges;
    EXPECT_EQ(requested(one, std::nullopt, std::nullopt), one);
    EXPECT_EQ(requested(one, 1'200'000, 1'800'000), (Ranges{R("a", 1'200'000, 1'800'000)}));
    EXPECT_EQ(requested(one, std::nullopt, 2'000'000), one);
    // A start one microsecond before the end is still allowed.
    EXPECT_EQ(requested(one, 1'999'999, std::nullopt), (Ranges{R("a", 1'999'999, 2'000'000)}));
    EXPECT_EQ(requested(three, 1'500'000, std::nullopt), (Ranges{R("a", 1'500'000, 2'000'000), three[1], three[2]}));
    EXPECT_EQ(requested(three, std::nullopt, 100'000), (Ranges{three[0], three[1], R("b", 0, 100'000)}));
    // The start moves inside the first range and the end inside the last range; the middle range
    // is never touched.
    EXPECT_EQ(requested(three, 1'999'999, 1), (Ranges{R("a", 1'999'999, 2'000'000), three[1], R("b", 0, 1)}));

    const struct {
        const char* name;
        Ranges original;
        std::optional<int64_t> startUS, endUS;
    } refused[] = {
        {"no ranges", {}, std::nullopt, std::nullopt},
        {"a negative start", one, -1, std::nullopt},
        {"a start equal to the end", one, 1'500'000, 1'500'000},
        {"a start after the end", one, 1'600'000, 1'500'000},
        {"a start before the original start", one, 999'999, std::nullopt},
        {"an end after the original end", one, std::nullopt, 2'000'001},
        {"a start at the first range's end", three, 2'000'000, std::nullopt},
        {"a start in an inner range", three, 3'500'000, std::nullopt},
        {"an end at the last range's start", three, std::nullopt, 0},
        {"an end in the first range", three, std::nullopt, 1'500'000},
    };
    // Each refusal is invalidBoundary. The start must lie strictly inside the first range and the
    // end strictly inside the last range.
    for (const auto& test : refused) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(caseOf<UtteranceBoundaryError>([&] { requested(test.original, test.startUS, test.endUS); }),
                  BoundaryCase::invalidBoundary);
    }
}

TEST(BoundaryCoordinatorSnapping, ALineOnAClipOutsideTheSequenceIsInvalidContextBeforeTheClientIsAsked) {
    const RecordingSequence sequence = memorySequence({{"a"}, {"x", 5'000'000, false}});
    const auto grid = std::make_shared<FakeBoundaryClient>(onGrid);
    // A default store is enough: snapRanges is tested here without any package.
    const ProjectBoundaryCoordinator coordinator(ProjectPackageStore(), grid);
    const Ranges elsewhere{R("b", 0, 500'000)};
    // Clip b is not in the sequence, so the call fails before the client is reached.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { coordinator.snapRanges(sequence, elsewhere, elsewhere); }),
              CutCase::invalidContext);
    EXPECT_TRUE(grid->calls.empty());
    // An excluded clip is still a member of the sequence.
    const Ranges excluded{R("x", 0, 1'000'000)};
    // 0 and 1'000'000 are both multiples of 40'000, since 1'000'000 / 40'000 = 25, so the grid
    // hands back the excluded clip's range unchanged.
    EXPECT_EQ(coordinator.snapRanges(sequence, excluded, excluded), excluded);
}

} // namespace
} // namespace morvane::test
