// The product as a creator uses it, end to end on the application's own
// service graph: spoken clips with a repeated take, transcription and the AI
// Rough Cut over real HTTPS to the fake speech and OpenAI peers on
// 127.0.0.1, a line removed, the whole cut watched on the real player,
// approval, and an export that must match what ffmpeg's trim/atrim and
// concat make of the same ranges.

#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/PreviewRun.h"

#include "MorvaneMac/App/QSettingsUserDefaults.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "Support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace morvane {
namespace {

using test::ServiceHarness;
using test::shellQuoted;

std::string run(const std::string& command) {
    std::string output;
    if (test::runCommand(command, &output) != 0) throw std::runtime_error("command failed: " + command);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

std::string probe(const std::filesystem::path& file, const std::string& arguments) {
    return run("ffprobe -v error " + arguments + " " + shellQuoted(file));
}

// The file's sound as mono 16-bit samples at 8 kHz.
std::vector<int16_t> soundOf(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const auto raw = folder / (file.stem().string() + ".pcm");
    run("ffmpeg -nostdin -v error -y -i " + shellQuoted(file) + " -ac 1 -ar 8000 -f s16le " + shellQuoted(raw));
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> samples;
    for (int16_t sample; in.read(reinterpret_cast<char*>(&sample), sizeof sample);) samples.push_back(sample);
    return samples;
}

// Normalised correlation of `a` against `b` moved by `lag` samples.
double correlation(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int64_t j = int64_t(i) + lag;
        if (j < 0 || j >= int64_t(b.size())) continue;
        ab += double(a[i]) * b[size_t(j)];
        aa += double(a[i]) * a[i];
        bb += double(b[size_t(j)]) * b[size_t(j)];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST(ProductAcceptance, FromSpokenTakesToAnApprovedExportThatMatchesFFmpeg) {
    ServiceHarness h;
    // The graph as the application builds it, with its preferences in
    // QSettings; only the keyring and the peers' address and CA are the
    // test's.
    ServiceGraph::Options options;
    options.settingsStorage = h.settings;
    options.markerPath = h.folder / "settings" / "cloud-processing-denied";
    options.preferences = std::make_shared<QSettingsUserDefaults>();
    options.caFile = test::TestCertificates::shared().caFile.string();
    options.connectTo = {h.peer.connectTo(), h.peer.doubaoConnectTo()};
    h.graph = std::make_unique<ServiceGraph>(options);
    DesktopProjectService& service = h.service();

    // Three clips; the second holds a take abandoned after three words and
    // the take that follows it. The text peer keeps every line but that
    // abandoned take. Line times fall on multiples of two frames (25 fps),
    // so every cut point, a line's edge or the middle of a pause, is a frame
    // boundary, where ffmpeg's trim and the renderer pick the same frames.
    h.authorize();
    h.speak(3, {{"Welcome to the workshop.", 160, 2000}});
    h.speak(4, {{"So today we", 80, 880}, {"So today we talk about recording.", 1200, 3520}});
    h.speak(5, {{"Thanks for watching and see you soon.", 160, 3040}});
    h.dropFromCleanup("So today we");
    const DesktopSnapshot project = h.confirmedProject(ServiceHarness::standardClips(), "Acceptance");
    const auto url = project.project.packageURL;

    const DesktopSnapshot transcribed = Task<DesktopSnapshot>::start([&] {
                                            return service.startAnalysis(url, project.sequence->id,
                                                                         service.captureTranscriptionAuthorization(),
                                                                         true);
                                        }).value();
    ASSERT_TRUE(transcribed.project.state.currentTranscriptVersionID.has_value());
    const DesktopSnapshot analysed = Task<DesktopSnapshot>::start([&] {
                                         return service.startAnalysis(url, project.sequence->id,
                                                                      service.captureCloudAuthorization(), false);
                                     }).value();
    ASSERT_TRUE(analysed.project.state.currentAICleanCutID.has_value());
    EXPECT_EQ(h.speechRequests(), 3u);
    EXPECT_EQ(h.cleanupRequests(), 1u);

    const EditingReviewSnapshot editing = service.editingReview(url);
    const auto ai = std::find_if(editing.cuts.begin(), editing.cuts.end(), [&](const EditingCutSnapshot& cut) {
        return cut.id == *analysed.project.state.currentAICleanCutID;
    });
    ASSERT_NE(ai, editing.cuts.end());
    std::map<std::string, std::string> textOf;
    for (const auto& row : editing.review.rows) {
        if (row.utteranceID) textOf[*row.utteranceID] = row.text;
    }
    const auto keptLines = [&](const EditingCutSnapshot& cut) {
        std::vector<std::string> kept;
        for (const auto& [utterance, inclusion] : cut.utteranceStates) {
            if (inclusion == UtteranceInclusion::included) kept.push_back(textOf[utterance.rawValue]);
        }
        std::sort(kept.begin(), kept.end());
        return kept;
    };
    EXPECT_EQ(keptLines(*ai), (std::vector<std::string>{"So today we talk about recording.",
                                                        "Thanks for watching and see you soon.",
                                                        "Welcome to the workshop."}));

    // The creator removes the opening line.
    std::optional<UtteranceID> welcome;
    for (const auto& [utterance, text] : textOf) {
        if (text == "Welcome to the workshop.") welcome = UtteranceID(utterance);
    }
    ASSERT_TRUE(welcome.has_value());
    const EditSessionID session = service.beginEditSession(url);
    const EditingCutSnapshot cut = service.editUtterance(url, *ai, std::nullopt, *welcome, false, session);
    EXPECT_EQ(keptLines(cut), (std::vector<std::string>{"So today we talk about recording.",
                                                       "Thanks for watching and see you soon."}));

    // Watched whole on the real player (silent: no sound device here),
    // then recorded and approved.
    const CutPreviewSnapshot snapshot = service.previewCut(url, cut.id, true);
    const std::string generation = h.graph->mediaInspector->generation();
    service.validatePreparedPreview(url, snapshot, generation);
    const PreparedCutPreview prepared = AVFoundationCutPreview::prepare(snapshot, *h.graph->mediaInspector);
    const CutPreviewPlayback::Result watched = test::watchPreview(prepared.composition(), snapshot, nullptr);
    ASSERT_EQ(test::describe(watched), "receipt");
    service.completePreview(url, std::get<CompletedCutPreview>(watched), generation);
    service.approve(url, cut);

    const auto destination = h.folder / "acceptance.mp4";
    const ExportID id = service.requestExport(url, cut, Location::file(destination));
    const LocalExportRecord record = Task<LocalExportRecord>::start([&] { return service.runExport(url, id); }).value();
    ASSERT_EQ(record.status, LocalExportRecord::Status::completed);
    ASSERT_TRUE(record.output.has_value());
    // The record as stored reads the same.
    const std::string sum = run("sha256sum " + shellQuoted(destination)).substr(0, 64);
    EXPECT_EQ(record.output->fingerprint, sum);
    EXPECT_EQ(ServiceHarness::column(url, "SELECT status || ' ' || output_fingerprint FROM export_record WHERE id = ?",
                                     {id.rawValue}),
              "completed " + sum);

    // ffmpeg's own cut of the same ranges, losslessly coded.
    std::string inputs, graph, pads;
    for (size_t i = 0; i < snapshot.segments.size(); ++i) {
        const CutPreviewSegment& segment = snapshot.segments[i];
        const std::string at = std::to_string(i), start = std::to_string(segment.range.startUS) + "us",
                          end = std::to_string(segment.range.endUS) + "us";
        inputs += "-i " + shellQuoted(*segment.source.location.localPathHint) + " ";
        graph += "[" + at + ":v]trim=start=" + start + ":end=" + end + ",setpts=PTS-STARTPTS[v" + at + "];[" + at +
                 ":a]atrim=start=" + start + ":end=" + end + ",asetpts=PTS-STARTPTS[a" + at + "];";
        pads += "[v" + at + "][a" + at + "]";
    }
    graph += pads + "concat=n=" + std::to_string(snapshot.segments.size()) + ":v=1:a=1[v][a]";
    const auto reference = h.folder / "reference.mp4";
    run("ffmpeg -nostdin -v error -y " + inputs + "-filter_complex '" + graph +
        "' -map '[v]' -map '[a]' -c:v libx264 -qp 0 -pix_fmt yuv420p -c:a aac " + shellQuoted(reference));

    // The plan's duration; the reference's frames, each the reference's
    // own picture (one frame off, the measure falls far below the bar).
    EXPECT_LE(std::llabs(std::llround(std::stod(probe(destination, "-show_entries format=duration -of csv=p=0")) *
                                      1e6) -
                         cut.durationUS),
              1'000);
    const std::string countFrames = "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0";
    EXPECT_EQ(probe(destination, countFrames), probe(reference, countFrames));
    const std::vector<double> same = test::framePSNRs(destination, reference, "null");
    ASSERT_FALSE(same.empty());
    EXPECT_GE(*std::min_element(same.begin(), same.end()), 35.0);
    const std::vector<double> shifted =
        test::framePSNRs(destination, reference, "trim=start_frame=1,setpts=PTS-STARTPTS");
    EXPECT_LT(std::count_if(shifted.begin(), shifted.end(), [](double v) { return v >= 35.0; }), 5);

    // The same speech at the same moments: the sound lines up with the
    // reference's best at no offset (within a sample at 8 kHz) and closely.
    const std::vector<int16_t> exported = soundOf(destination, h.folder.path());
    const std::vector<int16_t> expected = soundOf(reference, h.folder.path());
    ASSERT_FALSE(exported.empty());
    EXPECT_LE(std::llabs(int64_t(exported.size()) - int64_t(expected.size())), 80);
    int bestLag = 0;
    double best = -1;
    for (int lag = -80; lag <= 80; ++lag) {
        const double c = correlation(exported, expected, lag);
        if (c > best) best = c, bestLag = lag;
    }
    EXPECT_LE(std::abs(bestLag), 1);
    EXPECT_GE(best, 0.95);
}

} // namespace
} // namespace morvane
