/*
 * Scores one candidate against a frozen dataset manifest and serializes the result.
 * evaluationReport opens a registry transaction and hands its database to score. score checks the
 * configuration, loads the manifest, and reads and checks the label of each scored entry. It then
 * folds per-session safety counts, review times, take and story verdicts, system times and
 * unresolved reasons into one EvaluationReport. The gates leave inconclusive only when the run is
 * conclusive; otherwise the safety gate falls back to EvaluationSafety::gate and the review gate
 * keeps its default.
 */
#include "MorvaneCore/Evaluation/EvaluationReport.h"

#include "MorvaneCore/Dataset/DatasetRegistry+Manifests.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <set>

namespace morvane {

namespace {

using Case = EvaluationError::Case;

// Sums the raw counts and lets fromCounts derive precision again, so sessions weigh by size: 9 of
// 10 correct plus 90 of 90 gives 99/100 = 0.99, not the mean 0.95.
EvaluationSafety combineSafety(const std::vector<EvaluationSafety>& safeties) {
    int64_t scored = 0, correct = 0, critical = 0, unresolved = 0;
    for (const auto& safety : safeties) {
        scored += safety.scored;
        correct += safety.correct;
        critical += safety.critical;
        unresolved += safety.unresolved;
    }
    return EvaluationSafety::fromCounts(scored, correct, critical, unresolved);
}

// Only a JSONReadError is turned into invalidInput; anything else thrown while decoding passes
// through unchanged.
EvaluationSessionLabel decodeLabel(const std::string& bytes) {
    try {
        return EvaluationSessionLabel::fromJSON(parseJSON(bytes));
    } catch (const JSONReadError&) {
        throw EvaluationError(Case::invalidInput);
    }
}

// Shared by take and story verdicts. Adds one to a reason's tally for each verdict that is not
// approved and carries a reason; a verdict without a reason adds nothing.
template <class Verdict>
void countUnresolved(const std::vector<Verdict>& verdicts, std::map<std::string, int64_t>& reasons) {
    for (const auto& verdict : verdicts) {
        if (!verdict.approved && verdict.reason) ++reasons[*verdict.reason];
    }
}

EvaluationReport score(const DatasetRegistry& registry, SQLiteDatabase& db, const DatasetManifestID& manifestID,
                       const EvaluationConfiguration& configuration) {
    using Thresholds = EvaluationGateThresholds;
    // All four references are checked before anything is read, so a malformed configuration fails
    // with invalidInput without touching the manifest.
    evaluationReference(configuration.candidateReference);
    evaluationReference(configuration.appVersion);
    evaluationReference(configuration.processingConfiguration);
    evaluationReference(configuration.mediaConfiguration);

    const FrozenEvaluationManifest manifest = loadManifest(manifestID, db);
    if (manifest.candidateReference != configuration.candidateReference) throw EvaluationError(Case::candidateMismatch);

    // Label i belongs to the i-th scored entry.
    std::vector<const FrozenDatasetEntry*> scoredEntries;
    std::vector<EvaluationSessionLabel> labels;
    for (const auto& entry : manifest.entries) {
        if (!entry.isScored()) continue;
        const DatasetArtifactID& artifact = entry.annotation->artifactID;
        // Called only for its check, before the artifact is read; its result is not used.
        DatasetRegistry::authorizedArtifact(artifact, DatasetPurpose::evaluation, db);
        EvaluationSessionLabel label = decodeLabel(registry.storage().read(artifact));
        // A label of the wrong version is reported as candidateMismatch, the same as a label for
        // another candidate.
        if (label.version != Thresholds::acceptedLabelVersion ||
            label.candidateReference != configuration.candidateReference) {
            throw EvaluationError(Case::candidateMismatch);
        }
        label.validate();
        scoredEntries.push_back(&entry);
        labels.push_back(std::move(label));
    }
    // The views point into labels, which no longer changes, so they stay valid. A session
    // reference seen twice makes the whole evaluation invalidInput.
    std::set<std::string_view> sessions;
    for (const auto& label : labels) {
        if (!sessions.insert(label.sessionReference).second) throw EvaluationError(Case::invalidInput);
    }

    EvaluationReport report;
    report.manifestID = manifestID;
    report.configuration = configuration;

    std::vector<EvaluationSafety> safeties;
    // safeties[i] lines up with labels[i] and, through that, with scoredEntries[i]; the loops
    // below rely on this indexing.
    for (const auto& label : labels) safeties.push_back(EvaluationScorer::safety(label.exclusions));
    report.safety = combineSafety(safeties);

    std::vector<double> reviewSeconds;
    for (const auto& label : labels) {
        // A session whose timeline is empty or does not end approved adds no time, so
        // reviewSeconds can be shorter than labels.
        if (const auto seconds = EvaluationReviewClock::measure(label.reviewEvents)) reviewSeconds.push_back(*seconds);
    }

    std::set<std::string> creators;
    bool allReal = true;
    for (size_t i = 0; i < labels.size(); ++i) {
        // A session, and its creator, counts as scored only with at least one scored exclusion; a
        // session with only unresolved exclusions does not. The set counts each creator once.
        if (safeties[i].scored >= 1) {
            ++report.scoredSessions;
            creators.insert(scoredEntries[i]->creatorIdentity);
        }
        if (labels[i].evidence == EvaluationSessionLabel::Evidence::synthetic) {
            ++report.syntheticSessions;
            allReal = false;
        }
    }
    report.scoredCreators = static_cast<int64_t>(creators.size());

    // For example, 20 scored sessions, 500 scored exclusions and 10 creators, all with real
    // evidence, is just conclusive; one synthetic session makes it inconclusive.
    const bool conclusive = report.scoredSessions >= Thresholds::minimumScoredSessions &&
                            report.safety.scored >= Thresholds::minimumScoredExclusions &&
                            report.scoredCreators >= Thresholds::minimumScoredCreators && allReal;
    if (!conclusive) {
        report.safetyGate = report.safety.gate();
    } else if (report.safety.critical > 0) {
        report.safetyGate = EvaluationGate::fail;
    } else {
        // With 500 scored exclusions, 490 correct gives 0.98 and passes, while 489 gives 0.978 and
        // fails; a missing precision also fails.
        report.safetyGate = report.safety.precision && *report.safety.precision >= Thresholds::minimumPrecision
                                ? EvaluationGate::pass
                                : EvaluationGate::fail;
    }

    report.reviewTime = EvaluationDistribution(reviewSeconds);
    // Every entry scored and every session timed.
    if (conclusive && reviewSeconds.size() == labels.size() && reviewSeconds.size() == manifest.entries.size()) {
        report.reviewGate =
            report.reviewTime.median && *report.reviewTime.median <= Thresholds::maximumMedianReviewSeconds
                ? EvaluationGate::pass
                : EvaluationGate::fail;
    }

    // std::map keeps the subsets sorted by name; each subset's sessions are combined by summing
    // counts, like the overall record.
    std::map<std::string, std::vector<EvaluationSafety>> subsetSafeties;
    for (size_t i = 0; i < labels.size(); ++i) subsetSafeties[labels[i].subset].push_back(safeties[i]);
    for (const auto& [subset, list] : subsetSafeties) report.subsets[subset] = combineSafety(list);

    std::vector<std::optional<bool>> takeVerdicts, storyVerdicts;
    std::vector<EvaluationSystemTime> systemTimes;
    for (const auto& label : labels) {
        for (const auto& take : label.takes) takeVerdicts.push_back(take.approved);
        for (const auto& story : label.stories) {
            storyVerdicts.push_back(story.approved);
            // Checked addition makes an overflowing total of restorations invalidInput rather than
            // wrapping around.
            if (__builtin_add_overflow(report.storyRestorations, story.restorations, &report.storyRestorations)) {
                throw EvaluationError(Case::invalidInput);
            }
            // Both target bounds are inclusive: a story exactly at its minimum or maximum counts
            // as within target.
            if (story.minimumSeconds <= story.actualSeconds && story.actualSeconds <= story.maximumSeconds) {
                ++report.storiesWithinTarget;
            }
        }
        if (label.systemTime) systemTimes.push_back(*label.systemTime);
    }

    for (const auto& label : labels) {
        for (const auto& exclusion : label.exclusions) {
            // The scorer has already required a reason for each unresolved exclusion, so every
            // unresolved exclusion is tallied here.
            if (exclusion.outcome == EvaluationExclusion::Outcome::unresolved && exclusion.reason) {
                ++report.unresolvedReasons[*exclusion.reason];
            }
        }
        countUnresolved(label.takes, report.unresolvedReasons);
        countUnresolved(label.stories, report.unresolvedReasons);
    }
    // Unscored entries share the reason map, keyed by their annotation state's raw text or
    // missing_annotation when there is no annotation.
    for (const auto& entry : manifest.entries) {
        if (entry.isScored()) continue;
        ++report.unscoredItems;
        ++report.unresolvedReasons[entry.annotation
                                       ? std::string(datasetLabelStateRawValues.text(entry.annotation->state))
                                       : std::string("missing_annotation")];
    }

    report.takes = EvaluationRatio(takeVerdicts);
    report.stories = EvaluationRatio(storyVerdicts);
    std::vector<double> processing, exporting, wall;
    // The three lists stay parallel, one value per session that reported a system time.
    for (const auto& time : systemTimes) {
        processing.push_back(time.processingSeconds);
        exporting.push_back(time.exportSeconds);
        wall.push_back(time.wallSeconds);
    }
    report.processingTime = EvaluationDistribution(processing);
    report.exportTime = EvaluationDistribution(exporting);
    report.wallTime = EvaluationDistribution(wall);
    return report;
}

} // namespace

nlohmann::ordered_json EvaluationConfiguration::json() const {
    nlohmann::ordered_json object;
    object["candidateReference"] = candidateReference;
    object["appVersion"] = appVersion;
    object["processingConfiguration"] = processingConfiguration;
    object["mediaConfiguration"] = mediaConfiguration;
    return object;
}

EvaluationConfiguration EvaluationConfiguration::fromJSON(const nlohmann::json& value) {
    return EvaluationConfiguration{requiredString(value, "candidateReference"), requiredString(value, "appVersion"),
                                   requiredString(value, "processingConfiguration"),
                                   requiredString(value, "mediaConfiguration")};
}

nlohmann::ordered_json EvaluationReport::json() const {
    nlohmann::ordered_json object;
    object["manifestID"] = manifestID.json();
    object["configuration"] = configuration.json();
    object["safety"] = safety.json();
    object["safetyGate"] = std::string(evaluationGateRawValues.text(safetyGate));
    object["reviewGate"] = std::string(evaluationGateRawValues.text(reviewGate));
    object["reviewTime"] = reviewTime.json();
    object["syntheticSessions"] = syntheticSessions;
    object["scoredSessions"] = scoredSessions;
    object["scoredCreators"] = scoredCreators;
    object["unscoredItems"] = unscoredItems;
    // Starts as an empty object, so the key is written as {} even when there are no subsets.
    nlohmann::ordered_json subsetObject = nlohmann::ordered_json::object();
    for (const auto& [name, subset] : subsets) subsetObject[name] = subset.json();
    object["subsets"] = std::move(subsetObject);
    object["takes"] = takes.json();
    object["stories"] = stories.json();
    object["storyRestorations"] = storyRestorations;
    object["storiesWithinTarget"] = storiesWithinTarget;
    object["processingTime"] = processingTime.json();
    object["exportTime"] = exportTime.json();
    object["wallTime"] = wallTime.json();
    nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
    for (const auto& [reason, count] : unresolvedReasons) reasons[reason] = count;
    object["unresolvedReasons"] = std::move(reasons);
    return object;
}

std::string EvaluationReport::encoded() const {
    JSONWriteOptions options;
    // Turning key sorting off keeps the insertion order that json() builds.
    options.sortedKeys = false;
    return writeJSON(json(), options);
}

EvaluationReport evaluationReport(const DatasetRegistry& registry, const DatasetManifestID& manifest,
                                  const EvaluationConfiguration& configuration) {
    // score runs with the transaction's database, and its report is what the transaction returns.
    return registry.transaction([&](SQLiteDatabase& db) { return score(registry, db, manifest, configuration); });
}

} // namespace morvane
