/*
 * Drives RecordingSequenceCoordinator against a real ProjectPackageStore in a temporary package,
 * with a scripted FakeInspector in place of the media layer. importMedia inspects locations in the
 * caller's order, stops at the first failure, and stores members sorted by capture date. The
 * store's own refusals pass through unchanged. confirmSequence re-inspects every included member
 * of the named revision and compares the results with recorded metadata and with the first clip's
 * orientation. It either throws a MediaCompatibilityError listing issues, or stores the revision
 * as confirmed. A stop request, whether from an explicit token or from the surrounding Task, ends
 * confirmation with CancellationError and nothing written.
 */
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/Sequence/MediaAttributeNames.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCoreTests/Sequence/MediaCompatibilityTestSupport.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {

namespace {

using Issue = MediaCompatibilityIssue;
using Kind = Issue::Kind;
using Orientation = InspectedMediaCompatibility::Orientation;
using SequenceCase = RecordingSequenceError::Case;
namespace Names = MediaAttributeNames;

// How the media layer reports a file it cannot read: a message of its own.
class UnreadableFile final : public Error {
public:
    // The message becomes the SourceUnavailable text of an issue; the tests expect ill-formed
    // bytes in it to be replaced with U+FFFD.
    explicit UnreadableFile(std::string message) : message(std::move(message)) {}
    std::string typeName() const override { return "MediaInspectionError"; }
    std::string caseName() const override { return "unreadable"; }
    std::optional<std::string> userMessage() const override { return message; }
    std::string message;
};

// Answers by path from a table the test fills. A path may fail, block until
// the caller is stopped, or run a hook once inspected; every call is logged.
class FakeInspector final : public MediaInspectionClient {
public:
    // result is used only when error is empty; afterInspection runs after a successful answer and
    // outside the lock.
    struct Answer {
        std::optional<SourceClipImport> result;
        std::exception_ptr error;
        bool blockUntilStopped = false;
        std::function<void()> afterInspection;
    };

    void answer(const std::string& path, SourceClipImport result) {
        // Each call starts from a fresh Answer, so an earlier error, block flag or hook does not
        // carry over to the path.
        answers[path] = Answer{};
        answers[path].result = std::move(result);
    }
    template <class E>
    void fail(const std::string& path, E error) {
        answers[path] = Answer{};
        answers[path].error = std::make_exception_ptr(std::move(error));
    }

    // The call is logged and waiters are woken before the lookup, so waitForCalls also counts
    // calls that then block or fail.
    SourceClipImport inspect(const Location& location, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        calls_.push_back(location.path);
        entered_.notify_all();
        const auto found = answers.find(location.path);
        if (found == answers.end()) throw std::runtime_error(location.path + ": No such file or directory");
        // The answer is copied so it can be used after the lock is released; the answers map
        // itself is not locked and is meant to be filled before the coordinator runs.
        const Answer answer = found->second;
        if (answer.blockUntilStopped) {
            // The predicate is always false, so this returns only once the stop token is
            // signalled, after which the call ends in CancellationError.
            entered_.wait(lock, stop, [] { return false; });
            throw CancellationError();
        }
        // Released before the error or hook runs, so a hook that requests a stop does not run
        // under the inspector's mutex.
        lock.unlock();
        if (answer.error) std::rethrow_exception(answer.error);
        if (answer.afterInspection) answer.afterInspection();
        return *answer.result;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> callsSince(size_t count) const {
        std::lock_guard lock(mutex_);
        // count must not exceed the number of calls so far.
        return std::vector(calls_.begin() + static_cast<std::ptrdiff_t>(count), calls_.end());
    }
    void waitForCalls(size_t count) {
        std::unique_lock lock(mutex_);
        // Woken by the notify_all in inspect(); waits with no stop token.
        entered_.wait(lock, [&] { return calls_.size() >= count; });
    }

    // Filled before the coordinator runs.
    std::map<std::string, Answer> answers;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any entered_;
    std::vector<std::string> calls_;
};

// A fixed base plus an offset: only the relative order of the seconds matters to the tests.
Timestamp at(int64_t seconds) { return Timestamp{std::chrono::seconds{1'780'000'000 + seconds}}; }

using test::fullMetadata;
using test::sdr;

std::string mediaPath(const std::string& name) { return "/media/talk/" + name + ".mp4"; }

SourceClipImport inspected(const std::string& name, std::optional<Timestamp> capturedAt = std::nullopt) {
    SourceClipImport result;
    result.localURL = Location::file(mediaPath(name));
    // Pads with '0' to 64 characters and ends with the name, e.g. "a" gives 63 zeros then "a", so
    // each name has a distinct fingerprint; a name must be at most 64 characters.
    result.fingerprint = std::string(64 - name.size(), '0') + name;
    result.fingerprintAlgorithm = "sha256";
    result.metadata = fullMetadata();
    result.capturedAt = capturedAt;
    // Every default clip is upright with a constant frame rate, so an unchanged answer raises no
    // issue.
    result.compatibility = InspectedMediaCompatibility{Orientation::upright, true};
    return result;
}

// Used to show that revision IDs are matched case-sensitively.
std::string upperCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> filenames(const RecordingSequence& sequence) {
    std::vector<std::string> names;
    for (const auto& member : sequence.members) names.push_back(member.source.originalFilename);
    return names;
}

// Returns the caught E; other exception types escape, and a body that does not throw fails the
// test with a runtime_error.
template <class E>
E errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("expected error not thrown");
}

class RecordingSequenceCoordinatorTests : public ::testing::Test {
protected:
    // Each test starts from a fresh package that has no sequence yet.
    void SetUp() override { store.create(package, "Talk"); }

    // Registers each file with the inspector and imports them in this order.
    RecordingSequence importFiles(const std::vector<SourceClipImport>& files,
                                  const std::optional<SequenceRevisionID>& expected = std::nullopt) {
        std::vector<Location> urls;
        for (const auto& file : files) {
            // Each file is answered under its own path, so inspection returns exactly the import
            // described.
            inspector->answer(file.localURL.path, file);
            urls.push_back(file.localURL);
        }
        return coordinator.importMedia(urls, package, expected);
    }

    // Clips a, b and c, imported and left as the current draft.
    RecordingSequence importThree() {
        return importFiles({inspected("a", at(1)), inspected("b", at(2)), inspected("c", at(3))});
    }

    // Throws a RecordingSequenceError with noSequence while nothing has been stored.
    RecordingSequence stored() const { return sequence(store, package); }

    SourceClipID clipID(const RecordingSequence& sequence, size_t index) const {
        return sequence.members.at(index).source.id;
    }

    std::vector<Issue> confirmationIssues(const SequenceRevisionID& revision) {
        // Expects confirmation to fail with a compatibility report and returns its issues in
        // order.
        return errorOf<MediaCompatibilityError>([&] { coordinator.confirmSequence(package, revision); }).report.issues;
    }

    test::TemporaryDirectory directory;
    ProjectPackageStore store;
    std::filesystem::path package = directory / "Talk.morvane";
    std::shared_ptr<FakeInspector> inspector = std::make_shared<FakeInspector>();
    // Declared after store and inspector, so both are constructed before the coordinator that uses
    // them.
    RecordingSequenceCoordinator coordinator{store, inspector};
};

TEST_F(RecordingSequenceCoordinatorTests, ImportInspectsInTheCreatorsOrderAndStoresInCaptureOrder) {
    SourceClipImport createdOnly = inspected("created-only");
    createdOnly.fileCreatedAt = at(15);
    // Inspection follows the given order, but storage sorts by capturedAt, falls back to
    // fileCreatedAt (15 falls between 10 and 20), and places undated files last.
    const auto first = importFiles({inspected("late", at(20)), inspected("undated"), createdOnly,
                                    inspected("early", at(10))});

    EXPECT_EQ(inspector->calls(), (std::vector{mediaPath("late"), mediaPath("undated"), mediaPath("created-only"),
                                               mediaPath("early")}));
    EXPECT_EQ(filenames(first), (std::vector<std::string>{"early.mp4", "created-only.mp4", "late.mp4", "undated.mp4"}));
    EXPECT_EQ(first.status, RecordingSequence::Status::draft);
    EXPECT_EQ(stored().id, first.id);

    // A later batch follows the members already there, whatever its dates.
    const auto second = importFiles({inspected("earliest", at(0))}, first.id);
    EXPECT_EQ(filenames(second), (std::vector<std::string>{"early.mp4", "created-only.mp4", "late.mp4",
                                                          "undated.mp4", "earliest.mp4"}));
    EXPECT_EQ(stored().id, second.id);
}

TEST_F(RecordingSequenceCoordinatorTests, ImportStopsAtTheFirstFileThatCannotBeInspected) {
    inspector->answer(mediaPath("a"), inspected("a"));
    inspector->fail(mediaPath("b"), UnreadableFile("b.mp4: The file is damaged."));
    inspector->answer(mediaPath("c"), inspected("c"));

    // Only the UnreadableFile thrown for b escapes; c is never inspected and no sequence is
    // written.
    const auto error = errorOf<UnreadableFile>([&] {
        coordinator.importMedia({Location::file(mediaPath("a")), Location::file(mediaPath("b")),
                                 Location::file(mediaPath("c"))},
                                package, std::nullopt);
    });
    EXPECT_EQ(error.message, "b.mp4: The file is damaged.");
    EXPECT_EQ(inspector->calls(), (std::vector{mediaPath("a"), mediaPath("b")}));
    EXPECT_EQ(errorOf<RecordingSequenceError>([&] { stored(); }).kase, SequenceCase::noSequence);
}

TEST_F(RecordingSequenceCoordinatorTests, StoreRefusalsOfAnImportPassThroughUnchanged) {
    const auto current = importFiles({inspected("a")});
    struct Case {
        const char* name;
        std::vector<SourceClipImport> files;
        std::optional<SequenceRevisionID> expected;
        SequenceCase error;
        size_t inspections;
    };
    // An empty batch is refused before any inspection. Duplicates and a stale revision are found
    // only after every file in the batch is inspected, as the inspection counts show. Passing no
    // expected revision while one exists counts as stale.
    const std::vector<Case> cases = {
        {"empty batch", {}, current.id, SequenceCase::invalidImport, 0},
        {"file already in the project", {inspected("a")}, current.id, SequenceCase::duplicateSource, 1},
        {"same file twice in the batch", {inspected("b"), inspected("b")}, current.id, SequenceCase::duplicateSource, 2},
        {"older revision", {inspected("b")}, std::nullopt, SequenceCase::staleRevision, 1},
    };
    for (const Case& c : cases) {
        const auto before = inspector->calls().size();
        EXPECT_EQ(errorOf<RecordingSequenceError>([&] { importFiles(c.files, c.expected); }).kase, c.error) << c.name;
        EXPECT_EQ(inspector->calls().size() - before, c.inspections) << c.name;
        // A refused import leaves the stored sequence exactly as it was.
        EXPECT_EQ(stored(), current) << c.name;
    }
}

TEST_F(RecordingSequenceCoordinatorTests, ConfirmsAfterInspectingEveryIncludedFile) {
    const auto imported = importThree();
    // The excluded clip is neither judged nor inspected, however unusable.
    const auto revised = reviseSequence(store, package, imported.id,
                                        {clipID(imported, 0), clipID(imported, 1), clipID(imported, 2)},
                                        {clipID(imported, 2)});
    // c is excluded in the revision, so this failure must never surface.
    inspector->fail(mediaPath("c"), std::runtime_error("c.mp4: gone"));
    // Frame rates are only required to be present, and a variable rate is
    // not refused.
    SourceClipImport b = inspected("b");
    b.compatibility->hasConstantFrameRate = false;
    inspector->answer(mediaPath("b"), b);

    const auto calls = inspector->calls().size();
    const auto confirmed = coordinator.confirmSequence(package, revised.id);

    // Only the included files a and b are inspected, in sequence order.
    EXPECT_EQ(inspector->callsSince(calls), (std::vector{mediaPath("a"), mediaPath("b")}));
    EXPECT_EQ(confirmed.id, revised.id);
    EXPECT_EQ(confirmed.status, RecordingSequence::Status::confirmed);
    // Confirmation keeps the revision's ID and members and changes only the status.
    EXPECT_EQ(confirmed.members, revised.members);
    EXPECT_EQ(stored(), confirmed);

    // Confirming the confirmed revision again changes nothing.
    EXPECT_EQ(coordinator.confirmSequence(package, revised.id), confirmed);
    EXPECT_EQ(stored(), confirmed);
}

TEST_F(RecordingSequenceCoordinatorTests, RefusesBeforeInspectingAnything) {
    // No sequence has been imported yet, so any ID gives noSequence without inspecting.
    EXPECT_EQ(errorOf<RecordingSequenceError>([&] {
                  coordinator.confirmSequence(package, SequenceRevisionID("00000000-0000-0000-0000-000000000000"));
              }).kase,
              SequenceCase::noSequence);

    const auto imported = importThree();
    const auto allExcluded = reviseSequence(
        store, package, imported.id, {clipID(imported, 0), clipID(imported, 1), clipID(imported, 2)},
        {clipID(imported, 0), clipID(imported, 1), clipID(imported, 2)});
    const auto calls = inspector->calls().size();

    // imported.id was superseded by the revision, so it is stale; the upper-cased spelling of the
    // current ID is stale too.
    EXPECT_EQ(errorOf<RecordingSequenceError>([&] { coordinator.confirmSequence(package, imported.id); }).kase,
              SequenceCase::staleRevision);
    EXPECT_EQ(errorOf<RecordingSequenceError>([&] {
                  coordinator.confirmSequence(package, SequenceRevisionID(upperCased(allExcluded.id.rawValue)));
              }).kase,
              SequenceCase::staleRevision);
    // The current revision has every clip excluded, so nothing can be confirmed; none of these
    // refusals inspects a file.
    EXPECT_EQ(errorOf<RecordingSequenceError>([&] { coordinator.confirmSequence(package, allExcluded.id); }).kase,
              SequenceCase::noActiveClips);
    EXPECT_EQ(inspector->calls().size(), calls);
    EXPECT_EQ(stored(), allExcluded);
}

TEST_F(RecordingSequenceCoordinatorTests, ReportsWhatAFreshInspectionOfOneClipFinds) {
    const auto imported = importThree();
    const auto b = clipID(imported, 1);

    struct Case {
        const char* name;
        std::function<void(FakeInspector&)> change;
        std::vector<Issue> expected;
    };
    const auto answerB = [](std::function<void(SourceClipImport&)> edit) {
        return [edit](FakeInspector& fake) {
            SourceClipImport result = inspected("b", at(2));
            edit(result);
            fake.answer(mediaPath("b"), result);
        };
    };
    // Any difference in fingerprint, algorithm, duration, colour or answered location gives
    // sourceChanged with no detail. For a failed inspection, only an UnreadableFile keeps its
    // message; other exceptions get a generic text, and a thrown non-exception value (42) gets no
    // message.
    const std::vector<Case> cases = {
        {"other content", answerB([](auto& r) { r.fingerprint = std::string(64, 'f'); }),
         {{b, Kind::sourceChanged, std::nullopt}}},
        {"other algorithm", answerB([](auto& r) { r.fingerprintAlgorithm = "sha512"; }),
         {{b, Kind::sourceChanged, std::nullopt}}},
        {"one microsecond longer", answerB([](auto& r) { r.metadata.durationUS += 1; }),
         {{b, Kind::sourceChanged, std::nullopt}}},
        {"other colour", answerB([](auto& r) { r.metadata.videoFormat->yCbCrMatrix.reset(); }),
         {{b, Kind::sourceChanged, std::nullopt}}},
        {"another file answered", answerB([](auto& r) { r.localURL = Location::file("/media/other/b.mp4"); }),
         {{b, Kind::sourceChanged, std::nullopt}}},
        {"not a local file", answerB([](auto& r) { r.localURL = Location{"https", "//example.com/b.mp4"}; }),
         {{b, Kind::sourceChanged, std::nullopt}}},
        {"unreadable, our error",
         [](FakeInspector& fake) { fake.fail(mediaPath("b"), UnreadableFile("b.mp4: The file is damaged.")); },
         {{b, Kind::sourceUnavailable, Issue::SourceUnavailable{"b.mp4: The file is damaged."}}}},
        // File names need not be UTF-8; the issue is shown and kept as text.
        {"unreadable, our error with ill-formed bytes",
         [](FakeInspector& fake) { fake.fail(mediaPath("b"), UnreadableFile("b\xFF.mp4: The file is damaged.")); },
         {{b, Kind::sourceUnavailable, Issue::SourceUnavailable{"b\uFFFD.mp4: The file is damaged."}}}},
        // Words that are not ours are never shown: they may name whole paths.
        {"unreadable, a file-system error",
         [](FakeInspector& fake) {
             // filesystem_error carries the full path, which is why its words are replaced by the
             // generic text.
             fake.fail(mediaPath("b"), std::filesystem::filesystem_error(
                                           "cannot open", mediaPath("b"),
                                           std::make_error_code(std::errc::permission_denied)));
         },
         {{b, Kind::sourceUnavailable, Issue::SourceUnavailable{"The selected file could not be inspected."}}}},
        {"unreadable, another error",
         [](FakeInspector& fake) { fake.fail(mediaPath("b"), std::runtime_error("b.mp4: bad \xFF header")); },
         {{b, Kind::sourceUnavailable, Issue::SourceUnavailable{"The selected file could not be inspected."}}}},
        {"unreadable, no description", [](FakeInspector& fake) { fake.fail(mediaPath("b"), 42); },
         {{b, Kind::sourceUnavailable, Issue::SourceUnavailable{std::nullopt}}}},
        {"no evidence", answerB([](auto& r) { r.compatibility.reset(); }),
         {{b, Kind::missingInspectionEvidence, std::nullopt}}},
        {"turned", answerB([](auto& r) { r.compatibility->orientation = Orientation::right; }),
         {{b, Kind::orientationMismatch, Issue::Mismatch<Orientation>{Orientation::upright, Orientation::right}}}},
        {"mirrored", answerB([](auto& r) { r.compatibility->orientation = Orientation::mirroredUpright; }),
         {{b, Kind::orientationMismatch,
           Issue::Mismatch<Orientation>{Orientation::upright, Orientation::mirroredUpright}}}},
        // A changed file is reported as changed, whatever else is wrong.
        {"changed, without evidence", answerB([](auto& r) {
             r.fingerprint = std::string(64, 'f');
             r.compatibility.reset();
         }),
         {{b, Kind::sourceChanged, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets b before each change so rows do not affect one another.
        inspector->answer(mediaPath("b"), inspected("b", at(2)));
        c.change(*inspector);
        const auto calls = inspector->calls().size();
        EXPECT_EQ(confirmationIssues(imported.id), c.expected);
        // Every included file is still inspected, and nothing is written.
        EXPECT_EQ(inspector->calls().size() - calls, 3u);
        EXPECT_EQ(stored(), imported);
    }

    // The answer names the recorded file in another spelling: the same file.
    answerB([](auto& r) { r.localURL = Location::file("/media/./talk/b.mp4/"); })(*inspector);
    EXPECT_EQ(coordinator.confirmSequence(package, imported.id).status, RecordingSequence::Status::confirmed);
}

// a is the orientation reference; when a fails, b (right) and c (left) are not compared, so only
// a's issue is reported.
TEST_F(RecordingSequenceCoordinatorTests, NoOrientationIsComparedWhenTheReferenceFileFails) {
    const auto imported = importThree();
    const auto a = clipID(imported, 0);
    SourceClipImport b = inspected("b", at(2));
    b.compatibility->orientation = Orientation::right;
    SourceClipImport c = inspected("c", at(3));
    c.compatibility->orientation = Orientation::left;

    struct Case {
        const char* name;
        std::function<void()> breakReference;
        Issue expected;
        std::vector<std::string> inspected;
    };
    const std::vector<Case> cases = {
        {"unreadable",
         [&] { inspector->fail(mediaPath("a"), UnreadableFile("a.mp4: gone")); },
         {a, Kind::sourceUnavailable, Issue::SourceUnavailable{"a.mp4: gone"}},
         {mediaPath("a"), mediaPath("b"), mediaPath("c")}},
        {"changed",
         [&] {
             SourceClipImport changed = inspected("a", at(1));
             // Dropping the file size alone is enough for a to count as changed.
             changed.metadata.fileSizeBytes.reset();
             inspector->answer(mediaPath("a"), changed);
         },
         {a, Kind::sourceChanged, std::nullopt},
         {mediaPath("a"), mediaPath("b"), mediaPath("c")}},
        {"no evidence",
         [&] {
             SourceClipImport changed = inspected("a", at(1));
             changed.compatibility.reset();
             inspector->answer(mediaPath("a"), changed);
         },
         {a, Kind::missingInspectionEvidence, std::nullopt},
         {mediaPath("a"), mediaPath("b"), mediaPath("c")}},
        // Last: the path cannot be put back.
        {"no recorded path",
         [&] {
             // Clears a's recorded path in the package database directly, so a cannot be inspected
             // at all; its issue has no message, and only b and c are inspected.
             SQLiteDatabase database(package / "state.sqlite", false, false);
             database.execute("UPDATE source_clip_location SET local_path_hint = NULL WHERE source_clip_id = ?",
                              {a.rawValue});
         },
         {a, Kind::sourceUnavailable, std::nullopt},
         {mediaPath("b"), mediaPath("c")}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Every row restores all three answers before breaking a.
        inspector->answer(mediaPath("a"), inspected("a", at(1)));
        inspector->answer(mediaPath("b"), b);
        inspector->answer(mediaPath("c"), c);
        row.breakReference();
        const auto calls = inspector->calls().size();
        EXPECT_EQ(confirmationIssues(imported.id), std::vector{row.expected});
        EXPECT_EQ(inspector->callsSince(calls), row.inspected);
    }
}

TEST_F(RecordingSequenceCoordinatorTests, ReportsRecordedMetadataIssuesBeforeInspectionIssues) {
    SourceClipImport b = inspected("b", at(2));
    // b's recorded metadata differs from a's, which is the reference: portrait dimensions, 16 kHz
    // mono audio and an HLG transfer function.
    b.metadata.dimensions = Dimensions::make(1080, 1920);
    b.metadata.audioFormat = AudioFormat::make(16'000, 1);
    b.metadata.videoFormat->transferFunction = std::string(Names::TransferFunction::hlg);
    const auto imported = importFiles({inspected("a", at(1)), b, inspected("c", at(3))});
    const auto ids = std::vector{clipID(imported, 0), clipID(imported, 1), clipID(imported, 2)};

    inspector->fail(mediaPath("b"), UnreadableFile("b.mp4: gone"));
    SourceClipImport c = inspected("c", at(3));
    c.compatibility.reset();
    inspector->answer(mediaPath("c"), c);

    const auto hd = *Dimensions::make(1920, 1080);
    const auto portrait = *Dimensions::make(1080, 1920);
    const auto stereo = *AudioFormat::make(48'000, 2);
    const auto mono = *AudioFormat::make(16'000, 1);
    // Issues are grouped per clip in sequence order. A clip's recorded-metadata mismatches come
    // before its inspection issue. Each mismatch pairs a's value with b's, e.g. 1920x1080 against
    // 1080x1920 gives aspect ratios 16:9 against 9:16.
    EXPECT_EQ(confirmationIssues(imported.id),
              (std::vector<Issue>{
                  {ids[1], Kind::dimensionMismatch, Issue::Mismatch<Dimensions>{hd, portrait}},
                  {ids[1], Kind::aspectRatioMismatch, Issue::Mismatch<AspectRatio>{{16, 9}, {9, 16}}},
                  {ids[1], Kind::audioSampleRateMismatch, Issue::Mismatch<AudioFormat>{stereo, mono}},
                  {ids[1], Kind::audioChannelCountMismatch, Issue::Mismatch<AudioFormat>{stereo, mono}},
                  {ids[1], Kind::videoColorMismatch, Issue::Mismatch<VideoFormat>{sdr(), *b.metadata.videoFormat}},
                  {ids[1], Kind::sourceUnavailable, Issue::SourceUnavailable{"b.mp4: gone"}},
                  {ids[2], Kind::missingInspectionEvidence, std::nullopt},
              }));
    EXPECT_EQ(stored(), imported);
}

TEST_F(RecordingSequenceCoordinatorTests, CancellationEndsConfirmationWithoutWriting) {
    const auto imported = importThree();

    // Stopped while the second file is being inspected: the inspector gives
    // up, and the third file is never looked at.
    inspector->answers[mediaPath("b")].blockUntilStopped = true;
    const auto before = inspector->calls().size();
    // The task's own stop token reaches the coordinator without being passed.
    auto task = Task<RecordingSequence>::start([&] { return coordinator.confirmSequence(package, imported.id); });
    // Waits until b's inspection has begun, so the cancel arrives while b is blocked.
    inspector->waitForCalls(before + 2);
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
    EXPECT_EQ(inspector->callsSince(before), (std::vector{mediaPath("a"), mediaPath("b")}));
    EXPECT_EQ(stored(), imported);
    // Edited in place again, since answer() would also clear the hook field.
    inspector->answers[mediaPath("b")].blockUntilStopped = false;

    // Stopped just after a file was inspected: the next check ends the
    // confirmation before the next file, before the issue found so far is
    // reported, and before the store is asked to confirm.
    SourceClipImport withoutEvidence = inspected("a", at(1));
    withoutEvidence.compatibility.reset();
    inspector->answer(mediaPath("a"), withoutEvidence);
    // The hook stops the token right after a file's answer. Stopping after a ends the run after
    // one call, even though a lacked evidence; stopping after c ends it after three calls, before
    // the report or store write.
    for (const std::string stopAfter : {"a", "c"}) {
        SCOPED_TRACE(stopAfter);
        std::stop_source source;
        inspector->answers[mediaPath(stopAfter)].afterInspection = [&] { source.request_stop(); };
        const auto calls = inspector->calls().size();
        EXPECT_THROW(coordinator.confirmSequence(package, imported.id, source.get_token()), CancellationError);
        EXPECT_EQ(inspector->calls().size() - calls, stopAfter == "a" ? 1u : 3u);
        EXPECT_EQ(stored(), imported);
        // answer() restores the normal answer and clears the hook before the next round.
        inspector->answer(mediaPath(stopAfter), inspected(stopAfter, at(stopAfter == "a" ? 1 : 3)));
    }
}

} // namespace
} // namespace morvane
