/*
 * Support code shared by the sequence store tests. It provides a date parser that throws on bad
 * input, a catcher that turns a thrown `RecordingSequenceError` into its case, and builders for
 * clip imports with either the minimum or every measured value. The fixture creates a project
 * package in a temporary folder. Its store's clock returns a shared timestamp that the test moves
 * by hand. Its helpers open the package's state.sqlite directly to read columns or run scripts
 * that alter rows behind the store.
 */
#pragma once

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace morvane::test {

// Throws rather than returning empty, so a mistyped test date fails the test at once.
inline Timestamp at(std::string_view text) {
    const auto date = ProjectDateCodec::date(text);
    if (!date) throw std::runtime_error("bad test date");
    return *date;
}

// The case of the RecordingSequenceError `body` throws, or nothing.
inline std::optional<RecordingSequenceError::Case> sequenceErrorOf(const std::function<void()>& body) {
    // Only `RecordingSequenceError` is caught; any other exception escapes and fails the test.
    try {
        body();
    } catch (const RecordingSequenceError& error) {
        return error.kase;
    }
    // An empty result means `body` returned without throwing.
    return std::nullopt;
}

// An inspected file as the media adapters would deliver it: a five-second
// clip whose fingerprint follows from its name.
inline SourceClipImport inspectedClip(const std::string& name, std::optional<Timestamp> capturedAt = std::nullopt,
                                      std::optional<Timestamp> fileCreatedAt = std::nullopt) {
    SourceClipImport clip;
    clip.localURL = Location::file("/media/shoot/" + name);
    // The fingerprint is the hash of the name, so two clips built with the same name count as the
    // same file.
    clip.fingerprint = sha256Hex(name);
    clip.fingerprintAlgorithm = "sha256";
    // A positive duration, since import refuses zero and negative durations.
    clip.metadata.durationUS = 5'000'000;
    clip.capturedAt = capturedAt;
    clip.fileCreatedAt = fileCreatedAt;
    return clip;
}

// The same with every measured value present.
inline SourceClipImport fullyMeasuredClip(const std::string& name, std::optional<Timestamp> capturedAt = std::nullopt) {
    // Keeps the capture time; the file creation time stays empty.
    SourceClipImport clip = inspectedClip(name, capturedAt);
    clip.metadata = SourceClipMetadata{
        12'345'678,
        987'654'321,
        Dimensions::make(1920, 1080),
        RationalFrameRate::make(30000, 1001),
        AudioFormat::make(48000, 2),
        VideoFormat::make("hvc1", 10, "ITU_R_2020", "ITU_R_2100_HLG", "ITU_R_2020"),
    };
    return clip;
}

// A package made by the store, a clock the test moves by hand, and raw SQL
// for looking at and corrupting rows.
class SequenceStoreFixture : public ::testing::Test {
protected:
    // Runs after every member below is initialized, in declaration order, so `store` and `package`
    // are ready.
    SequenceStoreFixture() { store.create(package, "Talk"); }

    // Changes what the store's clock returns for the next operation it performs.
    void advanceClock(int64_t milliseconds) { *now += std::chrono::milliseconds(milliseconds); }
    std::string nowText() const { return ProjectDateCodec::string(*now); }

    std::vector<SQLiteText> column(const std::string& sql, const std::filesystem::path& at = {}) const {
        // Opens a new connection on each call; an empty `at` means the fixture's own package.
        SQLiteDatabase database((at.empty() ? package : at) / "state.sqlite", false, true);
        std::vector<SQLiteText> values;
        // Only the first column of each row is kept; a row with no columns becomes nullopt.
        for (auto& row : database.textRows(sql)) values.push_back(row.empty() ? std::nullopt : row.front());
        return values;
    }
    SQLiteText text(const std::string& sql) const {
        const auto values = column(sql);
        // Exactly one row is required; zero rows or several rows throw.
        if (values.size() != 1) throw std::runtime_error("expected one row: " + sql);
        return values.front();
    }
    void execute(const std::string& sql, const std::filesystem::path& at = {}) const {
        SQLiteDatabase database((at.empty() ? package : at) / "state.sqlite", false, false);
        // Runs the whole script, so several semicolon-separated statements can go in one call.
        database.executeScript(sql);
    }

    // Fills the pointers that a new revision must clear.
    void pointDerivedRecordsSomewhere() const {
        // One-letter values make the six derived pointers read as "tcaksr" in `pointers()`.
        execute(
            "UPDATE project_state SET current_transcript_version_id = 't', current_correction_revision_id = 'c', "
            "current_analysis_run_id = 'a', current_ai_clean_cut_id = 'k', current_ai_story_cut_id = 's', "
            "current_creator_cut_id = 'r'");
    }
    // The seven pointers with NULL as "-".
    std::string pointers() const {
        // The sequence pointer, a space, then the other six run together; "- ------" means all
        // seven are NULL.
        return *text(
            "SELECT COALESCE(current_sequence_revision_id, '-') || ' ' || COALESCE(current_transcript_version_id, '-') "
            "|| COALESCE(current_correction_revision_id, '-') || COALESCE(current_analysis_run_id, '-') || "
            "COALESCE(current_ai_clean_cut_id, '-') || COALESCE(current_ai_story_cut_id, '-') || "
            "COALESCE(current_creator_cut_id, '-') FROM project_state");
    }

    TemporaryDirectory folder;
    // Held by shared_ptr so that the clock lambda and the test share one timestamp.
    std::shared_ptr<Timestamp> now = std::make_shared<Timestamp>(at("2026-03-14T12:00:00.000Z"));
    // The capture copies the shared_ptr, so `advanceClock` moves the time the store reads.
    ProjectPackageStore store{embeddedMigrationSource(), [now = now] { return *now; }};
    std::filesystem::path package = folder / "Talk.morvane";
};

} // namespace morvane::test
