// The transcription coordinator's refusals, failure paths, cancellation and
// clean-up, on real packages with a fake extractor and fake providers.

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Transcription/ProjectTranscriptionCoordinator.h"
#include "MorvaneCoreTests/Transcription/FakeTranscriptionClients.h"
#include "MorvaneCoreTests/Transcription/TranscriptionTestSupport.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using Case = TranscriptionFailure::Case;
using Phase = TranscriptionProgress::Phase;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds coordinators over a store of their own whose clock the test controls, with a counting
// fake extractor and a recorder of progress records; helpers read run outcomes back through the
// fixture's store.
class TranscriptionCoordinatorTests : public test::TranscriptionStoreFixture {
protected:
    // When listening is false the sink stays empty, which lets a test check that the package still
    // hears of progress with nobody listening.
    ProjectTranscriptionCoordinator coordinatorWith(std::shared_ptr<ProjectTranscriptionClient> provider,
                                                    TranscriptionConfiguration configuration = test::speechConfiguration(),
                                                    bool listening = true) {
        ProjectTranscriptionCoordinator::ProgressSink sink;
        if (listening) {
            // The sink may be called from other threads, so records is only appended to while
            // holding mutex.
            sink = [this](const TranscriptionProgress& record) {
                std::lock_guard lock(mutex);
                records.push_back(record);
            };
        }
        return ProjectTranscriptionCoordinator(coordinatorStore, extractor, std::move(provider),
                                               std::move(configuration), std::move(sink));
    }

    // "state code cleanup" of a run.
    std::string outcome(const TranscriptionRunID& run) const {
        // COALESCE turns a missing error code into "-", giving outcomes such as "requested -
        // not_required".
        return *text("SELECT r.lifecycle_state || ' ' || COALESCE(r.error_code, '-') || ' ' || j.cleanup_status FROM "
                     "transcription_run r JOIN transcription_job j ON j.run_id = r.id WHERE r.id = '" +
                     run.rawValue + "'");
    }
    // Takes the last entry that transcriptionRuns lists for the package as the latest run.
    TranscriptionRunID latestRun() const { return transcriptionRuns(store, package).back(); }
    size_t runCount() const { return transcriptionRuns(store, package).size(); }
    double stageProgress(const TranscriptionRunID& run, TranscriptionStageKind kind) const {
        for (const auto& stage : transcription(store, package, run).stages) {
            if (stage.kind == kind) return stage.progress;
        }
        // -1 marks a stage kind the run does not have, which no real progress value can equal.
        return -1;
    }

    template <class Body>
    static auto inTask(Body body) {
        // Runs the body inside a Task and waits for its value, so coordinator calls get a task
        // context and their errors surface from value().
        return Task<std::invoke_result_t<Body&>>::start(std::move(body)).value();
    }

    static std::optional<Case> failureOf(const std::function<void()>& body) {
        return test::transcriptionFailureOf(body);
    }

    // The coordinator's own store, on a clock a provider may move from its
    // threads while the store queue reads it.
    std::shared_ptr<std::atomic<int64_t>> elapsedMS = std::make_shared<std::atomic<int64_t>>(0);
    std::function<void()> onClock;
    std::atomic<bool> clockArmed{false};
    // Each clock read first checks the arming flag; exchange(false) disarms it, so onClock fires
    // only on the first read after arming. The read then returns the fixed start time plus
    // elapsedMS.
    ProjectPackageStore coordinatorStore{embeddedMigrationSource(), [this, start = *now] {
                                             if (clockArmed.exchange(false) && onClock) onClock();
                                             return start + std::chrono::milliseconds(elapsedMS->load());
                                         }};

    std::shared_ptr<test::FakeAudioExtractor> audio = std::make_shared<test::FakeAudioExtractor>();
    // The counting extractor wraps audio and records which clips it was asked for; audio carries
    // the spoil, block and fail switches that the tests set.
    std::shared_ptr<test::CountingExtractor> extractor = std::make_shared<test::CountingExtractor>(audio);
    std::mutex mutex;
    std::vector<TranscriptionProgress> records;
};

TEST_F(TranscriptionCoordinatorTests, AudioThatIsNotExactlyTheClipsEndsTheRun) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov"});
    const SourceClipID a = sequence.members[0].source.id;
    const SourceClipID b = sequence.members[1].source.id;
    struct Spoiled {
        const char* what;
        std::function<void(TranscriptionAudio&)> spoil;
    };
    // Each case breaks one property the coordinator requires of extracted audio: the clip,
    // non-empty bytes, the exact duration, or the exact content type audio/wav.
    const std::vector<Spoiled> cases{
        {"another clip's", [&](TranscriptionAudio& audio) { audio.clipID = a; }},
        {"empty", [](TranscriptionAudio& audio) { audio.bytes = std::make_shared<const std::vector<uint8_t>>(); }},
        {"missing bytes", [](TranscriptionAudio& audio) { audio.bytes = nullptr; }},
        {"1 us short", [](TranscriptionAudio& audio) { audio.durationUS -= 1; }},
        {"1 us long", [](TranscriptionAudio& audio) { audio.durationUS += 1; }},
        {"mp3", [](TranscriptionAudio& audio) { audio.contentType = "audio/mpeg"; }},
        {"capitalised", [](TranscriptionAudio& audio) { audio.contentType = "Audio/wav"; }},
        {"with parameters", [](TranscriptionAudio& audio) { audio.contentType = "audio/wav; codecs=1"; }},
    };
    auto provider = std::make_shared<test::FakeWholeRequestProvider>();
    const auto coordinator = coordinatorWith(provider);
    // Only clip b's audio is spoiled, so clip a's audio is cached before the run fails.
    audio->spoilAt = b;
    for (const auto& spoiled : cases) {
        SCOPED_TRACE(spoiled.what);
        audio->spoil = spoiled.spoil;
        // Each case starts a new run on the same coordinator.
        EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.start(package, sequence.id); }); }),
                  Case::invalidOutput);
        const TranscriptionRunID run = latestRun();
        // Cleanup is not_required because the provider was never prepared.
        EXPECT_EQ(outcome(run), "failed transcription_failed not_required");
        // What was done before the bad clip stays for a retry.
        EXPECT_TRUE(cachedAudio(store, package, run, sequence.members[0]).has_value());
        EXPECT_FALSE(cachedAudio(store, package, run, sequence.members[1]).has_value());
    }
    // No case ever reached the provider, so bad audio stops the run before any transcription
    // request.
    EXPECT_THAT(provider->requests(), IsEmpty());
    EXPECT_EQ(provider->cleanups(), 0);
}

TEST_F(TranscriptionCoordinatorTests, CancellingTheRunRecordsItAsCancelledAndCleansUpOnlyAPreparedProvider) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov"});

    // While the second clip's audio is being extracted: the provider was
    // never prepared.
    auto unused = std::make_shared<test::FakeProgressiveProvider>();
    // The fake extractor blocks on the second clip, after the first clip's audio is done.
    audio->blockAt = sequence.members[1].source.id;
    {
        const auto coordinator = coordinatorWith(unused);
        auto task = Task<TranscriptionRunSnapshot>::start([&] { return coordinator.start(package, sequence.id); });
        // Waits until extraction is actually blocked, so the cancellation lands in the middle of
        // the run.
        audio->blocked.wait();
        task.cancel();
        // The coordinator's scope then closes, so all later checks read what the cancelled run
        // left in the package.
        EXPECT_THROW(task.value(), CancellationError);
    }
    // A run cancelled before its provider was prepared needs no cleanup.
    EXPECT_EQ(outcome(latestRun()), "failed cancelled not_required");
    EXPECT_EQ(unused->cleanups(), 0);
    EXPECT_THAT(unused->requests(), IsEmpty());

    // While the provider works: the clean-up still reaches it, outside the
    // cancelled task and without its task-local values.
    audio->blockAt.reset();
    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    // The provider now blocks inside its work until the task is cancelled, so this time it was
    // prepared.
    provider->blockUntilCancelled = true;
    {
        const auto coordinator = coordinatorWith(provider);
        auto task = Task<TranscriptionRunSnapshot>::start([&] { return coordinator.start(package, sequence.id); });
        provider->blocked.wait();
        task.cancel();
        EXPECT_THROW(task.value(), CancellationError);
    }
    const TranscriptionRunID run = latestRun();
    // Cleanup ran and succeeded even though the task was cancelled.
    EXPECT_EQ(outcome(run), "failed cancelled succeeded");
    EXPECT_EQ(provider->cleanups(), 1);
    EXPECT_FALSE(provider->cleanupSawCancellation());
    EXPECT_FALSE(provider->cleanupSawReporter());
    // The stored progress detail ends in the failed phase.
    const auto stored = transcriptionProgressDetail(store, package, run);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->phase, Phase::failed);
}

TEST_F(TranscriptionCoordinatorTests, AProgressiveProviderMustDeliverEachSentClipOnce) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov", "c.mov"});
    using Misreport = test::FakeProgressiveProvider::Misreport;
    struct Misreporting {
        const char* what;
        Misreport misreport;
        bool refusedInCallback;
    };
    // refusedInCallback marks misreports that the coordinator can refuse while the provider is
    // still reporting; a clip left undelivered only shows once the provider finishes.
    for (const auto& [what, misreport, refusedInCallback] :
         {Misreporting{"a clip it was not sent", Misreport::unsentClip, true},
          Misreporting{"two clips at once", Misreport::twoClips, true},
          Misreporting{"one clip too few", Misreport::missingClip, false}}) {
        SCOPED_TRACE(what);
        auto provider = std::make_shared<test::FakeProgressiveProvider>();
        provider->misreport = misreport;
        const auto coordinator = coordinatorWith(provider);
        EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.start(package, sequence.id); }); }),
                  Case::invalidOutput);
        // The provider was prepared, so every failed run still has its cleanup succeed.
        EXPECT_EQ(outcome(latestRun()), "failed transcription_failed succeeded");
        if (refusedInCallback) {
            // The refusal is returned to the provider through its delivery callback, and the bad
            // delivery leaves no saved checkpoint.
            EXPECT_THAT(provider->callbackErrors(), Contains(Case::invalidOutput));
            EXPECT_THAT(savedTranscriptionClips(store, package, latestRun()), IsEmpty());
        }
    }
}

TEST_F(TranscriptionCoordinatorTests, AWholeRequestProgressAboveOneIsRefusedToTheProvider) {
    const RecordingSequence sequence = confirmedSequence({"a.mov"});
    auto provider = std::make_shared<test::FakeWholeRequestProvider>();
    // Fractions are reported in order: 0.5 is accepted, while 1.2 is above one and refused.
    provider->fractions = {0.5, 1.2};
    const auto coordinator = coordinatorWith(provider);

    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.start(package, sequence.id); }); }),
              Case::invalidOutput);
    // The refusal is handed back to the provider's progress call, and the run then fails as
    // invalidOutput.
    EXPECT_THAT(provider->progressErrors, ElementsAre(Case::invalidOutput));
    const TranscriptionRunID run = latestRun();
    EXPECT_EQ(outcome(run), "failed transcription_failed succeeded");
    // The stage keeps the last accepted value, 0.5.
    EXPECT_EQ(stageProgress(run, TranscriptionStageKind::transcription), 0.5);
}

TEST_F(TranscriptionCoordinatorTests, AClaimOfARevisionReplacedMeanwhileWritesNothingFurther) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov"});
    auto provider = std::make_shared<test::FakeWholeRequestProvider>();
    const auto coordinator = coordinatorWith(provider);
    // The first time the request reads the clock, another revision is
    // confirmed: queued behind the request, ahead of the claim.
    std::future<void> replaced;
    onClock = [&] {
        // The confirmation is submitted from a new thread; join waits only for the submission, and
        // the returned future is kept to be awaited after start returns.
        std::thread([&] { replaced = ProjectStoreIO::submit([&] { confirmAnotherRevision(); }); }).join();
    };
    // Arms the hook so it fires on the first clock read after this point.
    clockArmed = true;

    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.start(package, sequence.id); }); }),
              Case::staleSequence);
    // Waits for the queued confirmation to finish before reading the store.
    replaced.get();
    const TranscriptionRunID run = latestRun();
    EXPECT_EQ(outcome(run), "failed stale_sequence not_required");
    // The stale claim stops the run before any extraction, caching or progress detail happens.
    EXPECT_THAT(extractor->asked(), IsEmpty());
    EXPECT_EQ(count("transcription_audio"), 0);
    EXPECT_FALSE(transcriptionProgressDetail(store, package, run).has_value());
    // Every stage records stale_sequence and no progress.
    for (const auto& stage : transcription(store, package, run).stages) {
        EXPECT_EQ(stage.errorCode, "stale_sequence");
        EXPECT_EQ(stage.progress, 0);
    }
    EXPECT_THAT(provider->requests(), IsEmpty());
}

TEST_F(TranscriptionCoordinatorTests, ConfigurationsMustMatchExactlyLetterCaseIncluded) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov"});
    const TranscriptionConfiguration base{"doubao", "bigmodel", "v1", "zh-CN"};
    // A failed run and a sealed run of the base configuration.
    audio->failAt = {sequence.members[0].source.id, sequence.members[1].source.id};
    auto provider = std::make_shared<test::FakeWholeRequestProvider>();
    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinatorWith(provider, base).start(package, sequence.id); }); }),
              Case::noUsableAudio);
    const TranscriptionRunID failed = latestRun();
    audio->failAt.clear();
    const TranscriptionRunID sealed =
        inTask([&] { return coordinatorWith(provider, base).start(package, sequence.id); }).id;
    const TranscriptionRunID requested = requestRun(sequence, base);

    // Each variant differs from the base by letter case in exactly one field.
    for (const TranscriptionConfiguration& other : {TranscriptionConfiguration{"Doubao", "bigmodel", "v1", "zh-CN"},
                                                    TranscriptionConfiguration{"doubao", "BigModel", "v1", "zh-CN"},
                                                    TranscriptionConfiguration{"doubao", "bigmodel", "V1", "zh-CN"},
                                                    TranscriptionConfiguration{"doubao", "bigmodel", "v1", "zh-cn"}}) {
        SCOPED_TRACE(other.provider + " " + other.model + " " + other.version + " " + other.language);
        const auto coordinator = coordinatorWith(provider, other);
        // Snapshots every run record, so that none of the refused calls may change one.
        const auto before = runRecords();
        // Cleanup of a run made under another configuration is refused as providerMismatch.
        EXPECT_EQ(failureOf([&] { coordinator.retryCleanup(package, requested); }), Case::providerMismatch);
        EXPECT_EQ(failureOf([&] { coordinator.retryCleanup(package, sealed); }), Case::providerMismatch);
        // A retry under another configuration is not a retry of that run.
        EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.retry(package, failed); }); }),
                  Case::invalidState);
        EXPECT_EQ(runRecords(), before);
    }
    // The requested run is left exactly as it was.
    EXPECT_EQ(outcome(requested), "requested - not_required");

    const auto coordinator = coordinatorWith(provider, base);
    const size_t runs = runCount();
    // Even under the same configuration only a failed run can be retried; sealed and requested
    // runs are invalidState, and no run is added.
    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.retry(package, sealed); }); }), Case::invalidState);
    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.retry(package, requested); }); }),
              Case::invalidState);
    EXPECT_EQ(runCount(), runs);
    // One cleanup in total: the noUsableAudio run never prepared the provider, and none of the
    // refused calls reached it.
    EXPECT_EQ(provider->cleanups(), 1);
}

TEST_F(TranscriptionCoordinatorTests, AFailedCleanupIsRecordedAndRepeatedUntilItSucceeds) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov"});

    // A sealed run stays sealed when its clean-up fails; nobody listening
    // still means the package hears of the progress.
    auto whole = std::make_shared<test::FakeWholeRequestProvider>();
    whole->failCleanup = true;
    const TranscriptionRunSnapshot sealed =
        inTask([&] { return coordinatorWith(whole, test::speechConfiguration(), false).start(package, sequence.id); });
    // The run stays sealed while its cleanup status reads failed.
    EXPECT_EQ(outcome(sealed.id), "sealed - failed");
    EXPECT_EQ(sealed.cleanupStatus, TranscriptionCleanupStatus::failed);
    // With an empty sink nothing is recorded, yet the transcription stage's output reference in
    // the package holds the complete phase.
    EXPECT_THAT(records, IsEmpty());
    EXPECT_THAT(*text("SELECT output_ref_json FROM processing_stage WHERE stage_kind = 'transcription' AND "
                      "transcription_run_id = '" + sealed.id.rawValue + "'"),
                ::testing::HasSubstr(R"("phase":"complete")"));

    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    // Leaving a clip undelivered fails the run after the provider was prepared, so its cleanup is
    // attempted and, with failCleanup set, fails.
    provider->misreport = test::FakeProgressiveProvider::Misreport::missingClip;
    provider->failCleanup = true;
    const auto coordinator = coordinatorWith(provider);
    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.start(package, sequence.id); }); }),
              Case::invalidOutput);
    const TranscriptionRunID run = latestRun();
    EXPECT_EQ(outcome(run), "failed transcription_failed failed");

    // Repeating the cleanup while it still fails leaves the outcome unchanged.
    coordinator.retryCleanup(package, run);
    EXPECT_EQ(outcome(run), "failed transcription_failed failed");
    provider->failCleanup = false;
    coordinator.retryCleanup(package, run);
    EXPECT_EQ(outcome(run), "failed transcription_failed succeeded");
    // A further retryCleanup after success must not throw.
    coordinator.retryCleanup(package, run);
    EXPECT_EQ(provider->cleanups(), 3);

    // A run still at work is nobody's to clean up.
    const TranscriptionRunID working = requestRun(sequence);
    claimTranscription(store, package, working);
    // A claimed run is still processing, so cleanup is refused as invalidState and the provider is
    // not called.
    EXPECT_EQ(failureOf([&] { coordinator.retryCleanup(package, working); }), Case::invalidState);
    EXPECT_EQ(provider->cleanups(), 3);
}

TEST_F(TranscriptionCoordinatorTests, TheEstimateComesOnlyFromTheRunsOwnCompletions) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov", "c.mov"});
    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    // Clips are delivered in sequence order.
    provider->reverse = false;
    // Each clip takes ten seconds of the coordinator's clock.
    provider->betweenClips = [&](const SourceClipID&) { *elapsedMS += 10'000; };
    const auto coordinator = coordinatorWith(provider);

    inTask([&] { return coordinator.start(package, sequence.id); });

    bool estimated = false;
    for (const auto& record : records) {
        const auto remaining = record.remainingSeconds(record.updatedAt);
        // A record carries no estimate before the run's second completion or outside the
        // transcribing phase; at exactly two completions it must carry a range with lower ≤ upper
        // and a throughput.
        if (record.phase != Phase::transcribing || record.newCompletions < 2) {
            EXPECT_FALSE(remaining.has_value()) << "after " << record.newCompletions << " completions";
        } else if (record.newCompletions == 2) {
            ASSERT_TRUE(remaining.has_value());
            EXPECT_LE(remaining->lowerBound, remaining->upperBound);
            EXPECT_TRUE(record.audioUSPerSecond.has_value());
            estimated = true;
        }
    }
    EXPECT_TRUE(estimated);
    EXPECT_EQ(records.back().phase, Phase::complete);
    // Three clips at ten seconds each give 30 seconds between the first start and the last update.
    EXPECT_EQ(records.back().updatedAt - records.front().startedAt, 30.0);
}

TEST_F(TranscriptionCoordinatorTests, ARetryOfARunWhoseClipsAreAllSavedOnlySealsThem) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov"});
    auto failing = std::make_shared<test::FakeProgressiveProvider>();
    // The provider delivers both clips and then fails, so both checkpoints are saved while the run
    // itself fails.
    failing->failAfterDelivering = true;
    // The provider's runtime_error comes through as it is rather than as a transcription failure.
    EXPECT_THROW(inTask([&] { return coordinatorWith(failing).start(package, sequence.id); }), std::runtime_error);
    const TranscriptionRunID failed = latestRun();
    EXPECT_EQ(outcome(failed), "failed transcription_failed succeeded");
    EXPECT_EQ(savedTranscriptionClips(store, package, failed).size(), 2u);

    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    auto coordinator = coordinatorWith(provider);
    std::vector<double> stageBeforeSeal;
    // During the saving phase, reads the transcription stage's progress through the store queue.
    coordinator.progress = [&](const TranscriptionProgress& record) {
        if (record.phase != Phase::saving) return;
        stageBeforeSeal.push_back(ProjectStoreIO::run(
            [&] { return stageProgress(TranscriptionRunID(record.runID), TranscriptionStageKind::transcription); }));
    };
    // Remembers the extraction count, so the check below can show that the retry extracted
    // nothing.
    const size_t asked = extractor->asked().size();
    const TranscriptionRunSnapshot run = inTask([&] { return coordinator.retry(package, failed); });

    EXPECT_EQ(run.state, TranscriptionRunState::sealed);
    EXPECT_EQ(extractor->asked().size(), asked);
    EXPECT_THAT(provider->requests(), IsEmpty());
    // The stage stood at 0.99 just before sealing.
    EXPECT_THAT(stageBeforeSeal, ElementsAre(0.99));
    ASSERT_EQ(run.transcript->utterances.size(), 2u);
    EXPECT_EQ(run.transcript->utterances[0].clipID, sequence.members[0].source.id);
    EXPECT_TRUE(run.transcript->isComplete());
    // The retry's provider received no request, yet it is cleaned up once.
    EXPECT_EQ(provider->cleanups(), 1);
}

TEST_F(TranscriptionCoordinatorTests, ARetryOfAReplacedRevisionCleansUpButStartsNoRun) {
    const RecordingSequence sequence = confirmedSequence({"a.mov", "b.mov"});
    auto provider = std::make_shared<test::FakeProgressiveProvider>();
    provider->misreport = test::FakeProgressiveProvider::Misreport::missingClip;
    provider->failCleanup = true;
    const auto coordinator = coordinatorWith(provider);
    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.start(package, sequence.id); }); }),
              Case::invalidOutput);
    const TranscriptionRunID failed = latestRun();
    // Confirming another revision makes the failed run's sequence stale.
    confirmAnotherRevision();
    provider->failCleanup = false;

    // The retry is refused as staleSequence and starts no run, but it repeats the failed cleanup,
    // which now succeeds, so the provider's cleanup count becomes two.
    EXPECT_EQ(failureOf([&] { inTask([&] { return coordinator.retry(package, failed); }); }), Case::staleSequence);
    EXPECT_EQ(outcome(failed), "failed transcription_failed succeeded");
    EXPECT_EQ(provider->cleanups(), 2);
    EXPECT_EQ(runCount(), 1u);
}

} // namespace
} // namespace morvane
