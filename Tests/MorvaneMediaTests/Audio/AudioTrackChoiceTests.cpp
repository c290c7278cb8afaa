/*
 * Checks the audio-track rule of AVFoundationMediaSelection at four levels: selectedAudioID on
 * hand-built candidate lists, readAudioFallbackReferences on box bytes assembled in memory,
 * audioTrack on FFmpeg-made movies patched into spatial/stereo pairs, and the composition and
 * playbackItem results on fixture movies. The accepted shapes are no audio, one track of any
 * format, or exactly two tracks where one is stereo and the other is spatial with a fallback set
 * naming only that stereo track; every other shape in the cases throws MediaInspectionError. The
 * box helpers write big-endian sizes, and makeSpatialPair reuses them to edit a real file's bytes
 * before chosenTrack reads the result back.
 */
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Audio/TrackReferenceBoxes.h"
#include "MorvaneMedia/Inspection/MediaInspectionError.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Candidate = AVFoundationMediaSelection::AudioCandidate;
using Composition = AVFoundationMediaSelection::Composition;

// Candidates are filled positionally as ID, stereo flag, spatial flag and fallback IDs; the three
// helpers differ only in which flag is set, and only spatial ones carry fallbacks.
Candidate stereo(int32_t id) { return Candidate{id, true, false, {}}; }
Candidate spatial(int32_t id, std::set<int32_t> fallbacks) { return Candidate{id, false, true, std::move(fallbacks)}; }
Candidate other(int32_t id) { return Candidate{id, false, false, {}}; }

TEST(AudioTrackChoiceTest, AcceptsOneTrackOrTheSpatialPairAndRefusesEverythingElse) {
    struct Case {
        std::string name;
        std::vector<Candidate> candidates;
        std::optional<int32_t> chosen; // nothing with refused false: no audio
        bool refused = false;
    };
    // The order within a pair does not matter: both pair cases choose the stereo track 1. A
    // fallback set must be exactly {stereo ID}, so {1, 3} and {2} are refused, as is a single
    // track flagged both stereo and spatial.
    const std::vector<Case> cases = {
        {"no track", {}, std::nullopt},
        {"one track of any format", {other(7)}, 7},
        {"pair, stereo first", {stereo(1), spatial(2, {1})}, 1},
        {"pair, spatial first", {spatial(2, {1}), stereo(1)}, 1},
        {"spatial track without fallback", {stereo(1), spatial(2, {})}, std::nullopt, true},
        {"fallback naming another track too", {stereo(1), spatial(2, {1, 3})}, std::nullopt, true},
        {"fallback naming the wrong track", {stereo(1), spatial(2, {2})}, std::nullopt, true},
        {"two stereo tracks", {stereo(1), stereo(2)}, std::nullopt, true},
        {"stereo with a track that is not four-channel APAC", {stereo(1), other(2)}, std::nullopt, true},
        {"one track both stereo and spatial", {Candidate{1, true, true, {1}}, other(2)}, std::nullopt, true},
        {"a pair and a third track", {stereo(1), spatial(2, {1}), other(3)}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Accepted cases compare the optional result directly; refused ones must throw, and a
        // returned value is recorded as a failure.
        if (!c.refused) {
            EXPECT_EQ(AVFoundationMediaSelection::selectedAudioID(c.candidates, "clip 7.mov"), c.chosen);
            continue;
        }
        try {
            AVFoundationMediaSelection::selectedAudioID(c.candidates, "clip 7.mov");
            ADD_FAILURE() << "accepted";
        } catch (const MediaInspectionError& error) {
            EXPECT_EQ(error.filename, "clip 7.mov");
            // The full message is the filename, a colon and a space, then the fixed reason.
            EXPECT_STREQ(error.what(),
                         "clip 7.mov: This movie has multiple independent or unsupported audio tracks. Only a single "
                         "audio track or an Apple spatial/stereo fallback pair is supported.");
        }
    }
}

// ---------------------------------------------------------------------------
// Track references read from the box tree

std::string u32(uint32_t value) {
    // Big-endian 32-bit value as four chars; each char() keeps only the low byte of its shift, so
    // u32(12) is three zero bytes followed by 0x0C.
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The size field counts the 8-byte header as well, so box("fall", u32(1)) is 12 bytes long.
std::string box(const std::string& type, const std::string& payload) {
    return u32(uint32_t(8 + payload.size())) + type + payload;
}

// A size of 1 tells the reader that a 64-bit size follows the type; it is written as a zero high
// word and a low word of 16 plus the payload, since the header is now 16 bytes.
std::string largeBox(const std::string& type, const std::string& payload) {
    return u32(1) + type + u32(0) + u32(uint32_t(16 + payload.size())) + payload;
}

// After the version byte and three flag bytes come the creation and modification times, 4 bytes
// each in version 0 and 8 each in version 1, so the track ID sits 12 or 20 bytes into the payload.
std::string tkhd(int version, uint32_t id) {
    const std::string times = version == 1 ? std::string(16, '\0') : std::string(8, '\0');
    return box("tkhd", std::string(1, char(version)) + std::string(3, '\0') + times + u32(id) + std::string(60, '\0'));
}

// Serves the string through the reader callback: a read at or past the end returns 0 and one near
// the end returns only the bytes left, so cut-short input looks to the parser like a short file.
std::map<int32_t, std::set<int32_t>> referencesIn(const std::string& bytes) {
    const BoxByteReader read = [&](uint64_t offset, uint8_t* out, size_t size) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<size_t>(size, bytes.size() - offset);
        std::memcpy(out, bytes.data() + offset, n);
        return n;
    };
    return readAudioFallbackReferences(read, bytes.size());
}

TEST(AudioTrackChoiceTest, ReadsFallbackReferencesFromTheMovieBoxes) {
    // The chap reference placed ahead of fall checks that only fall references are collected;
    // every expected map below that uses it lists track 1 alone.
    const std::string fallTo1 = box("tref", box("chap", u32(9)) + box("fall", u32(1)));
    struct Case {
        std::string name;
        std::string bytes;
        std::map<int32_t, std::set<int32_t>> expected;
    };
    // Cases cover mdat before moov, a version 1 header, tref ahead of tkhd, a 64-bit moov size, a
    // final box of size 0 running to the file's end, and input that is cut short or not boxes at
    // all, which must yield an empty map rather than throw.
    const std::vector<Case> cases = {
        {"version 0 and 1 track headers, mdat first",
         box("ftyp", "isom") + box("mdat", std::string(20, 'x')) +
             box("moov", box("mvhd", std::string(100, '\0')) + box("trak", tkhd(0, 1)) +
                             box("trak", tkhd(1, 2) + fallTo1)),
         {{2, {1}}}},
        {"several IDs, moov with a 64-bit size",
         largeBox("moov", box("trak", box("tref", box("fall", u32(1) + u32(3))) + tkhd(0, 2))),
         {{2, {1, 3}}}},
        {"last box running to the end of the file",
         box("moov", box("trak", tkhd(0, 5) + fallTo1)) + u32(0) + "mdat" + std::string(30, 'x'),
         {{5, {1}}}},
        {"no references", box("moov", box("trak", tkhd(0, 1)) + box("trak", tkhd(0, 2))), {}},
        // A box whose size runs past its parent ends the walk of that level;
        // what came before it is kept.
        {"box overrunning its parent", box("moov", box("trak", tkhd(0, 2) + fallTo1) + u32(1000) + "trak"),
         {{2, {1}}}},
        {"movie box cut short", box("moov", box("trak", tkhd(0, 1) + fallTo1)).substr(0, 60), {}},
        {"not a movie", std::string("plain text, not boxes at all"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(referencesIn(c.bytes), c.expected);
    }
}

// ---------------------------------------------------------------------------
// The rule on real files

std::string readBytes(const std::filesystem::path& path) { return test::readFile(path); }

// Big-endian read; casting each char to uint8_t first stops bytes above 0x7F from sign-extending
// into the high bits.
uint32_t readU32(const std::string& bytes, size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

void writeU32(std::string& bytes, size_t at, uint32_t value) { bytes.replace(at, 4, u32(value)); }

// Makes a spatial/stereo pair out of a movie with a stereo and a four-channel
// AAC track, as FFmpeg cannot write one: the four-channel track's sample
// entry is retagged 'apac' and, when asked, given an audio-fallback reference
// to `fallbackTo`. The movie box must come after the media data, so growing
// it moves no sample.
std::string makeSpatialPair(std::string bytes, int32_t spatialID, std::optional<uint32_t> fallbackTo) {
    // Steps through the top-level boxes by their 32-bit sizes until one of type moov; the
    // EXPECT_LT below flags a file without one.
    size_t moov = 0;
    while (moov + 8 <= bytes.size() && bytes.compare(moov + 4, 4, "moov") != 0) moov += readU32(bytes, moov);
    EXPECT_LT(moov, bytes.size());
    // Walks moov's children by their sizes, skipping any child that is not a trak.
    for (size_t trak = moov + 8; trak < moov + readU32(bytes, moov); trak += readU32(bytes, trak)) {
        if (bytes.compare(trak + 4, 4, "trak") != 0) continue;
        const size_t trakSize = readU32(bytes, trak);
        // The track header is taken to be the trak's first child, which the next check confirms.
        const size_t tkhd = trak + 8;
        EXPECT_EQ(bytes.compare(tkhd + 4, 4, "tkhd"), 0);
        // tkhd + 8 skips the box header and + 12 skips version, flags and the two 32-bit times of
        // a version 0 header, landing on the track ID.
        if (readU32(bytes, tkhd + 8 + 12) != uint32_t(spatialID)) continue;
        // The first mp4a after the trak's start is taken as this track's sample entry; the check
        // makes sure it lies inside the trak.
        const size_t entry = bytes.find("mp4a", trak);
        EXPECT_LT(entry, trak + trakSize);
        bytes.replace(entry, 4, "apac");
        if (fallbackTo) {
            const std::string tref = box("tref", box("fall", u32(*fallbackTo)));
            // The tref goes right after the tkhd, and both enclosing sizes grow by its length: 8 +
            // 12 = 20 bytes, so trak and moov each gain 20.
            bytes.insert(tkhd + readU32(bytes, tkhd), tref);
            writeU32(bytes, trak, uint32_t(trakSize + tref.size()));
            writeU32(bytes, moov, uint32_t(readU32(bytes, moov) + tref.size()));
        }
        return bytes;
    }
    ADD_FAILURE() << "no track " << spatialID;
    return bytes;
}

// The ID of the chosen stream, nothing for none; refusals give the reason.
std::string chosenTrack(const std::filesystem::path& file) {
    MediaInput input = openMediaInput(file);
    // Stream details must be read before the selection; a failure shows as "unreadable" rather
    // than as a thrown error.
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return "unreadable";
    try {
        const AVStream* stream = AVFoundationMediaSelection::audioTrack(input.get(), "movie.mp4");
        // Reports stream->id, which the cases below expect to be the file's track ID: the video is
        // 1 and the first audio track 2.
        return stream ? "track " + std::to_string(stream->id) : "none";
    } catch (const MediaInspectionError& error) {
        // Only the reason is returned, so the cases compare with multipleAudioTracksReason and not
        // with the full message.
        return error.reason;
    }
}

TEST(AudioTrackChoiceTest, ChoosesTheTrackOfRealMovies) {
    // Shared inputs: one second of video and two tones at 440 Hz and 300 Hz; each fixture picks
    // which tone lands on which track and with how many channels.
    const std::string pairArguments = "-f lavfi -i testsrc=size=320x240:rate=25:d=1 "
                                      "-f lavfi -i sine=frequency=440:sample_rate=48000:d=1 "
                                      "-f lavfi -i sine=frequency=300:sample_rate=48000:d=1 "
                                      "-c:v libx264 -pix_fmt yuv420p -c:a aac ";
    // Stereo is track 2 and four-channel track 3, or the other way round.
    const auto stereoFirst = test::mediaFixture(
        "stereo-quad.mp4", pairArguments + "-map 0:v -map 1:a -map 2:a -ac:a:0 2 -ac:a:1 4 -channel_layout:a:1 4.0");
    const auto quadFirst = test::mediaFixture(
        "quad-stereo.mp4", pairArguments + "-map 0:v -map 2:a -map 1:a -ac:a:0 4 -channel_layout:a:0 4.0 -ac:a:1 2");
    // Three audio tracks: stereo as track 2, four-channel as track 3, and a mono copy of the first
    // tone as track 4.
    const auto withThird = test::mediaFixture(
        "stereo-quad-mono.mp4",
        pairArguments + "-map 0:v -map 1:a -map 2:a -map 1:a -ac:a:0 2 -ac:a:1 4 -channel_layout:a:1 4.0 -ac:a:2 1");
    const auto sixChannels = test::mediaFixture(
        "six-channels.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=1 -f lavfi -i sine=d=1 "
                            "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 6 -channel_layout 5.1");
    const auto monoPCM = test::mediaFixture("mono-pcm.mov", "-f lavfi -i testsrc=size=320x240:rate=25:d=1 "
                                                            "-f lavfi -i sine=d=1 -c:v libx264 -c:a pcm_s16le -ac 1");

    // The fixtures are shared, so patched bytes are written to new files in a temporary folder.
    test::TemporaryDirectory folder;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        test::writeFile(folder / name, bytes);
        return folder / name;
    };
    const std::string refused = AVFoundationMediaSelection::multipleAudioTracksReason;
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::string expected;
    };
    // In stereoFirst the stereo track is 2 and the four-channel one 3, so retagging 3 with a
    // fallback to 2 makes a valid pair that chooses 2; in quadFirst the roles swap and 3 is
    // chosen. A fallback to track 1, the video, is refused.
    const std::vector<Case> cases = {
        {"no audio", test::silentMovie(), "none"},
        {"one six-channel AAC track", sixChannels, "track 2"},
        {"one mono PCM track", monoPCM, "track 2"},
        {"two independent stereo tracks", test::twoAudioTrackMovie(), refused},
        {"spatial pair, stereo first", write("a.mp4", makeSpatialPair(readBytes(stereoFirst), 3, 2)), "track 2"},
        {"spatial pair, spatial first", write("b.mp4", makeSpatialPair(readBytes(quadFirst), 2, 3)), "track 3"},
        {"spatial track without a fallback", write("c.mp4", makeSpatialPair(readBytes(stereoFirst), 3, std::nullopt)),
         refused},
        {"fallback to another track", write("d.mp4", makeSpatialPair(readBytes(stereoFirst), 3, 1)), refused},
        {"a pair and a third track", write("e.mp4", makeSpatialPair(readBytes(withThird), 3, 2)), refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chosenTrack(c.file), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Composition of one file

Composition compositionOf(const std::filesystem::path& file, bool includeVideo) {
    // EXPECT and not ASSERT, because gtest's ASSERT macros can only be used in functions returning
    // void.
    MediaInput input = openMediaInput(file);
    EXPECT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
    return AVFoundationMediaSelection::composition(input.get(), "movie.mp4", includeVideo);
}

TEST(AudioTrackChoiceTest, CompositionLastsAsLongAsTheFile) {
    // Video and the chosen audio over the whole file, even though the audio
    // stops after one second.
    const Composition played = AVFoundationMediaSelection::playbackItem(test::shortAudioMovie());
    // The file is kept as an absolute, lexically normalised path.
    EXPECT_EQ(played.file, std::filesystem::absolute(test::shortAudioMovie()).lexically_normal());
    ASSERT_EQ(played.tracks.size(), 2u);
    EXPECT_EQ(played.tracks[0].mediaType, Composition::MediaType::video);
    EXPECT_EQ(played.tracks[1].mediaType, Composition::MediaType::audio);
    for (const auto& track : played.tracks) {
        EXPECT_EQ(track.startUS, 0);
        EXPECT_EQ(track.durationUS, 3'000'000);
    }
    EXPECT_EQ(played.durationUS, 3'000'000);

    // Audio alone keeps its own range; the rest of the file stays empty.
    const Composition audioOnly = compositionOf(test::shortAudioMovie(), false);
    ASSERT_EQ(audioOnly.tracks.size(), 1u);
    EXPECT_EQ(audioOnly.tracks[0].mediaType, Composition::MediaType::audio);
    // About 1 s of audio, within 30 ms, while the composition as a whole still lasts the full 3 s.
    EXPECT_NEAR(double(audioOnly.tracks[0].durationUS), 1'000'000.0, 30'000.0);
    EXPECT_EQ(audioOnly.durationUS, 3'000'000);

    // No audio: the composition holds only the video.
    const Composition silent = compositionOf(test::silentMovie(), true);
    ASSERT_EQ(silent.tracks.size(), 1u);
    EXPECT_EQ(silent.tracks[0].mediaType, Composition::MediaType::video);
}

TEST(AudioTrackChoiceTest, CompositionWithVideoNeedsExactlyOneVideoTrack) {
    const auto twoVideo = test::mediaFixture("two-video.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=1 "
                                                              "-f lavfi -i testsrc2=size=320x240:rate=25:d=1 "
                                                              "-map 0:v -map 1:v -c:v libx264 -pix_fmt yuv420p");
    const auto audioOnly = test::mediaFixture("tone.m4a", "-f lavfi -i sine=d=1 -c:a aac");
    for (const auto& file : {twoVideo, audioOnly}) {
        SCOPED_TRACE(file.filename());
        try {
            // playbackItem needs exactly one video track, so a two-video file and an audio-only
            // file are both refused with the same reason.
            AVFoundationMediaSelection::playbackItem(file);
            ADD_FAILURE() << "accepted";
        } catch (const MediaInspectionError& error) {
            // error.filename holds the file name alone, not the full path.
            EXPECT_EQ(error.filename, file.filename());
            EXPECT_EQ(error.reason, "Inspection requires one video track.");
        }
    }
    // Without video the same audio-only file is accepted and gives its single audio track.
    EXPECT_EQ(compositionOf(audioOnly, false).tracks.size(), 1u);
}

} // namespace
} // namespace morvane
