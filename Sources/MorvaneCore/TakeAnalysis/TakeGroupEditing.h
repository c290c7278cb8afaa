#pragma once

// The creator's corrections of a cut's take groups. Every edit but ignoring a
// suggestion is one logged creator edit carrying the groups in its evidence,
// so the edit history can undo and redo it.

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace morvane {

struct TakeGroupEdit {
    // Keep one take of a repeated passage (`group` is the passage's
    // recommendation id); unless `restoreOnly`, drop its other takes.
    struct ChoosePassage {
        std::string group;
        std::string candidate;
        bool restoreOnly = false;
    };
    // Keep `preferred` and drop the group's other takes.
    struct Choose {
        TakeGroupID group;
        UtteranceID preferred;
    };
    // Turn a suggestion into a creator group of its own.
    struct Confirm {
        PossibleAlternativesID suggestion;
        UtteranceID preferred;
    };
    struct Add {
        TakeGroupID group;
        UtteranceID member;
    };
    // `replacement` names the new preferred take when `member` was preferred.
    struct Remove {
        TakeGroupID group;
        UtteranceID member;
        std::optional<UtteranceID> replacement;
    };

    using Value = std::variant<ChoosePassage, Choose, Confirm, Add, Remove>;
    Value value;
};

// One write transaction. Returns the creator cut after the edit (an AI cut is
// forked first), or the cut unchanged when the edit changes nothing.
EditingCutSnapshot editTakeGroup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                 const CutVariantID& cutID, int64_t expectedRevision,
                                 const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                 const TakeGroupEdit& edit, const EditSessionID& session);

// Marks an open suggestion of the cut "ignored" with one review event; no
// plan edit and nothing logged. One write transaction.
void ignorePossibleAlternatives(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                const CutVariantID& cutID, int64_t expectedRevision,
                                const PossibleAlternativesID& suggestion);

} // namespace morvane
