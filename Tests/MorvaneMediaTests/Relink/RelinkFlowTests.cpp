// Availability refresh and relinking over real recordings, inspected by the
// media layer through its cache, as the application runs them.

#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Availability = SourceClipLocation::Availability;
using Action = SourceRelinkEvent::Action;
using Result = SourceRelinkEvent::Result;
using ::testing::ElementsAre;
using ::testing::StartsWith;

::testing::Matcher<SourceRelinkEvent> isEvent(Action action, Result result) {
    // Matches an event on its action and result together, ignoring paths and fingerprints.
    return ::testing::AllOf(::testing::Field(&SourceRelinkEvent::action, action),
                            ::testing::Field(&SourceRelinkEvent::result, result));
}

// Two different one-second recordings.
std::filesystem::path stereoRecording() {
    // Differs from the mono recording in frame rate (30 vs 25), tone (440 vs 330 Hz), sample rate
    // and channel count, so the two files have different fingerprints.
    return test::mediaFixture("relink-stereo.mp4",
                              "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                              "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2");
}
std::filesystem::path monoRecording() {
    return test::mediaFixture("relink-mono.mp4",
                              "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=330:sample_rate=44100 "
                              "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1");
}

class RelinkFlowTests : public ::testing::Test {
protected:
    // Each test starts from a package with both copies imported; a is taken from member 0 and b
    // from member 1, the indices every test reads back.
    void SetUp() override {
        store.create(package, "Talk");
        std::filesystem::create_directories(folder / "moved");
        std::filesystem::copy_file(stereoRecording(), pathA);
        std::filesystem::copy_file(monoRecording(), pathB);
        const RecordingSequence imported =
            coordinator.importMedia({Location::file(pathA), Location::file(pathB)}, package, std::nullopt);
        a = imported.members.at(0).source.id;
        b = imported.members.at(1).source.id;
    }

    std::vector<SourceRelinkEvent> history(const SourceClipID& id) const { return relinkEvents(store, package, id); }
    // Counts both clips' events together, so a test can show that a refresh wrote none.
    size_t eventCount() const { return history(a).size() + history(b).size(); }
    std::string lastValidationError(const SourceClipID& id) const {
        // Reads the stored reason straight from the package's state database; a NULL column comes
        // back as an empty string.
        SQLiteDatabase database(package / "state.sqlite", false, true);
        return database
            .textRow("SELECT last_validation_error FROM source_clip_location WHERE source_clip_id = ?", {id.rawValue},
                     1)
            .front()
            .value_or("");
    }

    test::TemporaryDirectory folder;
    ProjectPackageStore store;
    std::filesystem::path package = folder / "Talk.morvane";
    std::string pathA = (folder / "a.mp4").string();
    std::string pathB = (folder / "b.mp4").string();
    // The real inspector behind a reusing wrapper, which a refresh with reuse turned on can
    // consult instead of inspecting again.
    std::shared_ptr<MediaInspectionClient> inspector =
        std::make_shared<ReusableMediaInspector>(std::make_unique<AVFoundationMediaInspector>());
    RecordingSequenceCoordinator coordinator{store, inspector};
    SourceClipID a;
    SourceClipID b;
};

TEST_F(RelinkFlowTests, AMovedRecordingIsMissingUntilRelinkedToIt) {
    // A refresh without reuse inspects both files and finds both at their import paths.
    RecordingSequence refreshed = coordinator.refreshSourceAvailability(package, false);
    EXPECT_EQ(refreshed.members.at(0).location, (SourceClipLocation{pathA, Availability::available}));
    EXPECT_EQ(refreshed.members.at(1).location, (SourceClipLocation{pathB, Availability::available}));

    const std::string moved = (folder / "moved" / "a.mp4").string();
    std::filesystem::rename(pathA, moved);
    refreshed = coordinator.refreshSourceAvailability(package, false);
    // After the move the clip is missing but keeps its old path, and the refresh logs a
    // markedMissing event.
    EXPECT_EQ(refreshed.members.at(0).location, (SourceClipLocation{pathA, Availability::missing}));
    EXPECT_THAT(history(a).back(), isEvent(Action::markedMissing, Result::missing));
    // The media layer's own reason, naming the file.
    EXPECT_THAT(lastValidationError(a), StartsWith("a.mp4: "));

    // Relinking to the moved file passes the fingerprint check, stores the new path and keeps the
    // old one as previousPathHint.
    refreshed = coordinator.relinkSource(a, Location::file(moved), package);
    EXPECT_EQ(refreshed.members.at(0).location, (SourceClipLocation{moved, Availability::available}));
    EXPECT_THAT(history(a).back(), isEvent(Action::relinkAttempt, Result::matched));
    EXPECT_EQ(history(a).back().previousPathHint, pathA);

    try {
        // Relinking to b's file must throw, because its fingerprint is not a's.
        coordinator.relinkSource(a, Location::file(pathB), package);
        ADD_FAILURE() << "relinked to another recording";
    } catch (const SourceRelinkFailure& failure) {
        EXPECT_EQ(failure.kase, SourceRelinkFailure::Case::fingerprintMismatch);
        EXPECT_STREQ(failure.what(), "The selected file is a different video.");
    }
    // The refused attempt is still logged, with the path tried and the fingerprint seen there (b's
    // own), while a's stored location stays at the moved path.
    const SourceRelinkEvent refused = history(a).back();
    EXPECT_THAT(refused, isEvent(Action::relinkAttempt, Result::mismatched));
    EXPECT_EQ(refused.newPathHint, pathB);
    EXPECT_EQ(refused.observedFingerprint, refreshed.members.at(1).source.fingerprint);
    EXPECT_EQ(sequence(store, package).members.at(0).location, (SourceClipLocation{moved, Availability::available}));
}

TEST_F(RelinkFlowTests, ReusingUnchangedResultsWritesNothingButAReplacedFileIsSeen) {
    coordinator.refreshSourceAvailability(package, false);
    const size_t events = eventCount();

    // With reuse on and the file unchanged, no event is written for either clip.
    const RecordingSequence reused = coordinator.refreshSourceAvailability(package, true);
    EXPECT_EQ(eventCount(), events);
    EXPECT_EQ(reused.members.at(0).location.availability, Availability::available);

    // Another recording under the same name: the cache notices the change.
    std::filesystem::copy_file(monoRecording(), pathA, std::filesystem::copy_options::overwrite_existing);
    const RecordingSequence refreshed = coordinator.refreshSourceAvailability(package, true);
    // A replaced file at the same path is ambiguous, not missing; it gets a mismatched validation
    // event and the relink failure's message as the stored error.
    EXPECT_EQ(refreshed.members.at(0).location, (SourceClipLocation{pathA, Availability::ambiguous}));
    EXPECT_THAT(history(a).back(), isEvent(Action::validation, Result::mismatched));
    EXPECT_EQ(lastValidationError(a), "The selected file is a different video.");
    // b holds only its import and the one validation from the first refresh, so the two refreshes
    // with reuse added nothing for it.
    EXPECT_THAT(history(b), ElementsAre(isEvent(Action::initialImport, Result::unvalidated),
                                        isEvent(Action::validation, Result::matched)));
}

} // namespace
} // namespace morvane
