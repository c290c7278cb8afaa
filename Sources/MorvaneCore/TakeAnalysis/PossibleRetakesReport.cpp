// The possible-retakes report: what the latest analysis of the current
// transcript proposed, repeated as evidence and never as a decision. Anything
// malformed in the saved answer becomes one of the report's own sentences.

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/TakeAnalysis/RowLabel.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace morvane {

namespace {

using nlohmann::json;

// Each of these sentences replaces the group listing. They cover: no matching run; no saved raw
// response or no readable output array; an answer that does not reduce to one groups array; and an
// empty groups array.
constexpr const char* kNoRun =
    "No take analysis has been run for this transcript and source order. This does not mean there are no retakes.";
constexpr const char* kNotSaved =
    "Detailed provider proposals were not saved for this older run. Existing valid suggestions remain in Take "
    "comparison.";
constexpr const char* kUninterpretable = "Saved response cannot be interpreted as take groups. Raw evidence is "
                                         "retained; no verified candidate can be inferred.";
constexpr const char* kNoCandidates =
    "The model returned no candidates in this run. This is not proof that no retakes exist.";

// " · ", " – " and " — " without spaces around the en dash.
constexpr const char* kDot = " \xC2\xB7 ";
constexpr const char* kEnDash = "\xE2\x80\x93";
constexpr const char* kEmDash = " \xE2\x80\x94 ";

// Microseconds as seconds with three decimals and a full stop, whatever the
// C locale says.
std::string seconds(int64_t microseconds) {
    // Fixed format with precision 3 rounds the value: 1'234'567 µs prints as 1.235, and -500'000
    // as -0.500. 64 bytes hold any int64 divided by a million, with sign and decimals.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(microseconds) / 1'000'000.0,
                                      std::chars_format::fixed, 3);
    return std::string(buffer, result.ptr);
}

// Builds name, separator, start, dash and end, followed by the unit s.
std::string sourceLine(const std::string& name, int64_t startUS, int64_t endUS) {
    return "Source " + name + kDot + seconds(startUS) + kEnDash + seconds(endUS) + " s";
}

std::string decimal(size_t value) { return decimalText(static_cast<int64_t>(value)); }

// The value when it is a JSON integer that fits 64 bits.
std::optional<int64_t> integer(const json* value) {
    if (!value || !value->is_number_integer()) return std::nullopt;
    // Unsigned JSON integers above INT64_MAX give nothing rather than wrapping. Floats such as 2.0
    // fail is_number_integer and also give nothing.
    if (value->is_number_unsigned()) {
        const auto number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    return value->get<int64_t>();
}

// Gives nothing when the key is absent or not a string; otherwise rowLabelPosition maps the label
// against count rows.
std::optional<size_t> position(const json& candidate, std::string_view key, size_t count) {
    const json* label = member(candidate, key);
    if (!label || !label->is_string()) return std::nullopt;
    return rowLabelPosition(label->get_ref<const std::string&>(), count);
}

// Texts of an array of texts; nothing for anything else.
std::optional<std::vector<std::string>> texts(const json* value) {
    // One non-string element discards the whole array, so a partial list is never shown.
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<std::string> result;
    for (const json& element : *value) {
        if (!element.is_string()) return std::nullopt;
        result.push_back(element.get<std::string>());
    }
    return result;
}

bool isArrayOfObjects(const json* value) {
    // An empty array passes, so an empty groups array reaches addGroups and yields the
    // no-candidates sentence.
    if (!value || !value->is_array()) return false;
    for (const json& element : *value) {
        if (!element.is_object()) return false;
    }
    return true;
}

// The single output text of the saved answer, or what to say instead.
struct SavedAnswer {
    std::optional<json> groups;
    const char* sentence = nullptr;
};

SavedAnswer readGroups(const std::string& raw) {
    // Only a missing or non-array output, or one with a non-object item, yields kNotSaved; every
    // later problem yields kUninterpretable.
    const json answer = parseJSON(raw);
    const json* output = answer.is_object() ? member(answer, "output") : nullptr;
    if (!isArrayOfObjects(output)) return {std::nullopt, kNotSaved};
    std::vector<std::string> outputTexts;
    for (const json& item : *output) {
        // Items whose type is not message, or whose content is not an array, are skipped rather
        // than rejected.
        if (item.value("type", json()) != "message") continue;
        const json* content = member(item, "content");
        if (!content || !content->is_array()) continue;
        for (const json& part : *content) {
            // is_object is tested first because nlohmann's value throws when called on a
            // non-object.
            if (!part.is_object() || part.value("type", json()) != "output_text") continue;
            const json* text = member(part, "text");
            if (text && text->is_string()) outputTexts.push_back(text->get<std::string>());
        }
    }
    // Exactly one output text must exist; two texts, or none, count as uninterpretable rather than
    // being merged or ignored.
    if (outputTexts.size() != 1) return {std::nullopt, kUninterpretable};
    json inner;
    // Output text that is not JSON becomes the uninterpretable sentence.
    try {
        inner = parseJSON(outputTexts.front());
    } catch (const JSONReadError&) {
        return {std::nullopt, kUninterpretable};
    }
    const json* groups = inner.is_object() ? member(inner, "groups") : nullptr;
    if (!isArrayOfObjects(groups)) return {std::nullopt, kUninterpretable};
    return {*groups, nullptr};
}

// Collects report lines in order and joins them with a blank line. It keeps references to the
// database and the utterance list, which must outlive it; possibleRetakesReport holds both for the
// whole call.
class Report {
public:
    Report(SQLiteDatabase& database, const std::vector<TakeAnalysisUtterance>& utterances)
        : database_(database), utterances_(utterances) {}

    void add(std::string line) { lines_.push_back(std::move(line)); }

    void addGroups(const json& groups) {
        if (groups.empty()) {
            add(kNoCandidates);
            return;
        }
        // Groups are numbered from 1 in array order.
        add(decimal(groups.size()) +
            " candidate group(s) returned. Inspect validation reasons before treating any as a retry chain.");
        size_t number = 0;
        for (const json& group : groups) addGroup(group, ++number);
    }

    std::string text() const {
        std::string result;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (i > 0) result += "\n\n";
            result += lines_[i];
        }
        return result;
    }

private:
    void addGroup(const json& group, size_t number) {
        add("Group " + decimal(number) + kEmDash + "model proposal, not a verified removal");
        const json* reason = member(group, "reason");
        add("Model explanation: " + (reason && reason->is_string() ? reason->get<std::string>() : "unavailable"));
        const json* candidates = member(group, "candidates");
        // The preferred index is shown 1-based only if it is an integer within the candidate array
        // and every candidate is an object. For example, 0 with two candidates prints take 1,
        // while 2, -1 or 1.0 give unresolved.
        const std::optional<int64_t> preferred = integer(member(group, "preferredCandidate"));
        if (preferred && isArrayOfObjects(candidates) && *preferred >= 0 &&
            static_cast<uint64_t>(*preferred) < candidates->size()) {
            add("Model-proposed intended take: " + decimalText(*preferred + 1) +
                ". Completion and supersession require review; this is not automatic permission to remove other "
                "attempts.");
        } else {
            add("Intended take: unresolved.");
        }
        // A candidates array with non-object elements is still listed; such elements become
        // invalid-mapping attempts.
        if (!candidates || !candidates->is_array()) return;
        size_t attempt = 0;
        for (const json& candidate : *candidates) addAttempt(candidate, ++attempt);
    }

    void addAttempt(const json& candidate, size_t number) {
        const auto count = utterances_.size();
        // Labels resolve to 0-based row positions against the input's utterance count and are
        // shown 1-based; an end before its start is invalid.
        const auto start = candidate.is_object() ? position(candidate, "startUtteranceID", count) : std::nullopt;
        const auto end = candidate.is_object() ? position(candidate, "endUtteranceID", count) : std::nullopt;
        if (!start || !end || *end < *start) {
            add("Attempt " + decimal(number) + ": invalid source mapping; playback/cuts withheld.");
            return;
        }
        add("Attempt " + decimal(number) + kEmDash + "original rows " + decimal(*start + 1) + kEnDash +
            decimal(*end + 1));
        const std::optional<std::vector<std::string>> facts = texts(member(candidate, "uniqueFacts"));
        const std::optional<int64_t> startWord = integer(member(candidate, "startWordIndex"));
        const std::optional<int64_t> endWord = integer(member(candidate, "endWordIndex"));
        // Word indices switch to a word-level mapping. Without them, whole rows are listed with
        // their stored source ranges.
        if (startWord || endWord) {
            // Malformed unique facts enter the span as an empty list, and the facts line below is
            // then skipped.
            const PassageTakeSpan span{utterances_[*start].id, utterances_[*end].id,
                                       facts.value_or(std::vector<std::string>{}), startWord, endWord};
            AttemptSourceMapping mapping;
            // A mapping failure ends the attempt with one sentence, so no unique-facts line
            // follows.
            try {
                mapping = AttemptSourceMapping::resolve(span, utterances_);
            } catch (const TakeAnalysisError&) {
                add("Invalid word-to-row mapping; no source interval or removal inferred.");
                return;
            }
            add("Selected words: " + mapping.text);
            if (mapping.timingUncertain) add("Exact source timing unavailable; cuts withheld.");
            for (const SourceMediaRange& range : mapping.ranges) {
                // Looks up the filename of the range's clip; when it is absent, the clip id is
                // printed instead.
                const SQLiteText name = database_.textRow("SELECT original_filename FROM source_clip WHERE id = ?",
                                                          {range.sourceClipID.rawValue}, 1)
                                            .front();
                add(sourceLine(name.value_or(range.sourceClipID.rawValue), range.startUS, range.endUS));
            }
        } else {
            for (size_t index = *start; index <= *end; ++index) {
                add(utterances_[index].text);
                for (auto& row : database_.textRows(
                         "SELECT s.source_clip_id, c.original_filename, s.start_us, s.end_us FROM "
                         "utterance_source_range s JOIN source_clip c ON c.id = s.source_clip_id\n"
                         "WHERE s.utterance_id = ? ORDER BY s.range_ordinal",
                         {utterances_[index].id})) {
                    // Pads short rows to four cells so the indexing below stays in bounds. A
                    // missing filename falls back to the clip id, then to empty, and a missing or
                    // unparseable bound prints as 0.
                    row.resize(4);
                    const std::string name = row[1].value_or(row[0].value_or(""));
                    const auto bound = [](const SQLiteText& text) {
                        return text ? parseInt64(*text).value_or(0) : 0;
                    };
                    add(sourceLine(name, bound(row[2]), bound(row[3])));
                }
            }
        }
        if (facts && !facts->empty()) {
            std::string joined;
            // Joins facts with semicolons: [x, y] gives "x; y".
            for (size_t i = 0; i < facts->size(); ++i) joined += (i > 0 ? "; " : "") + (*facts)[i];
            add("Unique information to preserve: " + joined);
        }
    }

    SQLiteDatabase& database_;
    const std::vector<TakeAnalysisUtterance>& utterances_;
    std::vector<std::string> lines_;
};

} // namespace

std::string possibleRetakesReport(const ProjectPackageStore& store, const std::filesystem::path& packageURL) {
    const MorvaneProject project = store.read(packageURL);
    // Opened read-only without creating, so the report never writes to the package.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    const SQLiteTextRow pointers = projectStateRow(database, project);
    // Selects the newest take-analysis run for the project's current transcript version and
    // sequence revision; on equal request times, the higher id wins.
    const std::optional<SQLiteTextRow> run = database.firstNamedTextRow(
        "SELECT a.id, a.requested_at, a.analysis_configuration_version, p.status, p.output_ref_json\n"
        "FROM analysis_run a JOIN processing_stage p ON p.analysis_run_id = a.id AND p.stage_kind = "
        "'take_analysis'\n"
        "WHERE a.transcript_version_id = ? AND a.sequence_revision_id = ?\n"
        "ORDER BY a.requested_at DESC, a.id DESC LIMIT 1",
        {pointers["current_transcript_version_id"], pointers["current_sequence_revision_id"]});
    // With no such run, or a run without stored output, the whole report is just kNoRun.
    if (!run || !(*run)["output_ref_json"]) return kNoRun;
    const TakeAnalysisEvidence evidence = decodeTakeAnalysisEvidence(parseJSON(*(*run)["output_ref_json"]));

    Report report(database, evidence.input.utterances);
    report.add(std::string("Possible retakes") + kEmDash + "latest analysis of this transcript");
    report.add("Run: " + (*run)["id"].value_or("") + kDot + (*run)["requested_at"].value_or(""));
    report.add("Status: " + (*run)["status"].value_or("unknown") + kDot +
               (*run)["analysis_configuration_version"].value_or(""));
    report.add("Detection, intended-take selection and removal eligibility are separate. This report applies no "
               "cuts.");
    // Diagnostics stored with the evidence follow the header, each on its own line.
    for (const std::string& note : evidence.diagnostics.value_or(std::vector<std::string>{})) report.add(note);
    // Any status other than succeeded adds a warning, but the saved answer is still read below.
    if ((*run)["status"] != "succeeded") {
        report.add("Analysis did not complete successfully. Do not interpret missing suggestions as no retakes.");
    }

    std::optional<std::string> raw;
    // The last request carrying a raw response wins: with responses on requests 1 and 3, request 3
    // is read.
    for (const AnalysisRequestUsage& request : evidence.requests.value_or(std::vector<AnalysisRequestUsage>{})) {
        if (request.rawResponseJSON) raw = request.rawResponseJSON;
    }
    if (!raw) {
        report.add(kNotSaved);
        return report.text();
    }
    const SavedAnswer answer = readGroups(*raw);
    if (answer.sentence) {
        report.add(answer.sentence);
    } else {
        report.addGroups(*answer.groups);
    }
    return report.text();
}

} // namespace morvane
