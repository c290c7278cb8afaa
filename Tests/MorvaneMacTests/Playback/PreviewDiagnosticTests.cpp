/*
 * Checks the text that PreviewDiagnostic produces: its one-line technical description, the mapping
 * between each Rule and its snake_case raw value, the user message built from a caught exception
 * for a given phase, and the rule-based name that ReviewDiagnostics gives it. message() also
 * writes its detail to the log, and each row captures that through a fresh RecordingLogSink
 * installed by Log::ScopedSink.
 */
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/PreviewDiagnostic.h"
#include "MorvaneMacTests/Support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace morvane {
namespace {

using Rule = PreviewDiagnostic::Rule;

TEST(PreviewDiagnosticTest, TechnicalLineBytes) {
    struct Row {
        PreviewDiagnostic diagnostic;
        std::string line;
    };
    // A missing position prints as invalid and a missing elapsed time as n/a. The rate shows one
    // decimal in every row, and Rule::rate's raw value is unsupported_rate.
    const Row rows[] = {
        {{Rule::timeJump, 12'000'000, 10'000'000, 60'000'000, std::nullopt, 1.0f, 1},
         "Preview diagnostic: time_jump; position_us=12000000; covered_us=10000000; duration_us=60000000; "
         "elapsed_us=n/a; rate=1.0; item_status=1."},
        {{Rule::invalidTime, std::nullopt, 0, 5, 100'000, 0.0f, 0},
         "Preview diagnostic: invalid_time; position_us=invalid; covered_us=0; duration_us=5; elapsed_us=100000; "
         "rate=0.0; item_status=0."},
        {{Rule::rate, -3, 7, 9, -1, 0.5f, 2},
         "Preview diagnostic: unsupported_rate; position_us=-3; covered_us=7; duration_us=9; elapsed_us=-1; "
         "rate=0.5; item_status=2."},
        {{Rule::rate, 0, 0, 0, 0, 0.1f, 1},
         "Preview diagnostic: unsupported_rate; position_us=0; covered_us=0; duration_us=0; elapsed_us=0; "
         "rate=0.1; item_status=1."},
    };
    for (const Row& row : rows) EXPECT_EQ(row.diagnostic.errorDescription(), row.line);
}

TEST(PreviewDiagnosticTest, RulesParseOnlyFromTheirRawValues) {
    // This loop assumes the rules are numbered from 0 with preparation last, so each one should
    // round-trip through its raw value.
    for (int index = 0; index <= static_cast<int>(Rule::preparation); ++index) {
        const auto rule = static_cast<Rule>(index);
        EXPECT_EQ(PreviewDiagnostic::rule(PreviewDiagnostic::rawValue(rule)), rule);
    }
    EXPECT_EQ(PreviewDiagnostic::rule("startup_zero_position"), Rule::startupPosition);
    EXPECT_EQ(PreviewDiagnostic::rule("incomplete_at_end"), Rule::incompleteEnd);
    // An enumerator's own name and an empty string are not raw values, so both give nullopt.
    EXPECT_EQ(PreviewDiagnostic::rule("startupPosition"), std::nullopt);
    EXPECT_EQ(PreviewDiagnostic::rule(""), std::nullopt);
}

TEST(PreviewDiagnosticTest, MessageNamesTheRuleOrThePhaseWithAReasonAndLogsTheDetail) {
    struct Row {
        std::exception_ptr error;
        Rule phase;
        std::string detail;
    };
    const PreviewDiagnostic jump(Rule::timeJump, 1, 0, 2, std::nullopt, 1.0f, 1);
    // A PreviewDiagnostic keeps its own description whatever the phase. A CutPreviewError or a
    // cancellation names the phase's raw value with its reason. Anything else, including a null
    // pointer, is unclassified, and the exception's text is never copied in, even when it holds a
    // path or a reason-like fragment.
    const Row rows[] = {
        {std::make_exception_ptr(jump), Rule::preparation, jump.errorDescription()},
        {std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::sourceUnavailable)), Rule::preparation,
         "Preview diagnostic: prepare_preview; reason=source_unavailable."},
        {std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::emptyPlan)), Rule::preparation,
         "Preview diagnostic: prepare_preview; reason=empty_plan."},
        {std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::stalePlan)), Rule::receipt,
         "Preview diagnostic: save_preview_receipt; reason=stale_plan."},
        {std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::incompletePlayback)), Rule::receipt,
         "Preview diagnostic: save_preview_receipt; reason=incomplete_playback."},
        {std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::invalidPlayback)), Rule::receipt,
         "Preview diagnostic: save_preview_receipt; reason=invalid_playback."},
        {std::make_exception_ptr(CancellationError()), Rule::preparation,
         "Preview diagnostic: prepare_preview; reason=cancelled."},
        {std::make_exception_ptr(std::runtime_error("/home/me/secret.mov; reason=stale_plan")), Rule::incompleteEnd,
         "Preview diagnostic: incomplete_at_end; reason=unclassified_local_error."},
        {nullptr, Rule::receipt, "Preview diagnostic: save_preview_receipt; reason=unclassified_local_error."},
    };
    for (const Row& row : rows) {
        // A new sink per row, so exactly one log line, prefixed PreviewDiagnostics|, is expected
        // from each message() call.
        auto sink = std::make_shared<test::RecordingLogSink>();
        Log::ScopedSink scoped(sink);
        EXPECT_EQ(PreviewDiagnostic::message(row.error, row.phase),
                  "Preview stopped; approval was not recorded.\n" + row.detail);
        EXPECT_EQ(sink->lines(), std::vector<std::string>{"PreviewDiagnostics|" + row.detail});
    }
}

TEST(PreviewDiagnosticTest, DiagnosticsLogIdentifiesItByRule) {
    const PreviewDiagnostic failure(Rule::startupTimeout, 0, 0, 1, std::nullopt, 0.0f, 0);
    // The sanitized name is the type name joined to the rule's raw value by a dot.
    EXPECT_EQ(ReviewDiagnostics::sanitized(std::make_exception_ptr(failure)), "PreviewDiagnostic.startup_timeout");
}

} // namespace
} // namespace morvane
