/*
 * Tests ReferenceReport creation, validation, review and JSON encoding. Each report comes from
 * makeReport: a 10 s final, two 20 s sources, and a fixed id generator, so the id and the encoded
 * text are repeatable. Validation cases take a valid report, encode it, edit the JSON, decode it
 * with fromJSON and then call validate. Because decoding checks only types, a broken rule shows up
 * as an invalidReport error from validate, while a shape or type error shows up as JSONReadError
 * from decoding. Reviews are applied through reviewing, which leaves the original report unchanged
 * and returns a new revision.
 */
#include "ReferenceTestSupport.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/Reference/ReferenceReport.h"
#include "MorvaneCore/Reference/ReferenceVisualResolver.h"

#include <gtest/gtest.h>

#include <functional>

// Matches are written with designated initializers that name only the
// fields a case sets; the others keep their declared defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace morvane {
namespace {

using Status = ReferenceMatch::Status;
using Review = ReferenceMatch::Review;
using json = nlohmann::json;

// Sixty-four lower-case hex characters form a well-formed digest; the validation cases refuse 63
// characters or a 'g', and accept upper-case and this length.
const std::string kDigest(64, 'a');
// The id generator returns this upper-case UUID; the JSON test expects a lower-case spelling of it
// to decode to this same string.
const std::string kID = "0F8FAD5B-D9CB-469F-A165-70867728950E";

ReferenceMediaIdentity identity(const std::string& id, int64_t durationUS) {
    // The path is absolute, under /media; validation refuses a relative path such as
    // media/final.mp4.
    return {id, "/media/" + id + ".mp4", kDigest, durationUS};
}

// [0, 4 s) placed in s1 from 1 s; [4 s, 10 s) unmatched.
std::vector<ReferenceMatch> segments() {
    // Neither segment sets playbackRate; creation is expected to fill in 1.0 for the matched one,
    // whose 4 s of source cover 4 s of final, and leave the unmatched one without a rate.
    return {{.finalStartUS = 0, .finalEndUS = 4'000'000, .sourceID = "s1", .sourceStartUS = 1'000'000,
             .sourceEndUS = 5'000'000, .audioScore = 0.9f, .margin = 0.2f, .status = Status::audioProposal},
            {.finalStartUS = 4'000'000, .finalEndUS = 10'000'000, .audioScore = 0, .margin = 0,
             .status = Status::unmatched}};
}

ReferenceReport makeReport(std::vector<ReferenceMatch> matches = segments()) {
    // The final's 10 s duration equals the last segment's end, and the source span of 1–5 s lies
    // inside s1's 20 s; s2 is listed but never matched.
    return ReferenceReport(identity("final", 10'000'000), {identity("s1", 20'000'000), identity("s2", 20'000'000)},
                           std::move(matches), [] { return kID; });
}

// The count is milliseconds since the epoch, so at(3'000) encodes as 1970-01-01T00:00:03.000Z.
Timestamp at(int64_t milliseconds) { return Timestamp(std::chrono::milliseconds(milliseconds)); }
Clock clockAt(int64_t milliseconds) {
    // The clock returns the same instant on every call, so a decision's timestamp is known in
    // advance.
    return [=] { return at(milliseconds); };
}

// The report after editing its JSON form; decoding checks types only.
ReferenceReport edited(const ReferenceReport& report, const std::function<void(json&)>& edit) {
    // Because fromJSON checks types only, an edit that breaks a rule still decodes, and the breach
    // surfaces only when validate runs; callers that expect JSONReadError rely on decoding itself
    // failing.
    auto value = parseJSON(report.encoded());
    edit(value);
    return ReferenceReport::fromJSON(value);
}

TEST(ReferenceReportCreation, MakesARevisionOneReportAndFillsTheRate) {
    auto report = makeReport();
    // A new report carries version 2; the validation cases accept version 1 only together with the
    // legacy audio configuration.
    EXPECT_EQ(report.version(), 2);
    EXPECT_EQ(report.id(), kID);
    EXPECT_EQ(report.revision(), 1);
    EXPECT_EQ(report.configuration(), ReferenceMatcher::configuration);
    EXPECT_EQ(report.matches()[0].playbackRate, 1.0);
    EXPECT_FALSE(report.matches()[1].playbackRate);
    EXPECT_TRUE(report.decisions().empty());

    auto withEvidence = segments();
    // One piece of temporal evidence on any match switches the configuration to the visual
    // resolver's; its single alternative repeats the match's own 1–5 s placement.
    withEvidence[0].temporalEvidence =
        ReferenceTemporalEvidence{9, 1, true, 0.01, std::nullopt, 0.1, {{"s1", 1'000'000, 5'000'000, 0.01, 0.02}}};
    EXPECT_EQ(makeReport(withEvidence).configuration(), ReferenceVisualResolver::configuration);

    auto reviewed = segments();
    // A fresh revision-1 report has no decisions, so a match already marked as rejected is
    // refused.
    reviewed[1].review = Review::rejected;
    test::expectReferenceError(ReferenceError::Case::invalidReport, [&] { makeReport(reviewed); });
    auto gap = segments();
    // The segments must tile the final with no gap, so starting the second segment 1 µs late is
    // refused.
    gap[1].finalStartUS += 1;
    test::expectReferenceError(ReferenceError::Case::invalidReport, [&] { makeReport(gap); });
}

TEST(ReferenceReportCreation, ASingleUnmatchedSegmentValidates) {
    // A report in which nothing matched is valid even though no source is referenced.
    EXPECT_NO_THROW(makeReport({{.finalStartUS = 0, .finalEndUS = 10'000'000, .status = Status::unmatched}}));
}

TEST(ReferenceReportValidation, EveryRuleRefusesItsBreach) {
    const auto report = makeReport();
    // The edit returns a reference, so changes land in the JSON value itself and not in a copy.
    auto match0 = [](json& v) -> json& { return v["matches"][0]; };
    auto visual = [](json& v) {
        // Temporal evidence is accepted only under the visual configuration; the case below that
        // resets the configuration to the audio matcher's expects a refusal.
        v["configuration"] = std::string(ReferenceVisualResolver::configuration);
        v["matches"][0]["temporalEvidence"] = {
            {"samples", 9}, {"candidates", 1}, {"completeSearch", true}, {"meanDistance", 0.01}, {"motion", 0.1},
            {"alternatives", json::array({{{"sourceID", "s1"}, {"sourceStartUS", 1'000'000},
                                           {"sourceEndUS", 5'000'000}, {"meanDistance", 0.01},
                                           {"worstDistance", 0.02}}})}};
    };
    // Screening with one survivor and one pruned candidate (3 + 9 frames).
    auto screened = [&](json& v) {
        visual(v);
        // Of the 12 sampled frames, 9 come from the one survivor and 3 from the pruned s2; a bound
        // of 1/3 is accepted, while the case that lowers it to 0.055 is refused.
        v["matches"][0]["screening"] = {
            {"poolCount", 2}, {"poolComplete", true}, {"complete", true}, {"survivors", 1}, {"sampledFrames", 12},
            {"pruned", json::array({{{"sourceID", "s2"}, {"sourceStartUS", 0}, {"sourceEndUS", 4'000'000},
                                     {"samples", 3}, {"meanLowerBound", 1.0 / 3}}})}};
    };
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        // True when validate should accept the edited report; false when it must throw
        // invalidReport.
        bool valid;
    };
    const std::vector<Case> cases{
        {"version 3", [](json& v) { v["version"] = 3; }, false},
        {"version 1 with the new configuration", [](json& v) { v["version"] = 1; }, false},
        {"version 1, legacy, no rate",
         [&](json& v) {
             // Legacy version-1 reports carry no rate, so removing it is accepted here, although
             // the current version refuses a matched segment without one.
             v["version"] = 1;
             v["configuration"] = std::string(ReferenceMatcher::legacyConfiguration);
             match0(v).erase("playbackRate");
         },
         true},
        {"version 1 at rate 2.0",
         [&](json& v) {
             v["version"] = 1;
             v["configuration"] = std::string(ReferenceMatcher::legacyConfiguration);
             // At 2.0 the source span of 8 s (1 s to 9 s) fits 4 s of final; the same rate passes
             // under version 2 but is refused under the legacy configuration.
             match0(v)["playbackRate"] = 2.0;
             match0(v)["sourceEndUS"] = 9'000'000;
         },
         false},
        {"rates without consensus", [](json& v) { v["configuration"] = "local-audio24-context25-rates8-hop50ms-grid250ms-v2"; }, true},
        {"unknown configuration", [](json& v) { v["configuration"] = "other"; }, false},
        {"revision 0", [](json& v) { v["revision"] = 0; }, false},
        {"revision 2 without a decision", [](json& v) { v["revision"] = 2; }, false},
        {"duplicate sources", [](json& v) { v["sources"][1]["id"] = "s1"; }, false},
        {"a source named like the final", [](json& v) { v["sources"][1]["id"] = "final"; }, false},
        {"a gap of 1 µs", [](json& v) { v["matches"][1]["finalStartUS"] = 4'000'001; }, false},
        {"first segment at 1", [&](json& v) { match0(v)["finalStartUS"] = 1; }, false},
        {"ending short", [](json& v) { v["matches"][1]["finalEndUS"] = 9'999'999; }, false},
        {"sha256 of 63", [](json& v) { v["final"]["sha256"] = std::string(63, 'a'); }, false},
        {"sha256 with g", [](json& v) { v["sources"][0]["sha256"] = std::string(63, 'a') + "g"; }, false},
        {"sha256 upper-case", [](json& v) { v["final"]["sha256"] = std::string(64, 'F'); }, true},
        {"sha256 full-width", [](json& v) { v["final"]["sha256"] = std::string(63, 'a') + "\xEF\xBC\xA6"; }, true},
        {"relative path", [](json& v) { v["final"]["path"] = "media/final.mp4"; }, false},
        {"rate 1.25 span 1,250,001",
         [&](json& v) {
             // At 1.25, 4 s of final needs 5'000'000 µs of source; a 5'000'001 µs span passes and
             // 5'000'002 fails, so the span check allows 1 µs of slack.
             match0(v)["playbackRate"] = 1.25;
             match0(v)["sourceEndUS"] = 1'000'000 + 5'000'001;
         },
         true},
        {"rate 1.25 span 1,250,002",
         [&](json& v) {
             match0(v)["playbackRate"] = 1.25;
             match0(v)["sourceEndUS"] = 1'000'000 + 5'000'002;
         },
         false},
        {"rate 1.1",
         [&](json& v) {
             // Rate 1.1 is refused even with the exact 4.4 s span it implies, while 1.0, 1.25 and
             // 2.0 pass.
             match0(v)["playbackRate"] = 1.1;
             match0(v)["sourceEndUS"] = 1'000'000 + 4'400'000;
         },
         false},
        {"rate 2.0",
         [&](json& v) {
             match0(v)["playbackRate"] = 2.0;
             match0(v)["sourceEndUS"] = 9'000'000;
         },
         true},
        {"matched without a rate", [&](json& v) { match0(v).erase("playbackRate"); }, false},
        {"matched but unmatched status", [&](json& v) { match0(v)["status"] = "unmatched"; }, false},
        {"unknown source", [&](json& v) { match0(v)["sourceID"] = "s3"; }, false},
        {"past the source", [&](json& v) {
             // The span from 17 s to 21 s ends 1 s past s1's 20 s duration.
             match0(v)["sourceStartUS"] = 17'000'000;
             match0(v)["sourceEndUS"] = 21'000'000;
         }, false},
        {"unmatched with a rate", [](json& v) { v["matches"][1]["playbackRate"] = 1.0; }, false},
        {"non-finite score", [&](json& v) { match0(v)["audioScore"] = 1e300; }, false},
        {"negative uncertainty", [&](json& v) { match0(v)["boundaryUncertaintyUS"] = -1; }, false},
        {"negative visual distance", [&](json& v) { match0(v)["visualDistance"] = -0.1; }, false},
        {"temporal evidence under the audio configuration",
         [&](json& v) {
             visual(v);
             // The evidence stays but the configuration is set back to the audio matcher's, which
             // must refuse it.
             v["configuration"] = std::string(ReferenceMatcher::configuration);
         },
         false},
        {"temporal evidence", visual, true},
        {"temporal evidence of 8 samples", [&](json& v) { visual(v); match0(v)["temporalEvidence"]["samples"] = 8; }, false},
        {"alternative span off",
         [&](json& v) {
             visual(v);
             // The alternative still starts at 1 s, so ending at 5'000'002 makes its span 2 µs
             // longer than the 4 s that rate 1.0 implies.
             match0(v)["temporalEvidence"]["alternatives"][0]["sourceEndUS"] = 5'000'002;
         },
         false},
        {"screening", screened, true},
        {"screening under the legacy visual configuration",
         [&](json& v) {
             screened(v);
             // Screening evidence is accepted under the current visual configuration only, not the
             // legacy one.
             v["configuration"] = std::string(ReferenceVisualResolver::legacyConfiguration);
         },
         false},
        {"nine survivors, complete",
         [&](json& v) {
             screened(v);
             match0(v).erase("temporalEvidence");
             auto& s = match0(v)["screening"];
             // Ten in the pool with nine survivors gives 9 × 9 + 3 = 84 frames, which adds up; the
             // refusal comes from marking such a screening complete, whereas the resolver leaves
             // nine survivors incomplete.
             s["poolCount"] = 10;
             s["survivors"] = 9;
             s["sampledFrames"] = 84;
         },
         false},
        {"pruned samples 4",
         [&](json& v) {
             screened(v);
             auto& s = match0(v)["screening"];
             // The frame count of 4 + 9 = 13 is consistent; the refusal comes from the pruned
             // candidate having 4 samples, which matches no stage boundary of the resolver's 3 and
             // 5.
             s["pruned"][0]["samples"] = 4;
             s["sampledFrames"] = 13;
         },
         false},
        {"pruned bound 0.055", [&](json& v) { screened(v); match0(v)["screening"]["pruned"][0]["meanLowerBound"] = 0.055; }, false},
        {"frame count off", [&](json& v) { screened(v); match0(v)["screening"]["sampledFrames"] = 13; }, false},
        {"corroborated on an incomplete screening",
         [&](json& v) {
             screened(v);
             match0(v).erase("temporalEvidence");
             match0(v)["status"] = "corroborated";
             // A corroborated status cannot rest on an incomplete screening.
             match0(v)["screening"]["complete"] = false;
         },
         false},
        {"survivors differ from the compared candidates",
         [&](json& v) {
             screened(v);
             // The arithmetic of 0 survivors with 1 pruned candidate of 3 frames holds, but the
             // temporal evidence still records one compared candidate, which does not match zero
             // survivors.
             match0(v)["screening"]["poolCount"] = 1;
             match0(v)["screening"]["survivors"] = 0;
             match0(v)["screening"]["sampledFrames"] = 3;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the same valid report, so edits never accumulate between
        // cases.
        auto changed = edited(report, c.edit);
        if (c.valid) {
            EXPECT_NO_THROW(changed.validate());
        } else {
            test::expectReferenceError(ReferenceError::Case::invalidReport, [&] { changed.validate(); });
        }
    }
}

TEST(ReferenceReportReview, LogsEachDecisionAsANewRevision) {
    const auto report = makeReport();
    // Each reviewing call returns a new report, raises the revision by one and logs the decision
    // with the clock's time; segment 0 is reviewed twice and the later decision sets its state.
    auto next = report.reviewing(0, Review::confirmed, clockAt(1'000))
                    .reviewing(1, Review::rejected, clockAt(2'000))
                    .reviewing(0, Review::rejected, clockAt(3'000));
    // Revision 4 is one for the initial report plus three decisions.
    EXPECT_EQ(next.revision(), 4);
    EXPECT_EQ(next.id(), report.id());
    ASSERT_EQ(next.decisions().size(), 3u);
    EXPECT_EQ(next.decisions()[2], (ReferenceReviewDecision{0, Review::rejected, at(3'000)}));
    EXPECT_EQ(next.matches()[0].review, Review::rejected);
    // The original keeps revision 1 and its unreviewed match, because reviewing never changes the
    // report it is called on.
    EXPECT_EQ(report.revision(), 1);
    EXPECT_EQ(report.matches()[0].review, Review::unreviewed);

    // Timestamps are written in UTC with milliseconds, and decoding the text gives back an equal
    // report.
    EXPECT_NE(next.encoded().find(R"("timestamp":"1970-01-01T00:00:03.000Z")"), std::string::npos);
    EXPECT_EQ(ReferenceReport::decode(next.encoded()), next);

    // The revision must equal one plus the number of decisions, so 5 with three decisions is
    // refused.
    test::expectReferenceError(ReferenceError::Case::invalidReport,
                [&] { edited(next, [](json& v) { v["revision"] = 5; }).validate(); });
    // The log must agree with the matches: making the last decision for segment 0 a confirmation
    // contradicts the rejected state stored on that match.
    test::expectReferenceError(ReferenceError::Case::invalidReport,
                [&] { edited(next, [](json& v) { v["decisions"][2]["decision"] = "confirmed"; }).validate(); });
    // Index 2 is past the report's two segments.
    test::expectReferenceError(ReferenceError::Case::invalidReport, [&] {
        edited(next, [](json& v) { v["decisions"][2]["segment"] = 2; }).validate();
    });
}

TEST(ReferenceReportReview, RefusesConfirmationsItCannotStandBehind) {
    const auto report = makeReport();
    // With two segments, only indices 0 and 1 may be reviewed.
    for (int64_t index : {int64_t{-1}, int64_t{2}}) {
        test::expectReferenceError(ReferenceError::Case::invalidReview, [&] { report.reviewing(index, Review::rejected); });
    }
    // An unmatched segment can be rejected but never confirmed.
    test::expectReferenceError(ReferenceError::Case::invalidReview, [&] { report.reviewing(1, Review::confirmed); });
    EXPECT_NO_THROW(report.reviewing(1, Review::rejected));

    // A segment whose status is unsupportedTiming can likewise only be rejected.
    auto timing = edited(report, [](json& v) { v["matches"][0]["status"] = "unsupportedTiming"; });
    test::expectReferenceError(ReferenceError::Case::invalidReview, [&] { timing.reviewing(0, Review::confirmed); });
    EXPECT_NO_THROW(timing.reviewing(0, Review::rejected));

    // s1 placed at rate 1.0 but advancing 1.1 s per final second, confirmed
    // by frames: its rate is suspect, so no segment of it may be confirmed.
    std::vector<ReferenceMatch> drifting;
    for (int k = 0; k < 40; ++k) {
        int64_t start = k * 250'000;
        // Each 250 ms segment is well formed at rate 1.0 by itself, but the starts advance 1.1
        // times as fast as the final: k = 3 starts 750 ms into the final and 1'825'000 µs into s1.
        // The last source end, 11'975'000 µs, stays inside s1.
        int64_t sourceStart = 1'000'000 + start * 11 / 10;
        drifting.push_back({.finalStartUS = start, .finalEndUS = start + 250'000, .sourceID = "s1",
                            .sourceStartUS = sourceStart, .sourceEndUS = sourceStart + 250'000, .audioScore = 0.9f,
                            .margin = 0.2f, .status = Status::audioProposal, .visualDistance = 0.02});
    }
    auto suspect = makeReport(drifting);
    // Segment 3 would pass every check of its own, so the refusal can come only from the pattern
    // across all segments.
    test::expectReferenceError(ReferenceError::Case::invalidReview, [&] { suspect.reviewing(3, Review::confirmed); });
    EXPECT_NO_THROW(suspect.reviewing(3, Review::rejected));

    auto broken = edited(report, [](json& v) { v["revision"] = 3; });
    // A report that is already invalid throws invalidReport and not invalidReview, which shows the
    // report is validated before the review request is.
    test::expectReferenceError(ReferenceError::Case::invalidReport, [&] { broken.reviewing(0, Review::rejected); });
}

TEST(ReferenceReportJSON, WritesDeclarationOrderAndReadsBack) {
    auto report = makeReport();
    auto text = report.encoded();
    // Searching backwards from position 0 tests for a prefix: the keys come out as version, id,
    // revision, configuration, in that order.
    EXPECT_EQ(text.rfind(R"({"version":2,"id":")" + kID + R"(","revision":1,"configuration":)", 0), 0u) << text;
    // The writer escapes forward slashes in the path as \/.
    EXPECT_NE(text.find(R"("final":{"id":"final","path":"\/media\/final.mp4","sha256":")"), std::string::npos);
    EXPECT_EQ(ReferenceReport::decode(text), report);
    // Encoding is deterministic: a fresh report built with the same id generator produces the same
    // text.
    EXPECT_EQ(makeReport().encoded(), text);

    // The id is read in either case and kept upper-case.
    auto lower = edited(report, [](json& v) { v["id"] = "0f8fad5b-d9cb-469f-a165-70867728950e"; });
    EXPECT_EQ(lower.id(), kID);
    // These shape errors (a malformed id, a missing required field or a missing decision list)
    // fail while decoding with JSONReadError, before validate could run.
    EXPECT_THROW(edited(report, [](json& v) { v["id"] = "not-a-uuid"; }), JSONReadError);
    // boundaryUncertaintyUS is required in JSON even though segments() never sets it, so the
    // encoder must always write its default.
    EXPECT_THROW(edited(report, [](json& v) { v["matches"][0].erase("boundaryUncertaintyUS"); }), JSONReadError);
    EXPECT_THROW(edited(report, [](json& v) { v.erase("decisions"); }), JSONReadError);
}

} // namespace
} // namespace morvane
