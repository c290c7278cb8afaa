/*
 * Checks end to end, through a real registry, the report that scores a frozen evaluation manifest
 * against one configuration. The fixture stores each session label as the bytes of a verified
 * held-out review and freezes the items into a manifest. evaluationReport then builds the
 * aggregate from it. replaceLabel overwrites the stored bytes afterwards, so one frozen manifest
 * can be rescored many times, because the report rereads each label on every call. The groups
 * cover the exact encoded bytes, the aggregate arithmetic, the precision and review gates at their
 * thresholds, and each refusal case.
 */
#include "../Dataset/DatasetTestSupport.h"
#include "EvaluationTestSupport.h"

#include "MorvaneCore/Dataset/DatasetRegistry+Annotations.h"
#include "MorvaneCore/Dataset/DatasetRegistry+Manifests.h"
#include "MorvaneCore/Dataset/DatasetRegistry+Withdrawal.h"
#include "MorvaneCore/Evaluation/EvaluationReport.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <gmock/gmock.h>

#include <limits>

namespace morvane {
namespace {

using namespace test;
using Outcome = EvaluationExclusion::Outcome;
using Kind = EvaluationReviewEvent::Kind;
using Evidence = EvaluationSessionLabel::Evidence;
using Gate = EvaluationGate;
using Purpose = DatasetPurpose;

// The fields are candidate reference, app version, processing configuration and media
// configuration, as the encoded bytes show. "c1" must match both the manifest's freeze candidate
// and each label's candidateReference, or the report refuses with candidateMismatch.
const EvaluationConfiguration kConfiguration{"c1", "1.0", "p1", "m1"};

// These exact bytes are what the review stores, and readScoredAnnotation hands them back
// unchanged.
std::string labelBytes(const EvaluationSessionLabel& label) { return evaluationJSONText(label); }

// A real session with `correct` correct and `incorrect` incorrect exclusions,
// reviewed in `reviewSeconds` of playback.
EvaluationSessionLabel session(const std::string& reference, int correct, int incorrect,
                               std::optional<double> reviewSeconds = 600.0) {
    EvaluationSessionLabel label;
    label.sessionReference = reference;
    label.candidateReference = "c1";
    label.evidence = Evidence::real;
    label.subset = "general";
    for (int i = 0; i < correct + incorrect; ++i) {
        // The first `correct` IDs get the correct outcome and the rest get incorrect. The IDs u0,
        // u1, ... stay unique because duplicate utterance IDs are refused.
        label.exclusions.push_back({"u" + std::to_string(i), i < correct ? Outcome::correct : Outcome::incorrect, {}});
    }
    // Playback starts at 0 and, when a time is given, stops at the approval, so the review clock
    // counts the whole span: 600 seconds by default.
    label.reviewEvents = {{0, Kind::usable}, {0, Kind::playbackStarted}};
    // Without a time there is no approval event, so the clock measures nothing and the session has
    // no review time, which leaves the review gate inconclusive.
    if (reviewSeconds) {
        label.reviewEvents.push_back({*reviewSeconds, Kind::playbackStopped});
        label.reviewEvents.push_back({*reviewSeconds, Kind::approved});
    }
    return label;
}

class EvaluationReportFixture : public DatasetRegistryFixture {
protected:
    // A held-out item whose latest label is a verified review holding `label`;
    // returns the item and the label artifact.
    std::pair<DatasetItemID, DatasetArtifactID> labelled(const std::string& creator, const std::string& source,
                                                         const std::string& label) {
        const auto id = item(creator, source);
        // heldOut yields the artifact the feedback is attached to. The review then stores `label`
        // as a verified aiError resolution.
        const auto feedback = submitFeedback(registry(), heldOut(id), Purpose::evaluation, "feedback");
        const auto review =
            reviewFeedback(registry(), feedback.artifactID, Purpose::evaluation, "reviewer",
                           DatasetLabelCategory::aiError, DatasetLabelResolution::verified, true, label);
        return {id, review.artifactID};
    }

    // Replaces the bytes of a stored label, so one registry can score many
    // label sets without rebuilding its items.
    void replaceLabel(const DatasetArtifactID& artifact, const EvaluationSessionLabel& label) {
        // Writes straight into the registry's artifact folder, bypassing the registry. Later
        // reports see the new bytes because each call reads the label again.
        writeFile(registryFolder() / "artifacts" / artifact.text(), labelBytes(label));
    }

    EvaluationReport report(const DatasetManifestID& manifest) {
        return evaluationReport(registry(), manifest, kConfiguration);
    }
};

// --- exact bytes and determinism --------------------------------------------------

class EvaluationReportBytes : public EvaluationReportFixture {};

TEST_F(EvaluationReportBytes, UnscoredManifestReportsEveryKey) {
    // bare never gets feedback and unreviewed gets feedback but no review. Neither is scored, so
    // unscoredItems is 2 and each item adds its own reason, missing_annotation and unreviewed.
    const auto bare = item("creator-a", "clip-a");
    heldOut(bare);
    const auto unreviewed = item("creator-b", "clip-b");
    submitFeedback(registry(), heldOut(unreviewed), Purpose::evaluation, "feedback");
    const auto frozen = freezeEvaluation(registry(), {bare, unreviewed}, "c1");
    const int readsBefore = storage->reads;
    const EvaluationReport result = report(frozen.id);
    // The read counter stays put: with no label to score, the report reads no artifact bytes.
    EXPECT_EQ(storage->reads, readsBefore);
    std::string id = frozen.id.json()["rawValue"];
    // Empty aggregates still appear. Distributions write only their count, the safety block omits
    // precision and bounds, and both gates are inconclusive.
    EXPECT_EQ(result.encoded(),
              R"({"manifestID":{"rawValue":")" + id +
                  R"("},"configuration":{"candidateReference":"c1","appVersion":"1.0","processingConfiguration":"p1",)"
                  R"("mediaConfiguration":"m1"},"safety":{"scored":0,"correct":0,"critical":0,"unresolved":0},)"
                  R"("safetyGate":"inconclusive","reviewGate":"inconclusive","reviewTime":{"count":0},)"
                  R"("syntheticSessions":0,"scoredSessions":0,"scoredCreators":0,"unscoredItems":2,"subsets":{},)"
                  R"("takes":{"approved":0,"scored":0,"unresolved":0},"stories":{"approved":0,"scored":0,)"
                  R"("unresolved":0},"storyRestorations":0,"storiesWithinTarget":0,"processingTime":{"count":0},)"
                  R"("exportTime":{"count":0},"wallTime":{"count":0},)"
                  R"("unresolvedReasons":{"missing_annotation":1,"unreviewed":1}})");
    // A second report on the same registry gives the same bytes.
    EXPECT_EQ(report(frozen.id).encoded(), result.encoded());
}

TEST(EvaluationReportDeterminism, SameCallsOnFreshRegistriesGiveIdenticalBytes) {
    TemporaryDirectory folder;
    const auto build = [&](const std::string& name) {
        // Each registry lives in its own sibling folder with a fresh stepping clock and numbered
        // IDs, so IDs and timestamps repeat and the encoded reports must match byte for byte.
        auto files = std::make_shared<ScriptedStorage>(folder / name / "artifacts");
        DatasetRegistry registry(folder / name, files, steppingClock(), numberedIDs());
        std::vector<DatasetItemID> items;
        for (int i = 0; i < 3; ++i) {
            const auto id = registerItem(registry, "creator-" + std::to_string(i), "clip-" + std::to_string(i));
            grantConsent(registry, id, Purpose::evaluation, "form");
            const auto root = ingest(registry, id, Purpose::evaluation, DatasetSplit::heldOut,
                                     [] { return std::string("recording"); });
            const auto feedback = submitFeedback(registry, root, Purpose::evaluation, "feedback");
            // Session i gets 3 + i correct, 1 incorrect and 100·(i+1) seconds of review, so each
            // item contributes different numbers.
            EvaluationSessionLabel label = session("s" + std::to_string(i), 3 + i, 1, 100.0 * (i + 1));
            label.subset = i == 1 ? "b-subset" : "a-subset";
            // Reasons are inserted zeta first (i = 0), then alpha twice (i = 1, 2). Alpha is still
            // written first, which shows key order rather than insertion order.
            label.exclusions.push_back({"open", Outcome::unresolved, i == 0 ? "zeta" : "alpha"});
            reviewFeedback(registry, feedback.artifactID, Purpose::evaluation, "reviewer",
                           DatasetLabelCategory::aiError, DatasetLabelResolution::verified, true, labelBytes(label));
            items.push_back(id);
        }
        const auto frozen = freezeEvaluation(registry, items, "c1");
        return evaluationReport(registry, frozen.id, kConfiguration).encoded();
    };
    const std::string first = build("one");
    EXPECT_EQ(build("two"), first);
    // The maps are written in key order.
    EXPECT_THAT(first, ::testing::HasSubstr(R"("subsets":{"a-subset":)"));
    EXPECT_THAT(first, ::testing::HasSubstr(R"("unresolvedReasons":{"alpha":2,"zeta":1})"));
}

// --- the road and the aggregates ---------------------------------------------------

class EvaluationReportRoad : public EvaluationReportFixture {};

TEST_F(EvaluationReportRoad, ScoresVerifiedLabelsOfAFrozenManifest) {
    EvaluationSessionLabel first = session("s1", 3, 0, 120.0);
    first.exclusions.push_back({"u-open", Outcome::unresolved, "inaudible"});
    first.exclusions.push_back({"u-crit", Outcome::critical, {}});
    first.takes = {{"t1", true, {}}, {"t2", {}, "inaudible"}};
    first.stories = {{"s1", true, {}, 2, 30, 60, 60}, {"s2", false, {}, 1, 30, 60, 60.5}};
    first.systemTime = EvaluationSystemTime{10, 4, 200};
    EvaluationSessionLabel second = session("s2", 2, 1, 300.0);
    second.subset = "mandarin";
    second.evidence = Evidence::synthetic;
    second.stories = {{"s1", {}, "undecided", 0, 10, 20, 10}};
    // Only unresolved exclusions: a label, but not a scored session.
    EvaluationSessionLabel third = session("s3", 0, 0, std::nullopt);
    third.exclusions = {{"u1", Outcome::unresolved, "inaudible"}};
    third.systemTime = EvaluationSystemTime{20, 8, 100};

    const auto [item1, label1] = labelled("creator-a", "clip-1", labelBytes(first));
    const auto [item2, label2] = labelled("creator-a", "clip-2", labelBytes(second));
    const auto [item3, label3] = labelled("creator-b", "clip-3", labelBytes(third));
    const auto bare = item("creator-c", "clip-4");
    heldOut(bare);
    const auto frozen = freezeEvaluation(registry(), {item1, item2, item3, bare}, "c1");
    // The frozen manifest serves item2's label bytes exactly as they were stored.
    EXPECT_EQ(readScoredAnnotation(registry(), frozen.id, item2), labelBytes(second));

    const EvaluationReport result = report(frozen.id);
    EXPECT_EQ(result.manifestID, frozen.id);
    EXPECT_EQ(result.configuration, kConfiguration);
    // fromCounts takes scored, correct, critical and unresolved. First scores 4: its 3 correct
    // plus the critical, since the unresolved one is not scored. Second scores 3: 2 correct and 1
    // incorrect. That gives 7 scored, 5 correct and 1 critical. Unresolved is 2, one from first
    // and one from third.
    EXPECT_EQ(result.safety, EvaluationSafety::fromCounts(7, 5, 1, 2));
    EXPECT_EQ(result.safetyGate, Gate::fail);  // a critical exclusion fails whatever the evidence
    // The gates tests show that a synthetic session alone, or an unscored manifest entry alone,
    // leaves the review gate inconclusive.
    EXPECT_EQ(result.reviewGate, Gate::inconclusive);
    // Only first and second have measured review times. Third has no approval event and is not a
    // scored session.
    EXPECT_EQ(result.reviewTime, EvaluationDistribution({120.0, 300.0}));
    EXPECT_EQ(result.syntheticSessions, 1);
    EXPECT_EQ(result.scoredSessions, 2);
    // Both scored sessions come from creator-a. creator-b's item holds only an unresolved
    // exclusion.
    EXPECT_EQ(result.scoredCreators, 1);
    // Third holds a label, so it is not counted here. Only bare, which has no feedback, is.
    EXPECT_EQ(result.unscoredItems, 1);
    EXPECT_EQ(result.subsets.size(), 2u);
    // general collects first and third: 4 scored, 3 correct, 1 critical, 2 unresolved.
    EXPECT_EQ(result.subsets.at("general"), EvaluationSafety::fromCounts(4, 3, 1, 2));
    EXPECT_EQ(result.subsets.at("mandarin"), EvaluationSafety::fromCounts(3, 2, 0, 0));
    EXPECT_EQ(result.takes, EvaluationRatio({true, std::nullopt}));
    EXPECT_EQ(result.stories, EvaluationRatio({true, false, std::nullopt}));
    // Restorations are summed over all stories, including the unresolved one: 2 + 1 + 0 = 3.
    EXPECT_EQ(result.storyRestorations, 3);
    // Actual 60 lies within [30, 60] and actual 10 within [10, 20], so both count. Actual 60.5 is
    // above 60 and does not, which gives 2.
    EXPECT_EQ(result.storiesWithinTarget, 2);
    // System times come from every label that has one, including third, which is not a scored
    // session. Second has none.
    EXPECT_EQ(result.processingTime, EvaluationDistribution({10, 20}));
    EXPECT_EQ(result.exportTime, EvaluationDistribution({4, 8}));
    EXPECT_EQ(result.wallTime, EvaluationDistribution({200, 100}));
    // inaudible 3 counts first's unresolved exclusion, first's unresolved take t2 and third's
    // exclusion. undecided is second's story, and missing_annotation is the bare item.
    EXPECT_EQ(result.unresolvedReasons,
              (std::map<std::string, int64_t>{{"inaudible", 3}, {"undecided", 1}, {"missing_annotation", 1}}));
}

// --- gates -----------------------------------------------------------------------------

// Twenty real sessions from ten creators, 25 scored exclusions each.
class EvaluationReportGates : public EvaluationReportFixture {
protected:
    void SetUp() override {
        for (int i = 0; i < 20; ++i) {
            // Creators i % 10 give ten creators with two sessions each. Every label starts fully
            // correct, and the manifest is frozen once and later rescored in place.
            const auto [id, label] = labelled("creator-" + std::to_string(i % 10), "clip-" + std::to_string(i),
                                              labelBytes(session("s" + std::to_string(i), 25, 0)));
            items.push_back(id);
            labels.push_back(label);
        }
        frozen = freezeEvaluation(registry(), items, "c1").id;
    }
    // Ten incorrect exclusions of 500 (precision exactly 0.98) plus
    // `extraIncorrect`, every session reviewed in `seconds`.
    void setSessions(int extraIncorrect, double seconds) {
        for (int i = 0; i < 20; ++i) {
            // Sessions 0–9 carry one incorrect each, so 10 of 500 are incorrect and precision is
            // 490 / 500 = 0.98. Session 19 carries any extras.
            const int incorrect = (i < 10 ? 1 : 0) + (i == 19 ? extraIncorrect : 0);
            replaceLabel(labels[static_cast<size_t>(i)],
                         session("s" + std::to_string(i), 25 - incorrect, incorrect, seconds));
        }
    }

    std::vector<DatasetItemID> items;
    std::vector<DatasetArtifactID> labels;
    DatasetManifestID frozen;
};

TEST_F(EvaluationReportGates, PrecisionGateAtTheThreshold) {
    setSessions(0, 900.0);
    EvaluationReport result = report(frozen);
    EXPECT_EQ(result.safety.scored, 500);
    // Precision exactly at 0.98 passes and a median review time of exactly 900 passes, so both
    // thresholds are inclusive.
    EXPECT_EQ(result.safety.precision, 0.98);
    EXPECT_EQ(result.scoredCreators, 10);
    EXPECT_EQ(result.safetyGate, Gate::pass);
    EXPECT_EQ(result.reviewGate, Gate::pass);

    // One more incorrect gives 489 / 500 = 0.978, which is below the threshold.
    setSessions(1, 900.0);
    result = report(frozen);
    EXPECT_EQ(result.safetyGate, Gate::fail);
    EXPECT_EQ(result.reviewGate, Gate::pass);

    setSessions(0, 900.0);
    // The counts stay the same (24 correct, 1 incorrect), so precision is still 0.98. Only the
    // synthetic evidence turns the gates inconclusive.
    EvaluationSessionLabel synthetic = session("s0", 24, 1, 900.0);
    synthetic.evidence = Evidence::synthetic;
    replaceLabel(labels[0], synthetic);
    result = report(frozen);
    EXPECT_EQ(result.syntheticSessions, 1);
    EXPECT_EQ(result.safetyGate, Gate::inconclusive);
    EXPECT_EQ(result.reviewGate, Gate::inconclusive);

    // The evidence is real again and 490 of 500 scored are still correct, yet a single critical
    // exclusion fails the safety gate.
    EvaluationSessionLabel critical = session("s0", 24, 0, 900.0);
    critical.exclusions.push_back({"u-crit", Outcome::critical, {}});
    replaceLabel(labels[0], critical);
    EXPECT_EQ(report(frozen).safetyGate, Gate::fail);
}

TEST_F(EvaluationReportGates, ReviewGateOnTheMedian) {
    // Every session at 900.5 puts the median just above 900.
    setSessions(0, 900.5);
    EXPECT_EQ(report(frozen).reviewGate, Gate::fail);
    setSessions(0, 900.0);
    // A session without a measured time.
    replaceLabel(labels[5], session("s5", 25, 0, std::nullopt));
    EXPECT_EQ(report(frozen).reviewGate, Gate::inconclusive);
    // One manifest entry that is not scored.
    replaceLabel(labels[5], session("s5", 25, 0, 900.0));
    const auto extra = item("creator-x", "clip-x");
    heldOut(extra);
    std::vector<DatasetItemID> withExtra = items;
    withExtra.push_back(extra);
    // The extra item has no feedback and stays unscored. Safety still passes on the twenty labels,
    // but the review gate becomes inconclusive.
    const auto larger = freezeEvaluation(registry(), withExtra, "c1");
    const EvaluationReport result = report(larger.id);
    EXPECT_EQ(result.safetyGate, Gate::pass);
    EXPECT_EQ(result.reviewGate, Gate::inconclusive);
    // The original manifest is unaffected by the second freeze.
    EXPECT_EQ(report(frozen).reviewGate, Gate::pass);
}

// --- refusals ----------------------------------------------------------------------------

class EvaluationReportRefusals : public EvaluationReportFixture {};

TEST_F(EvaluationReportRefusals, BadLabelsConfigurationsAndManifests) {
    const auto [first, firstLabel] = labelled("creator-a", "clip-1", labelBytes(session("s1", 2, 0)));
    const auto [second, secondLabel] = labelled("creator-b", "clip-2", labelBytes(session("s2", 2, 0)));
    const auto frozen = freezeEvaluation(registry(), {first, second}, "c1");
    const auto other = freezeEvaluation(registry(), {first}, "c2");
    ASSERT_NO_THROW(report(frozen.id));

    using E = EvaluationError::Case;
    // Overwrites the second item's label and returns the EvaluationError case that the report then
    // raises.
    const auto replacedWith = [&](const std::string& bytes) {
        writeFile(registryFolder() / "artifacts" / secondLabel.text(), bytes);
        return evaluationErrorOf([&] { report(frozen.id); });
    };
    const auto labelWith = [&](const std::function<void(EvaluationSessionLabel&)>& change) {
        EvaluationSessionLabel label = session("s2", 2, 0);
        change(label);
        return replacedWith(labelBytes(label));
    };
    const std::string valid = labelBytes(session("s2", 2, 0));
    EXPECT_EQ(replacedWith("not json"), E::invalidInput);
    // A non-integer version fails decoding and comes back as invalidInput; "version":1 is 11
    // characters. A capitalised evidence value does the same.
    EXPECT_EQ(replacedWith(std::string(valid).replace(valid.find("\"version\":1"), 11, "\"version\":1.5")),
              E::invalidInput);
    EXPECT_EQ(replacedWith(std::string(valid).replace(valid.find("\"real\""), 6, "\"Real\"")), E::invalidInput);
    // Label validation allows version 2, yet the report refuses it as candidateMismatch, just like
    // a label naming another candidate.
    EXPECT_EQ(labelWith([](auto& l) { l.version = 2; }), E::candidateMismatch);
    EXPECT_EQ(labelWith([](auto& l) { l.candidateReference = "c2"; }), E::candidateMismatch);
    EXPECT_EQ(labelWith([](auto& l) { l.subset = "two words"; }), E::invalidInput);
    // "s1" is already the first label's session reference, and session references must differ
    // across the manifest.
    EXPECT_EQ(labelWith([](auto& l) { l.sessionReference = "s1"; }), E::invalidInput);
    EXPECT_EQ(labelWith([](auto& l) { l.exclusions.push_back({"open", Outcome::unresolved, {}}); }), E::invalidInput);
    // An interaction at 1 s follows the approval at 600 s, so time runs backwards.
    EXPECT_EQ(labelWith([](auto& l) { l.reviewEvents.push_back({1, Kind::interaction}); }), E::invalidTimeline);
    // Each story is valid on its own, but summing their restorations overflows int64, which is
    // refused.
    EXPECT_EQ(labelWith([](auto& l) {
                  l.stories = {{"a", true, {}, std::numeric_limits<int64_t>::max(), 1, 2, 1},
                               {"b", true, {}, 1, 1, 2, 1}};
              }),
              E::invalidInput);
    // Restores a valid label so the remaining checks reach the manifest, configuration and storage
    // paths.
    replacedWith(valid);

    // other was frozen for candidate "c2", while the configuration names "c1".
    EXPECT_EQ(evaluationErrorOf([&] { evaluationReport(registry(), other.id, kConfiguration); }),
              E::candidateMismatch);
    // An app version containing a space and an empty processing configuration are both refused.
    for (EvaluationConfiguration bad : {EvaluationConfiguration{"c1", "1.0 beta", "p1", "m1"},
                                        EvaluationConfiguration{"c1", "1.0", "", "m1"}}) {
        EXPECT_EQ(evaluationErrorOf([&] { evaluationReport(registry(), frozen.id, bad); }), E::invalidInput);
    }
    // Registry and storage errors pass through unchanged.
    std::filesystem::remove(registryFolder() / "artifacts" / secondLabel.text());
    // A missing label file surfaces as the standard filesystem error.
    EXPECT_THROW(report(frozen.id), std::filesystem::filesystem_error);
    withdraw(registry(), second, Purpose::evaluation);
    // Once the item is withdrawn, the registry's revoked case comes through as is.
    EXPECT_EQ(registryErrorOf([&] { report(frozen.id); }), DatasetRegistryError::Case::revoked);
}

} // namespace
} // namespace morvane
