/*
 * Checks the whole reconstruction end to end. Three 17 s sources are built from spoken words over
 * faint noise and distinct generated pictures, with src1 and src3 carrying the same speech. A 14.8
 * s final is cut from src3, a 1.25× sped-up stretch of src2, and src1. The report from
 * test::reconstruct must cover each piece at the right source, rate and offset, place matches near
 * both cuts, and tell the two identical soundtracks apart by their pictures. It must also
 * validate, carry sha256sum digests, accept reviews, and encode to the same bytes when run again.
 */
#include "MorvaneMediaTests/Reference/ReferenceChain.h"

#include "MorvaneCore/Reference/ReferenceTimingDiagnostics.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvane {
namespace {

using test::commandFixture;
using test::shellQuoted;
using Status = ReferenceMatch::Status;

// Speech without sentence punctuation, so it has no long silences (silence
// scores 0 and could place nowhere).
const char* const kWordsOne =
    "morning light moves over the harbour while fishing boats return with nets full of silver herring and the "
    "market wakes slowly as traders call out prices for bread cheese apples and fresh flowers that children carry "
    "home through narrow streets painted blue and yellow under tall windows where old musicians practise songs";
// A second, different text, so src2's sound cannot match src1 or src3.
const char* const kWordsTwo =
    "seven engineers measured the bridge again because winter storms had shifted the northern pillar by almost "
    "three centimetres so the council ordered new steel cables heavy concrete blocks and a careful survey of every "
    "bolt rivet and weld before any truck bus or tractor could cross the frozen river once more";

// The speech over a faint noise floor: the pauses between words would
// otherwise be silent frames, which score 0 against everything.
std::filesystem::path speech(const std::string& name, const char* words, int seed) {
    // espeak-ng speaks at 150 words per minute to stdout, and FFmpeg mixes in pink noise at
    // amplitude 0.01. The seed makes each file's noise differ, duration=first ends at the speech's
    // length, and normalize=0 keeps both levels unscaled.
    return commandFixture(name, std::string("espeak-ng -v en-us -s 150 --stdout ") + shellQuoted(words) +
                                    " | ffmpeg -nostdin -hide_banner -loglevel error -y -i - -f lavfi -i "
                                    "anoisesrc=color=pink:amplitude=0.01:seed=" +
                                    std::to_string(seed) +
                                    " -filter_complex \"[0:a][1:a]amix=inputs=2:duration=first:normalize=0\" "
                                    "{output}");
}

// Burns the running frame number into the top-left corner of every source frame, white text on a
// black box.
std::string drawFrameNumber() {
    return "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text=%{frame_num}:x=8:y=8:"
           "fontsize=40:fontcolor=white:box=1:boxcolor=black";
}

std::filesystem::path source(const std::string& name, const std::string& picture, const std::filesystem::path& audio) {
    // Each source is 17 s of the generated picture with the speech as audio, a keyframe every 30
    // frames (1 s at 30 fps) and no B-frames, plus 48 kHz stereo AAC with perceptual noise
    // substitution off.
    return test::mediaFixture(name, "-f lavfi -i " + picture + " -i " + shellQuoted(audio) + " -map 0:v -map 1:a -t 17 -vf " +
                                        drawFrameNumber() + " -c:v libx264 -pix_fmt yuv420p -bf 0 -g 30 "
                                        "-c:a aac -aac_pns 0 -ar 48000 -ac 2");
}

std::string sha256sum(const std::filesystem::path& path) {
    std::string output;
    EXPECT_EQ(test::runCommand("sha256sum " + shellQuoted(path), &output), 0);
    return output.substr(0, 64);
}

// One piece of the final: its span [beginUS, endUS) in the final, its playback rate, and offsetUS
// = sourceTime − rate × finalTime, which stays constant along the piece.
struct Piece {
    std::string source;
    int64_t beginUS;
    int64_t endUS;
    double rate;
    int64_t offsetUS;
};

// Returns the fraction of the piece's span covered by matches with the same source, exactly the
// same rate, and an offset within 50 ms of the piece's. Each overlap is clipped to the piece
// before being summed.
double coverage(const ReferenceReport& report, const Piece& piece) {
    int64_t covered = 0;
    for (const auto& match : report.matches()) {
        if (match.sourceID != piece.source || match.playbackRate != piece.rate) continue;
        double offset = static_cast<double>(*match.sourceStartUS) - piece.rate * static_cast<double>(match.finalStartUS);
        if (std::fabs(offset - static_cast<double>(piece.offsetUS)) > 50'000) continue;
        covered += std::max<int64_t>(0, std::min(match.finalEndUS, piece.endUS) - std::max(match.finalStartUS, piece.beginUS));
    }
    return static_cast<double>(covered) / static_cast<double>(piece.endUS - piece.beginUS);
}

TEST(ReferenceMediaReconstruction, TracesAFinalBackToItsRecordings) {
    const auto one = speech("ref-words-one.wav", kWordsOne, 1);
    const auto two = speech("ref-words-two.wav", kWordsTwo, 2);
    const auto src1 = source("ref-src1.mp4", "testsrc2=size=320x240:rate=30", one);
    const auto src2 = source("ref-src2.mp4", "mandelbrot=size=320x240:rate=30", two);
    const auto src3 = source("ref-src3.mp4", "life=size=320x240:rate=30:mold=10:ratio=0.5:death_color=#004000", one);
    // The final is src3's 2–8 s, then src2's 5–11 s played at 1.25× so it lasts 4.8 s, then src1's
    // 12–16 s: 6 + 4.8 + 4 = 14.8 s, scaled to 240 × 180 at 25 fps.
    const auto final = commandFixture(
        "ref-final.mp4",
        "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + shellQuoted(src3) + " -i " + shellQuoted(src2) +
            " -i " + shellQuoted(src1) +
            " -filter_complex \""
            // Each piece's picture is brought to 25 fps before the concat, and
            // the sped-up sound trimmed to its 4.8 s, so no piece is padded and
            // the later pieces keep their places.
            "[0:v]trim=start=2:end=8,setpts=PTS-STARTPTS,fps=25[v0];[0:a]atrim=start=2:end=8,asetpts=PTS-STARTPTS[a0];"
            "[1:v]trim=start=5:end=11,setpts=(PTS-STARTPTS)/1.25,fps=25[v1];"
            "[1:a]atrim=start=5:end=11,asetpts=PTS-STARTPTS,atempo=1.25,atrim=end=4.8[a1];"
            "[2:v]trim=start=12:end=16,setpts=PTS-STARTPTS,fps=25[v2];"
            "[2:a]atrim=start=12:end=16,asetpts=PTS-STARTPTS[a2];"
            "[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[vc][a];[vc]scale=240:180[v]\""
            " -map \"[v]\" -map \"[a]\" -c:v libx264 -pix_fmt yuv420p -bf 0 -g 25 -c:a aac -aac_pns 0 {output}");

    const test::ReferenceInput finalInput{"final", final};
    const std::vector<test::ReferenceInput> sources{{"src1", src1}, {"src2", src2}, {"src3", src3}};
    // A fixed report id, so the encoded report can be compared byte for byte between runs.
    const auto id = [] { return std::string("6F9619FF-8B86-D011-B42D-00C04FC964FF"); };
    const auto report = test::reconstruct(finalInput, sources, id);
    SCOPED_TRACE(report.encoded());

    // Offsets traced: src3 2,000,000 − 1.0 × 0 = 2,000,000; src2 5,000,000 − 1.25 × 6,000,000 =
    // −2,500,000; src1 12,000,000 − 1.0 × 10,800,000 = 1,200,000.
    const std::vector<Piece> pieces{{"src3", 0, 6'000'000, 1.0, 2'000'000},
                                    {"src2", 6'000'000, 10'800'000, 1.25, -2'500'000},
                                    {"src1", 10'800'000, 14'800'000, 1.0, 1'200'000}};
    for (const auto& piece : pieces) {
        SCOPED_TRACE(piece.source);
        EXPECT_GE(coverage(report, piece), 0.8);
    }
    for (int64_t cut : {int64_t{6'000'000}, int64_t{10'800'000}}) {
        bool near = false;
        // A cut counts as found when some match starts within 250 ms of it.
        for (const auto& match : report.matches()) near = near || std::llabs(match.finalStartUS - cut) <= 250'000;
        EXPECT_TRUE(near) << cut;
    }
    // The repeated take is settled by its pictures: src3's piece as src3,
    // src1's as src1, each with the other take pruned by the screening.
    for (const auto& [expected, other, inside] : std::vector<std::tuple<std::string, std::string, int64_t>>{
             {"src3", "src1", 3'000'000}, {"src1", "src3", 12'800'000}}) {
        SCOPED_TRACE(expected);
        // Keeps the last match containing the probe time; 3,000,000 lies inside src3's piece and
        // 12,800,000 inside src1's.
        const ReferenceMatch* segment = nullptr;
        for (const auto& match : report.matches()) {
            if (match.finalStartUS <= inside && inside < match.finalEndUS) segment = &match;
        }
        ASSERT_TRUE(segment);
        EXPECT_EQ(segment->sourceID, expected);
        EXPECT_EQ(segment->status, Status::corroborated);
        ASSERT_TRUE(segment->screening);
        bool pruned = false;
        for (const auto& entry : segment->screening->pruned) pruned = pruned || entry.sourceID == other;
        EXPECT_TRUE(pruned);
    }

    EXPECT_NO_THROW(report.validate());
    EXPECT_EQ(report.final().sha256, sha256sum(final));
    for (size_t k = 0; k < sources.size(); ++k) EXPECT_EQ(report.sources()[k].sha256, sha256sum(sources[k].path));
    // No match may be flagged for a suspect rate, the 1.25× piece included.
    EXPECT_TRUE(ReferenceTimingDiagnostics::suspectedRates(report.matches()).empty());
    auto reviewed = report;
    // A fixed clock, so review timestamps do not vary between runs either.
    const Clock clock = [] { return Timestamp(std::chrono::milliseconds(1'800'000'000'000)); };
    for (size_t k = 0; k < report.matches().size(); ++k) {
        if (report.matches()[k].status == Status::corroborated) {
            // Each review returns a new report; every corroborated match is confirmed in turn on
            // the latest one, and the revision must rise past 2.
            reviewed = reviewed.reviewing(static_cast<int64_t>(k), ReferenceMatch::Review::confirmed, clock);
        }
    }
    EXPECT_GT(reviewed.revision(), 2);

    // The same inputs, id and clock write the same bytes.
    auto again = test::reconstruct(finalInput, sources, id);
    EXPECT_EQ(again.encoded(), report.encoded());
}

} // namespace
} // namespace morvane
