#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/TypedID.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroupEvidence.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// edit_session.id.
using EditSessionID = TypedID<struct EditSessionIDTag>;

// No message of its own: the window words each case.
class EditHistoryError final : public Error {
public:
    // In declaration order.
    enum class Case { invalidSession, invalidHistory, nothingToUndo, nothingToRedo };

    explicit EditHistoryError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "EditHistoryError"; }
    std::string caseName() const override;
    bool operator==(const EditHistoryError& other) const { return kase == other.kase; }

    Case kase;
};

struct EditHistoryAvailability {
    bool canUndo = false;
    bool canRedo = false;
    bool operator==(const EditHistoryAvailability&) const = default;
};

// The state of one creator plan at one moment, as logged before and after
// every edit (edit_operation.before_state_json / after_state_json).
struct CreatorEditEvidence {
    // Not checked when decoded, unlike SourceMediaRange: the evidence records
    // what was there.
    struct Range {
        std::string clipID;
        int64_t startUS = 0;
        int64_t endUS = 0;
        bool operator==(const Range&) const = default;
    };
    // One cut_variant_recommendation row.
    struct Recommendation {
        std::string id;
        std::string state;
        std::optional<std::string> candidateID;
        std::string decisionSource;
        bool operator==(const Recommendation&) const = default;
    };

    // 1, or 2 when `groups` is present.
    int64_t version = 1;
    std::string cutID;
    int64_t revision = 0;
    std::string planHash;
    int64_t durationUS = 0;
    std::vector<Range> ranges;
    // Ordered by recommendation id.
    std::vector<Recommendation> recommendations;
    std::optional<std::vector<CreatorGroupEvidence>> groups;

    bool operator==(const CreatorEditEvidence&) const = default;

    // Keys are the field names; absent optionals are left out.
    nlohmann::json encoded() const;
    // The stored text: the canonical sorted, compact form.
    std::string storedText() const;
    // The checked reader of a state column; every failure is
    // EditHistoryError invalidHistory.
    static CreatorEditEvidence decode(const std::optional<std::string>& json);
    // Whether the two describe the same plan state, with this one as the
    // reference: version, cut id and revision are never compared, groups
    // only when this one is version 2.
    bool matchesPlan(const CreatorEditEvidence& other) const;
};

// The undo and redo stacks of one creator cut, rebuilt from its edit log:
// complete edit_operation rows, bottom first, top last.
struct CreatorHistory {
    std::vector<SQLiteTextRow> undo;
    std::vector<SQLiteTextRow> redo;

    EditHistoryAvailability availability() const { return {!undo.empty(), !redo.empty()}; }
    bool operator==(const CreatorHistory&) const = default;
};

} // namespace morvane
