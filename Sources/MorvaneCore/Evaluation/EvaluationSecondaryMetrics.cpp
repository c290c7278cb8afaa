/*
 * Summarises evaluation labels as numbers and moves each label record to and from JSON.
 * EvaluationDistribution sorts durations to find a median and a 90th percentile, and
 * EvaluationRatio counts decided and open verdicts. Each record's json writes optional fields only
 * when they are present, and its fromJSON reads them back with the JSON reader's optional getters,
 * so absence survives a round trip. EvaluationSessionLabel::fromJSON builds its nested arrays
 * through shared templates. validate is a separate step that a caller runs after reading; it
 * throws EvaluationError invalidInput on the first rule that fails.
 */
#include "MorvaneCore/Evaluation/EvaluationSecondaryMetrics.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace morvane {

namespace {

// Every validation refusal in this file goes through here, so each one carries the same case and
// no message.
[[noreturn]] void invalidInput() { throw EvaluationError(EvaluationError::Case::invalidInput); }

// Converts each element under key with Record::fromJSON, in array order. Whatever requiredArray or
// Record::fromJSON throws propagates, so no partial vector is returned.
template <class Record>
std::vector<Record> arrayFromJSON(const nlohmann::json& object, std::string_view key) {
    std::vector<Record> records;
    for (const auto& element : requiredArray(object, key)) records.push_back(Record::fromJSON(element));
    return records;
}

// Writes the records in vector order, so fromJSON rebuilds the same order. An empty vector becomes
// an empty JSON array, not null.
template <class Record>
nlohmann::ordered_json arrayJSON(const std::vector<Record>& records) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& record : records) array.push_back(record.json());
    return array;
}

// The id must pass evaluationReference, and so must a reason when there is one. Without a reason,
// `!choice.approved` tests only whether the optional holds a value. So a choice with approved
// absent is refused, while a present false passes: {approved: false, no reason} is accepted.
template <class Choice>
void checkChoice(const Choice& choice) {
    evaluationReference(choice.id);
    if (choice.reason) {
        evaluationReference(*choice.reason);
    } else if (!choice.approved) {
        invalidInput();  // an unresolved choice must say why
    }
}

// The set holds views into the choices' own strings, which outlive it. Its size falls short of the
// vector's when any id repeats, for example ids a, b, a give 2 against 3. An empty vector passes.
template <class Choice>
void checkDistinctIDs(const std::vector<Choice>& choices) {
    std::set<std::string_view> ids;
    for (const auto& choice : choices) ids.insert(choice.id);
    if (ids.size() != choices.size()) invalidInput();
}

} // namespace

// The values are taken by value and sorted in place, so the caller's order is untouched. With no
// values only count is set, and median and p90 stay empty.
EvaluationDistribution::EvaluationDistribution(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    count = static_cast<int64_t>(n);
    if (n == 0) return;
    // An odd count takes the middle value. An even count averages the two middles, halving each
    // first; for example {1, 2, 3, 4} gives 0.5*2 + 0.5*3 = 2.5.
    median = n % 2 == 1 ? values[(n - 1) / 2] : 0.5 * values[n / 2 - 1] + 0.5 * values[n / 2];
    // Nearest-rank percentile at index ceil(0.9n) - 1. For n = 5 this is ceil(4.5) - 1 = 4, the
    // largest value; for n = 1 it is 0. Since n is at least 1 here, the index stays in range.
    const auto index = static_cast<size_t>(std::ceil(static_cast<double>(n) * 0.9)) - 1;
    p90 = values[index];
}

nlohmann::ordered_json EvaluationDistribution::json() const {
    nlohmann::ordered_json object;
    object["count"] = count;
    // An empty median or p90 is left out rather than written as null, and fromJSON's optional
    // reads restore it as empty.
    if (median) object["median"] = *median;
    if (p90) object["p90"] = *p90;
    return object;
}

// Takes the stored numbers as they are; count is not checked against median or p90.
EvaluationDistribution EvaluationDistribution::fromJSON(const nlohmann::json& value) {
    EvaluationDistribution distribution;
    distribution.count = requiredInt64(value, "count");
    distribution.median = optionalDouble(value, "median");
    distribution.p90 = optionalDouble(value, "p90");
    return distribution;
}

// Absent verdicts count only toward unresolved. For example {true, false, absent, true} gives
// approved 2, scored 3, unresolved 1 and ratio 2/3.
EvaluationRatio::EvaluationRatio(const std::vector<std::optional<bool>>& verdicts) {
    for (const auto& verdict : verdicts) {
        if (!verdict) continue;
        ++scored;
        if (*verdict) ++approved;
    }
    unresolved = static_cast<int64_t>(verdicts.size()) - scored;
    // With nothing scored, the ratio stays empty instead of dividing by zero.
    if (scored > 0) ratio = static_cast<double>(approved) / static_cast<double>(scored);
}

nlohmann::ordered_json EvaluationRatio::json() const {
    nlohmann::ordered_json object;
    object["approved"] = approved;
    object["scored"] = scored;
    object["unresolved"] = unresolved;
    if (ratio) object["ratio"] = *ratio;
    return object;
}

// Reads the four counts as stored, without checking that approved is at most scored.
EvaluationRatio EvaluationRatio::fromJSON(const nlohmann::json& value) {
    EvaluationRatio result;
    result.approved = requiredInt64(value, "approved");
    result.scored = requiredInt64(value, "scored");
    result.unresolved = requiredInt64(value, "unresolved");
    result.ratio = optionalDouble(value, "ratio");
    return result;
}

// Leaves out approved and reason when they are absent. fromJSON reads both as optional, so an
// unresolved choice round-trips.
nlohmann::ordered_json EvaluationChoice::json() const {
    nlohmann::ordered_json object;
    object["id"] = id;
    if (approved) object["approved"] = *approved;
    if (reason) object["reason"] = *reason;
    return object;
}

EvaluationChoice EvaluationChoice::fromJSON(const nlohmann::json& value) {
    return EvaluationChoice{requiredString(value, "id"), optionalBool(value, "approved"),
                            optionalString(value, "reason")};
}

nlohmann::ordered_json EvaluationStory::json() const {
    nlohmann::ordered_json object;
    object["id"] = id;
    if (approved) object["approved"] = *approved;
    if (reason) object["reason"] = *reason;
    object["restorations"] = restorations;
    object["minimumSeconds"] = minimumSeconds;
    object["maximumSeconds"] = maximumSeconds;
    object["actualSeconds"] = actualSeconds;
    return object;
}

// Builds the fields in declaration order. The numbers are not range-checked here; validate does
// that.
EvaluationStory EvaluationStory::fromJSON(const nlohmann::json& value) {
    return EvaluationStory{
        requiredString(value, "id"),
        optionalBool(value, "approved"),
        optionalString(value, "reason"),
        requiredInt64(value, "restorations"),
        requiredDouble(value, "minimumSeconds"),
        requiredDouble(value, "maximumSeconds"),
        requiredDouble(value, "actualSeconds"),
    };
}

nlohmann::ordered_json EvaluationSystemTime::json() const {
    nlohmann::ordered_json object;
    object["processingSeconds"] = processingSeconds;
    object["exportSeconds"] = exportSeconds;
    object["wallSeconds"] = wallSeconds;
    return object;
}

EvaluationSystemTime EvaluationSystemTime::fromJSON(const nlohmann::json& value) {
    return EvaluationSystemTime{requiredDouble(value, "processingSeconds"), requiredDouble(value, "exportSeconds"),
                                requiredDouble(value, "wallSeconds")};
}

// The checks run in a fixed order and the first failure throws. The order is: references,
// duplicate ids in takes and then stories, each choice, story numbers, and finally system times.
void EvaluationSessionLabel::validate() const {
    evaluationReference(sessionReference);
    evaluationReference(candidateReference);
    evaluationReference(subset);
    checkDistinctIDs(takes);
    checkDistinctIDs(stories);
    for (const auto& take : takes) checkChoice(take);
    for (const auto& story : stories) checkChoice(story);
    for (const auto& story : stories) {
        // Zero restorations are allowed; a negative count is not.
        if (story.restorations < 0) invalidInput();
        // Infinities and NaN are refused first, so the range tests below compare finite numbers.
        if (!std::isfinite(story.minimumSeconds) || !std::isfinite(story.maximumSeconds) ||
            !std::isfinite(story.actualSeconds)) {
            invalidInput();
        }
        // A story needs minimum above zero, minimum at most maximum, and actual at least zero.
        // Actual may lie outside the minimum–maximum span: minimum 2, maximum 5, actual 9 passes,
        // while minimum 2, maximum 1 throws.
        if (!(story.minimumSeconds > 0) || !(story.minimumSeconds <= story.maximumSeconds) ||
            !(story.actualSeconds >= 0)) {
            invalidInput();
        }
    }
    // Without system times, the review events are not checked against anything.
    if (systemTime) {
        const EvaluationSystemTime& time = *systemTime;
        for (const double seconds : {time.processingSeconds, time.exportSeconds, time.wallSeconds}) {
            if (!std::isfinite(seconds) || !(seconds >= 0)) invalidInput();
        }
        // Processing and export must each fit within wall time, but their sum may exceed it. For
        // example processing 8, export 6, wall 10 passes.
        if (!(time.processingSeconds <= time.wallSeconds) || !(time.exportSeconds <= time.wallSeconds)) {
            invalidInput();
        }
        // Measured from the first listed event to the last listed one, not
        // sorted; NaN makes the comparison fail.
        if (!reviewEvents.empty() &&
            !(reviewEvents.back().seconds - reviewEvents.front().seconds <= time.wallSeconds)) {
            invalidInput();
        }
    }
}

// Evidence is written as its text from evaluationEvidenceRawValues. systemTime is left out when it
// is absent.
nlohmann::ordered_json EvaluationSessionLabel::json() const {
    nlohmann::ordered_json object;
    object["version"] = version;
    object["sessionReference"] = sessionReference;
    object["candidateReference"] = candidateReference;
    object["evidence"] = std::string(evaluationEvidenceRawValues.text(evidence));
    object["subset"] = subset;
    object["exclusions"] = arrayJSON(exclusions);
    object["reviewEvents"] = arrayJSON(reviewEvents);
    object["takes"] = arrayJSON(takes);
    object["stories"] = arrayJSON(stories);
    if (systemTime) object["systemTime"] = systemTime->json();
    return object;
}

// Keys are read in a fixed order, so the first bad key decides which error is thrown. This does
// not call validate.
EvaluationSessionLabel EvaluationSessionLabel::fromJSON(const nlohmann::json& value) {
    EvaluationSessionLabel label;
    label.version = requiredInt64(value, "version");
    label.sessionReference = requiredString(value, "sessionReference");
    label.candidateReference = requiredString(value, "candidateReference");
    // An evidence text that is not in the table is reported as a JSONReadError typeMismatch, the
    // same error type as the reader's other failures.
    const auto evidence = evaluationEvidenceRawValues.value(requiredString(value, "evidence"));
    if (!evidence) throw JSONReadError(JSONReadError::Case::typeMismatch, "Unknown session evidence");
    label.evidence = *evidence;
    label.subset = requiredString(value, "subset");
    label.exclusions = arrayFromJSON<EvaluationExclusion>(value, "exclusions");
    label.reviewEvents = arrayFromJSON<EvaluationReviewEvent>(value, "reviewEvents");
    label.takes = arrayFromJSON<EvaluationChoice>(value, "takes");
    label.stories = arrayFromJSON<EvaluationStory>(value, "stories");
    // A missing key and an explicit null both leave systemTime empty.
    if (const auto* time = member(value, "systemTime"); time && !time->is_null()) {
        label.systemTime = EvaluationSystemTime::fromJSON(*time);
    }
    return label;
}

} // namespace morvane
