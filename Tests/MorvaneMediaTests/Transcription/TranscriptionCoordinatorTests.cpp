// Whole transcription runs over real recordings: clips imported and confirmed
// through the media layer, audio taken out by the real extractor, cached in
// the package and handed to fake speech providers.

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/ProjectTranscriptionCoordinator.h"
#include "MorvaneCoreTests/Transcription/FakeTranscriptionClients.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Phase = TranscriptionProgress::Phase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Two seconds of video with a spoken sentence, all three encoded alike so
// that they can be joined into one sequence.
std::filesystem::path spokenRecording(const std::string& name, const std::string& sentence) {
    // espeak-ng writes the sentence to a wav, and apad pads it with silence. That way -t 2 always
    // yields two full seconds of mono 16 kHz AAC beside the 25 fps picture, however long the
    // sentence is.
    const std::filesystem::path speech =
        test::commandFixture(name + ".wav", "espeak-ng -v en -w {output} '" + sentence + "'");
    return test::mediaFixture(name + ".mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=2 -i " +
                                                 test::shellQuoted(speech) +
                                                 " -filter:a apad -map 0:v -map 1:a -t 2 -c:v libx264 -pix_fmt "
                                                 "yuv420p -c:a aac -ac 1 -ar 16000");
}

const TranscriptionConfiguration kConfiguration{"doubao", "bigmodel", "2026-01", "zh-CN"};

class TranscriptionCoordinatorTests : public ::testing::Test {
protected:
    // Each test starts from a package holding a confirmed three-clip sequence; clips lists the
    // members' ids in sequence order, the order in which tests expect requests, extractions and
    // utterances.
    void SetUp() override {
        store.create(package, "Talk");
        std::filesystem::copy_file(spokenRecording("coord-first", "We start the recording."), paths[0]);
        std::filesystem::copy_file(spokenRecording("coord-second", "Here is the middle part."), paths[1]);
        std::filesystem::copy_file(spokenRecording("coord-third", "And that is the end."), paths[2]);
        // Import uses the inspector without a cache, through a coordinator local to SetUp; only
        // the store and the package outlive it.
        RecordingSequenceCoordinator sequences{store, std::make_shared<AVFoundationMediaInspector>()};
        const RecordingSequence imported = sequences.importMedia(
            {Location::file(paths[0]), Location::file(paths[1]), Location::file(paths[2])}, package, std::nullopt);
        confirmed = sequences.confirmSequence(package, imported.id);
        for (const auto& member : confirmed.members) clips.push_back(member.source.id);
    }

    // Builds a coordinator for the given provider from the current extractor member, which the
    // retry test replaces before building its second coordinator.
    ProjectTranscriptionCoordinator coordinatorWith(std::shared_ptr<ProjectTranscriptionClient> provider) {
        return ProjectTranscriptionCoordinator(store, extractor, std::move(provider), kConfiguration,
                                               [this](const TranscriptionProgress& record) {
                                                   // The stage as stored when the record is heard of,
                                                   // kept in the order it was read.
                                                   std::lock_guard lock(mutex);
                                                   // The stage is read under the same lock that appends
                                                   // the record, so records[k] and stageProgress[k]
                                                   // always describe the same report, even when reports
                                                   // come from the provider's worker threads.
                                                   const double stage = ProjectStoreIO::run([&] {
                                                       return transcriptionStage(TranscriptionRunID(record.runID));
                                                   });
                                                   records.push_back(record);
                                                   stageProgress.push_back(stage);
                                               });
    }

    // Progress of the run's transcription stage, or −1 when the run has no such stage.
    double transcriptionStage(const TranscriptionRunID& run) const {
        for (const auto& stage : transcription(store, package, run).stages) {
            if (stage.kind == TranscriptionStageKind::transcription) return stage.progress;
        }
        return -1;
    }

    // The transcription stage keeps its latest progress record as JSON in output_ref_json; tests
    // parse it to check the final phase.
    std::string storedRecord(const TranscriptionRunID& run) const {
        SQLiteDatabase database(package / "state.sqlite", false, true);
        return database
            .textRow("SELECT output_ref_json FROM processing_stage WHERE transcription_run_id = ? AND stage_kind = "
                     "'transcription'",
                     {run.rawValue}, 1)
            .front()
            .value_or("");
    }

    // Joins the run with its job into one line of state, error code ('-' when none) and cleanup
    // status, e.g. "sealed - succeeded".
    std::string runOutcome(const TranscriptionRunID& run) const {
        SQLiteDatabase database(package / "state.sqlite", false, true);
        const auto row = database.textRow(
            "SELECT r.lifecycle_state, COALESCE(r.error_code, '-'), j.cleanup_status FROM transcription_run r JOIN "
            "transcription_job j ON j.run_id = r.id WHERE r.id = ?",
            {run.rawValue}, 3);
        return *row[0] + " " + *row[1] + " " + *row[2];
    }

    std::vector<SourceClipID> utteranceClips(const TranscriptionRunSnapshot& snapshot) const {
        std::vector<SourceClipID> result;
        for (const auto& utterance : snapshot.transcript.value().utterances) result.push_back(utterance.clipID);
        return result;
    }

    // Runs the coordinator as the application does, in a task of its own.
    template <class Body>
    static auto inTask(Body body) {
        return Task<std::invoke_result_t<Body&>>::start(std::move(body)).value();
    }

    test::TemporaryDirectory folder;
    ProjectPackageStore store;
    std::filesystem::path package = folder / "Talk.morvane";
    std::vector<std::string> paths{(folder / "a.mp4").string(), (folder / "b.mp4").string(),
                                   (folder / "c.mp4").string()};
    RecordingSequence confirmed;
    std::vector<SourceClipID> clips;
    std::shared_ptr<test::CountingExtractor> extractor =
        std::make_shared<test::CountingExtractor>(std::make_shared<AVFoundationAudioExtractor>());

    // Guards records and stageProgress, which the progress callback fills from whatever thread
    // reports.
    std::mutex mutex;
    std::vector<TranscriptionProgress> records;
    std::vector<double> stageProgress;
};

TEST_F(TranscriptionCoordinatorTests, ProgressiveRunSealsClipsFinishedOutOfOrderInSequenceOrder) {
    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    const auto coordinator = coordinatorWith(provider);

    // start runs the whole transcription before returning the run's snapshot.
    const TranscriptionRunSnapshot run = inTask([&] { return coordinator.start(package, confirmed.id); });

    EXPECT_EQ(run.state, TranscriptionRunState::sealed);
    EXPECT_EQ(run.cleanupStatus, TranscriptionCleanupStatus::succeeded);
    EXPECT_EQ(provider->cleanups(), 1);
    // Delivered last to first by two threads, sealed first to last.
    EXPECT_THAT(provider->completionOrder(), ElementsAre(clips[2], clips[1], clips[0]));
    // Two worker threads served the clips.
    EXPECT_EQ(provider->workerThreads(), 2u);
    EXPECT_THAT(utteranceClips(run), ElementsAre(clips[0], clips[1], clips[2]));
    EXPECT_TRUE(run.transcript->isComplete());
    // All three clips went out in a single request, and the extractor was asked for each once, in
    // sequence order.
    EXPECT_THAT(provider->requests(), ElementsAre(clips));
    EXPECT_EQ(extractor->asked(), clips);

    // The audio the provider got is the real extraction, as cached.
    for (const auto& member : confirmed.members) {
        // Each member's audio is cached under the run as MP4 audio whose duration equals the
        // clip's recorded duration.
        const auto cached = cachedAudio(store, package, run.id, member);
        ASSERT_TRUE(cached.has_value());
        EXPECT_EQ(cached->contentType, "audio/mp4");
        EXPECT_EQ(cached->durationUS, member.source.metadata.durationUS);
    }

    // The stage climbs from 0, stops at 0.99 once every clip is in and
    // reaches 1 only with the seal.
    ASSERT_FALSE(stageProgress.empty());
    EXPECT_TRUE(std::is_sorted(stageProgress.begin(), stageProgress.end()));
    EXPECT_THAT(stageProgress, ::testing::Contains(0.0));
    EXPECT_THAT(stageProgress, ::testing::Contains(0.99));
    EXPECT_EQ(stageProgress.back(), 1.0);
    // At least one reading lies strictly between 0 and 0.99, so progress moved as clips finished
    // rather than in one jump.
    const auto partial = std::count_if(stageProgress.begin(), stageProgress.end(),
                                       [](double value) { return value > 0 && value < 0.99; });
    EXPECT_GT(partial, 0);

    // The provider's activity reached the records while it worked.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const TranscriptionProgress& record) {
        return record.phase == Phase::transcribing && !record.activeClips.empty();
    }));
    // The last record is the completion, counting all three clips as new.
    EXPECT_EQ(records.back().phase, Phase::complete);
    EXPECT_EQ(records.back().newCompletions, 3);
    EXPECT_EQ(readTranscriptionProgressJSON(storedRecord(run.id)).phase, Phase::complete);
    EXPECT_EQ(runOutcome(run.id), "sealed - succeeded");
}

TEST_F(TranscriptionCoordinatorTests, WholeRequestRunSealsTheProvidersTranscript) {
    auto provider = std::make_shared<test::FakeWholeRequestProvider>();
    const auto coordinator = coordinatorWith(provider);
    std::vector<double> reported;
    // The fake calls this after each fraction it reports; it reads the stage of the newest run,
    // the one this start created.
    provider->afterEachFraction = [&] {
        reported.push_back(transcriptionStage(transcriptionRuns(store, package).back()));
    };

    const TranscriptionRunSnapshot run = inTask([&] { return coordinator.start(package, confirmed.id); });

    EXPECT_EQ(run.state, TranscriptionRunState::sealed);
    // The provider's own fractions reach the stage unchanged.
    EXPECT_THAT(reported, ElementsAre(0.25, 0.5, 1.0));
    EXPECT_THAT(utteranceClips(run), ElementsAre(clips[0], clips[1], clips[2]));
    EXPECT_THAT(provider->requests(), ElementsAre(clips));
    // The activity reporter belongs to clip-by-clip providers only.
    EXPECT_FALSE(provider->sawReporter);
    EXPECT_THAT(provider->progressErrors, IsEmpty());
    EXPECT_EQ(provider->cleanups(), 1);

    EXPECT_TRUE(std::is_sorted(stageProgress.begin(), stageProgress.end()));
    EXPECT_EQ(stageProgress.back(), 1.0);

    // Collapses consecutive repeats, so phases lists each phase once in the order seen, which must
    // be exactly preparing, transcribing, saving, complete.
    std::vector<Phase> phases;
    for (const auto& record : records) {
        if (phases.empty() || phases.back() != record.phase) phases.push_back(record.phase);
    }
    EXPECT_THAT(phases, ElementsAre(Phase::preparing, Phase::transcribing, Phase::saving, Phase::complete));
    // All three clips were prepared, even though the provider works on the whole request at once.
    EXPECT_EQ(records.back().preparedClips, 3);
    EXPECT_EQ(readTranscriptionProgressJSON(storedRecord(run.id)).phase, Phase::complete);
    EXPECT_EQ(runOutcome(run.id), "sealed - succeeded");
}

TEST_F(TranscriptionCoordinatorTests, AClipWhoseFileIsGoneIsLeftOutAndNamed) {
    // The second clip's file is gone before the run; the other two still transcribe and the run
    // still seals.
    std::filesystem::remove(paths[1]);
    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    const auto coordinator = coordinatorWith(provider);

    const TranscriptionRunSnapshot run = inTask([&] { return coordinator.start(package, confirmed.id); });

    EXPECT_EQ(run.state, TranscriptionRunState::sealed);
    EXPECT_THAT(provider->requests(), ElementsAre(ElementsAre(clips[0], clips[2])));
    EXPECT_THAT(utteranceClips(run), ElementsAre(clips[0], clips[2]));
    // The lost clip is left unresolved in the transcript rather than failing the run.
    EXPECT_EQ(run.transcript->unresolvedClipIDs, (std::set<SourceClipID>{clips[1]}));

    const auto stored = transcriptionProgressDetail(store, package, run.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->preparedClips, 3);
    // failedClips and the failure maps use 1-based positions, so clips[1] appears as 2 and its
    // reason sits under key "2", naming the file.
    EXPECT_THAT(stored->failedClips, ElementsAre(2));
    ASSERT_TRUE(stored->failureReasons.has_value());
    EXPECT_THAT(stored->failureReasons->at("2"), HasSubstr("b.mp4: the source file was not found."));
    EXPECT_TRUE(stored->failureDetails.value().contains("2"));
    // Nothing was cached for the missing clip.
    EXPECT_FALSE(cachedAudio(store, package, run.id, confirmed.members[1]).has_value());
}

TEST_F(TranscriptionCoordinatorTests, ARunWithNoAudioAtAllFailsBeforeTheProvider) {
    // With every file gone no clip yields audio, so start throws noUsableAudio before the provider
    // is ever called.
    for (const auto& path : paths) std::filesystem::remove(path);
    auto provider = std::make_shared<test::FakeWholeRequestProvider>();
    const auto coordinator = coordinatorWith(provider);

    try {
        inTask([&] { return coordinator.start(package, confirmed.id); });
        ADD_FAILURE() << "a run without audio was sealed";
    } catch (const TranscriptionFailure& failure) {
        EXPECT_EQ(failure.kase, TranscriptionFailure::Case::noUsableAudio);
    }
    const TranscriptionRunID run = transcriptionRuns(store, package).back();
    // The run is stored as failed with cleanup not_required, since the provider never ran; all
    // three positions are listed as failed.
    EXPECT_EQ(runOutcome(run), "failed transcription_failed not_required");
    EXPECT_THAT(provider->requests(), IsEmpty());
    EXPECT_EQ(provider->cleanups(), 0);
    const auto stored = transcriptionProgressDetail(store, package, run);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->phase, Phase::failed);
    EXPECT_THAT(stored->failedClips, ElementsAre(1, 2, 3));
}

TEST_F(TranscriptionCoordinatorTests, RetryResumesAFailedRunWithoutRedoingFinishedWork) {
    auto failing = std::make_shared<test::FakeProgressiveProvider>();
    // In sequence order, failing on the second clip, so only clips[0] completes and its checkpoint
    // outlives the failure.
    failing->reverse = false;
    failing->failAtClip = clips[1];
    try {
        inTask([&] { return coordinatorWith(failing).start(package, confirmed.id); });
        ADD_FAILURE() << "the provider's failure was lost";
    } catch (const std::runtime_error&) {
    }
    const TranscriptionRunID failed = transcriptionRuns(store, package).back();
    // A provider failure fails the run, yet the provider's cleanup still succeeded.
    EXPECT_EQ(runOutcome(failed), "failed transcription_failed succeeded");
    EXPECT_THAT(failing->completionOrder(), ElementsAre(clips[0]));
    EXPECT_EQ(extractor->asked(), clips);

    // The first clip has its checkpoint, the others their cached audio:
    // nothing is extracted again and only the unfinished clips are sent.
    extractor = std::make_shared<test::CountingExtractor>(std::make_shared<AVFoundationAudioExtractor>());
    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    const auto coordinator = coordinatorWith(provider);
    // retry creates a new run from the failed one rather than reopening it.
    const TranscriptionRunSnapshot run = inTask([&] { return coordinator.retry(package, failed); });

    EXPECT_NE(run.id, failed);
    EXPECT_EQ(run.state, TranscriptionRunState::sealed);
    // No extraction happens, because the unfinished clips' audio comes from what the failed run
    // cached.
    EXPECT_THAT(extractor->asked(), IsEmpty());
    EXPECT_THAT(provider->requests(), ElementsAre(ElementsAre(clips[1], clips[2])));
    EXPECT_THAT(utteranceClips(run), ElementsAre(clips[0], clips[1], clips[2]));
    EXPECT_TRUE(run.transcript->isComplete());
    // One clip reused from the failed run's checkpoint, and two newly completed.
    EXPECT_EQ(records.back().reusedClips, 1);
    EXPECT_EQ(records.back().newCompletions, 2);
    // The failed run stays as it was.
    EXPECT_EQ(runOutcome(failed), "failed transcription_failed succeeded");
    // Each provider was cleaned up exactly once, the failing one by its own run.
    EXPECT_EQ(failing->cleanups(), 1);
    EXPECT_EQ(provider->cleanups(), 1);
}

} // namespace
} // namespace morvane
