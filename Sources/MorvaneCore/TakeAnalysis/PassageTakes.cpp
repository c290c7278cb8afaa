/*
 * Checks a repeated-passage proposal against an ordered id list, and reads a recommendation's
 * stored takes and preference. passageMembers turns a proposal into utterance-id lists for both
 * the calibration and the cut review. The two database readers give the stored counterpart that
 * the review compares against it.
 */
#include "MorvaneCore/TakeAnalysis/PassageTakes.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Foundation/Numbers.h"

#include <unordered_map>

namespace morvane {

namespace {

[[noreturn]] void invalidOutput() { throw TakeAnalysisError(TakeAnalysisError::Case::invalidOutput); }

// Empty text counts as blank, as does text made only of ASCII whitespace.
bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

} // namespace

std::vector<std::vector<std::string>> passageMembers(const PassageTakeProposal& proposal,
                                                     const std::vector<std::string>& ids) {
    std::unordered_map<std::string, int64_t> positions;
    for (const std::string& id : ids) {
        // Positions follow list order; a repeated id makes emplace fail.
        if (!positions.emplace(id, static_cast<int64_t>(positions.size())).second) invalidOutput();
    }
    const auto count = static_cast<int64_t>(proposal.candidates.size());
    if (count < 2) invalidOutput();
    if (proposal.preferredCandidate && (*proposal.preferredCandidate < 0 || *proposal.preferredCandidate >= count)) {
        invalidOutput();
    }
    std::vector<std::vector<std::string>> members;
    // Starting at -1 lets the first take begin at position 0, and each later start must exceed the
    // previous end. Example: ids [a,b,c,d,e] with takes a..b and d..e give [[a,b],[d,e]]. Takes
    // a..c then c..e fail, because c's position 2 is not above 2.
    int64_t previousEnd = -1;
    for (const PassageTakeSpan& span : proposal.candidates) {
        // Any present word index, 0 included, is rejected: takes are whole utterances.
        if (span.startWordIndex || span.endWordIndex) invalidOutput();
        const auto start = positions.find(span.startUtteranceID);
        const auto end = positions.find(span.endUtteranceID);
        if (start == positions.end() || end == positions.end()) invalidOutput();
        if (start->second <= previousEnd || end->second < start->second) invalidOutput();
        for (const std::string& fact : span.uniqueFacts) {
            if (isBlank(fact)) invalidOutput();
        }
        members.emplace_back(ids.begin() + start->second, ids.begin() + end->second + 1);
        previousEnd = end->second;
    }
    return members;
}

std::vector<PersistedPassageTake> persistedPassageMembers(SQLiteDatabase& database,
                                                          const std::string& recommendationID) {
    std::vector<PersistedPassageTake> takes;
    // Runs one member query per candidate; both queries order by ordinal to keep take order and
    // utterance order.
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT id FROM passage_take_candidate WHERE recommendation_id = ? ORDER BY ordinal", {recommendationID})) {
        const SQLiteText id = row["id"];
        if (!id) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        PersistedPassageTake take{*id, {}};
        for (const SQLiteTextRow& member : database.namedTextRows(
                 "SELECT utterance_id FROM passage_take_member WHERE candidate_id = ? ORDER BY ordinal", {*id})) {
            const SQLiteText utterance = member["utterance_id"];
            if (!utterance) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
            take.utteranceIDs.push_back(*utterance);
        }
        takes.push_back(std::move(take));
    }
    return takes;
}

std::optional<int64_t> passagePreference(SQLiteDatabase& database, const std::string& recommendationID) {
    const std::vector<SQLiteTextRow> rows = database.namedTextRows(
        "SELECT ordinal FROM passage_take_candidate WHERE recommendation_id = ? AND is_preferred = 1",
        {recommendationID});
    // More than one preferred row is a contradiction. A non-numeric ordinal reads as no
    // preference.
    if (rows.size() > 1) throw TakeAnalysisError(TakeAnalysisError::Case::invalidState);
    if (rows.empty()) return std::nullopt;
    const SQLiteText ordinal = rows.front()["ordinal"];
    return ordinal ? parseInt64(*ordinal) : std::nullopt;
}

} // namespace morvane
