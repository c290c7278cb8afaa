/*
 * Shared helpers for transcription sealing tests. Free functions build audio, words, utterances, a
 * one-clip provider output and a fixed configuration. `SealingStoreFixture` adds operations that
 * go through the store itself: import, exclude and confirm clips, then request or claim a
 * transcription run on the confirmed sequence. A sequence must come from `confirmClips` before it
 * is passed to `requestRun` or `claimedRun`.
 */
#pragma once

#include "MorvaneCoreTests/Sequence/SequenceStoreTestSupport.h"
#include "MorvaneCoreTests/Transcription/TranscriptionTestSupport.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane::test {

// Both checks test the same UUID shape and differ only in the letter case they accept.
inline bool isLowerUUID(const std::string& text) { return isUUIDText(text, UUIDLetters::lower); }
inline bool isUpperUUID(const std::string& text) { return isUUIDText(text, UUIDLetters::upper); }

// Copies the text's bytes into a shared immutable buffer, with a fixed media type and a default
// length of five seconds.
inline TranscriptionAudio audioOf(const SourceClipID& clip, const std::string& bytes, int64_t durationUS = 5'000'000) {
    return TranscriptionAudio{clip, std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()),
                              "audio/mp4", durationUS};
}

// By default a word has no confidence and is of the plain word kind.
inline TranscriptionWord wordOf(std::string text, int64_t startUS, int64_t endUS,
                                std::optional<double> confidence = std::nullopt,
                                TranscriptionWord::Kind kind = TranscriptionWord::Kind::word) {
    return TranscriptionWord{std::move(text), startUS, endUS, confidence, kind};
}

// An utterance spoken as one word over its whole span.
inline TranscriptionUtterance utteranceOf(const SourceClipID& clip, int64_t startUS, int64_t endUS,
                                          std::string text = "hello") {
    return TranscriptionUtterance{clip, text, startUS, endUS, {wordOf(text, startUS, endUS)}, {}};
}

// One clip's output as a clip-by-clip provider hands it over.
inline TranscriptionOutput clipOutput(const SourceClipID& clip, const std::string& text = "hello") {
    TranscriptionOutput output;
    output.completedClipIDs = {clip};
    // One utterance from 0.1 s to 0.9 s, spoken as a single word.
    output.utterances = {utteranceOf(clip, 100'000, 900'000, text)};
    // The evidence is one JSON text that names the clip, built from its raw id.
    output.providerEvidence = {R"({"clip":")" + clip.rawValue + R"("})"};
    return output;
}

inline const TranscriptionConfiguration& doubaoConfiguration() {
    // Built once on first use. Every caller gets a reference to the same object.
    static const TranscriptionConfiguration configuration{"doubao", "bigmodel", "2", "zh-CN"};
    return configuration;
}

// A package with imported clips whose sequence is confirmed, and runs on it
// made through the store's own operations.
class SealingStoreFixture : public SequenceStoreFixture {
protected:
    // Imports five-second clips of these names, excludes `excluded` and
    // confirms the order.
    RecordingSequence confirmClips(const std::vector<std::string>& names,
                                   const std::set<std::string>& excluded = {}) {
        std::vector<SourceClipImport> clips;
        for (const auto& name : names) clips.push_back(inspectedClip(name));
        // Read before importing, so the import is made against the revision that is current at
        // that moment, or against none on a fresh project.
        const auto current = currentRevision();
        RecordingSequence imported = importClips(store, package, clips, current);
        // Without exclusions no revision is made, and the imported sequence is confirmed as it is.
        if (!excluded.empty()) {
            std::vector<SourceClipID> order;
            std::set<SourceClipID> excludedIDs;
            for (const auto& member : imported.members) {
                // The order is kept as imported. Exclusion is matched by original filename, so a
                // name in `excluded` that no clip has is ignored.
                order.push_back(member.source.id);
                if (excluded.contains(member.source.originalFilename)) excludedIDs.insert(member.source.id);
            }
            imported = reviseSequence(store, package, imported.id, order, excludedIDs);
        }
        return confirmSequence(store, package, imported.id);
    }

    std::optional<SequenceRevisionID> currentRevision() const {
        const SQLiteText pointer = text("SELECT current_sequence_revision_id FROM project_state");
        // A null pointer in project_state means no revision exists yet.
        if (!pointer) return std::nullopt;
        return SequenceRevisionID(*pointer);
    }

    // Returns the first member whose original filename matches, and throws when none does.
    static SourceClipID clipNamed(const RecordingSequence& sequence, const std::string& name) {
        for (const auto& member : sequence.members) {
            if (member.source.originalFilename == name) return member.source.id;
        }
        throw std::runtime_error("no clip " + name);
    }

    TranscriptionRunID requestRun(const RecordingSequence& sequence,
                                  const TranscriptionConfiguration& configuration = doubaoConfiguration()) {
        return requestTranscription(store, package, sequence.id, configuration);
    }
    TranscriptionRunID claimedRun(const RecordingSequence& sequence,
                                  const TranscriptionConfiguration& configuration = doubaoConfiguration()) {
        // The run is requested and then claimed, in that order, through the same store and
        // package.
        const TranscriptionRunID run = requestRun(sequence, configuration);
        claimTranscription(store, package, run);
        return run;
    }

    // Test queries are raw SQL without bindings; the ids they name are made
    // by the store and hold no quote.
    static std::string quoted(const std::string& text) { return "'" + text + "'"; }
    // The text is appended after FROM, so a caller can pass a table name followed by a WHERE
    // clause.
    int64_t count(const std::string& sql) const { return *parseInt64(*text("SELECT COUNT(*) FROM " + sql)); }
};

} // namespace morvane::test
