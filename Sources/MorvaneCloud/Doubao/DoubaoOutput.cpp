/*
 * Reads a Doubao recognition answer into DoubaoOutput, then checks it and converts it into the
 * clip's TranscriptionUtterances. decode runs parse and compares the full text with the joined
 * utterance texts by lexical form. It then passes one time cursor through decodeUtterance, so each
 * utterance must start no earlier than the previous one ended. decodeUtterance throws on broken
 * utterance bounds or text, but demotes bad word timings to a single whole-utterance word plus a
 * review note. validateNoSpeech separately checks answers labelled as no speech, and the policy
 * helpers map each DoubaoTimingPolicy to its name and configuration.
 */
#include "MorvaneCloud/Doubao/DoubaoOutput.h"

#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvane {

namespace {

using nlohmann::json;

// The phrases that decodeUtterance counts for the repeated-opening note.
constexpr std::array<const char*, 5> openingPhrases{"所以我今天", "所以今天", "然后今天", "今天想来用", "然后我"};

// Provider milliseconds to clip microseconds; nothing when the time is
// negative, not finite or beyond the clip.
std::optional<int64_t> microseconds(double milliseconds, int64_t durationUS) {
    if (!std::isfinite(milliseconds) || milliseconds < 0) return std::nullopt;
    // Compared before rounding. For example, 1234.5678 ms becomes 1,234,567.8 us and then
    // 1,234,568. A time exactly equal to the duration is still accepted.
    const double us = milliseconds * 1000;
    if (us > static_cast<double>(durationUS)) return std::nullopt;
    // std::round rounds halves away from zero.
    return static_cast<int64_t>(std::round(us));
}

int64_t requiredMicroseconds(double milliseconds, int64_t durationUS) {
    const auto us = microseconds(milliseconds, durationUS);
    // Used for utterance bounds, where any bad time rejects the whole answer; word times call
    // microseconds directly and are only demoted.
    if (!us) throw DoubaoError::invalidOutput();
    return *us;
}

bool isLatinLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isLatinRunCharacter(char c) { return isLatinLetter(c) || (c >= '0' && c <= '9') || c == ' '; }

// The longest matches of [A-Za-z][A-Za-z0-9 ]*, left to right, trimmed of
// spaces. Scanning bytes is exact: every byte of a non-ASCII scalar is 0x80
// or above and matches nothing.
std::vector<std::string> latinRuns(std::string_view text) {
    std::vector<std::string> runs;
    size_t i = 0;
    while (i < text.size()) {
        if (!isLatinLetter(text[i])) {
            ++i;
            continue;
        }
        // A run must begin with a letter. Example: "3 John Smith 2 " followed by a non-ASCII
        // scalar yields one run, "John Smith 2"; the leading "3" is skipped.
        size_t end = i + 1;
        while (end < text.size() && isLatinRunCharacter(text[end])) ++end;
        std::string_view run = text.substr(i, end - i);
        while (!run.empty() && (run.back() == ' ' || run.back() == '\t')) run.remove_suffix(1);
        runs.emplace_back(run);
        i = end;
    }
    return runs;
}

size_t occurrences(std::string_view text, std::string_view phrase) {
    size_t count = 0;
    // Matches do not overlap, because the search resumes after each match; "aaaa" holds "aa"
    // twice, not three times.
    for (size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + phrase.size())) {
        ++count;
    }
    return count;
}

std::string twoDecimals(double value) {
    std::array<char, 64> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, 2);
    // Falls back to "0.00" when the fixed-point text does not fit the 64-byte buffer; otherwise
    // 3.456 gives "3.46".
    if (error != std::errc()) return "0.00";
    return std::string(buffer.data(), end);
}

// Called only inside parse, so a JSONReadError raised here becomes invalidOutput. A missing
// confidence stays empty rather than zero.
DoubaoOutput::Word readWord(const json& value) {
    DoubaoOutput::Word word;
    word.text = requiredString(value, "text");
    word.start_time = requiredDouble(value, "start_time");
    word.end_time = requiredDouble(value, "end_time");
    word.confidence = optionalDouble(value, "confidence");
    return word;
}

DoubaoOutput::Utterance readUtterance(const json& value) {
    DoubaoOutput::Utterance utterance;
    utterance.text = requiredString(value, "text");
    utterance.start_time = requiredDouble(value, "start_time");
    utterance.end_time = requiredDouble(value, "end_time");
    for (const json& word : requiredArray(value, "words")) utterance.words.push_back(readWord(word));
    return utterance;
}

TranscriptionUtterance decodeUtterance(const DoubaoOutput::Utterance& u, const TranscriptionAudio& audio,
                                       DoubaoTimingPolicy policy, int64_t& cursor) {
    const int64_t startUS = requiredMicroseconds(u.start_time, audio.durationUS);
    const int64_t endUS = requiredMicroseconds(u.end_time, audio.durationUS);
    // cursor holds the previous utterance's end, or 0 for the first. Utterances may therefore
    // touch but not overlap, and zero-length or reversed ranges fail as well.
    if (!(cursor <= startUS && startUS < endUS)) throw DoubaoError::invalidOutput();
    if (TextComparison::trimmingWhitespaceAndNewlines(u.text).empty()) throw DoubaoError::invalidOutput();
    std::string wordTexts;
    for (const auto& word : u.words) wordTexts += word.text;
    // The words must spell the utterance once spacing and punctuation are ignored; a dropped or
    // extra word rejects the whole answer.
    if (DoubaoOutput::lexical(u.text) != DoubaoOutput::lexical(wordTexts)) throw DoubaoError::invalidOutput();
    cursor = endUS;

    // Words that are only punctuation or space take no part in the timing checks or the confidence
    // test.
    std::vector<const DoubaoOutput::Word*> kept;
    for (const auto& word : u.words) {
        if (!DoubaoOutput::lexical(word.text).empty()) kept.push_back(&word);
    }

    TranscriptionUtterance utterance;
    utterance.clipID = audio.clipID;
    utterance.text = u.text;
    utterance.startUS = startUS;
    utterance.endUS = endUS;

    if (policy == DoubaoTimingPolicy::requireReview) {
        utterance.reviewNotes.emplace_back(DoubaoReviewNote::timingUnchecked);
        // Starts true only when a kept word exists, and any word whose confidence is missing or
        // non-zero clears it. So confidences 0, 0 add the note, while 0, 0.9 or 0 with a missing
        // one do not.
        bool allZero = !kept.empty();
        for (const auto* word : kept) {
            if (!word->confidence || *word->confidence != 0) allZero = false;
        }
        if (allZero) utterance.reviewNotes.emplace_back(DoubaoReviewNote::confidenceUnavailable);
    }
    const auto runs = latinRuns(u.text);
    if (!runs.empty()) {
        // One note lists every Latin run, separated by ", ".
        std::string note = DoubaoReviewNote::englishNamesPrefix;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (i > 0) note += ", ";
            note += runs[i];
        }
        utterance.reviewNotes.push_back(std::move(note));
    }
    // A byte search for the phrase that DoubaoReviewNote::fragment quotes.
    if (u.text.find("用你") != std::string::npos) utterance.reviewNotes.emplace_back(DoubaoReviewNote::fragment);
    size_t repeated = 0;
    // Reports the largest count of any single phrase. For example, one phrase appearing twice in a
    // 12,345,678 us utterance gives "repeated opening 2 times in 12.35s".
    for (const char* phrase : openingPhrases) repeated = std::max(repeated, occurrences(u.text, phrase));
    if (repeated >= 2) {
        utterance.reviewNotes.push_back("Possible combined attempts: repeated opening " + std::to_string(repeated) +
                                        " times in " + twoDecimals(static_cast<double>(endUS - startUS) / 1000000) +
                                        "s. Boundaries unchanged.");
    }

    // Word times must be valid, increasing and inside the utterance. Each accepted word moves
    // wordCursor to its end, so the next word may touch it but not overlap it.
    int64_t wordCursor = startUS;
    bool usable = true;
    for (const auto* word : kept) {
        const auto ws = microseconds(word->start_time, audio.durationUS);
        const auto we = microseconds(word->end_time, audio.durationUS);
        if (ws && we && *ws < *we && *ws >= wordCursor && *we <= endUS) {
            TranscriptionWord accepted;
            accepted.text = word->text;
            accepted.startUS = *ws;
            accepted.endUS = *we;
            accepted.kind = policy == DoubaoTimingPolicy::trustProvider ? TranscriptionWord::Kind::word
                                                                        : TranscriptionWord::Kind::unknown;
            utterance.words.push_back(std::move(accepted));
            wordCursor = *we;
        } else {
            // A failed word neither advances wordCursor nor stops the loop, but it voids every
            // word accepted so far.
            usable = false;
        }
    }
    // The fallback is one unknown-kind word spanning the whole utterance, plus the invalidTiming
    // note. It is also taken when no lexical word remains.
    if (!usable || kept.empty()) {
        utterance.words.clear();
        TranscriptionWord whole;
        whole.text = u.text;
        whole.startUS = startUS;
        whole.endUS = endUS;
        whole.kind = TranscriptionWord::Kind::unknown;
        utterance.words.push_back(std::move(whole));
        utterance.reviewNotes.emplace_back(DoubaoReviewNote::invalidTiming);
    }
    return utterance;
}

} // namespace

std::string rawValue(DoubaoTimingPolicy policy) {
    return policy == DoubaoTimingPolicy::trustProvider ? "trustProvider" : "requireReview";
}

std::optional<DoubaoTimingPolicy> doubaoTimingPolicyFromRawValue(std::string_view text) {
    for (const auto policy : allDoubaoTimingPolicies) {
        if (text == rawValue(policy)) return policy;
    }
    return std::nullopt;
}

const TranscriptionConfiguration& configuration(DoubaoTimingPolicy policy) {
    // Function-local statics, so the returned reference stays valid for the life of the program.
    // Only the version string differs between the two, which is what an equality test on a stored
    // configuration tells apart.
    static const TranscriptionConfiguration trusted{"doubao", "bigmodel", "doubao-turbo-trusted-timing-v4", "auto"};
    static const TranscriptionConfiguration review{"doubao", "bigmodel", "doubao-turbo-review-v4", "auto"};
    return policy == DoubaoTimingPolicy::trustProvider ? trusted : review;
}

std::string DoubaoOutput::lexical(std::string_view text) { return TextComparison::lexicalForm(text); }

DoubaoOutput DoubaoOutput::parse(std::string_view body) {
    try {
        const json root = parseJSON(body);
        const json& result = requiredObject(root, "result");
        DoubaoOutput output;
        output.result.text = requiredString(result, "text");
        for (const json& utterance : requiredArray(result, "utterances")) {
            output.result.utterances.push_back(readUtterance(utterance));
        }
        return output;
    } catch (const JSONReadError&) {
        // The reader's own error is not passed on.
        throw DoubaoError::invalidOutput();
    }
}

std::vector<TranscriptionUtterance> DoubaoOutput::decode(std::string_view body, const TranscriptionAudio& audio,
                                                         DoubaoTimingPolicy timingPolicy) {
    const DoubaoOutput output = parse(body);
    std::string utteranceTexts;
    for (const auto& utterance : output.result.utterances) utteranceTexts += utterance.text;
    // Example: full text "Hello, world." against utterances "Hello" and " world" passes, because
    // both lexical forms are "Helloworld".
    if (lexical(output.result.text) != lexical(utteranceTexts)) throw DoubaoError::invalidOutput();

    std::vector<TranscriptionUtterance> utterances;
    utterances.reserve(output.result.utterances.size());
    // Shared by every decodeUtterance call, which moves it to each utterance's end.
    int64_t cursor = 0;
    for (const auto& utterance : output.result.utterances) {
        utterances.push_back(decodeUtterance(utterance, audio, timingPolicy, cursor));
    }
    return utterances;
}

void DoubaoOutput::validateNoSpeech(std::string_view body) {
    // An empty body counts as a valid no-speech answer.
    if (body.empty()) return;
    json root;
    try {
        root = parseJSON(body);
    } catch (const JSONReadError&) {
        // Like a full answer: the reader's error would describe the
        // provider's bytes, so it is not passed on.
        throw DoubaoError::invalidOutput();
    }
    if (!root.is_object()) throw DoubaoError::invalidOutput();
    const json* result = member(root, "result");
    // A missing or null result is accepted. The same holds below for a missing or null text or
    // utterances member.
    if (!result || result->is_null()) return;
    if (!result->is_object()) throw DoubaoError::invalidOutput();
    if (const json* text = member(*result, "text"); text && !text->is_null()) {
        if (!text->is_string()) throw DoubaoError::invalidOutput();
        // Text made only of spaces or punctuation counts as empty, so {"result":{"text":"
        // .","utterances":[]}} passes.
        if (!lexical(text->get_ref<const std::string&>()).empty()) throw DoubaoError::invalidOutput();
    }
    if (const json* utterances = member(*result, "utterances"); utterances && !utterances->is_null()) {
        if (!utterances->is_array()) throw DoubaoError::invalidOutput();
        if (!utterances->empty()) throw DoubaoError::invalidOutput();
    }
}

} // namespace morvane
