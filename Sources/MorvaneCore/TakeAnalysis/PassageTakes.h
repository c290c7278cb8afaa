#pragma once

#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

// Checks a repeated-passage proposal against `ids` (an ordered list of
// utterance ids) and gives each take's utterance ids, in take order. Takes
// are whole utterances, in order and apart; utterances between two takes
// belong to none. Throws TakeAnalysisError::invalidOutput for repeated ids,
// fewer than two takes, a preferred index outside the takes, word indices,
// unknown ids, takes out of order or overlapping, and blank unique facts.
std::vector<std::vector<std::string>> passageMembers(const PassageTakeProposal& proposal,
                                                     const std::vector<std::string>& ids);

// One stored take of a recommendation: the passage candidate id and its
// utterance ids in order.
struct PersistedPassageTake {
    std::string candidateID;
    std::vector<std::string> utteranceIDs;
    bool operator==(const PersistedPassageTake&) const = default;
};

// The stored takes of a recommendation in take order; empty when none are
// stored. Runs on the caller's connection and transaction. A missing
// candidate id or member utterance id: CleanCutError::invalidAnalysis.
std::vector<PersistedPassageTake> persistedPassageMembers(SQLiteDatabase& database, const std::string& recommendationID);

// The stored position of the recommendation's preferred take; nothing when
// none is marked or its position does not read as a whole number. Two marked
// takes: TakeAnalysisError::invalidState.
std::optional<int64_t> passagePreference(SQLiteDatabase& database, const std::string& recommendationID);

} // namespace morvane
