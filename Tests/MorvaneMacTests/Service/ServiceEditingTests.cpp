// Review, editing, playback and the preview gate through the service, on
// packages of real recordings so that every source refresh really inspects.

#include "MorvaneMacTests/Service/ServiceTestSupport.h"

#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupEditing.h"
#include "MorvaneCoreTests/TakeAnalysis/LinkedTakeCutsTest.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/CutPackageBuilder.h"

#include <gtest/gtest.h>

#include <atomic>

namespace morvane {
namespace {

using test::ServiceHarness;

// Counts the files the real inspector reads.
class CountingInspector final : public MediaInspectionClient {
public:
    // Counts every call, then lets the real inspector do the work. The counter is atomic so it can
    // be incremented and read from different threads.
    SourceClipImport inspect(const Location& location, std::stop_token stop) override {
        ++reads;
        return inner_.inspect(location, stop);
    }
    std::atomic<int> reads{0};

private:
    AVFoundationMediaInspector inner_;
};

// Has no transcription, cloud or clean-up clients, only a real audio extractor, the given
// inspector and in-memory defaults. Only local review, editing and preview can work through it.
std::unique_ptr<DesktopProjectService> localService(std::shared_ptr<ReusableMediaInspector> inspector) {
    return std::make_unique<DesktopProjectService>(nullptr, std::nullopt,
                                                   std::make_shared<AVFoundationAudioExtractor>(), nullptr, nullptr,
                                                   std::move(inspector), nullptr,
                                                   std::make_shared<MemoryUserDefaults>());
}

// Two spoken clips, a sealed transcript of three lines (the second a false
// start) and an AI cut keeping all of them.
class ServiceEditing : public ::testing::Test {
protected:
    // Copies the first two standard clips into the temporary folder and inspects them with a
    // separate reader. Those reads are not counted, so the counter starts at zero before the
    // service's first refresh.
    ServiceEditing() {
        const std::vector<std::filesystem::path> clips = {ServiceHarness::standardClips()[0],
                                                          ServiceHarness::standardClips()[1]};
        AVFoundationMediaInspector reader;
        std::vector<SourceClipImport> files;
        for (const auto& clip : clips) {
            const auto copy = folder / clip.filename();
            std::filesystem::copy_file(clip, copy);
            files.push_back(reader.inspect(Location::file(copy), {}));
        }
        package.confirmFiles(files);
        a = package.clip(clips[0].filename().string());
        b = package.clip(clips[1].filename().string());
        TranscriptionOutput output;
        output.completedClipIDs = {a, b};
        // Times are in microseconds. Clip b holds the false start (0.1 s to 0.9 s) and then the
        // full sentence (1.2 s to 3.5 s).
        output.utterances = {line(a, "Welcome to the workshop.", 200'000, 2'000'000),
                             line(b, "So today we", 100'000, 900'000),
                             line(b, "So today we talk about recording.", 1'200'000, 3'500'000)};
        package.sealTranscript(output);
        // The IDs are kept in line order; row() and the tests index into them by that order.
        utterances = package.utteranceIDs();
        // The AI cut belongs to an analysis run recorded after the transcript was sealed.
        aiCut = package.addCleanCut(package.addAnalysisRun());
        url = package.package();
    }

    // The utterance has one word that spans the whole line, with the same text and times.
    static TranscriptionUtterance line(const SourceClipID& clip, const std::string& text, int64_t start,
                                       int64_t end) {
        return TranscriptionUtterance{clip, text, start, end, {{text, start, end, std::nullopt, {}}}, {}};
    }

    MorvaneProject project() { return package.store().read(url); }
    // The review row of the transcript's `index`th line.
    const TranscriptReviewRow& row(const TranscriptReviewSnapshot& review, size_t index) const {
        for (const auto& candidate : review.rows) {
            if (candidate.utteranceID == utterances.at(index)) return candidate;
        }
        throw std::runtime_error("no row for the line");
    }
    int reads() const { return counter->reads.load(); }

    // Watches the preview whole.
    CompletedCutPreview watched(const CutPreviewSnapshot& snapshot) {
        CutPreviewCoverage coverage(snapshot);
        for (int64_t position = 0; position < snapshot.cut.durationUS;) {
            position = std::min(position + 100'000, snapshot.cut.durationUS);
            coverage.observe(position, 100'000, true);
        }
        return coverage.completion();
    }

    // Members are built in declaration order. The folder must exist before the package is built in
    // it, and the counter must exist before the inspector that forwards to it, which the service
    // in turn uses.
    test::TemporaryDirectory folder;
    test::CutPackageBuilder package{folder.path()};
    std::shared_ptr<CountingInspector> counter = std::make_shared<CountingInspector>();
    std::shared_ptr<ReusableMediaInspector> inspector = std::make_shared<ReusableMediaInspector>(
        std::unique_ptr<MediaInspectionClient>(new ForwardingInspector(counter)));
    std::unique_ptr<DesktopProjectService> service = localService(inspector);
    SourceClipID a, b;
    std::vector<std::string> utterances;
    test::CutFixtureCut aiCut;
    std::filesystem::path url;

private:
    // ReusableMediaInspector owns its inner inspector; the test keeps the count.
    class ForwardingInspector final : public MediaInspectionClient {
    public:
        explicit ForwardingInspector(std::shared_ptr<CountingInspector> target) : target_(std::move(target)) {}
        SourceClipImport inspect(const Location& location, std::stop_token stop) override {
            return target_->inspect(location, stop);
        }

    private:
        std::shared_ptr<CountingInspector> target_;
    };
};

TEST_F(ServiceEditing, ARemovedLineIsUndoneAndRedoneWithThePlanHashesOfEachState) {
    const EditSessionID session = service->beginEditSession(url);
    const EditingCutSnapshot ai = service->editingReview(url).cuts.front();
    ASSERT_EQ(ai.id, aiCut.id);

    // Taking a line out of the AI cut makes a new cut with its own ID and plan, and the AI cut is
    // left as it was.
    const EditingCutSnapshot removed =
        service->editUtterance(url, ai, std::nullopt, UtteranceID(utterances[1]), false, session);
    EXPECT_NE(removed.id, ai.id);
    EXPECT_NE(removed.planHash, ai.planHash);
    EXPECT_TRUE(service->editHistory(url, removed, session).canUndo);

    // Undo does not reuse the old revision: the plan hash returns to the AI cut's, but the
    // revision moves forward by one.
    const EditingCutSnapshot undone = service->reverseEdit(url, removed, removed.id, session, false);
    EXPECT_EQ(undone.planHash, ai.planHash);
    EXPECT_EQ(undone.revision, removed.revision + 1);
    // Redo brings back the removal's plan hash.
    const EditingCutSnapshot redone = service->reverseEdit(url, undone, undone.id, session, true);
    EXPECT_EQ(redone.planHash, removed.planHash);

    // An edit against a cut the window read before the last change is stale,
    // and nothing is written.
    EXPECT_EQ(ServiceHarness::thrown([&] {
                  // undone is one revision behind redone.
                  service->editUtterance(url, undone, undone.id, UtteranceID(utterances[0]), false, session);
              }),
              "CreatorCutError.staleRevision");
    // The store still holds exactly the redone cut.
    EXPECT_EQ(editingCut(package.store(), url, redone.id), redone);
    service->endEditSession(url, session);
}

TEST_F(ServiceEditing, AStoryEditOfACleanCutIsRefusedByTheStore) {
    const EditSessionID session = service->beginEditSession(url);
    const EditingCutSnapshot ai = service->editingReview(url).cuts.front();
    EXPECT_EQ(ServiceHarness::thrown([&] {
                  // A clean cut takes no story edits, even when given a section ID that does not
                  // exist.
                  service->restoreStory(url, ai, std::nullopt, StorySectionID("none"), session, false);
              }),
              "StoryCutError.invalidContext");
    // The refused edit left the cut unchanged.
    EXPECT_EQ(editingCut(package.store(), url, ai.id), ai);
}

TEST_F(ServiceEditing, RetainedPlaybackFollowsTheCutAndRefusesAStaleOne) {
    const EditSessionID session = service->beginEditSession(url);
    const TranscriptReviewSnapshot review = service->review(url);
    const EditingCutSnapshot ai = service->editingReview(url).cuts.front();
    const EditingCutSnapshot removed =
        service->editUtterance(url, ai, std::nullopt, UtteranceID(utterances[1]), false, session);

    // The removed row plays nothing; a kept row plays from its clip's file.
    EXPECT_TRUE(service->retainedPlayback(url, removed, row(review, 1).id).empty());
    const auto kept = service->retainedPlayback(url, removed, row(review, 2).id);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].range.sourceClipID, b);
    // Row 2 comes from clip b, the second sequence member, and plays from the file path recorded
    // for that member.
    EXPECT_EQ(kept[0].file.path, review.sequence.members[1].location.localPathHint);

    // One revision old, or a row that is not there.
    const EditingCutSnapshot later =
        service->editUtterance(url, removed, removed.id, UtteranceID(utterances[0]), false, session);
    EXPECT_EQ(ServiceHarness::thrown([&] { service->retainedPlayback(url, removed, row(review, 2).id); }),
              "CreatorCutError.staleRevision");
    // Even with the current cut, an unknown row ID is reported as a stale revision.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->retainedPlayback(url, later, "no-such-row"); }),
              "CreatorCutError.staleRevision");
}

TEST_F(ServiceEditing, ReviewPlaybackPlaysWholeRowsOfTheCurrentTranscriptOnly) {
    const TranscriptReviewSnapshot review = service->review(url);
    const auto played = service->reviewPlayback(url, review.transcriptID, row(review, 0).id);
    ASSERT_EQ(played.size(), 1u);
    // A review row plays the whole span of its line from the sealed transcript.
    EXPECT_EQ(played[0].range, (SourceMediaRange{a, 200'000, 2'000'000}));
    EXPECT_EQ(ServiceHarness::thrown([&] { service->reviewPlayback(url, review.transcriptID, "no-such-row"); }),
              "TranscriptReviewError.sourceUnavailable");

    // A newer transcript: rows of the older one no longer play.
    TranscriptionOutput output;
    output.completedClipIDs = {a, b};
    // Sealing this output makes a new transcript current, and the old review's ID no longer points
    // at it.
    output.utterances = {line(a, "Welcome.", 200'000, 1'000'000)};
    package.sealTranscript(output);
    EXPECT_EQ(ServiceHarness::thrown(
                  [&] { service->reviewPlayback(url, review.transcriptID, row(review, 0).id); }),
              "TranscriptReviewError.sourceUnavailable");
}

TEST_F(ServiceEditing, ACorrectionWithoutTextRestoresTheRecognisedText) {
    const TranscriptReviewSnapshot review = service->review(url);
    const UtteranceID first(utterances[0]);
    // A correction checks the review's revision and then writes the new text.
    service->correctTranscript(url, review, first, std::string("Welcome, everyone."));
    const TranscriptReviewSnapshot corrected = service->review(url);
    EXPECT_EQ(row(corrected, 0).text, "Welcome, everyone.");
    // Against the revision read before the correction: stale.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->correctTranscript(url, review, first, std::nullopt); }),
              "TranscriptCorrectionError.staleRevision");
    // With the fresh review, a correction without text restores the recognised text.
    service->correctTranscript(url, corrected, first, std::nullopt);
    EXPECT_EQ(row(service->review(url), 0).text, "Welcome to the workshop.");
}

TEST_F(ServiceEditing, EditsReuseUnchangedFilesWhileApprovalInspectsEveryFileAgain) {
    const EditSessionID session = service->beginEditSession(url);
    const EditingCutSnapshot ai = service->editingReview(url).cuts.front();
    const int afterFirstRefresh = reads();
    // The first refresh inspects each of the two clip files once.
    EXPECT_EQ(afterFirstRefresh, 2);
    const EditingCutSnapshot removed =
        service->editUtterance(url, ai, std::nullopt, UtteranceID(utterances[1]), false, session);
    service->removeEnclosedGaps(url, removed, removed.id, session);
    service->review(url);
    // Editing and review after that reuse what the inspector already knows, so no file is read
    // again.
    EXPECT_EQ(reads(), afterFirstRefresh);

    // Approval refreshes fresh (and then refuses: nothing was watched).
    const CutPreviewSnapshot preview = service->previewCut(url, removed.id, true);
    EXPECT_EQ(ServiceHarness::thrown([&] { service->approve(url, preview.cut); }),
              "CutPreviewError.incompletePlayback");
    // Both clip files are read again, one read each.
    EXPECT_EQ(reads(), afterFirstRefresh + 2);

    // A line's edges are snapped to the media read afresh.
    const int beforeAdjust = reads();
    const EditingCutSnapshot current = editingCut(package.store(), url, removed.id);
    // Moving the line's start to 1.4 s makes a new revision with a different plan, and both files
    // are read again to snap the edges.
    const EditingCutSnapshot adjusted = service->adjustBoundaries(url, current, current.id, UtteranceID(utterances[2]),
                                                                  1'400'000, std::nullopt, session);
    EXPECT_EQ(adjusted.revision, current.revision + 1);
    EXPECT_NE(adjusted.planHash, current.planHash);
    EXPECT_EQ(reads(), beforeAdjust + 2);
}

TEST_F(ServiceEditing, RetakeTrimsOfACutWithoutRetakesAreNoneAndCannotBeAdjusted) {
    const EditSessionID session = service->beginEditSession(url);
    const EditingCutSnapshot ai = service->editingReview(url).cuts.front();
    // The AI cut removed no retakes, so there are no trims to adjust.
    EXPECT_TRUE(service->retakeTrims(url, ai).empty());
    EXPECT_EQ(ServiceHarness::thrown([&] {
                  service->adjustRetakeTrim(url, ai, std::nullopt, "no-such-removal", 0, 100'000, session, 2.5);
              }),
              "RetakeError.unsafeRemoval");
    // The refused adjustment wrote nothing.
    EXPECT_EQ(editingCut(package.store(), url, ai.id), ai);
}

TEST_F(ServiceEditing, APreparedPreviewValidatesUntilTheMediaOrThePlanChanges) {
    const CutPreviewSnapshot prepared = service->previewCut(url, aiCut.id, true);
    ASSERT_TRUE(prepared.isReady());
    // The generation stands for what the inspector currently knows about the media. Validating
    // against it passes as long as that knowledge has not been dropped.
    const std::string generation = inspector->generation();
    service->validatePreparedPreview(url, prepared, generation);

    // A relink that fails keeps the generation: the preview still validates.
    const auto other = folder / "other.mp4";
    std::filesystem::copy_file(ServiceHarness::standardClips()[2], other);
    // Relinking clip a to a different recording fails, so the generation stays as it was.
    EXPECT_NE(ServiceHarness::thrown([&] { service->relink(a, Location::file(other), project()); }), "none");
    service->validatePreparedPreview(url, prepared, generation);

    // A relink that succeeds drops what the inspector knew.
    const auto moved = folder / "moved.mp4";
    std::filesystem::copy_file(*prepared.segments.front().source.location.localPathHint, moved);
    // A copy of the same recording at a new path is accepted, which changes the generation.
    service->relink(a, Location::file(moved), project());
    EXPECT_EQ(ServiceHarness::thrown([&] { service->validatePreparedPreview(url, prepared, generation); }),
              "CutPreviewError.stalePlan");
    // A completion built from the old preview is refused for the same reason as the preview
    // itself.
    const CompletedCutPreview completion = watched(prepared);
    EXPECT_EQ(ServiceHarness::thrown([&] { service->completePreview(url, completion, generation); }),
              "CutPreviewError.stalePlan");

    // Without a generation only the store compares: the segment's path moved.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->completePreview(url, completion, std::nullopt); }),
              "CutPreviewError.stalePlan");

    // Prepared again on the new media, it validates and completes.
    const CutPreviewSnapshot again = service->previewCut(url, aiCut.id, true);
    service->validatePreparedPreview(url, again, inspector->generation());
    service->completePreview(url, watched(again), inspector->generation());
    // Completing the new preview marks the cut as previewed.
    EXPECT_TRUE(service->previewCut(url, aiCut.id, false).previewed);
}

TEST_F(ServiceEditing, APreviewOfAnEditedPlanIsStaleEvenWithEqualSegments) {
    const EditSessionID session = service->beginEditSession(url);
    const EditingCutSnapshot ai = service->editingReview(url).cuts.front();
    const EditingCutSnapshot removed =
        service->editUtterance(url, ai, std::nullopt, UtteranceID(utterances[1]), false, session);
    const CutPreviewSnapshot prepared = service->previewCut(url, removed.id, true);
    // Removed and restored: the plan is the same, the revision is not.
    const EditingCutSnapshot restored =
        service->editUtterance(url, removed, removed.id, UtteranceID(utterances[1]), true, session);
    const EditingCutSnapshot again =
        service->editUtterance(url, restored, restored.id, UtteranceID(utterances[1]), false, session);
    // Removed, restored and removed again gives the same plan hash as the first removal.
    EXPECT_EQ(again.planHash, removed.planHash);
    // A preview prepared now has the same segments as the earlier one.
    EXPECT_EQ(service->previewCut(url, removed.id, true).segments, prepared.segments);
    // The check still fails because the prepared preview belongs to an older revision.
    EXPECT_EQ(ServiceHarness::thrown(
                  [&] { service->validatePreparedPreview(url, prepared, inspector->generation()); }),
              "CutPreviewError.stalePlan");
}

// The take-groups package: fake clip files, so every refresh finds them
// missing; the revision checks come first.
class ServicePassagePlayback : public test::LinkedTakeCutsTest {
protected:
    // This service uses the plain inspector with nothing counted.
    std::unique_ptr<DesktopProjectService> service =
        localService(std::make_shared<ReusableMediaInspector>(std::make_unique<AVFoundationMediaInspector>()));
    const std::filesystem::path& url() const { return f.package.package(); }
};

TEST_F(ServicePassagePlayback, AnEditedCutOrAnUnknownPassageIsAnInvalidGroupAMissingClipIsUnavailable) {
    const ProjectPackageStore& store = f.package.store();
    const EditSessionID session = f.package.addEditSession();
    const EditingCutSnapshot ai = editingCut(store, url(), passageCut.id);
    const EditingCutSnapshot creator =
        setUtteranceIncluded(store, url(), ai.id, ai.revision, std::nullopt, UtteranceID(f.s[0]), false, session);
    // Edited once more before the service is asked: the window's cut is old.
    const EditingCutSnapshot later = setUtteranceIncluded(store, url(), creator.id, creator.revision, creator.id,
                                                          UtteranceID(f.s[2]), false, session);
    // The passage and candidate IDs come from the newer cut, so they are valid for later only.
    const TakeGroupReviewSnapshot groups = takeGroupReview(store, url(), later.id);
    ASSERT_FALSE(groups.passages.empty());
    const std::string passageID = groups.passages[0].id;
    const std::string candidateID = groups.passages[0].candidates[0].id;

    // A cut one revision old is reported as an invalid group rather than a stale revision.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->passagePlayback(url(), creator, passageID, candidateID); }),
              "TakeGroupEditingError.invalidGroup");
    // An unknown candidate in a known passage is also an invalid group.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->passagePlayback(url(), later, passageID, "nobody"); }),
              "TakeGroupEditingError.invalidGroup");
    // So is an unknown passage with a known candidate.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->passagePlayback(url(), later, "nothing", candidateID); }),
              "TakeGroupEditingError.invalidGroup");
    // The refresh found the clip files missing: nothing is played.
    EXPECT_EQ(ServiceHarness::thrown([&] { service->passagePlayback(url(), later, passageID, candidateID); }),
              "TranscriptReviewError.sourceUnavailable");
}

} // namespace
} // namespace morvane
