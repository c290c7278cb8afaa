/*
 * Tests the per-run cache of extracted clip audio. cacheAudio writes a clip's bytes to a file
 * whose path comes from the SHA-256 of the run id and of the clip id. It also records a
 * transcription_audio row holding the clip id, the audioHash fingerprint and the content type.
 * cachedAudio is expected to hand the audio back only while that row and that file still agree.
 * The fixture confirms a sequence and builds audio for its first member; each test then caches
 * that audio into runs it creates and damages the file or the row. Further cases cover runs that
 * are not processing, retries that copy a failed run's cache, and runs of another package.
 */
#include "MorvaneCoreTests/Transcription/TranscriptionTestSupport.h"

#include <gmock/gmock.h>


namespace morvane::test {
namespace {

using Failure = TranscriptionFailure::Case;

// The SHA-256 of a text as the system's own tool prints it.
std::string sha256sum(const std::string& text) {
    // printf %s adds no line feed, so the digest covers the text alone. Only the first 64
    // characters are kept, because sha256sum prints the hex digest followed by a separator and a
    // file marker. A non-zero exit status becomes a runtime_error, so the test fails loudly
    // instead of comparing against garbage.
    std::string output;
    if (runCommand("printf %s '" + text + "' | sha256sum", &output) != 0) throw std::runtime_error("sha256sum");
    return output.substr(0, 64);
}

// Fixture holding one confirmed sequence revision, its first member and a clip of audio built for
// that member; each test caches this audio into runs it creates.
class TranscriptionAudioCacheTest : public TranscriptionStoreFixture {
protected:
    TranscriptionAudioCacheTest() {
        revision = confirmedSequence();
        // The audio is built with this member's own duration, which cachedAudio is later expected
        // to report back as durationUS.
        member = revision.members[0];
        // A NUL among the bytes: the cache must keep binary content whole.
        audio = clipAudio(member.source.id, std::string("RIFF\0\x01\x02 audio bytes", 19),
                          member.source.metadata.durationUS, "audio/wav");
    }

    // The path where cacheAudio puts this member's audio for a run; computing it touches nothing
    // on disk, as LocationIsPureAndFollowsTheExactIdText checks.
    std::filesystem::path fileOf(const TranscriptionRunID& run) const {
        return transcriptionAudioURL(package, run, member.source.id);
    }
    // Reads a run's transcription_audio rows straight from state.sqlite, each joined as clip
    // id|fingerprint|content type, so one string comparison checks all three columns.
    std::vector<SQLiteText> audioRows(const TranscriptionRunID& run) const {
        SQLiteDatabase database(package / "state.sqlite", false, true);
        std::vector<SQLiteText> values;
        for (const auto& row : database.textRows(
                 "SELECT source_clip_id || '|' || fingerprint || '|' || content_type FROM transcription_audio "
                 "WHERE run_id = ?",
                 {run.rawValue})) {
            values.push_back(row.front());
        }
        return values;
    }

    RecordingSequence revision;
    SequenceMember member;
    TranscriptionAudio audio;
};

TEST_F(TranscriptionAudioCacheTest, AudioHashIsLowerCaseSHA256OfTheBytes) {
    const std::string abc = "abc";
    // The span built from abc.data() and abc.size() leaves out the terminator, so exactly three
    // bytes are hashed.
    EXPECT_EQ(audioHash({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty span must still produce a digest rather than fail.
    EXPECT_EQ(audioHash({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(TranscriptionAudioCacheTest, CachedAudioLiesUnderHashedNamesAndReadsBack) {
    // Caching needs a run in the processing state; a run in any other state gets the file but no
    // row (see CachingIntoARunThatIsNotProcessingKeepsTheFileWithoutARow).
    const TranscriptionRunID run = processingRun(revision);
    cacheAudio(store, audio, package, run);

    // The expected path is package/cache/transcription/<digest of run id>/<digest of clip id>,
    // computed independently with the system tool.
    const auto expectedFile = package / "cache" / "transcription" / sha256sum(run.rawValue) /
                              sha256sum(member.source.id.rawValue);
    EXPECT_EQ(fileOf(run), expectedFile);
    EXPECT_EQ(readFile(expectedFile), bytesOf(audio));
    // Exactly one row, and its fingerprint is the hash of the bytes just cached.
    EXPECT_THAT(audioRows(run), ::testing::ElementsAre(member.source.id.rawValue + "|" +
                                                       audioHash(audio.byteView()) + "|audio/wav"));

    const auto cached = cachedAudio(store, package, run, member);
    ASSERT_TRUE(cached);
    // The bytes as written, the stored content type and the member's duration.
    EXPECT_EQ(*cached, audio);
    EXPECT_EQ(cached->durationUS, 5'000'000);
}

TEST_F(TranscriptionAudioCacheTest, LocationIsPureAndFollowsTheExactIdText) {
    const TranscriptionRunID run("0f8fad5b-d9cb-469f-a165-70867728950e");
    const auto lower = transcriptionAudioURL(package, run, SourceClipID("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    const auto upper = transcriptionAudioURL(package, run, SourceClipID("7C9E6679-7425-40DE-944B-E07FC1F90AE7"));
    // The id text is hashed exactly as given, so upper- and lower-case spellings of one id land in
    // different files under the same run folder.
    EXPECT_NE(lower.filename(), upper.filename());
    EXPECT_EQ(lower.parent_path(), upper.parent_path());
    EXPECT_EQ(lower.filename().string(), sha256sum("7c9e6679-7425-40de-944b-e07fc1f90ae7"));
    // Building paths never creates the cache folder.
    EXPECT_FALSE(std::filesystem::exists(package / "cache" / "transcription"));
}

// Every kind of damage below must make cachedAudio return nullopt rather than throw.
TEST_F(TranscriptionAudioCacheTest, UnusableCacheReadsAsAbsentWithoutError) {
    const struct {
        const char* name;
        std::function<void(const TranscriptionRunID&)> damage;
    } cases[] = {
        {"no row", [&](const TranscriptionRunID&) { execute("DELETE FROM transcription_audio"); }},
        {"no file", [&](const TranscriptionRunID& run) { std::filesystem::remove(fileOf(run)); }},
        {"one byte changed",
         [&](const TranscriptionRunID& run) {
             std::string bytes = readFile(fileOf(run));
             // Flipping the low bit of byte 3 keeps the file's length but changes its hash, so
             // only the fingerprint comparison can notice.
             bytes[3] ^= 0x01;
             writeFile(fileOf(run), bytes);
         }},
        {"truncated", [&](const TranscriptionRunID& run) { std::filesystem::resize_file(fileOf(run), 4); }},
        {"emptied", [&](const TranscriptionRunID& run) { std::filesystem::resize_file(fileOf(run), 0); }},
        {"a folder in its place",
         [&](const TranscriptionRunID& run) {
             // The file must be removed first, because create_directory does nothing when
             // something already exists at the path.
             std::filesystem::remove(fileOf(run));
             std::filesystem::create_directory(fileOf(run));
         }},
        {"fingerprint missing",
         [&](const TranscriptionRunID&) { execute("UPDATE transcription_audio SET fingerprint = NULL"); }},
        {"fingerprint upper case",
         [&](const TranscriptionRunID&) {
             // The stored hash is lower case, so upper-casing it shows that the fingerprint
             // comparison is case sensitive.
             execute("UPDATE transcription_audio SET fingerprint = upper(fingerprint)");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh run, so a file damaged in an earlier case sits under another run
        // folder and cannot affect this one.
        const TranscriptionRunID run = processingRun(revision);
        cacheAudio(store, audio, package, run);
        c.damage(run);
        // cached starts out holding a value, so EXPECT_FALSE proves the call itself returned
        // nullopt rather than a throw having skipped the assignment.
        std::optional<TranscriptionAudio> cached = audio;
        EXPECT_NO_THROW(cached = cachedAudio(store, package, run, member));
        EXPECT_FALSE(cached);
        // Clears this case's rows so the next case's row count starts from nothing.
        execute("DELETE FROM transcription_audio");
    }
}

TEST_F(TranscriptionAudioCacheTest, MatchingFileWithoutContentTypeIsADatabaseError) {
    const TranscriptionRunID run = processingRun(revision);
    cacheAudio(store, audio, package, run);
    // Unlike the damage cases above, a missing content type beside a matching file is reported as
    // a database error carrying this exact message.
    execute("UPDATE transcription_audio SET content_type = NULL");
    EXPECT_EQ(databaseErrorOf([&] { cachedAudio(store, package, run, member); }),
              "Required column 'content_type' is missing or empty");
}

// The file is written before the run is checked, so a refused cache still leaves its file on disk;
// without a row, that file is never read back.
TEST_F(TranscriptionAudioCacheTest, CachingIntoARunThatIsNotProcessingKeepsTheFileWithoutARow) {
    const TranscriptionRunID requested = requestRun(revision);
    const TranscriptionRunID sealed = processingRun(revision);
    setRunState(sealed, "sealed");
    for (const auto& run : {requested, sealed}) {
        SCOPED_TRACE(run.rawValue);
        // A known run that is not processing is refused as invalidState.
        EXPECT_EQ(transcriptionFailureOf([&] { cacheAudio(store, audio, package, run); }), Failure::invalidState);
        EXPECT_EQ(readFile(fileOf(run)), bytesOf(audio));
        EXPECT_TRUE(audioRows(run).empty());
        // A file without its row is never handed out.
        EXPECT_FALSE(cachedAudio(store, package, run, member));
    }

    const TranscriptionRunID unknown("ffffffff-ffff-4fff-bfff-ffffffffffff");
    // An id with no run behind it gives notFound rather than invalidState, yet its file is still
    // written.
    EXPECT_EQ(transcriptionFailureOf([&] { cacheAudio(store, audio, package, unknown); }), Failure::notFound);
    EXPECT_EQ(readFile(fileOf(unknown)), bytesOf(audio));
    EXPECT_EQ(count("transcription_audio"), 0);
}

TEST_F(TranscriptionAudioCacheTest, ARetryReadsTheFailedRunsCacheAndKeepsItsOwnCopy) {
    const TranscriptionRunID failed = processingRun(revision);
    cacheAudio(store, audio, package, failed);
    // Failing the run leaves its cache in place, so the retry below can still read from it.
    failTranscription(store, package, failed, "transcription_failed");

    const TranscriptionRunID retry = processingRun(revision);
    const auto reused = cachedAudio(store, package, failed, member);
    ASSERT_TRUE(reused);
    cacheAudio(store, *reused, package, retry);

    // Each run keeps its copy in its own folder, while the bytes and the rows match.
    EXPECT_NE(fileOf(failed).parent_path(), fileOf(retry).parent_path());
    EXPECT_EQ(readFile(fileOf(retry)), readFile(fileOf(failed)));
    EXPECT_EQ(audioRows(retry), audioRows(failed));
    EXPECT_EQ(cachedAudio(store, package, retry, member), audio);
}

TEST_F(TranscriptionAudioCacheTest, RunsOfAnotherProjectAreNotFound) {
    // A run that exists, but in another package.
    const auto otherPackage = folder / "Other.morvane";
    // Claiming the run below puts it in the processing state, so the refusals that follow can only
    // come from the package lookup, not from the run's state.
    store.create(otherPackage, "Other");
    const RecordingSequence otherRevision =
        confirmSequence(store, otherPackage, importClips(store, otherPackage, {inspectedClip("z.mov")}, {}).id);
    const TranscriptionRunID foreign = requestTranscription(store, otherPackage, otherRevision.id,
                                                            speechConfiguration());
    claimTranscription(store, otherPackage, foreign);

    // Reading and writing both look the run up in the given package's database, find nothing
    // there, and write no row.
    EXPECT_EQ(transcriptionFailureOf([&] { cachedAudio(store, package, foreign, member); }), Failure::notFound);
    EXPECT_EQ(transcriptionFailureOf([&] { cacheAudio(store, audio, package, foreign); }), Failure::notFound);
    EXPECT_EQ(count("transcription_audio"), 0);
}

} // namespace
} // namespace morvane::test
