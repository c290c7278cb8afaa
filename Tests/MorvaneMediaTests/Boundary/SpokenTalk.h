#pragma once

// The spoken clip as a project: imported as "talk.mp4" and its three lines
// sealed as one transcript, the retake tests' starting point.

#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Boundary/SpokenClips.h"
#include "Support/CutPackageBuilder.h"

namespace morvane::test {

struct SpokenTalk {
    SpokenClip spoken;
    std::filesystem::path file;
    SourceClipID clip;
    // Where the lines meet: the clip's start, the middle of each gap (to
    // 0.1 s) and the middle of the closing silence. Every gap belongs to a
    // line.
    int64_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    std::vector<std::string> ids;
};

inline int64_t middleOfGap(int64_t a, int64_t b) { return ((a + b) / 2 + 50'000) / 100'000 * 100'000; }

// Copies the clip into `folder`, imports it into `package` and seals the
// transcript: the first sentence twice, then the other.
inline SpokenTalk sealSpokenTalk(CutPackageBuilder& package, const std::filesystem::path& folder) {
    SpokenTalk talk;
    talk.spoken = spokenClip();
    talk.file = folder / "talk.mp4";
    std::filesystem::copy_file(talk.spoken.file, talk.file);
    package.confirmFiles({AVFoundationMediaInspector().inspect(Location::file(talk.file), {})});
    talk.clip = package.clip("talk.mp4");
    const SpokenClip& s = talk.spoken;
    talk.m0 = middleOfGap(0, s.first[0]);
    talk.m1 = middleOfGap(s.first[1], s.second[0]);
    talk.m2 = middleOfGap(s.second[1], s.third[0]);
    talk.m3 = middleOfGap(s.third[1], s.endUS);
    const auto line = [&](const std::string& text, int64_t start, int64_t end, const int64_t speech[2]) {
        return TranscriptionUtterance{talk.clip, text, start, end, {{text, speech[0], speech[1], std::nullopt, {}}},
                                      {}};
    };
    TranscriptionOutput output;
    output.completedClipIDs = {talk.clip};
    output.utterances = {line(kSaidTwice, talk.m0, talk.m1, s.first), line(kSaidTwice, talk.m1, talk.m2, s.second),
                         line(kSaidOnce, talk.m2, talk.m3, s.third)};
    package.sealTranscript(output);
    talk.ids = package.utteranceIDs();
    return talk;
}

} // namespace morvane::test
