/*
 * Tests the rules for whether a source clip's recorded media can be played, previewed or exported,
 * and how a candidate file is checked against a clip. Also covers the exact stored texts of relink
 * events, and the store and coordinator operations that record availability checks and relinks in
 * a project package. FileInspector hashes real files on disk, so moving, deleting or rewriting a
 * recording shows up as it would in use; it can also inject other locations, algorithms, failures
 * or mid-inspection hooks per path. The RelinkTests fixture wires that inspector into a
 * RecordingSequenceCoordinator and reads the package's SQLite state directly. Each case can then
 * check the returned value and also what was written: the location row, the per-clip event
 * history, the event count and the project timestamps.
 */
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"
#include "MorvaneCoreTests/Sequence/SequenceStoreTestSupport.h"

#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

namespace morvane {
namespace {

using namespace test;
using Availability = SourceClipLocation::Availability;
using Action = SourceRelinkEvent::Action;
using Result = SourceRelinkEvent::Result;
using Failure = SourceRelinkFailure::Case;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "Type.case" of the morvane::Error that `body` throws, or what went wrong.
std::string errorIDOf(const std::function<void()>& body) {
    // Any other std::exception becomes an "unexpected: ..." string that matches no expected ID, so
    // a wrong throw fails the comparison and shows its text instead of escaping the test; a body
    // that returns normally yields "nothing thrown".
    try {
        body();
    } catch (const Error& error) {
        return error.errorID();
    } catch (const CancellationError&) {
        return "CancellationError";
    } catch (const std::exception& error) {
        return std::string("unexpected: ") + error.what();
    }
    return "nothing thrown";
}

// The optional user message is dereferenced unchecked, so this is used only for cases that carry
// one. detailsOf builds the event details JSON with a single "message" key and does no escaping,
// so it suits only messages without quotes, slashes or backslashes.
std::string messageOf(Failure failure) { return *SourceRelinkFailure(failure).userMessage(); }
std::string detailsOf(const std::string& message) { return "{\"message\":\"" + message + "\"}"; }

// --- Values ------------------------------------------------------------------

SequenceMember member(const std::string& id, Availability availability, bool included = true) {
    // Every member gets the same five-second duration (5'000'000 µs), which is the bound canPlay
    // measures ranges against, and a path of the form "/media/<id>.mp4".
    SequenceMember member;
    member.source.id = SourceClipID(id);
    member.source.metadata.durationUS = 5'000'000;
    member.location = SourceClipLocation{"/media/" + id + ".mp4", availability};
    member.isIncluded = included;
    return member;
}

// The result of make is dereferenced without a check, so callers pass only start and end values it
// accepts.
SourceMediaRange range(const std::string& id, int64_t startUS, int64_t endUS) {
    return *SourceMediaRange::make(SourceClipID(id), startUS, endUS);
}

std::set<SourceClipID> ids(std::initializer_list<const char*> names) {
    std::set<SourceClipID> result;
    for (const char* name : names) result.insert(SourceClipID(name));
    return result;
}

// The report is built once from the members and answers from their stored availability alone;
// nothing here touches the file system.
TEST(SourceAvailabilityReportTests, AnswersFromTheRecordedAvailabilityOnly) {
    RecordingSequence sequence;
    sequence.members = {member("on", Availability::available), member("off", Availability::available, false),
                        member("gone", Availability::missing), member("odd", Availability::ambiguous),
                        member("new", Availability::unvalidated),
                        // A second listing of a clip does not override the first.
                        member("on", Availability::missing)};
    const SourceAvailabilityReport report(sequence);

    struct Case {
        SourceMediaRange range;
        bool canPlay;
    };
    // The first two cases pin the end bound: a range ending at 5,000,000 µs fits a 5,000,000 µs
    // clip, while one ending at 5,000,001 does not, even though it starts inside the clip.
    const std::vector<Case> cases{
        {range("on", 0, 5'000'000), true},       // ends exactly at the clip's end
        {range("on", 4'999'999, 5'000'001), false}, // one microsecond beyond it
        {range("off", 0, 1), true},              // excluded but available
        {range("gone", 0, 1), false},
        {range("odd", 0, 1), false},
        {range("new", 0, 1), false},
        {range("elsewhere", 0, 1), false},
    };
    // The streamed clip ID and end value name the failing case, since several cases share a start.
    for (const Case& c : cases) {
        EXPECT_EQ(report.canPlay(c.range), c.canPlay) << c.range.sourceClipID.rawValue << " " << c.range.endUS;
    }

    // Only "available" members count as validated, whether or not they are included; the duplicate
    // "on" listing marked missing does not remove "on".
    EXPECT_EQ(report.validatedClipIDs(), ids({"on", "off"}));
    // A required ID the sequence does not contain at all ("elsewhere") is reported as unavailable,
    // just like missing or unvalidated members.
    EXPECT_EQ(report.unavailableRequiredClipIDs(ids({"on", "gone", "new", "elsewhere"})),
              ids({"gone", "new", "elsewhere"}));
    // An empty requirement set can be previewed, and "on" plus the excluded "off" can be exported
    // because both are available.
    EXPECT_TRUE(report.canPreview({}));
    EXPECT_TRUE(report.canExport(ids({"on", "off"})));
    EXPECT_FALSE(report.canPreview(ids({"on", "odd"})));
    EXPECT_FALSE(report.canExport(ids({"on", "elsewhere"})));

    // With no members, nothing can play or be exported, yet previewing an empty set still
    // succeeds.
    const SourceAvailabilityReport empty{RecordingSequence{}};
    EXPECT_FALSE(empty.canPlay(range("on", 0, 1)));
    EXPECT_THAT(empty.validatedClipIDs(), IsEmpty());
    EXPECT_TRUE(empty.canPreview({}));
    EXPECT_FALSE(empty.canExport(ids({"on"})));
}

// The cases show the order of checks: the fingerprint pair first, then the measured metadata. A
// candidate with both a different digest and a different duration reports only
// fingerprintMismatch.
TEST(SourceRelinkValidatorTests, ComparesIdentityThenOnlyWhatTheImportMeasured) {
    SourceClip clip;
    // A 64-character digest under "sha256"; the cases compare both texts byte for byte, so the
    // algorithm "SHA256" cannot be compared and an upper-case digest is a mismatch.
    clip.fingerprint = std::string(64, 'a');
    clip.fingerprintAlgorithm = "sha256";
    // The two std::nullopt fields are left unmeasured on the clip; the "unmeasured size and rate"
    // case shows a candidate may then carry any value there.
    clip.metadata = SourceClipMetadata{5'000'000, std::nullopt, Dimensions::make(1920, 1080), std::nullopt,
                                       AudioFormat::make(48'000, 2),
                                       VideoFormat::make("avc1", 8, "ITU_R_709_2", std::nullopt, std::nullopt)};
    SourceClipImport same;
    same.localURL = Location::file("/media/a.mp4");
    same.fingerprint = clip.fingerprint;
    same.fingerprintAlgorithm = clip.fingerprintAlgorithm;
    same.metadata = clip.metadata;

    struct Case {
        const char* name;
        std::function<void(SourceClipImport&)> change;
        std::optional<Failure> rejection;
    };
    // A field the clip lacks is ignored at the top level of the metadata, but inside a present
    // video format a colour text the clip lacks must also be absent in the candidate, as the last
    // case shows.
    const std::vector<Case> cases{
        {"identical", [](auto&) {}, std::nullopt},
        {"unmeasured size and rate accept any",
         [](auto& c) {
             c.metadata.fileSizeBytes = 1'000;
             c.metadata.frameRate = RationalFrameRate::make(25, 1);
         },
         std::nullopt},
        {"empty fingerprint", [](auto& c) { c.fingerprint.clear(); }, Failure::fingerprintAlgorithmCannotBeCompared},
        {"empty algorithm", [](auto& c) { c.fingerprintAlgorithm.clear(); },
         Failure::fingerprintAlgorithmCannotBeCompared},
        {"other algorithm, same digest", [](auto& c) { c.fingerprintAlgorithm = "SHA256"; },
         Failure::fingerprintAlgorithmCannotBeCompared},
        {"digest in upper case", [](auto& c) { c.fingerprint = std::string(64, 'A'); }, Failure::fingerprintMismatch},
        {"other digest and other duration",
         [](auto& c) {
             c.fingerprint = std::string(64, 'b');
             c.metadata.durationUS += 1;
         },
         Failure::fingerprintMismatch},
        {"one microsecond longer", [](auto& c) { c.metadata.durationUS += 1; }, Failure::metadataMismatch},
        {"no dimensions", [](auto& c) { c.metadata.dimensions.reset(); }, Failure::metadataMismatch},
        {"other channel count", [](auto& c) { c.metadata.audioFormat = AudioFormat::make(48'000, 1); },
         Failure::metadataMismatch},
        {"no video format", [](auto& c) { c.metadata.videoFormat.reset(); }, Failure::metadataMismatch},
        {"video format with a colour text the import lacked",
         [](auto& c) { c.metadata.videoFormat->transferFunction = "ITU_R_709_2"; }, Failure::metadataMismatch},
    };
    // Each case starts from a fresh copy of `same`, so exactly one change is tested at a time.
    for (const Case& c : cases) {
        SourceClipImport candidate = same;
        c.change(candidate);
        EXPECT_EQ(SourceRelinkValidator::validate(candidate, clip).rejection, c.rejection) << c.name;
    }

    // A clip recorded without video format or audio accepts a file with both.
    SourceClip sparse = clip;
    // With both formats removed from the clip, a candidate carrying audio in another rate and
    // channel count still matches; absence on the recorded side means "not measured".
    sparse.metadata.videoFormat.reset();
    sparse.metadata.audioFormat.reset();
    SourceClipImport richer = same;
    richer.metadata.audioFormat = AudioFormat::make(44'100, 1);
    EXPECT_TRUE(SourceRelinkValidator::validate(richer, sparse).isMatched());
}

// These texts are what the history table stores, so each value must turn into its text and parse
// back to the same value.
TEST(SourceRelinkValuesTests, StoredTextsAreExact) {
    const std::vector<std::pair<Action, const char*>> actions{{Action::initialImport, "initial_import"},
                                                              {Action::relinkAttempt, "relink_attempt"},
                                                              {Action::validation, "validation"},
                                                              {Action::markedMissing, "marked_missing"}};
    for (const auto& [action, raw] : actions) {
        EXPECT_EQ(SourceRelinkEvent::rawValue(action), raw);
        EXPECT_EQ(SourceRelinkEvent::actionFromRawValue(raw), action);
    }
    const std::vector<std::pair<Result, const char*>> results{{Result::matched, "matched"},
                                                              {Result::mismatched, "mismatched"},
                                                              {Result::ambiguous, "ambiguous"},
                                                              {Result::missing, "missing"},
                                                              {Result::unvalidated, "unvalidated"}};
    for (const auto& [result, raw] : results) {
        EXPECT_EQ(SourceRelinkEvent::rawValue(result), raw);
        EXPECT_EQ(SourceRelinkEvent::resultFromRawValue(raw), result);
    }
    // Parsing is exact: a different case, a hyphen for the underscore, a trailing space and the
    // empty string all give std::nullopt instead of a close match.
    for (const char* raw : {"Validation", "relink-attempt", "marked_missing ", ""}) {
        EXPECT_EQ(SourceRelinkEvent::actionFromRawValue(raw), std::nullopt) << raw;
    }
    for (const char* raw : {"Matched", "found", ""}) EXPECT_EQ(SourceRelinkEvent::resultFromRawValue(raw), std::nullopt);

    // Stored in the history and shown to the creator, so byte for byte,
    // with the plain apostrophe.
    const std::vector<std::pair<Failure, const char*>> messages{
        {Failure::sourceClipNotFound, "The source clip is not part of this project."},
        {Failure::candidateUnavailable, "The selected file could not be inspected."},
        {Failure::fingerprintAlgorithmCannotBeCompared, "The selected file's identity could not be compared safely."},
        {Failure::fingerprintMismatch, "The selected file is a different video."},
        {Failure::metadataMismatch, "The selected file's media properties do not match the original video."},
        {Failure::invalidStoredRelink, "The stored source relink history is invalid."},
    };
    // Each case must have a user message, since messageOf dereferences it.
    for (const auto& [failure, message] : messages) EXPECT_EQ(messageOf(failure), message);
}

// --- A project with real files ------------------------------------------------

// How the media layer refuses a file: in words of its own.
class InspectorRefusal final : public Error {
public:
    // An Error subclass with its own type name and user message; refresh stores that message as
    // the clip's reason, as the moved-file case below checks ("a.mp4: No such file or directory").
    explicit InspectorRefusal(std::string message) : message(std::move(message)) {}
    std::string typeName() const override { return "MediaInspectionError"; }
    std::optional<std::string> userMessage() const override { return message; }
    std::string message;
};

// Inspects real files: the fingerprint is the SHA-256 of the bytes and the
// size is measured, so a moved, deleted or replaced file shows as such. A
// test can make a path report another location or algorithm, fail with a
// given message, or run a hook while the path is being inspected.
class FileInspector final : public MediaInspectionClient {
public:
    // Both entry points log their kind and path in `calls`, so the tests can tell a reusing
    // refresh from a full one. Neither reads the stop token; cancellation here comes only from
    // hooks.
    SourceClipImport inspect(const Location& location, std::stop_token) override {
        calls.push_back("inspect " + location.path);
        return look(location);
    }
    SourceClipImport inspectForReuse(const Location& location, std::stop_token) override {
        calls.push_back("reuse " + location.path);
        return look(location);
    }

    // All five tables are keyed by the exact path text asked for. A dotted or doubled-separator
    // spelling is a different key from the plain path.
    std::map<std::string, std::function<void()>> during;
    std::map<std::string, Location> reportedAs;
    std::map<std::string, std::string> algorithmOf;
    std::map<std::string, std::exception_ptr> failureOf;
    std::vector<std::string> calls;

private:
    // Steps run in this order: the hook first, so it can move files, relink or revise before
    // anything is read; then an injected failure; then the existence check; and only then the
    // hash.
    SourceClipImport look(const Location& location) {
        // A copy: the hook may change the table it came from.
        if (const auto found = during.find(location.path); found != during.end()) std::function<void()>(found->second)();
        if (const auto failure = failureOf.find(location.path); failure != failureOf.end()) {
            std::rethrow_exception(failure->second);
        }
        // A non-file location or a path that is not a regular file is refused in the media layer's
        // own words, built from the last path component only.
        if (!location.isFileURL() || !std::filesystem::is_regular_file(location.path)) {
            throw InspectorRefusal(location.lastPathComponent() + ": No such file or directory");
        }
        const std::string bytes = readFile(location.path);
        SourceClipImport result;
        // Only the reported location and algorithm can be overridden; the fingerprint is always
        // the SHA-256 of the bytes actually read.
        result.localURL = reportedAs.count(location.path) ? reportedAs.at(location.path) : location;
        result.fingerprint = sha256Hex(bytes);
        result.fingerprintAlgorithm = algorithmOf.count(location.path) ? algorithmOf.at(location.path) : "sha256";
        // The duration is fixed at five seconds for every file, so a duration mismatch arises only
        // when a test edits a candidate by hand.
        result.metadata.durationUS = 5'000'000;
        result.metadata.fileSizeBytes = static_cast<int64_t>(bytes.size());
        return result;
    }
};

class RelinkTests : public SequenceStoreFixture {
protected:
    // Runs after the member initialisers, so `media` is already set; the "moved" folder must exist
    // before files are renamed or copied into it.
    RelinkTests() { std::filesystem::create_directories(media / "moved"); }

    // Writes a recording whose bytes follow from its name.
    std::string recording(const std::string& name, const std::string& bytes = {}) const {
        // By default the content is "recording <name>", so each name hashes differently; passing
        // bytes rewrites the file in place, which is how a replaced recording is simulated.
        const auto path = media / name;
        writeFile(path, bytes.empty() ? "recording " + name : bytes);
        return path.string();
    }
    RecordingSequence importRecordings(const std::vector<std::string>& names) {
        std::vector<Location> urls;
        for (const auto& name : names) urls.push_back(Location::file(recording(name)));
        // Imports against the current pointer, which is std::nullopt for a fresh package. Clearing
        // `calls` afterwards leaves only inspections made by the test itself.
        RecordingSequence imported = coordinator.importMedia(urls, package, pointer());
        inspector->calls.clear();
        return imported;
    }

    // Reads the revision pointer straight from the package's database; a NULL column means no
    // sequence has been stored yet.
    std::optional<SequenceRevisionID> pointer() const {
        SQLiteDatabase database(package / "state.sqlite", false, true);
        // Takes the single column of the first row of project_state.
        const auto text = database.textRow("SELECT current_sequence_revision_id FROM project_state", {}, 1).front();
        if (!text) return std::nullopt;
        return SequenceRevisionID(*text);
    }
    // Throws std::bad_optional_access when there is no sequence yet, so it is used only after an
    // import.
    SequenceRevisionID current() const { return pointer().value(); }
    // Finds the clip by its original file name in the current sequence; the runtime_error for an
    // unknown name would surface through errorIDOf as "unexpected: ...".
    SourceClipID clip(const std::string& name) const {
        for (const auto& m : sequence(store, package).members) {
            if (m.source.originalFilename == name) return m.source.id;
        }
        throw std::runtime_error("no clip " + name);
    }
    std::string pathOf(const std::string& name) const { return (media / name).string(); }

    // Returns the whole row by column name, so comparing two rows proves that no column,
    // timestamps included, was touched; at(0) throws if the clip has no location row.
    SQLiteTextRow locationRow(const SourceClipID& id) const {
        SQLiteDatabase database(package / "state.sqlite", false, true);
        return database.namedTextRows("SELECT * FROM source_clip_location WHERE source_clip_id = ?", {id.rawValue})
            .at(0);
    }
    std::vector<SourceRelinkEvent> history(const SourceClipID& id) const { return relinkEvents(store, package, id); }
    SourceRelinkEvent latest(const SourceClipID& id) const { return history(id).back(); }
    // Writes the path hint directly, with no event or timestamp change. This simulates the stored
    // path differing from the one a check saw.
    void setPath(const SourceClipID& id, const std::optional<std::string>& path) const {
        SQLiteDatabase database(package / "state.sqlite", false, false);
        database.execute("UPDATE source_clip_location SET local_path_hint = ? WHERE source_clip_id = ?",
                         {path, id.rawValue});
    }
    // Counts events for every clip in the package as text, so any write anywhere in a failing case
    // shows up.
    std::string eventCount() const { return *text("SELECT COUNT(*) FROM source_relink_event"); }
    // Joins both updated_at values; every accepted write moves them to its time, so equal texts
    // prove that nothing was committed.
    std::string projectStamps() const {
        return *text("SELECT project.updated_at || ' ' || project_state.updated_at FROM project, project_state");
    }

    // A candidate for the file now at `path`, as the inspector sees it.
    SourceClipImport inspected(const std::string& path) { return inspector->inspect(Location::file(path), {}); }

    // Members initialise in declaration order, so the coordinator is built after the inspector it
    // shares with the tests.
    std::filesystem::path media = folder / "media";
    std::shared_ptr<FileInspector> inspector = std::make_shared<FileInspector>();
    RecordingSequenceCoordinator coordinator{store, inspector};
};

::testing::Matcher<SourceRelinkEvent> isEvent(Action action, Result result) {
    // Checks only the action and result, leaving the other event fields to explicit expectations.
    return ::testing::AllOf(::testing::Field(&SourceRelinkEvent::action, action),
                            ::testing::Field(&SourceRelinkEvent::result, result));
}

// --- Store operations ------------------------------------------------------------

TEST_F(RelinkTests, EventTimesAdvancePastTheClipsLatestEvenWhenTheClockStandsStill) {
    // The fixture's clock does not move on its own, so every write here gets the same clock time
    // unless the clip's history forces a later one.
    importRecordings({"a.mp4", "b.mp4"});
    const SourceClipID a = clip("a.mp4");
    const SourceClipID b = clip("b.mp4");
    const auto pathA = pathOf("a.mp4");
    const std::string t0 = nowText(); // the import's events carry it

    // These two events land one and two milliseconds after the import event at t0, because each
    // new event must follow the clip's latest one.
    markSourceMissing(store, package, a, "gone", current(), pathA);
    rejectRelink(store, package, a, "/elsewhere.mp4", std::nullopt, Failure::candidateUnavailable, current());
    EXPECT_EQ(ProjectDateCodec::string(latest(a).createdAt), "2026-03-14T12:00:00.002Z");
    // Clip b is untouched by a's writes: its latest event still carries t0, so the ordering is per
    // clip.
    EXPECT_EQ(ProjectDateCodec::string(history(b).back().createdAt), t0);

    // Five seconds on, the clock's own time is used unchanged, and every
    // stamp of the write carries it.
    advanceClock(5'000);
    // Once the clock has moved past a's latest event, its time is used unchanged for the event,
    // the location row and both project stamps.
    acceptSourceValidation(store, package, a, inspected(pathA), Action::validation, current(), pathA);
    EXPECT_EQ(ProjectDateCodec::string(latest(a).createdAt), "2026-03-14T12:00:05.000Z");
    const SQLiteTextRow row = locationRow(a);
    EXPECT_EQ(row["last_checked_at"], "2026-03-14T12:00:05.000Z");
    EXPECT_EQ(row["updated_at"], "2026-03-14T12:00:05.000Z");
    EXPECT_EQ(projectStamps(), "2026-03-14T12:00:05.000Z 2026-03-14T12:00:05.000Z");

    // A latest event in the future (the clock was set back): later events
    // follow it, not the clock. Other clips keep their own order.
    execute("UPDATE source_relink_event SET created_at = '2030-01-01T00:00:00.000Z' WHERE created_at = "
            "'2026-03-14T12:00:05.000Z'");
    // Both marks on a follow the moved-forward stamp by one and two milliseconds, while b's mark
    // just after uses the clock, since b's own history is older.
    markSourceMissing(store, package, a, "gone", current(), pathA);
    markSourceMissing(store, package, a, "gone", current(), pathA);
    markSourceMissing(store, package, b, "gone", current(), pathOf("b.mp4"));
    std::vector<std::string> stamps;
    for (const auto& event : history(a)) stamps.push_back(ProjectDateCodec::string(event.createdAt));
    // The history comes back in creation order, which covers all six of a's events.
    EXPECT_THAT(stamps, ElementsAre(t0, "2026-03-14T12:00:00.001Z", "2026-03-14T12:00:00.002Z",
                                    "2030-01-01T00:00:00.000Z", "2030-01-01T00:00:00.001Z",
                                    "2030-01-01T00:00:00.002Z"));
    EXPECT_EQ(ProjectDateCodec::string(latest(b).createdAt), "2026-03-14T12:00:05.000Z");
}

TEST_F(RelinkTests, AcceptingAFileMakesItTheClipsAvailableSource) {
    importRecordings({"a.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto path = pathOf("a.mp4");
    // Marking the clip missing first means the acceptance has to change the status back, not just
    // leave it.
    markSourceMissing(store, package, a, "gone", current(), path);
    const SourceClipImport candidate = inspected(path);

    acceptSourceValidation(store, package, a, candidate, Action::validation, current(), path);

    const SQLiteTextRow row = locationRow(a);
    EXPECT_EQ(row["availability_status"], "available");
    EXPECT_EQ(row["local_path_hint"], path);
    EXPECT_EQ(row["validated_fingerprint"], candidate.fingerprint);
    EXPECT_EQ(row["validated_fingerprint_algorithm"], "sha256");
    EXPECT_EQ(row["last_validation_error"], std::nullopt);
    const SourceRelinkEvent event = latest(a);
    EXPECT_THAT(event, isEvent(Action::validation, Result::matched));
    // The check saw the stored path, so the previous and new hints in the event are the same text.
    EXPECT_EQ(event.previousPathHint, path);
    EXPECT_EQ(event.newPathHint, path);
    EXPECT_EQ(event.observedFingerprint, candidate.fingerprint);
    EXPECT_EQ(event.observedFingerprintAlgorithm, "sha256");
    EXPECT_EQ(event.detailsJSON, std::nullopt);
    // The read-back sequence reflects the row, with the path and the available status.
    EXPECT_EQ(sequence(store, package).members.front().location, (SourceClipLocation{path, Availability::available}));
}

TEST_F(RelinkTests, ARejectedCurrentFileLeavesTheClipAmbiguousWithTheReason) {
    importRecordings({"a.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto path = pathOf("a.mp4");
    const SourceClipImport candidate = inspected(path);

    const std::vector<std::pair<Failure, Result>> cases{
        {Failure::fingerprintMismatch, Result::mismatched},
        {Failure::metadataMismatch, Result::mismatched},
        {Failure::fingerprintAlgorithmCannotBeCompared, Result::ambiguous},
        {Failure::candidateUnavailable, Result::ambiguous},
    };
    // Each round first accepts the file, so the rejection starts from an available clip with a
    // validated fingerprint and must clear both. Identity and metadata mismatches record
    // "mismatched"; uncomparable or unreadable files record "ambiguous", while the status is
    // ambiguous in every case.
    for (const auto& [failure, result] : cases) {
        acceptSourceValidation(store, package, a, candidate, Action::validation, current(), path);
        rejectCurrentSourceValidation(store, package, a, candidate, failure, current(), path);

        const SQLiteTextRow row = locationRow(a);
        EXPECT_EQ(row["availability_status"], "ambiguous");
        EXPECT_EQ(row["local_path_hint"], path);
        EXPECT_EQ(row["validated_fingerprint"], std::nullopt);
        EXPECT_EQ(row["validated_fingerprint_algorithm"], std::nullopt);
        EXPECT_EQ(row["last_validation_error"], messageOf(failure));
        const SourceRelinkEvent event = latest(a);
        EXPECT_THAT(event, isEvent(Action::validation, result));
        EXPECT_EQ(event.newPathHint, path);
        EXPECT_EQ(event.observedFingerprint, candidate.fingerprint);
        // The reason appears twice: raw in the row and wrapped as JSON in the event.
        EXPECT_EQ(event.detailsJSON, detailsOf(messageOf(failure)));
    }
}

TEST_F(RelinkTests, MarkingMissingKeepsThePathAndRecordsTheReason) {
    importRecordings({"a.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto path = pathOf("a.mp4");
    acceptSourceValidation(store, package, a, inspected(path), Action::validation, current(), path);

    // The reason text contains slashes and quotes, so the stored row and the JSON details differ
    // in escaping.
    markSourceMissing(store, package, a, "/media/a.mp4: \"gone\"", current(), path);

    const SQLiteTextRow row = locationRow(a);
    EXPECT_EQ(row["availability_status"], "missing");
    EXPECT_EQ(row["local_path_hint"], path);
    EXPECT_EQ(row["validated_fingerprint"], std::nullopt);
    EXPECT_EQ(row["last_validation_error"], "/media/a.mp4: \"gone\"");
    const SourceRelinkEvent event = latest(a);
    EXPECT_THAT(event, isEvent(Action::markedMissing, Result::missing));
    EXPECT_EQ(event.previousPathHint, path);
    // A missing mark records no new path and no fingerprint, only the path it found missing.
    EXPECT_EQ(event.newPathHint, std::nullopt);
    EXPECT_EQ(event.observedFingerprint, std::nullopt);
    EXPECT_EQ(event.observedFingerprintAlgorithm, std::nullopt);
    // The JSON writer escapes each slash as "\/" and each quote as "\"", so this expectation
    // cannot use detailsOf.
    EXPECT_EQ(event.detailsJSON, R"({"message":"\/media\/a.mp4: \"gone\""})");
}

TEST_F(RelinkTests, AResultForAPathThatChangedMeanwhileIsDroppedWithoutAnError) {
    importRecordings({"a.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto path = pathOf("a.mp4");
    const SourceClipImport candidate = inspected(path);
    // Moving the clock a second ahead makes any write that did slip through change the project
    // stamps.
    advanceClock(1'000);

    // The last argument of each call is the path the check saw. Every one differs from the stored
    // hint, including std::nullopt against a stored path, so each result must be ignored.
    const std::vector<std::pair<const char*, std::function<void()>>> stale{
        {"missing, no path seen", [&] { markSourceMissing(store, package, a, "gone", current(), std::nullopt); }},
        {"missing, other path", [&] { markSourceMissing(store, package, a, "gone", current(), path + ".old"); }},
        {"rejected, other path",
         [&] {
             rejectCurrentSourceValidation(store, package, a, candidate, Failure::fingerprintMismatch, current(),
                                           "/old/a.mp4");
         }},
        {"accepted, other path",
         [&] { acceptSourceValidation(store, package, a, candidate, Action::validation, current(), "/old/a.mp4"); }},
    };
    const SQLiteTextRow before = locationRow(a);
    const std::string events = eventCount();
    const std::string stamps = projectStamps();
    // A dropped result throws nothing and leaves the row, the event count and the project stamps
    // exactly as before.
    for (const auto& [name, write] : stale) {
        EXPECT_NO_THROW(write()) << name;
        EXPECT_EQ(locationRow(a), before) << name;
        EXPECT_EQ(eventCount(), events) << name;
        EXPECT_EQ(projectStamps(), stamps) << name;
    }

    // A relink is no availability check and is not guarded.
    acceptSourceValidation(store, package, a, candidate, Action::relinkAttempt, current(), "/old/a.mp4");
    EXPECT_THAT(latest(a), isEvent(Action::relinkAttempt, Result::matched));

    // A clip without a path and a check that saw none agree.
    setPath(a, std::nullopt);
    // Once the stored hint is NULL, a check that saw no path matches it and is written, recording
    // no previous path.
    markSourceMissing(store, package, a, "No local path is recorded.", current(), std::nullopt);
    EXPECT_EQ(locationRow(a)["availability_status"], "missing");
    EXPECT_EQ(latest(a).previousPathHint, std::nullopt);
}

TEST_F(RelinkTests, ARefusedRelinkIsRecordedButLeavesTheLocationAlone) {
    importRecordings({"a.mp4", "b.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto path = pathOf("a.mp4");
    // Validating first gives the row a fingerprint and status that the refusals must not disturb.
    acceptSourceValidation(store, package, a, inspected(path), Action::validation, current(), path);
    const SQLiteTextRow before = locationRow(a);
    const SourceClipImport other = inspected(pathOf("b.mp4"));
    advanceClock(1'000);

    // A refusal with a candidate records what was observed; one without a candidate records only
    // the path that was tried.
    rejectRelink(store, package, a, pathOf("b.mp4"), other, Failure::fingerprintMismatch, current());
    rejectRelink(store, package, a, "/nowhere.mp4", std::nullopt, Failure::candidateUnavailable, current());

    EXPECT_EQ(locationRow(a), before);
    // The first refusal takes the clock's time, one second in, and the second must follow it by a
    // millisecond; the project stamps carry that second time, so refusals are still committed
    // writes.
    EXPECT_EQ(projectStamps(), "2026-03-14T12:00:01.001Z 2026-03-14T12:00:01.001Z");
    const auto events = history(a);
    // The mismatch is the second-to-last event because the unreadable refusal was written after
    // it.
    const SourceRelinkEvent& mismatched = events.at(events.size() - 2);
    EXPECT_THAT(mismatched, isEvent(Action::relinkAttempt, Result::mismatched));
    EXPECT_EQ(mismatched.previousPathHint, path);
    EXPECT_EQ(mismatched.newPathHint, pathOf("b.mp4"));
    EXPECT_EQ(mismatched.observedFingerprint, other.fingerprint);
    EXPECT_EQ(mismatched.detailsJSON, detailsOf("The selected file is a different video."));
    const SourceRelinkEvent& unreadable = events.back();
    EXPECT_THAT(unreadable, isEvent(Action::relinkAttempt, Result::ambiguous));
    EXPECT_EQ(unreadable.newPathHint, "/nowhere.mp4");
    // With no candidate there is nothing observed, so both fingerprint fields stay empty.
    EXPECT_EQ(unreadable.observedFingerprint, std::nullopt);
    EXPECT_EQ(unreadable.observedFingerprintAlgorithm, std::nullopt);
    EXPECT_EQ(unreadable.detailsJSON, R"({"message":"The selected file could not be inspected."})");
}

TEST_F(RelinkTests, TheStoreRelinkTestsTheCandidateAgainAndRefusesNonFiles) {
    importRecordings({"a.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto moved = (media / "moved" / "a.mp4").string();
    // The file is moved away from its stored path, so the relink has to change the path hint.
    std::filesystem::rename(pathOf("a.mp4"), moved);
    const SourceClipImport candidate = inspected(moved);

    // Not a local file, though it is the same recording.
    SourceClipImport web = candidate;
    // The same bytes behind a non-file location are refused; the event keeps the location's path
    // part and the observed fingerprint, and the status stays "unvalidated" from the import.
    web.localURL = Location{"https", "//example.com/a.mp4"};
    EXPECT_EQ(errorIDOf([&] { relinkSource(store, package, a, web, current()); }),
              "SourceRelinkFailure.candidateUnavailable");
    SourceRelinkEvent event = latest(a);
    EXPECT_THAT(event, isEvent(Action::relinkAttempt, Result::ambiguous));
    EXPECT_EQ(event.newPathHint, "//example.com/a.mp4");
    EXPECT_EQ(event.observedFingerprint, candidate.fingerprint);
    EXPECT_EQ(locationRow(a)["availability_status"], "unvalidated");

    // relinkSource validates the candidate itself; a candidate one microsecond longer than the
    // clip is refused as a metadata mismatch.
    SourceClipImport longer = candidate;
    longer.metadata.durationUS += 1;
    EXPECT_EQ(errorIDOf([&] { relinkSource(store, package, a, longer, current()); }),
              "SourceRelinkFailure.metadataMismatch");
    EXPECT_THAT(latest(a), isEvent(Action::relinkAttempt, Result::mismatched));

    // The matched relink returns the new location, and the row and the event take the moved path
    // while keeping the old one as previous.
    EXPECT_EQ(relinkSource(store, package, a, candidate, current()),
              (SourceClipLocation{moved, Availability::available}));
    event = latest(a);
    EXPECT_THAT(event, isEvent(Action::relinkAttempt, Result::matched));
    EXPECT_EQ(event.previousPathHint, pathOf("a.mp4"));
    EXPECT_EQ(event.newPathHint, moved);
    EXPECT_EQ(locationRow(a)["local_path_hint"], moved);
    EXPECT_EQ(locationRow(a)["availability_status"], "available");
}

TEST_F(RelinkTests, BadRequestsFailWithTheirErrorAndWriteNothing) {
    importRecordings({"a.mp4"});
    // `first` is captured before the second import, so every call given it names a revision that
    // is no longer current.
    const SequenceRevisionID first = current();
    const SourceClipID a = clip("a.mp4");
    importRecordings({"b.mp4"}); // `first` is stale from here on
    const SourceClipID b = clip("b.mp4");
    const SourceClipImport candidate = inspected(pathOf("a.mp4"));
    const auto path = pathOf("a.mp4");

    // A clip of another project, in a package of its own.
    const auto otherPackage = folder / "Other.morvane";
    store.create(otherPackage, "Other");
    const RecordingSequence other = importClips(store, otherPackage, {inspectedClip("x.mp4")}, std::nullopt);
    const SourceClipID foreign = other.members.front().source.id;
    const auto emptyPackage = folder / "Empty.morvane";
    store.create(emptyPackage, "Empty");

    // Each case must fail with its own error and add no event. The "clip not in that revision"
    // case gets sourceClipNotFound even with a stale revision, so that relinkSource looks for the
    // clip before it checks the revision. A package with no sequence at all reports a stale
    // revision.
    const std::vector<std::tuple<const char*, std::function<void()>, std::string>> cases{
        {"accept, stale",
         [&] { acceptSourceValidation(store, package, a, candidate, Action::validation, first, path); },
         "RecordingSequenceError.staleRevision"},
        {"reject, stale",
         [&] {
             rejectCurrentSourceValidation(store, package, a, candidate, Failure::metadataMismatch, first, path);
         },
         "RecordingSequenceError.staleRevision"},
        {"missing, stale", [&] { markSourceMissing(store, package, a, "gone", first, path); },
         "RecordingSequenceError.staleRevision"},
        {"refused relink, stale",
         [&] { rejectRelink(store, package, a, path, candidate, Failure::fingerprintMismatch, first); },
         "RecordingSequenceError.staleRevision"},
        {"relink, stale", [&] { relinkSource(store, package, a, candidate, first); },
         "RecordingSequenceError.staleRevision"},
        {"relink, clip not in that revision", [&] { relinkSource(store, package, b, candidate, first); },
         "SourceRelinkFailure.sourceClipNotFound"},
        {"missing, no sequence yet",
         [&] { markSourceMissing(store, emptyPackage, a, "gone", SequenceRevisionID("none"), path); },
         "RecordingSequenceError.staleRevision"},
        {"accept, other project's clip",
         [&] { acceptSourceValidation(store, package, foreign, candidate, Action::validation, current(), path); },
         "SourceRelinkFailure.sourceClipNotFound"},
        {"missing, other project's clip",
         [&] { markSourceMissing(store, package, foreign, "gone", current(), std::nullopt); },
         "SourceRelinkFailure.sourceClipNotFound"},
        {"refused relink, unknown clip",
         [&] {
             rejectRelink(store, package, SourceClipID("nope"), path, std::nullopt, Failure::fingerprintMismatch,
                          current());
         },
         "SourceRelinkFailure.sourceClipNotFound"},
        {"relink, other project's clip", [&] { relinkSource(store, package, foreign, candidate, current()); },
         "SourceRelinkFailure.sourceClipNotFound"},
        {"history, other project's clip", [&] { relinkEvents(store, package, foreign); },
         "SourceRelinkFailure.sourceClipNotFound"},
        // Not text the JSON writer can write: the whole write rolls back.
        {"missing, reason not UTF-8", [&] { markSourceMissing(store, package, a, "bad \xff byte", current(), path); },
         "JSONWriteError.invalidString"},
    };
    // Snapshots taken before any case runs; the loop checks the event count after each case, and
    // the row and stamps are compared once at the end.
    const std::string events = eventCount();
    const SQLiteTextRow before = locationRow(a);
    const std::string stamps = projectStamps();
    for (const auto& [name, body, expected] : cases) {
        EXPECT_EQ(errorIDOf(body), expected) << name;
        EXPECT_EQ(eventCount(), events) << name;
    }
    EXPECT_EQ(locationRow(a), before);
    EXPECT_EQ(projectStamps(), stamps);
}

// Reading the history is strict: one bad action, result or timestamp in any row fails the whole
// read instead of skipping that row.
TEST_F(RelinkTests, TheHistoryReadsBackInOrderAndStrictly) {
    importRecordings({"a.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto path = pathOf("a.mp4");
    markSourceMissing(store, package, a, "gone", current(), path);
    EXPECT_THAT(history(a), ElementsAre(isEvent(Action::initialImport, Result::unvalidated),
                                        isEvent(Action::markedMissing, Result::missing)));

    const std::vector<std::pair<const char*, const char*>> corruptions{
        {"action", "'Validation'"},    {"action", "'relink'"},  {"action", "NULL"},
        {"result", "'Matched'"},       {"result", "NULL"},      {"created_at", "'yesterday'"},
        {"created_at", "NULL"},
    };
    // Each round corrupts one column of the marked-missing event, expects the read to fail, then
    // restores all three columns. The row is selected by its non-NULL details, since the import
    // event has none, and the restored timestamp is the original one millisecond after import.
    for (const auto& [column, value] : corruptions) {
        execute("UPDATE source_relink_event SET " + std::string(column) + " = " + value +
                " WHERE action = 'marked_missing'");
        EXPECT_EQ(errorIDOf([&] { relinkEvents(store, package, a); }), "RecordingSequenceError.invalidStoredSequence")
            << column << " = " << value;
        execute("UPDATE source_relink_event SET action = 'marked_missing', result = 'missing', "
                "created_at = '2026-03-14T12:00:00.001Z' WHERE details_json IS NOT NULL");
    }
    // After the last restoration, both events read back again.
    EXPECT_EQ(history(a).size(), 2u);
}

// --- Refresh and relink -----------------------------------------------------------

TEST_F(RelinkTests, AMovedFileIsMissingUntilTheCreatorRelinksIt) {
    importRecordings({"a.mp4", "b.mp4"});
    const SourceClipID a = clip("a.mp4");
    const SourceClipID b = clip("b.mp4");
    // The first refresh validates both files, so each later event stands for a change after a
    // known available state.
    coordinator.refreshSourceAvailability(package, false);
    const auto moved = (media / "moved" / "a.mp4").string();
    std::filesystem::rename(pathOf("a.mp4"), moved);

    // The moved file is reported missing at its old path, with the inspector's refusal text as the
    // reason in both the row and the event details.
    RecordingSequence refreshed = coordinator.refreshSourceAvailability(package, false);
    EXPECT_EQ(refreshed.members.at(0).location, (SourceClipLocation{pathOf("a.mp4"), Availability::missing}));
    EXPECT_EQ(refreshed.members.at(1).location.availability, Availability::available);
    EXPECT_EQ(locationRow(a)["last_validation_error"], "a.mp4: No such file or directory");
    EXPECT_THAT(latest(a), isEvent(Action::markedMissing, Result::missing));
    EXPECT_EQ(latest(a).detailsJSON, detailsOf("a.mp4: No such file or directory"));

    // The coordinator relink inspects the new file, accepts it and returns the updated sequence.
    refreshed = coordinator.relinkSource(a, Location::file(moved), package);
    EXPECT_EQ(refreshed.members.at(0).location, (SourceClipLocation{moved, Availability::available}));
    EXPECT_THAT(latest(a), isEvent(Action::relinkAttempt, Result::matched));
    EXPECT_EQ(latest(a).previousPathHint, pathOf("a.mp4"));

    // Another recording is refused, recorded, and changes nothing.
    const auto otherFingerprint = inspected(pathOf("b.mp4")).fingerprint;
    // A refused relink throws SourceRelinkFailure, whose what() is the same user message stored in
    // the history.
    try {
        coordinator.relinkSource(a, Location::file(pathOf("b.mp4")), package);
        ADD_FAILURE() << "relinked to another recording";
    } catch (const SourceRelinkFailure& failure) {
        EXPECT_STREQ(failure.what(), "The selected file is a different video.");
    }
    EXPECT_THAT(latest(a), isEvent(Action::relinkAttempt, Result::mismatched));
    EXPECT_EQ(latest(a).observedFingerprint, otherFingerprint);
    EXPECT_EQ(sequence(store, package).members.at(0).location, (SourceClipLocation{moved, Availability::available}));
    // Clip b has one validation per refresh and no relink events, since relinking a never writes
    // for b.
    EXPECT_THAT(history(b), ElementsAre(isEvent(Action::initialImport, Result::unvalidated),
                                        isEvent(Action::validation, Result::matched),
                                        isEvent(Action::validation, Result::matched)));
}

TEST_F(RelinkTests, RefreshRecordsWhatItFindsForEveryMember) {
    // Each name sets up one outcome below; every member stays in import order, so the expected
    // list lines up with the refreshed members.
    importRecordings({"kept.mp4", "excluded.mp4", "nopath.mp4", "elsewhere.mp4", "md5.mp4", "replaced.mp4",
                      "unreadable.mp4", "foreign.mp4", "dotted.mp4"});
    const RecordingSequence imported = sequence(store, package);
    std::vector<SourceClipID> order;
    for (const auto& m : imported.members) order.push_back(m.source.id);
    // Revising with the same order but excluding one clip checks that excluded members are still
    // checked.
    reviseSequence(store, package, imported.id, order, {clip("excluded.mp4")});

    setPath(clip("nopath.mp4"), std::nullopt);
    // The inspection of this file claims to be another location; a result for a place other than
    // the one asked for is not accepted.
    inspector->reportedAs[pathOf("elsewhere.mp4")] = Location::file(pathOf("kept.mp4"));
    inspector->algorithmOf[pathOf("md5.mp4")] = "md5";
    recording("replaced.mp4", "another take under the same name");
    inspector->failureOf[pathOf("unreadable.mp4")] =
        std::make_exception_ptr(InspectorRefusal("unreadable.mp4: bad \xff\xfe header"));
    inspector->failureOf[pathOf("foreign.mp4")] = std::make_exception_ptr(std::filesystem::filesystem_error(
        "cannot open", pathOf("foreign.mp4"), std::make_error_code(std::errc::permission_denied)));
    // The same file named with a dot segment and a doubled separator; the
    // inspection reports its plain name.
    const std::string dotted = media.string() + "/.//dotted.mp4";
    setPath(clip("dotted.mp4"), dotted);
    inspector->reportedAs[dotted] = Location::file(pathOf("dotted.mp4"));

    struct Expected {
        const char* name;
        Availability availability;
        Action action;
        Result result;
        std::optional<std::string> reason;
    };
    // A replaced file records "mismatched" but leaves the clip ambiguous. Refusals from the media
    // layer mark the clip missing, whereas uncomparable or misplaced results make it ambiguous.
    const std::vector<Expected> expected{
        {"kept.mp4", Availability::available, Action::validation, Result::matched, std::nullopt},
        {"excluded.mp4", Availability::available, Action::validation, Result::matched, std::nullopt},
        {"nopath.mp4", Availability::missing, Action::markedMissing, Result::missing, "No local path is recorded."},
        {"elsewhere.mp4", Availability::ambiguous, Action::validation, Result::ambiguous,
         messageOf(Failure::candidateUnavailable)},
        {"md5.mp4", Availability::ambiguous, Action::validation, Result::ambiguous,
         messageOf(Failure::fingerprintAlgorithmCannotBeCompared)},
        {"replaced.mp4", Availability::ambiguous, Action::validation, Result::mismatched,
         "The selected file is a different video."},
        // Linux file names need not be UTF-8; the reason is kept readable.
        {"unreadable.mp4", Availability::missing, Action::markedMissing, Result::missing,
         "unreadable.mp4: bad \uFFFD\uFFFD header"},
        // Words that are not ours, which may name whole paths, are never kept.
        {"foreign.mp4", Availability::missing, Action::markedMissing, Result::missing,
         messageOf(Failure::candidateUnavailable)},
        {"dotted.mp4", Availability::available, Action::validation, Result::matched, std::nullopt},
    };

    // A full refresh, not reusing results, so every member with a path is inspected.
    const RecordingSequence refreshed = coordinator.refreshSourceAvailability(package, false);
    ASSERT_EQ(refreshed.members.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const SequenceMember& m = refreshed.members[i];
        // An ASSERT, because a wrong order would misattribute every later expectation.
        ASSERT_EQ(m.source.originalFilename, e.name);
        EXPECT_EQ(m.location.availability, e.availability) << e.name;
        EXPECT_THAT(latest(m.source.id), isEvent(e.action, e.result)) << e.name;
        EXPECT_EQ(locationRow(m.source.id)["last_validation_error"], e.reason) << e.name;
        EXPECT_EQ(latest(m.source.id).detailsJSON, e.reason ? std::optional(detailsOf(*e.reason)) : std::nullopt)
            << e.name;
    }
    // The refresh keeps the member's inclusion as it was.
    EXPECT_FALSE(refreshed.members[1].isIncluded);
    // Accepting a file records the path its inspection reported.
    EXPECT_EQ(refreshed.members.back().location.localPathHint, pathOf("dotted.mp4"));
    EXPECT_EQ(latest(refreshed.members.back().source.id).previousPathHint, dotted);

    const auto emptyPackage = folder / "Empty.morvane";
    store.create(emptyPackage, "Empty");
    // Refreshing a package that has no sequence fails with noSequence, even when reusing results.
    EXPECT_EQ(errorIDOf([&] { coordinator.refreshSourceAvailability(emptyPackage, true); }),
              "RecordingSequenceError.noSequence");
}

TEST_F(RelinkTests, ARefreshThatReusesUnchangedResultsWritesNoEvent) {
    importRecordings({"a.mp4", "b.mp4"});
    const SourceClipID a = clip("a.mp4");
    const SourceClipID b = clip("b.mp4");

    // Unvalidated clips are recorded even when reusing.
    coordinator.refreshSourceAvailability(package, true);
    EXPECT_THAT(inspector->calls, ElementsAre("reuse " + pathOf("a.mp4"), "reuse " + pathOf("b.mp4")));
    EXPECT_EQ(eventCount(), "4");

    inspector->calls.clear();
    // The second reusing refresh still asks the inspector about both files but records nothing,
    // and the returned sequence equals the stored one.
    const RecordingSequence again = coordinator.refreshSourceAvailability(package, true);
    EXPECT_EQ(inspector->calls.size(), 2u);
    EXPECT_EQ(eventCount(), "4");
    EXPECT_EQ(again, sequence(store, package));

    inspector->calls.clear();
    // A refresh without reuse calls inspect for both files and always records a validation, taking
    // the count from four to six.
    coordinator.refreshSourceAvailability(package, false);
    EXPECT_THAT(inspector->calls, ElementsAre("inspect " + pathOf("a.mp4"), "inspect " + pathOf("b.mp4")));
    EXPECT_EQ(eventCount(), "6");
    EXPECT_THAT(latest(a), isEvent(Action::validation, Result::matched));
    EXPECT_THAT(latest(b), isEvent(Action::validation, Result::matched));
}

TEST_F(RelinkTests, CancellationStopsTheRefreshAndKeepsEarlierResults) {
    importRecordings({"a.mp4", "b.mp4"});
    const SourceClipID a = clip("a.mp4");
    const SourceClipID b = clip("b.mp4");

    // Stopped while the first file is inspected: its result is still
    // recorded, the second file is never looked at.
    std::stop_source stop;
    inspector->during[pathOf("a.mp4")] = [&] { stop.request_stop(); };
    EXPECT_EQ(errorIDOf([&] { coordinator.refreshSourceAvailability(package, false, stop.get_token()); }),
              "CancellationError");
    EXPECT_THAT(inspector->calls, ElementsAre("inspect " + pathOf("a.mp4")));
    EXPECT_EQ(locationRow(a)["availability_status"], "available");
    EXPECT_EQ(locationRow(b)["availability_status"], "unvalidated");

    // An inspection that reports the cancellation itself leaves nothing for
    // its file, in a refresh and in a relink alike.
    const std::string events = eventCount();
    // This hook throws before the file is read, so the inspection itself ends in cancellation;
    // neither the refresh nor the relink records anything.
    inspector->during[pathOf("a.mp4")] = [] { throw CancellationError(); };
    EXPECT_EQ(errorIDOf([&] { coordinator.refreshSourceAvailability(package, false); }), "CancellationError");
    EXPECT_EQ(errorIDOf([&] { coordinator.relinkSource(b, Location::file(pathOf("a.mp4")), package); }),
              "CancellationError");
    EXPECT_EQ(eventCount(), events);
}

TEST_F(RelinkTests, ChangesMadeWhileARefreshInspectsAreRespected) {
    importRecordings({"a.mp4", "b.mp4"});
    const SourceClipID a = clip("a.mp4");
    const auto moved = (media / "moved" / "a.mp4").string();

    // The creator relinks the clip while its old path is being inspected:
    // the old path's result (now missing) is dropped.
    inspector->during[pathOf("a.mp4")] = [&] {
        inspector->during.clear();
        std::filesystem::rename(pathOf("a.mp4"), moved);
        coordinator.relinkSource(a, Location::file(moved), package);
    };
    const RecordingSequence refreshed = coordinator.refreshSourceAvailability(package, false);
    EXPECT_EQ(refreshed.members.at(0).location, (SourceClipLocation{moved, Availability::available}));
    EXPECT_THAT(latest(a), isEvent(Action::relinkAttempt, Result::matched));

    // The sequence is revised meanwhile: the next write is refused.
    inspector->during[moved] = [&] {
        const RecordingSequence now = sequence(store, package);
        reviseSequence(store, package, now.id, {now.members[1].source.id, now.members[0].source.id}, {});
    };
    const std::string events = eventCount();
    EXPECT_EQ(errorIDOf([&] { coordinator.refreshSourceAvailability(package, false); }),
              "RecordingSequenceError.staleRevision");
    EXPECT_EQ(eventCount(), events);
}

TEST_F(RelinkTests, ARefusedRelinkSaysWhyAndKeepsTheLocation) {
    importRecordings({"a.mp4", "b.mp4"});
    const SourceClipID a = clip("a.mp4");
    coordinator.refreshSourceAvailability(package, false);
    // The row after a full refresh is the state every refusal below must leave unchanged.
    const SQLiteTextRow before = locationRow(a);
    const auto copy = (media / "moved" / "a.mp4").string();
    // The copy has the same bytes as a.mp4, so its fingerprint matches the clip. It is refused
    // only because its inspection reports another location; the same fingerprint serves for the
    // md5 copy.
    std::filesystem::copy_file(pathOf("a.mp4"), copy);
    const auto copyFingerprint = inspected(copy).fingerprint;
    inspector->reportedAs[copy] = Location::file(pathOf("a.mp4"));
    const auto md5Copy = (media / "moved" / "a-md5.mp4").string();
    std::filesystem::copy_file(pathOf("a.mp4"), md5Copy);
    inspector->algorithmOf[md5Copy] = "md5";

    struct Case {
        Location file;
        Failure failure;
        Result result;
        std::optional<std::string> observed;
    };
    // The candidates are a missing file, a non-file location, a copy reported at another place, an
    // md5 copy and another recording. Only the last is a fingerprint mismatch, and the missing and
    // non-file ones observe no fingerprint.
    const std::vector<Case> cases{
        {Location::file(media / "none.mp4"), Failure::candidateUnavailable, Result::ambiguous, std::nullopt},
        {Location{"https", "//example.com/a.mp4"}, Failure::candidateUnavailable, Result::ambiguous, std::nullopt},
        {Location::file(copy), Failure::candidateUnavailable, Result::ambiguous, copyFingerprint},
        {Location::file(md5Copy), Failure::fingerprintAlgorithmCannotBeCompared, Result::ambiguous, copyFingerprint},
        {Location::file(pathOf("b.mp4")), Failure::fingerprintMismatch, Result::mismatched,
         inspected(pathOf("b.mp4")).fingerprint},
    };
    // Each refusal throws the case's error, records a relink attempt with the tried path and the
    // reason, and leaves the location row exactly as before.
    for (const Case& c : cases) {
        EXPECT_EQ(errorIDOf([&] { coordinator.relinkSource(a, c.file, package); }),
                  SourceRelinkFailure(c.failure).errorID())
            << c.file.path;
        const SourceRelinkEvent event = latest(a);
        EXPECT_THAT(event, isEvent(Action::relinkAttempt, c.result)) << c.file.path;
        EXPECT_EQ(event.newPathHint, c.file.path);
        EXPECT_EQ(event.observedFingerprint, c.observed) << c.file.path;
        EXPECT_EQ(event.detailsJSON, detailsOf(messageOf(c.failure))) << c.file.path;
        EXPECT_EQ(locationRow(a), before) << c.file.path;
    }

    inspector->calls.clear();
    const std::string events = eventCount();
    // An unknown clip is refused before any inspection and without an event, as the empty call log
    // and the unchanged count show.
    EXPECT_EQ(errorIDOf([&] { coordinator.relinkSource(SourceClipID("nope"), Location::file(copy), package); }),
              "SourceRelinkFailure.sourceClipNotFound");
    EXPECT_THAT(inspector->calls, IsEmpty());
    EXPECT_EQ(eventCount(), events);
}

} // namespace
} // namespace morvane
