/*
 * Tests for the retake policy in four groups: the lexical comparison form and the repeat test,
 * discovery of windows from a transcript review, RetakePolicy::evaluate on hand-built windows and
 * chains, and the JSON records. The discovery tests build review snapshots with `review`, where
 * every row is distinct and timed on one clip unless a text is overridden. The policy tests start
 * from one twelve-row window and one eligible chain, edit a fresh copy of each for every case, and
 * check either the error thrown or the reasons attached to the decision and its removals.
 * `errorOf` turns a thrown RetakeError into a value so cases can compare errors with EXPECT_EQ.
 */
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Retake/RetakeChain.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvane::test {
namespace {

// --- comparison form and repeat test ---------------------------------------

TEST(RetakePolicyLexical, DropsSpacingAndListedPunctuationButKeepsNumberSeparators) {
    // Each pair maps an input to its expected lexical form. A listed mark between or before digits
    // stays ("3.5", "1,000", "1。5", "。5"), while the same mark elsewhere goes ("A. B" becomes
    // "AB", a lone "。" becomes empty).
    const std::vector<std::pair<std::string, std::string>> cases{
        {"我们今天， 讲三件事。", "我们今天讲三件事"},
        {"A. B", "AB"},
        {"3.5", "3.5"},
        {"1,000", "1,000"},
        {"1。5", "1。5"},
        {"。5", "。5"},
        {"。", ""},
        {"a\tb\nc\u3000d", "abcd"},
        // Only the fourteen listed marks go; other punctuation stays.
        {"“好”——", "“好”——"},
        // Full-width digits are decimal digits too.
        {"３，５", "３，５"},
        // Canonical composition first: e + combining acute is é.
        {"Cafe\xCC\x81!", "Caf\xC3\xA9"},
    };
    // The input is streamed on failure so the failing case is named.
    for (const auto& [text, form] : cases) EXPECT_EQ(RetakeWindow::lexical(text), form) << text;
}

// Traced cases: "对对对" is equal on both sides but only three characters long; "我们今天讲" is a
// five-character prefix of kRepeat and fails, while the six-character "我们今天讲三" passes.
TEST(RetakePolicyLexical, RepeatNeedsSixCharactersAndAPrefixOrEightSharedOnes) {
    struct Case {
        std::string a, b;
        bool repeat;
    };
    // "今天我们来聊一聊" shares only its first six characters with "今天我们来聊聊天气" and neither text is a
    // prefix of the other, so it fails; "今天我们来聊聊天啊" shares eight leading characters and passes.
    const std::vector<Case> cases{
        {"对对对", "对对对", false},
        {"我们今天讲三件事", "我们今天讲三件事", true},
        {"我们今天讲", "我们今天讲三件事", false},
        {"我们今天讲三", "我们今天讲三件事", true},
        {"今天我们来聊一聊", "今天我们来聊聊天气", false},
        {"今天我们来聊聊天啊", "今天我们来聊聊天气", true},
        // Six user-perceived characters, though more scalars.
        {"e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81", false},
        // A prefix counts only on whole characters: the accent is part of the
        // last character of the longer text.
        {"abcdef", "abcdefe\xCC\x81", true},
        {"abcdefe", "abcdefe\xCC\x81", false},
    };
    // Every pair is tried in both orders, so the test also requires retakeTextsRepeat to be
    // symmetric.
    for (const Case& c : cases) {
        EXPECT_EQ(retakeTextsRepeat(c.a, c.b), c.repeat) << c.a << " / " << c.b;
        EXPECT_EQ(retakeTextsRepeat(c.b, c.a), c.repeat) << c.b << " / " << c.a;
    }
}

// --- discovering windows ----------------------------------------------------

TranscriptReviewRow utteranceRow(const std::string& id, const std::string& text, const std::string& clip,
                                 int64_t start, int64_t end) {
    // Kind is left at its default; the discovery tests rely on that default being counted as an
    // utterance, since they pair these rows.
    TranscriptReviewRow row;
    row.id = "utterance:" + id;
    row.utteranceID = id;
    row.text = text;
    // Each row gets exactly one range; a second range is added later to make a row unusable.
    row.ranges = {*SourceMediaRange::make(SourceClipID(clip), start, end)};
    return row;
}

// The index inside the text keeps every row different from its neighbours, which review(5)
// confirms by finding no window.
std::string distinct(int i) { return "第" + std::to_string(i) + "段完全不同的内容"; }

// n rows on one clip, 1 s each with 1 s between them; `texts` overrides some.
TranscriptReviewSnapshot review(int n, const std::map<int, std::string>& texts = {}) {
    // Row i gets id "u<i>" and spans [2i, 2i + 1) s; for example row 3 covers 6,000,000 ...
    // 7,000,000 µs, so neighbours are 1 s apart.
    TranscriptReviewSnapshot snapshot;
    for (int i = 0; i < n; ++i) {
        const auto text = texts.count(i) ? texts.at(i) : distinct(i);
        snapshot.rows.push_back(utteranceRow("u" + std::to_string(i), text, "C", i * 2'000'000, i * 2'000'000 + 1'000'000));
    }
    return snapshot;
}

// Eight characters long, so two rows of it clear the six-character minimum for a repeat.
const std::string kRepeat = "我们今天讲三件事";

TEST(RetakePolicyDiscover, PairsNeighbouringRepeatsOnOneClipWithinFiveSeconds) {
    // An empty review, a single row and five distinct rows all give no window.
    EXPECT_TRUE(RetakeWindow::discover(TranscriptReviewSnapshot{}).empty());
    EXPECT_TRUE(RetakeWindow::discover(review(1)).empty());
    EXPECT_TRUE(RetakeWindow::discover(review(5)).empty());
    // Short rows never pair.
    EXPECT_TRUE(RetakeWindow::discover(review(3, {{0, "对对对。"}, {1, "对对对。"}})).empty());

    // The recognized text is what is compared, not the correction.
    auto corrected = review(3, {{0, kRepeat}, {1, "另一句"}});
    // Row 1's displayed text stays "另一句", but its recognized text matches row 0, and that is
    // enough to form a pair.
    corrected.rows[1].recognizedText = kRepeat;
    const auto windows = RetakeWindow::discover(corrected);
    ASSERT_EQ(windows.size(), 1u);
    // Windows carry RetakeWindow::localVersion.
    EXPECT_EQ(windows[0].version, "retake-local-v1");
    // The window row takes the recognized text, not the corrected text.
    EXPECT_EQ(windows[0].rows[1].text, kRepeat);
    // Focus bounds are 1-based utterance numbers: review rows 0 and 1 become 1 and 2.
    EXPECT_EQ(windows[0].focusStart, 1);
    EXPECT_EQ(windows[0].focusEnd, 2);
    // The whole three-row review fits in the window, so no later context is cut off.
    EXPECT_EQ(windows[0].rows.size(), 3u);
    EXPECT_FALSE(windows[0].truncatedLaterContext);

    struct Gap {
        int64_t secondStart;
        std::string secondClip;
        bool pairs;
    };
    // The first row ends at 1,000,000. A start at 6,000,000 leaves a gap of exactly 5 s and pairs,
    // while 6,000,001 does not. A start at 999,999 overlaps the first row and fails, a touching
    // start at 1,000,000 pairs, and clip "D" never pairs.
    for (const Gap& gap : std::vector<Gap>{{6'000'000, "C", true},
                                           {6'000'001, "C", false},
                                           {999'999, "C", false},
                                           {1'000'000, "C", true},
                                           {1'500'000, "D", false}}) {
        TranscriptReviewSnapshot pair;
        pair.rows.push_back(utteranceRow("a", kRepeat, "C", 0, 1'000'000));
        pair.rows.push_back(utteranceRow("b", kRepeat, gap.secondClip, gap.secondStart, gap.secondStart + 500'000));
        EXPECT_EQ(RetakeWindow::discover(pair).size(), gap.pairs ? 1u : 0u) << gap.secondStart;
    }
}

TEST(RetakePolicyDiscover, NonSpeechRowsAreNotCountedButLeftOutUtterancesBreakThePair) {
    // A non-speech row goes in between the two repeats; it gets no number, so the second repeat is
    // still id 2.
    auto withContext = review(3, {{0, kRepeat}, {1, kRepeat}});
    TranscriptReviewRow context;
    context.kind = TranscriptReviewRow::Kind::nonSpeech;
    context.ranges = {*SourceMediaRange::make(SourceClipID("C"), 1'000'000, 2'000'000)};
    withContext.rows.insert(withContext.rows.begin() + 1, context);
    const auto windows = RetakeWindow::discover(withContext);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].rows[1].id, 2);

    // Row 1 also says kRepeat but is made unusable, either with no utterance id or with two
    // ranges. It still takes number 2, so rows 0 and 2 become ids 1 and 3, which are not
    // neighbours, and no pair forms.
    for (int variant = 0; variant < 2; ++variant) {
        auto gapped = review(4, {{0, kRepeat}, {2, kRepeat}});
        gapped.rows[1].text = kRepeat;
        if (variant == 0) gapped.rows[1].utteranceID.reset();
        if (variant == 1) gapped.rows[1].ranges.push_back(*SourceMediaRange::make(SourceClipID("C"), 2'500'000, 2'600'000));
        // Rows 1 and 3 are kept but their ids are not consecutive.
        auto found = RetakeWindow::discover(gapped);
        EXPECT_TRUE(found.empty()) << variant;
    }
}

TEST(RetakePolicyDiscover, ClustersGroupNearbyPairsAndWindowsReachTwelveBackAndEighteenOn) {
    // Collects each window's (focusStart, focusEnd) so whole cluster layouts compare in one
    // assertion.
    const auto focusOf = [](const std::vector<RetakeWindow>& windows) {
        std::vector<std::pair<int64_t, int64_t>> result;
        for (const auto& window : windows) result.emplace_back(window.focusStart, window.focusEnd);
        return result;
    };
    // Pairs at positions 2 and 6: one cluster [2, 7] (ids 3 ... 8).
    EXPECT_EQ(focusOf(RetakeWindow::discover(review(12, {{2, kRepeat}, {3, kRepeat}, {6, "今天天气真好我们出去"}, {7, "今天天气真好我们出去"}}))),
              (std::vector<std::pair<int64_t, int64_t>>{{3, 8}}));
    // Pairs at 2 and 7: two clusters.
    EXPECT_EQ(focusOf(RetakeWindow::discover(review(12, {{2, kRepeat}, {3, kRepeat}, {7, "今天天气真好我们出去"}, {8, "今天天气真好我们出去"}}))),
              (std::vector<std::pair<int64_t, int64_t>>{{3, 4}, {8, 9}}));
    // Every row repeats its neighbour: pairs start at every position; the
    // cluster is cut where p - lo would exceed 13.
    std::map<int, std::string> all;
    // Twenty identical rows: pairs start at every position. Starts 0 ... 13 cover rows 0 ... 14
    // (ids 1 ... 15), and the next cluster begins at 14, so id 15 falls in both windows.
    for (int i = 0; i < 20; ++i) all[i] = kRepeat;
    EXPECT_EQ(focusOf(RetakeWindow::discover(review(20, all))),
              (std::vector<std::pair<int64_t, int64_t>>{{1, 15}, {15, 20}}));

    // Ten rows sit within twelve back and eighteen on of the focus, so the window holds them all
    // and is not truncated.
    const auto small = RetakeWindow::discover(review(10, {{0, kRepeat}, {1, kRepeat}}));
    ASSERT_EQ(small.size(), 1u);
    EXPECT_EQ(small[0].rows.size(), 10u);
    EXPECT_FALSE(small[0].truncatedLaterContext);
    // Focus ids 1 ... 2 reach eighteen on, to id 20, and rows 21 ... 30 exist beyond that, so the
    // window is flagged as truncated.
    const auto large = RetakeWindow::discover(review(30, {{0, kRepeat}, {1, kRepeat}}));
    ASSERT_EQ(large.size(), 1u);
    ASSERT_EQ(large[0].rows.size(), 20u);
    EXPECT_EQ(large[0].rows.back().id, 20);
    EXPECT_TRUE(large[0].truncatedLaterContext);
    // Focus ids 21 ... 22 reach twelve back, to id 9. Eighteen on would be id 40, which is capped
    // at the last row, 30, so nothing later is cut off.
    const auto late = RetakeWindow::discover(review(30, {{20, kRepeat}, {21, kRepeat}}));
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].rows.front().id, 9);
    EXPECT_EQ(late[0].rows.back().id, 30);
    EXPECT_FALSE(late[0].truncatedLaterContext);
}

// --- the policy --------------------------------------------------------------

// Rows 1 ... 12 on clip "C", row i at [2i, 2i + 1) s; rows 5 and 6 say the
// same words, row 7 begins them again (abandoned), row 8 says them whole.
RetakeWindow window() {
    // Ids 1 ... 12 on clip "C", with id n at [2n, 2n + 1) s; rows[4] and rows[5] are ids 5 and 6,
    // and the focus covers just those two.
    RetakeWindow result;
    result.version = RetakeWindow::localVersion;
    for (int64_t id = 1; id <= 12; ++id) {
        result.rows.push_back(RetakeRow{id, "u" + std::to_string(id), distinct(static_cast<int>(id)), "C",
                                        id * 2'000'000, id * 2'000'000 + 1'000'000});
    }
    result.rows[4].text = kRepeat;
    result.rows[5].text = kRepeat;
    result.focusStart = 5;
    result.focusEnd = 6;
    return result;
}

// Throws std::out_of_range for an id the window lacks, the same way retakeRow does in the
// fixtures.
const std::string& textOf(const RetakeWindow& w, int64_t id) {
    for (const auto& row : w.rows) {
        if (row.id == id) return row.text;
    }
    throw std::out_of_range("row");
}

// Quotes every id from start to end inclusive with its exact row text, so the evidence is complete
// and ordered unless a test edits it afterwards.
RetakeAttempt attempt(const RetakeWindow& w, int64_t start, int64_t end, const std::string& completion = "completed") {
    RetakeAttempt result{start, end, completion, {}};
    for (int64_t id = start; id <= end; ++id) result.evidence.push_back({id, textOf(w, id)});
    return result;
}

// Source and final quotes are copied verbatim, with status "preserved".
RetakePreservation preserved(const RetakeWindow& w, int64_t source, int64_t final) {
    return {source, textOf(w, source), final, textOf(w, final), "preserved"};
}

// Rows 5 and 6, the earlier one preserved in the later: an eligible removal.
RetakeChain chain(const RetakeWindow& w) {
    // The baseline chain: context from row 4, attempts at rows 5 and 6, and row 5 preserved in row
    // 6. Each test changes only what it probes.
    RetakeChain result;
    result.relationship = "retake";
    result.contextEvidence = {{4, textOf(w, 4)}};
    result.laterContextResolved = true;
    result.attempts = {attempt(w, 5, 5), attempt(w, 6, 6)};
    result.preservation = {preserved(w, 5, 6)};
    result.reason = "said twice";
    return result;
}

// Returns whatever RetakeError evaluate throws. If nothing is thrown, the test records a failure,
// and unsafeRemoval is returned only to satisfy the return type.
RetakeError errorOf(const RetakeChain& c, const RetakeWindow& w) {
    try {
        RetakePolicy::evaluate(c, w);
    } catch (const RetakeError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return RetakeError::unsafeRemoval();
}

TEST(RetakePolicy, AcceptsAGroundedLiteralRepeatAndKeepsTheLatestCompletedTake) {
    const RetakeWindow w = window();
    const RetakeDecision decision = RetakePolicy::evaluate(chain(w), w);
    // Index 1 is the attempt at row 6, the latest completed attempt.
    EXPECT_EQ(decision.intendedAttempt, 1);
    EXPECT_TRUE(decision.reasons.empty());
    ASSERT_EQ(decision.removals.size(), 2u);
    EXPECT_TRUE(decision.removals[0].superseded);
    EXPECT_TRUE(decision.removals[0].semanticEligible);
    EXPECT_TRUE(decision.removals[0].reasons.empty());
    // The removal carries the window rows it spans, here just id 5.
    EXPECT_EQ(decision.removals[0].rows, std::vector<RetakeRow>{w.rows[4]});
    EXPECT_EQ(decision.removals[1].reasons, std::vector<std::string>{"Intended latest completed take is retained."});
    EXPECT_FALSE(decision.removals[1].superseded);
    // A second evaluation gives an equal decision, so the result depends only on its inputs.
    EXPECT_EQ(RetakePolicy::evaluate(chain(w), w), decision);
}

TEST(RetakePolicy, RefusesMalformedWindowsAndChains) {
    const RetakeWindow good = window();
    using Edit = std::function<void(RetakeChain&, RetakeWindow&)>;
    // Window faults such as no rows, bad ids, empty spans or same-clip overlap are reported as
    // invalidEvidence, not invalidWindow.
    const std::vector<std::pair<std::string, Edit>> invalid{
        {"no rows", [](RetakeChain&, RetakeWindow& w) { w.rows.clear(); }},
        {"duplicate id", [](RetakeChain&, RetakeWindow& w) { w.rows[1].id = 1; }},
        {"descending ids", [](RetakeChain&, RetakeWindow& w) { std::swap(w.rows[0], w.rows[1]); }},
        {"empty row", [](RetakeChain&, RetakeWindow& w) { w.rows[0].endUS = w.rows[0].startUS; }},
        {"negative start", [](RetakeChain&, RetakeWindow& w) { w.rows[0].startUS = -1; }},
        {"overlap on one clip", [](RetakeChain&, RetakeWindow& w) { w.rows[1].startUS = w.rows[0].endUS - 1; }},
        {"relationship maybe", [](RetakeChain& c, RetakeWindow&) { c.relationship = "maybe"; }},
        {"empty reason", [](RetakeChain& c, RetakeWindow&) { c.reason.clear(); }},
        {"one attempt", [](RetakeChain& c, RetakeWindow&) { c.attempts.pop_back(); }},
        {"no context", [](RetakeChain& c, RetakeWindow&) { c.contextEvidence.clear(); }},
        {"context off the text", [](RetakeChain& c, RetakeWindow&) { c.contextEvidence[0].quote += "x"; }},
        {"context of no row", [](RetakeChain& c, RetakeWindow&) { c.contextEvidence[0].row = 99; }},
        {"overlapping attempts", [](RetakeChain& c, RetakeWindow& w) { c.attempts = {attempt(w, 3, 5), attempt(w, 5, 6)}; }},
        {"seventeen ids", [](RetakeChain& c, RetakeWindow& w) {
             for (int64_t id = 13; id <= 25; ++id) w.rows.push_back({id, "x", distinct(int(id)), "D", id, id + 1});
             c.attempts.push_back(attempt(w, 8, 24, "abandoned"));
         }},
        {"completion unknown", [](RetakeChain& c, RetakeWindow&) { c.attempts[0].completion = "done"; }},
        {"row missing from window", [](RetakeChain& c, RetakeWindow& w) {
             w.rows.erase(w.rows.begin() + 6);
             c.attempts[1] = attempt(w, 6, 6);
             c.attempts.push_back({7, 8, "completed", {}});
         }},
        {"evidence skips a row", [](RetakeChain& c, RetakeWindow& w) {
             c.attempts[1] = attempt(w, 6, 8);
             c.attempts[1].evidence.erase(c.attempts[1].evidence.begin() + 1);
         }},
        {"evidence repeats a row", [](RetakeChain& c, RetakeWindow& w) {
             c.attempts[1] = attempt(w, 6, 7);
             c.attempts[1].evidence[1] = c.attempts[1].evidence[0];
         }},
        {"quote with a trailing space", [](RetakeChain& c, RetakeWindow&) { c.attempts[0].evidence[0].quote += " "; }},
        {"empty quote", [](RetakeChain& c, RetakeWindow&) { c.attempts[0].evidence[0].quote.clear(); }},
        {"status unknown", [](RetakeChain& c, RetakeWindow&) { c.preservation[0].status = "kept"; }},
        {"duplicate source row", [](RetakeChain& c, RetakeWindow&) { c.preservation.push_back(c.preservation[0]); }},
        {"source outside attempts", [](RetakeChain& c, RetakeWindow& w) { c.preservation[0] = preserved(w, 4, 6); }},
        {"final row in an earlier attempt", [](RetakeChain& c, RetakeWindow& w) { c.preservation[0] = preserved(w, 5, 5); }},
        {"preserved without final quote", [](RetakeChain& c, RetakeWindow&) { c.preservation[0].finalQuote.reset(); }},
        {"missing with a final row", [](RetakeChain& c, RetakeWindow&) { c.preservation[0].status = "missing"; }},
        {"preserved with no completed attempt", [](RetakeChain& c, RetakeWindow&) {
             c.attempts[0].completion = "abandoned";
             c.attempts[1].completion = "abandoned";
         }},
    };
    // Each case edits fresh copies, so a failure names exactly one fault.
    for (const auto& [name, edit] : invalid) {
        RetakeChain c = chain(good);
        RetakeWindow w = good;
        edit(c, w);
        EXPECT_EQ(errorOf(c, w), RetakeError::invalidEvidence()) << name;
    }

    // Two clips may overlap in time; sixteen ids per attempt are allowed.
    RetakeWindow w = good;
    w.rows[1].clipID = "D";
    w.rows[1].startUS = w.rows[0].endUS - 1;
    EXPECT_NO_THROW(RetakePolicy::evaluate(chain(w), w));
    w = good;
    for (int64_t id = 13; id <= 25; ++id) w.rows.push_back({id, "x", distinct(int(id)), "D", id, id + 1});
    RetakeChain wide = chain(w);
    // Ids 8 ... 23 are sixteen, the most one attempt may span; 8 ... 24 is refused.
    wide.attempts.push_back(attempt(w, 8, 23, "abandoned"));
    EXPECT_NO_THROW(RetakePolicy::evaluate(wide, w));
    wide.attempts.back() = attempt(w, 8, 24, "abandoned");
    EXPECT_EQ(errorOf(wide, w), RetakeError::invalidEvidence());
}

TEST(RetakePolicy, AnAttemptMayNotSwallowARequiredBreakAndMustTouchTheFocus) {
    RetakeWindow w = window();
    // The "!" is dropped in the lexical form, so ids 7 and 8 repeat and id 8 must start a new
    // attempt.
    w.rows[6].text = distinct(100) + "!";
    w.rows[7].text = distinct(100);  // rows 7 and 8 repeat: a break at 8
    w.focusStart = 6;
    w.focusEnd = 8;
    RetakeChain c = chain(w);
    c.attempts = {attempt(w, 6, 8), attempt(w, 9, 9)};
    c.preservation.clear();
    // bundled carries the attempt's first and last ids and the break row: attempt 6 ... 8 swallows
    // the break at 8.
    EXPECT_EQ(errorOf(c, w), RetakeError::bundled(6, 8, 8));
    EXPECT_EQ(RetakeError::bundled(6, 8, 8).errorID(), "RetakeError.bundledAttempts(6,8,8)");
    // Splitting at the break gives 6 ... 7 and 8 ... 9, which evaluate accepts even with no
    // preservation entries.
    c.attempts = {attempt(w, 6, 7), attempt(w, 8, 9)};
    EXPECT_NO_THROW(RetakePolicy::evaluate(c, w));

    w = window();
    // Focus 10 ... 11 touches neither attempt at rows 5 and 6, so the window itself is refused.
    w.focusStart = 10;
    w.focusEnd = 11;
    EXPECT_EQ(errorOf(chain(w), w), RetakeError::invalidWindow());
    // A reversed focus holds nothing.
    w.focusStart = 6;
    w.focusEnd = 5;
    EXPECT_EQ(errorOf(chain(w), w), RetakeError::invalidWindow());
}

TEST(RetakePolicy, ChainLevelReasonsWithholdTheIntendedTake) {
    struct Case {
        std::string name;
        std::function<void(RetakeChain&, RetakeWindow&)> edit;
        std::vector<std::string> reasons;
    };
    const std::vector<Case> cases{
        {"non_retake", [](RetakeChain& c, RetakeWindow&) { c.relationship = "non_retake"; },
         {"Relationship is not a verified retake."}},
        {"unresolved", [](RetakeChain& c, RetakeWindow&) { c.laterContextResolved = false; },
         {"Later context or supersession is unresolved."}},
        {"all abandoned", [](RetakeChain& c, RetakeWindow&) {
             c.attempts[0].completion = c.attempts[1].completion = "abandoned";
             c.preservation.clear();
         },
         {"No successfully completed attempt."}},
        {"uncertain", [](RetakeChain& c, RetakeWindow&) { c.attempts[0].completion = "uncertain"; },
         {"Attempt completion is uncertain."}},
        // Last row id 12: a chain ending at 10 reaches the edge, at 9 it does not.
        {"window edge", [](RetakeChain& c, RetakeWindow& w) {
             w.truncatedLaterContext = true;
             c.attempts.push_back(attempt(w, 7, 10, "abandoned"));
         },
         {"Chain reaches the local window edge; later supersession may be missing."}},
        {"inside the window", [](RetakeChain& c, RetakeWindow& w) {
             w.truncatedLaterContext = true;
             c.attempts.push_back(attempt(w, 7, 9, "abandoned"));
         },
         {}},
        {"edge not truncated", [](RetakeChain& c, RetakeWindow& w) { c.attempts.push_back(attempt(w, 7, 12, "abandoned")); },
         {}},
    };
    for (const Case& c : cases) {
        RetakeWindow w = window();
        RetakeChain ch = chain(w);
        c.edit(ch, w);
        const RetakeDecision decision = RetakePolicy::evaluate(ch, w);
        EXPECT_EQ(decision.reasons, c.reasons) << c.name;
        // An intended attempt exists exactly when no chain-level reason does.
        EXPECT_EQ(decision.intendedAttempt.has_value(), c.reasons.empty()) << c.name;
        if (!c.reasons.empty()) {
            auto expected = c.reasons;
            // With the chain withheld, every removal gets the chain's reasons followed by this
            // one, and is neither superseded nor eligible.
            expected.push_back("Not an earlier superseded attempt.");
            for (const auto& removal : decision.removals) {
                EXPECT_EQ(removal.reasons, expected) << c.name;
                EXPECT_FALSE(removal.superseded || removal.semanticEligible) << c.name;
            }
        }
    }
}

TEST(RetakePolicy, RemovalsOutsideTheNarrowClassCarryTheirReasons) {
    // Attempts completed, abandoned, completed: index 2 is kept.
    RetakeWindow w = window();
    w.focusEnd = 8;
    // Ids 5 ... 8 carry kRepeat, kRepeat from the baseline, the five-character prefix "我们今天讲", and
    // kRepeat; attempts are completed, abandoned, abandoned, completed.
    w.rows[6].text = "我们今天讲";
    w.rows[7].text = kRepeat;
    RetakeChain c = chain(w);
    c.attempts = {attempt(w, 5, 5), attempt(w, 6, 6, "abandoned"), attempt(w, 7, 7, "abandoned"), attempt(w, 8, 8)};
    c.preservation = {preserved(w, 5, 8), preserved(w, 6, 8), preserved(w, 7, 8)};
    RetakeDecision decision = RetakePolicy::evaluate(c, w);
    // Index 3 (row 8) is the latest completed attempt.
    EXPECT_EQ(decision.intendedAttempt, 3);
    EXPECT_TRUE(decision.removals[0].semanticEligible);
    // Abandoned with the whole kept text: a literal repeat.
    EXPECT_TRUE(decision.removals[1].semanticEligible);
    // An abandoned prefix of five characters is never in class.
    EXPECT_EQ(decision.removals[2].reasons, std::vector<std::string>{"Outside narrow literal-repeat/abandoned-prefix class."});

    // A completed attempt that is only a prefix is out of class; an abandoned
    // one of six characters is in.
    w.rows[6].text = "我们今天讲三";
    c = chain(w);
    c.attempts = {attempt(w, 7, 7), attempt(w, 8, 8)};
    c.preservation = {preserved(w, 7, 8)};
    EXPECT_EQ(RetakePolicy::evaluate(c, w).removals[0].reasons,
              std::vector<std::string>{"Outside narrow literal-repeat/abandoned-prefix class."});
    c.attempts[0].completion = "abandoned";
    EXPECT_TRUE(RetakePolicy::evaluate(c, w).removals[0].semanticEligible);

    // Completed, completed, abandoned: index 1 is kept, index 2 is later.
    c = chain(w);
    // An abandoned attempt after the kept index 1 is not superseded and gets only that reason.
    c.attempts.push_back(attempt(w, 7, 7, "abandoned"));
    decision = RetakePolicy::evaluate(c, w);
    EXPECT_EQ(decision.intendedAttempt, 1);
    EXPECT_EQ(decision.removals[2].reasons, std::vector<std::string>{"Not an earlier superseded attempt."});

    // Missing preservation, another clip, more than 45 s, speech between.
    c = chain(w);
    // With no preservation entries, the supersession cannot be grounded.
    c.preservation.clear();
    EXPECT_EQ(RetakePolicy::evaluate(c, w).removals[0].reasons,
              std::vector<std::string>{"Essential information is missing, uncertain or lacks grounded preservation evidence."});
    RetakeWindow other = w;
    // Row 5 moves to clip "D" while row 6 stays on "C".
    other.rows[4].clipID = "D";
    EXPECT_EQ(RetakePolicy::evaluate(chain(other), other).removals[0].reasons,
              std::vector<std::string>{"Cross-clip removals are outside the initial class."});
    RetakeWindow far = w;
    // Ids 6 onward shift by 44 s. Row 5 ends at 11 s and row 6 now starts at 56 s, exactly 45 s
    // later; one more microsecond exceeds the span.
    for (size_t i = 5; i < far.rows.size(); ++i) {
        far.rows[i].startUS += 44'000'000;
        far.rows[i].endUS += 44'000'000;
    }
    // 45 s exactly passes, one microsecond more does not.
    EXPECT_TRUE(RetakePolicy::evaluate(chain(far), far).removals[0].semanticEligible);
    for (size_t i = 5; i < far.rows.size(); ++i) {
        far.rows[i].startUS += 1;
        far.rows[i].endUS += 1;
    }
    EXPECT_EQ(RetakePolicy::evaluate(chain(far), far).removals[0].reasons,
              std::vector<std::string>{"Retry is outside the 45-second local span."});
    // Attempts at rows 5 and 7 skip row 6, whose distinct speech no attempt accounts for. The
    // removal is still superseded, but it loses eligibility.
    w.rows[6].text = kRepeat;
    c = chain(w);
    c.attempts[1] = attempt(w, 7, 7);
    c.preservation = {preserved(w, 5, 7)};
    const RetakeRemoval removal = RetakePolicy::evaluate(c, w).removals[0];
    EXPECT_EQ(removal.reasons, std::vector<std::string>{"Intervening speech is not accounted for by this retake chain."});
    EXPECT_TRUE(removal.superseded);
    EXPECT_FALSE(removal.semanticEligible);
}

TEST(RetakePolicy, QuotesCompareCanonicalForms) {
    RetakeWindow w = window();
    // Row 4 holds a decomposed "é"; the quote uses the composed form and is still accepted.
    w.rows[3].text = "Cafe\xCC\x81 talk";
    RetakeChain c = chain(w);
    c.contextEvidence[0].quote = "Caf\xC3\xA9 talk";
    EXPECT_NO_THROW(RetakePolicy::evaluate(c, w));
}

// --- JSON --------------------------------------------------------------------

TEST(RetakePolicyJSON, RecordsRoundTripAndRequireTheirKeys) {
    const RetakeWindow w = window();
    const RetakeDecision decision = RetakePolicy::evaluate(chain(w), w);
    // Decision and window survive encode, text serialisation and parse with equality intact.
    EXPECT_EQ(decodeRetakeDecision(parseJSON(takeJSON(encodeRetakeDecision(decision)))), decision);
    EXPECT_EQ(decodeRetakeWindow(parseJSON(takeJSON(encodeRetakeWindow(w)))), w);
    const RetakeResponse response{{chain(w)}};
    EXPECT_EQ(decodeRetakeResponse(encodeRetakeResponse(response)), response);

    // Absent final fields are omitted, keys come out in sorted order, and "/" is written as "\/".
    EXPECT_EQ(takeJSON(encodeRetakePreservation({5, "a/b", std::nullopt, std::nullopt, "missing"})),
              R"({"sourceQuote":"a\/b","sourceRow":5,"status":"missing"})");
    // An absent final field and an explicit null both decode to an empty optional.
    const auto missing = decodeRetakePreservation(parseJSON(R"({"sourceRow":5,"sourceQuote":"q","status":"missing"})"));
    EXPECT_FALSE(missing.finalRow || missing.finalQuote);
    const auto nulls = decodeRetakePreservation(
        parseJSON(R"({"sourceRow":5,"sourceQuote":"q","status":"missing","finalRow":null,"finalQuote":null})"));
    EXPECT_FALSE(nulls.finalRow || nulls.finalQuote);
    // Enumerations are plain strings on reading.
    EXPECT_EQ(decodeRetakeChain(parseJSON(takeJSON(encodeRetakeChain([&] {
                  auto c = chain(w);
                  c.relationship = "maybe";
                  return c;
              }())))).relationship,
              "maybe");

    // A row without utteranceID, a row whose id is a string, and a decision whose chain object is
    // empty are all refused with JSONReadError.
    EXPECT_THROW(decodeRetakeRow(parseJSON(R"({"id":1,"text":"t","clipID":"C","startUS":0,"endUS":1})")), JSONReadError);
    EXPECT_THROW(decodeRetakeRow(parseJSON(R"({"id":"1","utteranceID":"u","text":"t","clipID":"C","startUS":0,"endUS":1})")),
                 JSONReadError);
    EXPECT_THROW(decodeRetakeDecision(parseJSON(R"({"chain":{},"removals":[],"reasons":[]})")), JSONReadError);
}

} // namespace
} // namespace morvane::test
