/*
 * Tests creator edit history. CreatorEditEvidence encodes a cut's plan as JSON with keys in
 * alphabetical order: its ranges, its recommendations and, from version 2, its take groups. decode
 * accepts only well-formed versions 1 and 2, and matchesPlan compares the plan fields only. The
 * replay fixture writes hand-made edit_operation logs for a creator cut and asks creatorHistory
 * for one session's undo and redo stacks. Redo belongs to the session that undid. Logs the edit
 * code cannot have written are refused with invalidHistory. Closed, unknown or foreign sessions
 * are refused with invalidSession.
 */
#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using HistoryCase = EditHistoryError::Case;

// Minimal version 1 evidence. The clip id contains a slash, to show that it is stored escaped.
CreatorEditEvidence v1Evidence() {
    CreatorEditEvidence evidence;
    evidence.version = 1;
    evidence.cutID = "c1";
    evidence.revision = 1;
    evidence.planHash = "h";
    evidence.durationUS = 2;
    evidence.ranges = {{"a/b", 0, 2}};
    evidence.recommendations = {{"R", "applied", std::nullopt, "ai"}};
    return evidence;
}

// Returns the case decode threw, or nullopt when decoding succeeded.
std::optional<HistoryCase> decodeError(const std::optional<std::string>& text) {
    return caseOf<EditHistoryError>([&] { CreatorEditEvidence::decode(text); });
}

// ---------------------------------------------------------------------------
// Evidence

TEST(EditHistoryEvidence, EncodesTheStoredTextExactly) {
    // Keys are sorted at every level, '/' is written as "\/", and fields with no value are left
    // out.
    const CreatorEditEvidence v1 = v1Evidence();
    EXPECT_EQ(v1.storedText(),
              R"({"cutID":"c1","durationUS":2,"planHash":"h","ranges":[{"clipID":"a\/b","endUS":2,"startUS":0}],)"
              R"("recommendations":[{"decisionSource":"ai","id":"R","state":"applied"}],"revision":1,"version":1})");

    // A present but empty group list is still written, as "groups":[] between durationUS and
    // planHash.
    CreatorEditEvidence v2 = v1;
    v2.version = 2;
    v2.groups.emplace();
    EXPECT_NE(v2.storedText().find(R"("durationUS":2,"groups":[],"planHash")"), std::string::npos) << v2.storedText();

    // candidateID and sourceAIID appear only when set: group H writes its sourceAIID and group G
    // omits it.
    v2.recommendations[0].candidateID = "C";
    v2.groups = std::vector<CreatorGroupEvidence>{{"G", std::nullopt, "u1", {"u1", "u2"}, "2026-03-14T12:00:00.000Z"},
                                                  {"H", "AI", "u3", {"u3"}, "t"}};
    EXPECT_EQ(v2.storedText(),
              R"({"cutID":"c1","durationUS":2,"groups":[{"createdAt":"2026-03-14T12:00:00.000Z","id":"G",)"
              R"("members":["u1","u2"],"preferred":"u1"},{"createdAt":"t","id":"H","members":["u3"],"preferred":"u3",)"
              R"("sourceAIID":"AI"}],"planHash":"h","ranges":[{"clipID":"a\/b","endUS":2,"startUS":0}],)"
              R"("recommendations":[{"candidateID":"C","decisionSource":"ai","id":"R","state":"applied"}],)"
              R"("revision":1,"version":2})");
    // Decoding the stored text gives back equal evidence for both versions.
    EXPECT_EQ(CreatorEditEvidence::decode(v2.storedText()), v2);
    EXPECT_EQ(CreatorEditEvidence::decode(v1.storedText()), v1);
}

TEST(EditHistoryEvidence, DecodeRefusesAnythingMalformed) {
    // The body holds every required field except revision and version. Each case adds or breaks
    // one thing on top of it.
    const std::string body = R"("cutID":"c","durationUS":2,"planHash":"h","ranges":[],"recommendations":[])";
    const struct {
        const char* name;
        std::optional<std::string> text;
    } cases[] = {
        {"NULL column", std::nullopt},
        {"empty text", ""},
        {"not json", "not json"},
        {"a list", "[]"},
        {"version 3", "{" + body + R"(,"revision":1,"version":3})"},
        {"negative revision", "{" + body + R"(,"revision":-1,"version":1})"},
        {"fractional duration", R"({"cutID":"c","durationUS":1.5,"planHash":"h","ranges":[],"recommendations":[],)"
                                R"("revision":1,"version":1})"},
        {"v1 with groups", "{" + body + R"(,"groups":[],"revision":1,"version":1})"},
        {"v2 without groups", "{" + body + R"(,"revision":1,"version":2})"},
        {"missing plan hash", R"({"cutID":"c","durationUS":2,"ranges":[],"recommendations":[],"revision":1,"version":1})"},
        {"range without end", "{" + std::string(R"("cutID":"c","durationUS":2,"planHash":"h",)") +
                                  R"("ranges":[{"clipID":"a","startUS":0}],"recommendations":[],"revision":1,"version":1})"},
        {"group without members", "{" + body + R"(,"groups":[{"id":"g","preferred":"u","createdAt":"t"}],)"
                                               R"("revision":1,"version":2})"},
    };
    // Every malformed case, including a NULL column and empty text, fails with invalidHistory.
    for (const auto& c : cases) EXPECT_EQ(decodeError(c.text), HistoryCase::invalidHistory) << c.name;

    // Keys in any order, unknown keys ignored, an empty group list present, a
    // null optional absent.
    const auto v2 = CreatorEditEvidence::decode(R"({"version":2,"groups":[],"extra":{"x":1},"revision":0,)" + body + "}");
    EXPECT_EQ(v2.groups, std::vector<CreatorGroupEvidence>{});
    EXPECT_EQ(v2.revision, 0);
    // A null groups value in version 1 decodes as absent, so it is accepted where an empty list
    // was refused.
    EXPECT_FALSE(CreatorEditEvidence::decode("{" + body + R"(,"groups":null,"revision":1,"version":1})").groups);
    // A group with an empty members list and a null sourceAIID is accepted. Only a group with no
    // members key at all was refused.
    const auto group = CreatorEditEvidence::decode(
        "{" + body + R"(,"groups":[{"id":"g","sourceAIID":null,"preferred":"u","members":[],"createdAt":"t"}],)"
                     R"("revision":1,"version":2})");
    EXPECT_EQ(group.groups->at(0).sourceAIID, std::nullopt);
}

// Version 1 evidence matches version 2 evidence with empty groups, but not the other way round, so
// the order of the call matters.
TEST(EditHistoryEvidence, MatchesPlanComparesThePlanOnly) {
    const CreatorEditEvidence v1 = v1Evidence();
    CreatorEditEvidence v2 = v1;
    v2.version = 2;
    v2.groups = std::vector<CreatorGroupEvidence>{};
    EXPECT_TRUE(v1.matchesPlan(v2));
    EXPECT_FALSE(v2.matchesPlan(v1));

    // Revision and cutID are not part of the plan, so changing them keeps the match.
    CreatorEditEvidence other = v1;
    other.revision = 7;
    other.cutID = "c2";
    EXPECT_TRUE(v1.matchesPlan(other));

    // Each change touches one plan field on a copy of v1, and each breaks the match. The
    // recommendation's candidateID and decisionSource count as plan fields.
    const std::function<void(CreatorEditEvidence&)> changes[] = {
        [](CreatorEditEvidence& e) { e.planHash = "x"; },
        [](CreatorEditEvidence& e) { e.durationUS = 3; },
        [](CreatorEditEvidence& e) { e.ranges[0].endUS = 3; },
        [](CreatorEditEvidence& e) { e.recommendations[0].candidateID = "C"; },
        [](CreatorEditEvidence& e) { e.recommendations[0].decisionSource = "creator"; },
    };
    for (const auto& change : changes) {
        CreatorEditEvidence changed = v1;
        change(changed);
        EXPECT_FALSE(v1.matchesPlan(changed));
    }
    // An extra group on one side breaks the match between two version 2 evidences.
    CreatorEditEvidence otherGroups = v2;
    otherGroups.groups->push_back({"g", std::nullopt, "u", {"u"}, "t"});
    EXPECT_FALSE(v2.matchesPlan(otherGroups));
}

// ---------------------------------------------------------------------------
// Replay of hand-written logs

struct Op {
    // The operation kind as stored, such as remove_utterance, undo or redo.
    std::string kind;
    // 'S', 'T' or 0 for no session.
    char session = 'S';
    // The index of the row this undo or redo names.
    std::optional<size_t> inverse = std::nullopt;
};

// One clip with one utterance, an analysis run and its clean AI cut, which every logged creator
// cut forks. S and T are two open sessions.
class EditHistoryReplay : public ::testing::Test {
protected:
    EditHistoryReplay() {
        package.confirmClips({{"a.mov", 5'000'000}});
        const SourceClipID a = package.clip("a.mov");
        TranscriptionOutput output;
        output.completedClipIDs = {a};
        output.utterances = {{a, "hi", 0, 1'000'000, {{"hi", 0, 1'000'000, std::nullopt, {}}}, {}}};
        package.sealTranscript(output);
        run = package.addAnalysisRun();
        clean = package.addCleanCut(run);
    }

    // A creator cut whose log is `ops`, numbered 1, 2, 3, ...; the ids of the
    // rows go to `ids`.
    EditingCutSnapshot logged(const std::vector<Op>& ops) {
        // The creator cut's revision equals the number of rows, which the replay checks against
        // the log.
        const CutFixtureCut cut = package.addCreatorCut(clean.id, run, clean.ranges, static_cast<int64_t>(ops.size()));
        ids.clear();
        for (size_t i = 0; i < ops.size(); ++i) {
            const Op& op = ops[i];
            std::optional<EditSessionID> session;
            if (op.session == 'S') session = S;
            if (op.session == 'T') session = T;
            // An inverse is turned into the id of a row already written, so it can name only an
            // earlier index; ids.at throws otherwise.
            ids.push_back(package.addEditOperation(cut.id, run, static_cast<int64_t>(i) + 1, op.kind, session,
                                                   op.inverse ? std::optional(ids.at(*op.inverse)) : std::nullopt));
        }
        // The snapshot's revision is the count of rows written.
        EditingCutSnapshot snapshot;
        snapshot.id = cut.id;
        snapshot.kind = EditingCutKind::creator;
        snapshot.analysisRunID = run;
        snapshot.revision = static_cast<int64_t>(ops.size());
        return snapshot;
    }

    // Returns the ids of the undo and redo rows in the order the history lists them. It also
    // checks that the reported availability is exactly "stack not empty" for each side.
    std::pair<std::vector<std::string>, std::vector<std::string>> stacks(const EditingCutSnapshot& cut,
                                                                         const EditSessionID& session) {
        SQLiteDatabase database(package.package() / "state.sqlite", false, true);
        const CreatorHistory history = creatorHistory(database, package.project(), cut, session);
        std::pair<std::vector<std::string>, std::vector<std::string>> result;
        for (const auto& row : history.undo) result.first.push_back(*row["id"]);
        for (const auto& row : history.redo) result.second.push_back(*row["id"]);
        EXPECT_EQ(history.availability(), (EditHistoryAvailability{!history.undo.empty(), !history.redo.empty()}));
        return result;
    }
    std::optional<HistoryCase> replayError(const EditingCutSnapshot& cut) {
        return caseOf<EditHistoryError>([&] { stacks(cut, S); });
    }
    // Maps log indices to the ids of the rows written by the last call to logged.
    std::vector<std::string> idsAt(std::initializer_list<size_t> indices) const {
        std::vector<std::string> result;
        for (size_t index : indices) result.push_back(ids.at(index));
        return result;
    }

    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    AnalysisRunID run;
    CutFixtureCut clean;
    // Members are initialized in declaration order, so package exists before S and T are added,
    // and both sessions exist before the constructor body runs.
    EditSessionID S = package.addEditSession();
    EditSessionID T = package.addEditSession();
    std::vector<std::string> ids;
};

TEST_F(EditHistoryReplay, RedoStaysWithTheSessionThatUndid) {
    // An empty log gives empty stacks.
    EXPECT_EQ(stacks(logged({}), S), (std::pair<std::vector<std::string>, std::vector<std::string>>{}));

    // After S undoes row 0, S's redo stack holds the undo row and its undo stack is empty. T sees
    // neither.
    const auto undone = logged({{"remove_utterance"}, {"undo", 'S', 0}});
    EXPECT_EQ(stacks(undone, S), std::pair(std::vector<std::string>{}, idsAt({1})));
    EXPECT_EQ(stacks(undone, T), (std::pair<std::vector<std::string>, std::vector<std::string>>{}));

    // A forward edit after the undo clears S's redo stack and becomes its only undo.
    const auto forward = logged({{"remove_utterance"}, {"undo", 'S', 0}, {"keep_utterance"}});
    EXPECT_EQ(stacks(forward, S), std::pair(idsAt({2}), std::vector<std::string>{}));

    // T undoes its own row 1, so T can redo it. Row 0, written by S, is still on the undo stack
    // both sessions see, but only T gets the redo.
    const auto otherSession = logged({{"remove_context"}, {"shorten_context", 'T'}, {"undo", 'T', 1}});
    EXPECT_EQ(stacks(otherSession, T), std::pair(idsAt({0}), idsAt({2})));
    EXPECT_EQ(stacks(otherSession, S), std::pair(idsAt({0}), std::vector<std::string>{}));

    // A row without a session differs from any session.
    const auto sessionless = logged({{"remove_utterance", 0}, {"undo", 0, 0}});
    EXPECT_EQ(stacks(sessionless, S), (std::pair<std::vector<std::string>, std::vector<std::string>>{}));
    // A forward edit by T after S's undo leaves T with only its own row to undo and nothing to
    // redo.
    const auto changedSession = logged({{"remove_utterance"}, {"undo", 'S', 0}, {"adjust_retake_boundary", 'T'}});
    EXPECT_EQ(stacks(changedSession, T), std::pair(idsAt({2}), std::vector<std::string>{}));
}

TEST_F(EditHistoryReplay, UndoAndRedoWalkTheirStacks) {
    // Edit, undo, redo, undo: each undo or redo names the row just before it. The redo stack ends
    // with the latest undo, row 3.
    const auto twice = logged({{"edit_take_group"}, {"undo", 'S', 0}, {"redo", 'S', 1}, {"undo", 'S', 2}});
    EXPECT_EQ(stacks(twice, S), std::pair(std::vector<std::string>{}, idsAt({3})));
    const auto redone = logged({{"edit_take_group"}, {"undo", 'S', 0}, {"redo", 'S', 1}});
    EXPECT_EQ(stacks(redone, S), std::pair(idsAt({2}), std::vector<std::string>{}));
    // Two edits undone newest first push rows 2 and 3 in that order, so row 3 is the next to redo.
    const auto deep = logged({{"remove_utterance"}, {"remove_enclosed_gaps"}, {"undo", 'S', 1}, {"undo", 'S', 0}});
    EXPECT_EQ(stacks(deep, S), std::pair(std::vector<std::string>{}, idsAt({2, 3})));
}

// Each case is a log that replay must refuse: an undo that does not name the top of the stack, an
// undo or redo on an empty stack, a forward row with an inverse, or an unknown kind. damage then
// corrupts written rows in ways logged cannot.
TEST_F(EditHistoryReplay, RefusesLogsTheEditsCannotHaveWritten) {
    const struct {
        const char* name;
        std::vector<Op> ops;
        std::function<void()> damage;
    } cases[] = {
        {"undo not naming the top", {{"remove_utterance"}, {"keep_utterance"}, {"undo", 'S', 0}}, nullptr},
        {"undo with an empty stack", {{"remove_utterance"}, {"undo", 'S', 0}, {"undo", 'S', 1}}, nullptr},
        {"redo with an empty stack", {{"remove_utterance"}, {"redo", 'S', 0}}, nullptr},
        {"forward row naming an inverse", {{"remove_utterance"}, {"keep_utterance", 'S', 0}}, nullptr},
        {"unknown kind", {{"remove_utterance"}, {"delete_everything"}}, nullptr},
        {"numbers 1, 2, 4", {{"remove_utterance"}, {"keep_utterance"}, {"keep_utterance"}},
         [this] {
             package.execute("UPDATE edit_operation SET operation_number = 4 WHERE id = ?", {ids[2]});
         }},
        {"foreign actor", {{"remove_utterance"}},
         [this] { package.execute("UPDATE edit_operation SET actor_type = 'ai'"); }},
        {"foreign run", {{"remove_utterance"}},
         [this] { package.execute("UPDATE edit_operation SET analysis_run_id = 'other'"); }},
        {"no kind", {{"remove_utterance"}},
         [this] { package.execute("UPDATE edit_operation SET operation_kind = NULL"); }},
        {"number not a number", {{"remove_utterance"}},
         [this] { package.execute("UPDATE edit_operation SET operation_number = 'one'"); }},
    };
    // The log is deleted after each case, and each case gets a new creator cut.
    for (const auto& c : cases) {
        const EditingCutSnapshot cut = logged(c.ops);
        if (c.damage) c.damage();
        EXPECT_EQ(replayError(cut), HistoryCase::invalidHistory) << c.name;
        package.execute("DELETE FROM edit_operation");
    }

    // Rows against revision.
    EditingCutSnapshot ahead = logged({{"remove_utterance"}});
    // One row against a revision of 2 is also refused, so the row count must equal the revision.
    ahead.revision = 2;
    EXPECT_EQ(replayError(ahead), HistoryCase::invalidHistory);
}

TEST_F(EditHistoryReplay, RequireEditSessionNeedsAnOpenSessionOfTheProject) {
    // caseOf gives nullopt when requireEditSession throws nothing.
    const auto sessionError = [&](const EditSessionID& session) {
        SQLiteDatabase database(package.package() / "state.sqlite", false, true);
        return caseOf<EditHistoryError>([&] { requireEditSession(database, package.project(), session); });
    };
    EXPECT_EQ(sessionError(S), std::nullopt);
    // A closed session and an unknown id are both refused.
    EXPECT_EQ(sessionError(package.addEditSession(/*open=*/false)), HistoryCase::invalidSession);
    EXPECT_EQ(sessionError(EditSessionID("unknown")), HistoryCase::invalidSession);

    SQLiteDatabase database(package.package() / "state.sqlite", false, false);
    // Foreign keys are turned off on this connection so that a session row can name a project that
    // does not exist. Such a row is then refused as belonging to another project.
    database.executeScript("PRAGMA foreign_keys = OFF");
    database.execute("INSERT INTO edit_session VALUES ('foreign', 'another project', 't', 't', NULL)");
    EXPECT_EQ(sessionError(EditSessionID("foreign")), HistoryCase::invalidSession);
}

} // namespace
} // namespace morvane::test
