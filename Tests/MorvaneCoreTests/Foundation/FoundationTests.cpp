/*
 * Exercises the foundation helpers: whole and streamed SHA-256 hashing, UUID text in each letter
 * case, typed identifiers, the two date codecs' text forms, greatestCommonDivisor, path-component
 * helpers, and file writing and directory creation in a real folder. The date tests build their
 * inputs with makeTime. Each file test creates its own test::TemporaryDirectory, so no file test
 * sees another's files.
 */
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/TypedID.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unordered_set>

namespace morvane {
namespace {

using namespace std::chrono;

TEST(CryptoTests, SHA256MatchesKnownDigestsAndStreamingAgrees) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Feeding "a", an empty piece and "bc" in turn must give the same digest as hashing "abc" at
    // once, so empty updates add nothing and piece boundaries do not matter.
    SHA256Hasher hasher;
    hasher.update("a");
    hasher.update("");
    hasher.update("bc");
    EXPECT_EQ(hasher.finalizeHex(), sha256Hex("abc"));
    // A NUL byte is part of the input, not its end.
    EXPECT_NE(sha256Hex(std::string("a\0b", 3)), sha256Hex("a"));
}

TEST(CryptoTests, UUIDsAreVersion4InTheRequestedCase) {
    // Each lowercase UUID must be new among the 100 made; a repeat would make insert report false.
    std::unordered_set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto a = newUUIDString(UUIDCase::lower);
        const auto b = newUUIDString(UUIDCase::upper);
        EXPECT_TRUE(test::isUUIDText(a, test::UUIDLetters::lower)) << a;
        EXPECT_TRUE(test::isUUIDText(b, test::UUIDLetters::upper)) << b;
        EXPECT_TRUE(seen.insert(a).second);
    }
}

TEST(TypedIDTests, IdentifiersCompareAsExactText) {
    using ID = TypedID<struct TestTag>;
    // Identifiers that differ only in letter case are unequal, and equal identifiers must hash
    // alike, as std::hash requires.
    EXPECT_NE(ID("A"), ID("a"));
    EXPECT_EQ(ID("a"), ID("a"));
    EXPECT_EQ(std::hash<ID>{}(ID("a")), std::hash<ID>{}(ID("a")));
}

// Builds a UTC Timestamp from calendar fields plus a sub-second fraction, cast to Timestamp's own
// duration; for example, microseconds{789'999} adds 0.789999 s.
Timestamp makeTime(int y, unsigned mo, unsigned d, int h, int mi, int s, microseconds fraction) {
    return Timestamp{duration_cast<Timestamp::duration>(
        sys_days{year{y} / month{mo} / day{d}}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s} + fraction)};
}

TEST(DateCodecTests, StoredFormIsUTCWithMilliseconds) {
    // Here 789'999 microseconds print as .789, so the codec truncates to the millisecond rather
    // than rounding.
    EXPECT_EQ(ProjectDateCodec::string(makeTime(2026, 1, 31, 12, 34, 56, microseconds{789'999})),
              "2026-01-31T12:34:56.789Z");
    EXPECT_EQ(ProjectDateCodec::string(makeTime(2026, 1, 1, 0, 0, 0, microseconds{0})), "2026-01-01T00:00:00.000Z");
    // Digits below the millisecond are floored, before 1970 too.
    EXPECT_EQ(ProjectDateCodec::string(Timestamp{} - microseconds{1}), "1969-12-31T23:59:59.999Z");
    // The whole-seconds codec drops the .999999 fraction entirely and writes no fractional digits.
    EXPECT_EQ(WholeSecondsDateCodec::string(makeTime(2026, 1, 31, 12, 30, 1, microseconds{999'999})),
              "2026-01-31T12:30:01Z");
}

TEST(DateCodecTests, NormalizedEqualsTheDateReadBackFromItsText) {
    const Timestamp withMicroseconds = makeTime(2026, 3, 4, 5, 6, 7, microseconds{123'456});
    // normalized must match a round trip through the text, so 123'456 µs becomes 123'000, and
    // normalizing a second time changes nothing.
    const Timestamp once = ProjectDateCodec::normalized(withMicroseconds);
    EXPECT_EQ(once, ProjectDateCodec::date(ProjectDateCodec::string(withMicroseconds)));
    EXPECT_EQ(ProjectDateCodec::normalized(once), once);
    EXPECT_EQ(once, makeTime(2026, 3, 4, 5, 6, 7, microseconds{123'000}));
}

TEST(DateCodecTests, ParsingIsStrict) {
    // Refused here: a missing fraction, a space separator, no Z or an offset instead, an
    // impossible day, hour 24, ten fraction digits and a leading space.
    for (const char* bad : {"", "2026-01-31T12:34:56Z", "2026-01-31 12:34:56.789Z", "2026-01-31T12:34:56.789",
                            "2026-01-31T12:34:56.789+00:00", "2026-02-30T00:00:00.000Z", "2026-01-31T24:00:00.000Z",
                            "2026-01-31T12:34:56.1234567890Z", " 2026-01-31T12:34:56.789Z"}) {
        EXPECT_FALSE(ProjectDateCodec::date(bad).has_value()) << bad;
    }
    // A single fraction digit is accepted and read as tenths, so .7 gives 700 ms.
    EXPECT_EQ(ProjectDateCodec::date("2026-01-31T12:34:56.7Z"), makeTime(2026, 1, 31, 12, 34, 56, milliseconds{700}));
    EXPECT_EQ(WholeSecondsDateCodec::date("2026-01-31T12:34:56Z"), makeTime(2026, 1, 31, 12, 34, 56, {}));
    // The whole-seconds codec refuses any fraction, even .000.
    EXPECT_FALSE(WholeSecondsDateCodec::date("2026-01-31T12:34:56.000Z").has_value());
}

TEST(GreatestCommonDivisorTests, IsNeverZero) {
    struct Case { int64_t a, b, expected; };
    // Zero with zero gives 1 rather than 0, a negative input still gives a positive result, and
    // 1920 with 1080 gives 120.
    for (const auto& c : {Case{12, 18, 6}, Case{7, 0, 7}, Case{0, 0, 1}, Case{-4, 6, 2}, Case{1920, 1080, 120}}) {
        EXPECT_EQ(greatestCommonDivisor(c.a, c.b), c.expected) << c.a << "," << c.b;
    }
}

TEST(FileSystemTests, PathComponentsIgnoreTrailingSeparators) {
    // Trailing separators are skipped before the last component is taken. A name that only starts
    // with a dot has no extension, only the last extension is removed, and the root stays "/".
    EXPECT_EQ(lastPathComponent("/a/Talk.morvane/"), "Talk.morvane");
    EXPECT_EQ(pathExtension("/a/Talk.MORVANE//"), "MORVANE");
    EXPECT_EQ(pathExtension("/a/.morvane"), "");
    EXPECT_EQ(lastPathComponentDeletingExtension("/a/Talk.v2.morvane"), "Talk.v2");
    EXPECT_EQ(lastPathComponent("/"), "/");
}

TEST(FileSystemTests, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    test::TemporaryDirectory folder;
    const auto file = folder / "manifest.json";
    writeFileAtomically(file, "old");
    // The second write carries an embedded NUL, so its full length must be kept rather than
    // stopping at the first zero byte.
    writeFileAtomically(file, std::string("new\0bytes", 9));
    EXPECT_EQ(readWholeFile(file), std::string("new\0bytes", 9));
    // Only the target file remains in the folder, so neither replacement leaves a temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    EXPECT_THROW(readWholeFile(folder / "missing"), std::filesystem::filesystem_error);
    EXPECT_THROW(readWholeFile(folder.path()), std::filesystem::filesystem_error);
    // The FIFO is not a regular file, so reading it must throw just as reading the directory does.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_THROW(readWholeFile(folder / "fifo"), std::filesystem::filesystem_error); // and does not block
    // Writing into a missing parent folder throws rather than creating the parent.
    EXPECT_THROW(writeFileAtomically(folder / "no" / "such", "x"), std::filesystem::filesystem_error);
}

TEST(FileSystemTests, CreateDirectoryNeverReusesWhatExists) {
    test::TemporaryDirectory folder;
    EXPECT_TRUE(createDirectoryIfAbsent(folder / "a"));
    EXPECT_FALSE(createDirectoryIfAbsent(folder / "a"));
    // A dangling symlink counts as existing, and createDirectoryIfAbsent returns false for it
    // instead of making a directory in its place; a missing parent throws.
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    EXPECT_TRUE(somethingExists(folder / "dangling"));
    EXPECT_FALSE(createDirectoryIfAbsent(folder / "dangling"));
    EXPECT_THROW(createDirectoryIfAbsent(folder / "missing" / "b"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace morvane
