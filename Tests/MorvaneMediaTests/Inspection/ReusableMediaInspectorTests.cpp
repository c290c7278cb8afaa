/*
 * Tests ReusableMediaInspector, a cache in front of another MediaInspectionClient. inspectForReuse
 * answers from a remembered inspection while the file's stamp, which includes its modification
 * time, is unchanged, and otherwise asks the inner inspector. inspect always asks and replaces
 * what is remembered. An entry is stored only if the stamps read before and after the inner
 * inspection agree. generation() changes whenever a remembered answer is dropped as stale, emptied
 * at the limit or invalidated. A fake inspector numbers its answers so a cached answer can be told
 * from a fresh one.
 */
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"

#include "MorvaneMediaTests/Inspection/InspectionFixtures.h"
#include "MorvaneCore/Sequence/SourceRelinkFailure.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <stdexcept>

namespace morvane {
namespace {

// Stands in for the real inspector: answers with a fresh fingerprint per call
// (so a reused answer is recognisable), and can act or fail while it works.
struct FakeInspector final : MediaInspectionClient {
    // Shared with the test through a shared_ptr, so the test can change the fake's behaviour after
    // the cache has taken ownership of it.
    struct State {
        int calls = 0;
        std::function<void(const Location&)> duringInspection;
        bool fails = false;
    };
    explicit FakeInspector(std::shared_ptr<State> state) : state(std::move(state)) {}

    SourceClipImport inspect(const Location& location, std::stop_token) override {
        ++state->calls;
        if (state->duringInspection) state->duringInspection(location);
        if (state->fails) throw std::runtime_error("cannot read");
        SourceClipImport result;
        result.localURL = location;
        // The fingerprint carries the call count, so "inspection 3" means the inner inspector's
        // third call.
        result.fingerprint = "inspection " + std::to_string(state->calls);
        result.fingerprintAlgorithm = "sha256";
        return result;
    }
    SourceClipImport inspectForReuse(const Location&, std::stop_token) override {
        // Throwing here proves the cache only ever calls inspect on the inner inspector.
        throw std::logic_error("the cache must never ask the inner inspector for reuse");
    }

    std::shared_ptr<State> state;
};

class ReusableMediaInspectorTest : public ::testing::Test {
protected:
    // The state is made first so the same object reaches both the test and the fake the cache
    // owns; declaring state before cache makes this order hold.
    ReusableMediaInspectorTest() : state(std::make_shared<FakeInspector::State>()), cache(std::make_unique<FakeInspector>(state)) {}

    std::filesystem::path makeFile(const std::string& name, const std::string& bytes = "recording") {
        const auto path = directory / name;
        test::writeFile(path, bytes);
        return path;
    }
    std::string inspectForReuse(const std::filesystem::path& path) {
        return cache.inspectForReuse(Location::file(path), {}).fingerprint;
    }

    test::TemporaryDirectory directory;
    std::shared_ptr<FakeInspector::State> state;
    ReusableMediaInspector cache;
};

// Sets both the access and the modification time; since this is an ASSERT in a void helper, a
// failure ends only the helper, not the test.
void setModificationTime(const std::filesystem::path& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Passes only if body throws SourceRelinkFailure of the candidateUnavailable case with the fixed
// message.
void expectCandidateUnavailable(const std::function<void()>& body) {
    SCOPED_TRACE("candidateUnavailable expected");
    try {
        body();
        FAIL() << "expected SourceRelinkFailure";
    } catch (const SourceRelinkFailure& failure) {
        EXPECT_EQ(failure.kase, SourceRelinkFailure::Case::candidateUnavailable);
        EXPECT_STREQ(failure.what(), "The selected file could not be inspected.");
    }
}

// The call counts trace the rules: two reuse calls cost one inspection, each inspect costs one,
// and replacing a still-current entry leaves generation() unchanged.
TEST_F(ReusableMediaInspectorTest, ReusesOnlyForReuseAndOnlyWhileTheFileIsUnchanged) {
    const auto file = makeFile("a.mp4");
    const std::string generation = cache.generation();

    EXPECT_EQ(inspectForReuse(file), "inspection 1");
    EXPECT_EQ(inspectForReuse(file), "inspection 1");
    EXPECT_EQ(state->calls, 1);

    // inspect always inspects, and refreshes what is remembered.
    EXPECT_EQ(cache.inspect(Location::file(file), {}).fingerprint, "inspection 2");
    EXPECT_EQ(cache.inspect(Location::file(file), {}).fingerprint, "inspection 3");
    EXPECT_EQ(inspectForReuse(file), "inspection 3");
    EXPECT_EQ(cache.generation(), generation);

    // Two spellings of one path share the entry.
    std::filesystem::create_directory(directory / "sub");
    // The path is normalised before lookup, so sub/.././a.mp4 finds the entry for a.mp4 without a
    // fourth call.
    EXPECT_EQ(inspectForReuse(directory.path() / "sub" / ".." / "." / "a.mp4"), "inspection 3");
    EXPECT_EQ(state->calls, 3);

    // A change of the modification time alone makes the entry stale.
    setModificationTime(file, 1000000000);
    EXPECT_EQ(inspectForReuse(file), "inspection 4");
    EXPECT_NE(cache.generation(), generation);

    const std::string afterStale = cache.generation();
    // Appending changes the file again, so the entry from inspection 4 is stale too, and the
    // generation moves again.
    std::ofstream(file, std::ios::app) << "more";
    EXPECT_EQ(inspectForReuse(file), "inspection 5");
    EXPECT_NE(cache.generation(), afterStale);

    const std::string beforeInvalidate = cache.generation();
    // invalidate drops every entry and changes the generation even though nothing was stale.
    cache.invalidate();
    EXPECT_NE(cache.generation(), beforeInvalidate);
    EXPECT_EQ(inspectForReuse(file), "inspection 6");
}

// A stamp that differs before and after the inner inspection fails the call with
// candidateUnavailable and stores nothing.
TEST_F(ReusableMediaInspectorTest, RefusesAFileWhoseStampChangesDuringInspection) {
    const auto file = makeFile("a.mp4");
    inspectForReuse(file);

    state->duringInspection = [](const Location& location) { setModificationTime(location.filePath(), 1000000000); };
    {
        SCOPED_TRACE("touched");
        expectCandidateUnavailable([&] { cache.inspect(Location::file(file), {}); });
    }
    state->duringInspection = nullptr;
    // Nothing was remembered: the next call inspects.
    EXPECT_EQ(inspectForReuse(file), "inspection 3");

    // Stampable on one side only.
    const auto appearing = directory / "appearing.mp4";
    // The file has no stamp before the inspection and one after, which also counts as a change.
    state->duringInspection = [](const Location& location) { test::writeFile(location.filePath(), "new"); };
    {
        SCOPED_TRACE("appearing");
        expectCandidateUnavailable([&] { inspectForReuse(appearing); });
    }
    // The reverse case: the file exists before the inspection and is removed during it.
    state->duringInspection = [](const Location& location) { std::filesystem::remove(location.filePath()); };
    {
        SCOPED_TRACE("disappearing");
        expectCandidateUnavailable([&] { cache.inspect(Location::file(file), {}); });
    }
}

// A directory, a missing file and a non-file location have no stamp, so every call goes to the
// inner inspector.
TEST_F(ReusableMediaInspectorTest, FilesWithoutStampsAreInspectedEveryTime) {
    std::filesystem::create_directory(directory / "package.mov");
    for (const Location& location : {Location::file(directory / "package.mov"), Location::file(directory / "gone.mp4"),
                                     Location{"https", "//example.com/a.mp4"}}) {
        const int callsBefore = state->calls;
        cache.inspectForReuse(location, {});
        cache.inspectForReuse(location, {});
        EXPECT_EQ(state->calls, callsBefore + 2) << location.path;
    }
}

// A failed inspect removes the entry, so the earlier answer is not served after the failure.
TEST_F(ReusableMediaInspectorTest, AFailedInspectionDropsTheEarlierAnswer) {
    const auto file = makeFile("a.mp4");
    inspectForReuse(file);
    const std::string generation = cache.generation();

    state->fails = true;
    EXPECT_THROW(cache.inspect(Location::file(file), {}), std::runtime_error);
    // The entry was current, so dropping it is no stale answer.
    EXPECT_EQ(cache.generation(), generation);
    state->fails = false;
    // The first call plus the failing one make two, so this is the third.
    EXPECT_EQ(inspectForReuse(file), "inspection 3");
}

// When one more file arrives after entryLimit entries are held, the whole cache is emptied and
// only the new entry is kept.
TEST_F(ReusableMediaInspectorTest, EmptiesItselfWhenFull) {
    std::vector<std::filesystem::path> files;
    // One file more than the limit, so the last one pushes the cache past it.
    for (size_t i = 0; i <= ReusableMediaInspector::entryLimit; ++i) files.push_back(makeFile(std::to_string(i) + ".mp4"));

    for (size_t i = 0; i < ReusableMediaInspector::entryLimit; ++i) inspectForReuse(files[i]);
    const std::string generation = cache.generation();
    // Below the limit nothing was dropped.
    inspectForReuse(files[0]);
    EXPECT_EQ(state->calls, static_cast<int>(ReusableMediaInspector::entryLimit));
    EXPECT_EQ(cache.generation(), generation);

    inspectForReuse(files.back()); // the 257th file
    EXPECT_NE(cache.generation(), generation);
    const int calls = state->calls;
    inspectForReuse(files.back());
    EXPECT_EQ(state->calls, calls);
    // files[1] was held before the emptying, so it must be inspected again.
    inspectForReuse(files[1]);
    EXPECT_EQ(state->calls, calls + 1);
}

// A stop before the call throws without reaching the inner inspector; a stop during it throws and
// leaves nothing remembered.
TEST_F(ReusableMediaInspectorTest, CancellationBeforeOrDuringTheInspection) {
    const auto file = makeFile("a.mp4");
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(cache.inspectForReuse(Location::file(file), stopped.get_token()), CancellationError);
    EXPECT_EQ(state->calls, 0);

    std::stop_source source;
    state->duringInspection = [&](const Location&) { source.request_stop(); };
    EXPECT_THROW(cache.inspectForReuse(Location::file(file), source.get_token()), CancellationError);
    state->duringInspection = nullptr;
    // Only the cancelled call reached the inner inspector before, so this is its second call, not
    // a reused answer.
    EXPECT_EQ(inspectForReuse(file), "inspection 2");
}

// With the real inspector, a repeated call returns an equal result, and overwriting the file with
// another recording is noticed.
TEST(ReusableMediaInspectorWithFilesTest, ReusesARealInspectionUntilTheFileIsReplaced) {
    test::TemporaryDirectory directory;
    const auto file = directory / "take.mp4";
    std::filesystem::copy_file(test::h264StereoClip(), file);
    ReusableMediaInspector cache(std::make_unique<AVFoundationMediaInspector>());

    const SourceClipImport first = cache.inspectForReuse(Location::file(file), {});
    EXPECT_EQ(cache.inspectForReuse(Location::file(file), {}), first);

    std::filesystem::copy_file(test::monoAt25FPSClip(), file, std::filesystem::copy_options::overwrite_existing);
    const SourceClipImport second = cache.inspectForReuse(Location::file(file), {});
    EXPECT_NE(second.fingerprint, first.fingerprint);
    // The replacement is monoAt25FPSClip, so its audio is 44.1 kHz mono.
    EXPECT_EQ(second.metadata.audioFormat, AudioFormat::make(44100, 1));
}

} // namespace
} // namespace morvane
