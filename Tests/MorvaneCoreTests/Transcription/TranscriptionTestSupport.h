#pragma once

// Real packages with confirmed sequences and transcription runs, made through
// the store's own operations, for the tests of the transcription store.

#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneCoreTests/Sequence/SequenceStoreTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

inline TranscriptionConfiguration speechConfiguration() { return {"doubao", "bigmodel", "2026-01", "zh-CN"}; }

// The case of the TranscriptionFailure `body` throws, or nothing.
inline std::optional<TranscriptionFailure::Case> transcriptionFailureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const TranscriptionFailure& failure) {
        return failure.kase;
    }
    return std::nullopt;
}

// The message of the SQLiteDatabaseError `body` throws, or nothing.
inline std::optional<std::string> databaseErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const SQLiteDatabaseError& error) {
        return error.message;
    }
    return std::nullopt;
}

// One clip's audio as an extractor would hand it over.
inline TranscriptionAudio clipAudio(const SourceClipID& clip, const std::string& bytes, int64_t durationUS,
                                    std::string contentType = "audio/mp4") {
    return TranscriptionAudio{clip, std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()),
                              std::move(contentType), durationUS};
}

inline std::string bytesOf(const TranscriptionAudio& audio) {
    const auto view = audio.byteView();
    return std::string(view.begin(), view.end());
}

class TranscriptionStoreFixture : public SequenceStoreFixture {
protected:
    // Imports five-second clips with these names into the current revision
    // (the first import makes one) and confirms the result.
    RecordingSequence confirmedSequence(const std::vector<std::string>& names = {"a.mov", "b.mov"}) {
        std::vector<SourceClipImport> clips;
        for (const auto& name : names) clips.push_back(inspectedClip(name));
        const RecordingSequence draft = importClips(store, package, clips, currentRevision());
        return confirmSequence(store, package, draft.id);
    }

    // Writes a new draft with the members in reverse order (so the current
    // revision needs two members or more) and confirms it: the revision a run
    // was requested for is then no longer current.
    RecordingSequence confirmAnotherRevision() {
        const RecordingSequence current = sequence(store, package);
        std::vector<SourceClipID> order;
        for (auto it = current.members.rbegin(); it != current.members.rend(); ++it) order.push_back(it->source.id);
        const RecordingSequence draft = reviseSequence(store, package, current.id, order, {});
        return confirmSequence(store, package, draft.id);
    }

    TranscriptionRunID requestRun(const RecordingSequence& revision,
                                  const TranscriptionConfiguration& configuration = speechConfiguration()) {
        return requestTranscription(store, package, revision.id, configuration);
    }

    // A claimed run of a confirmed sequence, ready for audio, progress and
    // checkpoints.
    TranscriptionRunID processingRun(const RecordingSequence& revision,
                                     const TranscriptionConfiguration& configuration = speechConfiguration()) {
        const TranscriptionRunID run = requestRun(revision, configuration);
        claimTranscription(store, package, run);
        return run;
    }

    // Raw SQL with bound values, for rows no operation writes and for damage.
    void executeBound(const std::string& sql, const SQLiteBindings& bindings,
                      const std::filesystem::path& at = {}) const {
        SQLiteDatabase database((at.empty() ? package : at) / "state.sqlite", false, false);
        database.execute(sql, bindings);
    }

    void setRunState(const TranscriptionRunID& run, const std::string& state) const {
        executeBound("UPDATE transcription_run SET lifecycle_state = ? WHERE id = ?", {state, run.rawValue});
    }

    // Every run, job and stage row of the package as text, for checking that
    // a refused operation changed nothing.
    std::vector<std::string> runRecords() const {
        std::vector<std::string> records;
        for (const char* sql :
             {"SELECT id || '|' || COALESCE(lifecycle_state, '-') || '|' || COALESCE(error_code, '-') || '|' || "
              "COALESCE(audio_input_fingerprint, '-') FROM transcription_run ORDER BY id",
              "SELECT run_id || '|' || ordinal || '|' || COALESCE(cleanup_status, '-') FROM transcription_job "
              "ORDER BY ordinal",
              "SELECT id || '|' || status || '|' || progress || '|' || COALESCE(started_at, '-') || '|' || "
              "COALESCE(completed_at, '-') || '|' || COALESCE(updated_at, '-') || '|' || COALESCE(error_code, '-') "
              "FROM processing_stage ORDER BY id"}) {
            for (const auto& value : column(sql)) records.push_back(value.value_or("NULL"));
        }
        return records;
    }

    int64_t count(const std::string& table) const {
        return std::stoll(*text("SELECT COUNT(*) FROM " + table));
    }

private:
    std::optional<SequenceRevisionID> currentRevision() const {
        const auto pointer = text("SELECT current_sequence_revision_id FROM project_state");
        if (!pointer) return std::nullopt;
        return SequenceRevisionID(*pointer);
    }
};

} // namespace morvane::test
