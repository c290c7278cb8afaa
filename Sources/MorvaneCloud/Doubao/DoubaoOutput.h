#pragma once

#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// How far the provider's word timings are trusted. The configuration version
// stored with a run is what names the policy later.
enum class DoubaoTimingPolicy { trustProvider, requireReview };

std::string rawValue(DoubaoTimingPolicy policy);
// Exactly "trustProvider" or "requireReview", letter case included.
std::optional<DoubaoTimingPolicy> doubaoTimingPolicyFromRawValue(std::string_view text);
// Provider "doubao", model "bigmodel", language "auto" and the policy's version.
const TranscriptionConfiguration& configuration(DoubaoTimingPolicy policy);
// In the order a configuration is matched against them.
inline constexpr DoubaoTimingPolicy allDoubaoTimingPolicies[] = {DoubaoTimingPolicy::trustProvider,
                                                                 DoubaoTimingPolicy::requireReview};

// The part of a Doubao recognition answer that is read; every other key is
// ignored. Times are milliseconds from the start of the clip's audio.
struct DoubaoOutput {
    struct Word {
        std::string text;
        double start_time = 0;
        double end_time = 0;
        std::optional<double> confidence;
    };
    struct Utterance {
        std::string text;
        double start_time = 0;
        double end_time = 0;
        std::vector<Word> words;
    };
    struct Result {
        std::string text;
        std::vector<Utterance> utterances;
    };
    Result result;

    // Reads the answer's shape; anything else (not JSON, a key missing, a
    // wrong type) is DoubaoError invalidOutput.
    static DoubaoOutput parse(std::string_view body);

    // The clip's utterances in the provider's order, checked to agree with
    // the full text, to lie in order inside the clip, and annotated with the
    // review notes. Only `audio`'s clip id and duration are read. Any
    // disagreement is DoubaoError invalidOutput; nothing is repaired.
    static std::vector<TranscriptionUtterance> decode(std::string_view body, const TranscriptionAudio& audio,
                                                      DoubaoTimingPolicy timingPolicy);

    // NFC without white space, line breaks and punctuation.
    static std::string lexical(std::string_view text);

    // Checks an answer whose provider status said "no speech": an empty body,
    // or an object whose "result" (if any) holds no lexical text and no
    // utterance. Everything else, a body that is not JSON included, is
    // DoubaoError invalidOutput.
    static void validateNoSpeech(std::string_view body);
};

// The utterance review notes, in the order they are added.
namespace DoubaoReviewNote {
inline constexpr const char* timingUnchecked =
    "Timing has not been checked against the audio; automatic cuts are withheld.";
inline constexpr const char* confidenceUnavailable =
    "Provider confidence is unavailable (all zero); it cannot rank words.";
inline constexpr const char* englishNamesPrefix = "Check English names against audio: ";
inline constexpr const char* fragment = "Check \u2018\u7528\u4f60\u2019: possible abandoned fragment or extra word; text unchanged.";
inline constexpr const char* invalidTiming =
    "Invalid lexical timing; only the original utterance range is available for review.";
} // namespace DoubaoReviewNote

} // namespace morvane
