#pragma once

#include "MorvaneCore/RoughCut/TextCleanupResponse.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

// What the validator made of a provider's answer. JSON keys are the field
// names, every key required.
struct TextCleanupValidation {
    // One accepted passage.
    struct Selection {
        // 1-based position of the passage in the answer.
        int64_t passage = 0;
        // 1-based numbers of its first and last row.
        int64_t startRow = 0;
        int64_t endRow = 0;
        // The passage's text as the provider wrote it.
        std::string text;
        // The kept speech in row order; empty when timingUncertain.
        std::vector<SourceMediaRange> ranges;
        bool timingUncertain = false;
    };

    std::vector<Selection> selections;
    // One per rejected passage, in passage order, or the single issue of an
    // answer without passages.
    std::vector<std::string> issues;
    // 1-based numbers of the rows no accepted passage touches, ascending.
    std::vector<int64_t> omittedRows;

    bool sourceTextValid() const { return issues.empty(); }
    // The selections' texts separated by one blank line.
    std::string cleanedTranscript() const;
};

nlohmann::json encodeTextCleanupValidation(const TextCleanupValidation& validation);
// Throws JSONReadError.
TextCleanupValidation decodeTextCleanupValidation(const nlohmann::json& value);

// Accepts a passage only as an exact, unambiguous quotation of the rows it
// names, lying after the previously accepted one, and maps it to source time
// where the word timing allows. Texts are compared in lexical form (spacing,
// line breaks, punctuation and composed or decomposed accents ignored; case
// and width not) and counted in user-perceived characters. Never fails: every
// defect becomes an issue or an uncertain selection.
namespace TextCleanupValidator {

inline constexpr const char* version = "text-cleanup-lexical-v2";

// The rows of one input in comparable form, prepared once for any number of
// validations against that input. Keeps a reference to the input, which must
// outlive it.
class Rows {
public:
    explicit Rows(const TakeAnalysisInput& input);

    const TakeAnalysisInput& input() const { return input_; }
    size_t count() const { return offsets_.size() - 1; }

private:
    friend struct PassageCheck;

    // Finds a character of several scalars by its bytes without copying them.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    const TakeAnalysisInput& input_;
    // Every row's lexical form.
    std::vector<std::string> lexical_;
    // Every row's lexical characters as integer ids, rows one after another:
    // a character of one scalar is that scalar, a longer one an id from
    // `ids_`.
    std::vector<int32_t> characters_;
    // Where each row starts in `characters_`; one entry more than rows.
    std::vector<size_t> offsets_;
    std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> ids_;
    // Rows whose id the input lists as uncertainly aligned.
    std::vector<bool> uncertain_;
};

TextCleanupValidation validate(const TextCleanupResponse& response, const TakeAnalysisInput& input);
TextCleanupValidation validate(const TextCleanupResponse& response, const Rows& rows);

// What validate() makes of one passage, for callers that check passages
// alone or in pairs and need neither the omitted rows nor the issues'
// "Passage N: " prefix: the selection, or the issue's message.
struct PassageVerdict {
    std::optional<TextCleanupValidation::Selection> selection;
    const char* issue = nullptr;
};

// The verdict on `passage`, numbered `number` in its answer, after the
// answer's accepted passages so far; `chronology` holds where they ended
// (start it at `startOfAnswer`) and moves past an accepted passage.
inline constexpr int64_t startOfAnswer = -1;
PassageVerdict checkPassage(const TextCleanupResponse::Passage& passage, int64_t number, const Rows& rows,
                            int64_t& chronology);

} // namespace TextCleanupValidator

} // namespace morvane
