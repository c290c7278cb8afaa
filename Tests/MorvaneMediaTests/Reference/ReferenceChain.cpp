/*
 * Rebuilds a reference report for a final file from its sources in three timed phases: audio
 * features and fingerprints are read for every source and for the final, the final's features are
 * matched against the sources', and each long enough match is then checked visually against frames
 * from both files. The paths map ties each source id to its file, so the visual phase can fetch
 * source frames for any candidate a resolver proposes. When a times pointer is given, each phase's
 * wall time in seconds is written into it; with null the phases are timed but nothing is stored.
 */
#include "MorvaneMediaTests/Reference/ReferenceChain.h"

#include "MorvaneCore/Reference/ReferenceVisualResolver.h"
#include "MorvaneMedia/Reference/ReferenceMediaAnalyzer.h"

#include <chrono>
#include <map>

namespace morvane::test {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<ReferenceFrame> frames(const std::vector<ReferenceImage>& images) {
    std::vector<ReferenceFrame> result;
    for (const auto& image : images) result.push_back(image.pixels);
    return result;
}

} // namespace

// Matches are replaced in place by the resolver's result, so the report holds the visually settled
// matches in the matcher's order.
ReferenceReport reconstruct(const ReferenceInput& final, const std::vector<ReferenceInput>& sources,
                            const std::function<std::string()>& reportID, ReferenceChainTimes* times) {
    const ReferenceMediaAnalyzer analyzer;
    auto start = std::chrono::steady_clock::now();
    std::map<std::string, std::filesystem::path> paths;
    std::vector<ReferenceFeatures> sourceFeatures;
    std::vector<ReferenceMediaIdentity> identities;
    for (const auto& source : sources) {
        paths[source.id] = source.path;
        sourceFeatures.push_back(analyzer.audioFeatures(Location::file(source.path), source.id));
        identities.push_back({source.id, source.path.string(), analyzer.fingerprint(Location::file(source.path)),
                              sourceFeatures.back().durationUS()});
    }
    const auto finalFeatures = analyzer.audioFeatures(Location::file(final.path), final.id);
    const ReferenceMediaIdentity finalIdentity{final.id, final.path.string(),
                                               analyzer.fingerprint(Location::file(final.path)),
                                               finalFeatures.durationUS()};
    if (times) times->analysisSeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    auto matches = ReferenceMatcher::match(finalFeatures, sourceFeatures);
    if (times) times->matchingSeconds = secondsSince(start);

    start = std::chrono::steady_clock::now();
    for (auto& match : matches) {
        // Matches with no source, or spanning under 2 s (say 0.5 s to 2.4 s, which is 1.9 s), keep
        // the matcher's result untouched.
        if (!match.sourceID || match.finalEndUS - match.finalStartUS < 2'000'000) continue;
        const auto sampleTimes = ReferenceVisualResolver::sampleTimes(match);
        const auto finalImages =
            frames(analyzer.images(Location::file(final.path), {sampleTimes.begin(), sampleTimes.end()}));
        // Fetches lazily: each index picks a final sample time, which is mapped into the
        // candidate's source time, so only the frames a resolver asks for are decoded.
        auto sourceFrames = [&](const ReferenceMatch& candidate, const std::vector<int>& indices) {
            std::vector<int64_t> at;
            for (int index : indices) at.push_back(*candidate.sourceTimeUS(sampleTimes[static_cast<size_t>(index)]));
            return frames(analyzer.images(Location::file(paths.at(*candidate.sourceID)), at));
        };
        // Ambiguous matches widen the search to 256 candidates and let the resolver request frames
        // progressively; the others take 8 candidates, each decoded at the first nine sample times
        // up front.
        if (match.status == ReferenceMatch::Status::ambiguous) {
            auto search = ReferenceVisualResolver::candidates(match, finalFeatures, sourceFeatures, 256);
            match = ReferenceVisualResolver::resolveProgressively(match, search, finalImages, sourceFrames);
        } else {
            auto search = ReferenceVisualResolver::candidates(match, finalFeatures, sourceFeatures, 8);
            std::vector<ReferenceFrameSet> sets;
            for (const auto& candidate : search.matches) sets.push_back(sourceFrames(candidate, {0, 1, 2, 3, 4, 5, 6, 7, 8}));
            match = ReferenceVisualResolver::resolve(match, search, finalImages, sets);
        }
    }
    if (times) times->visualSeconds = secondsSince(start);
    return ReferenceReport(finalIdentity, identities, std::move(matches), reportID);
}

} // namespace morvane::test
