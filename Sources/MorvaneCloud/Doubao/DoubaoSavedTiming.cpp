/*
 * Re-reads the stored Doubao responses behind the current transcript under another timing policy
 * and records the outcome through reinterpretTranscription. applyTimingPolicy runs reinterpret as
 * one store-queue job. reinterpret finds the sealed run that produced the current transcript and
 * returns it unchanged when its configuration already matches the policy. Otherwise it backs the
 * package up when cuts exist, then decodes each included clip's saved response with DoubaoOutput
 * and hands the rebuilt output and evidence to reinterpretTranscription.
 */
#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionEvidence.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using nlohmann::json;

TranscriptionRunSnapshot reinterpret(DoubaoTimingPolicy policy, const std::filesystem::path& url,
                                     const ProjectPackageStore& store) {
    // Problems with which run is current are reported as providerMismatch; problems inside its
    // saved evidence are DoubaoError invalidOutput.
    const auto mismatch = [] { return TranscriptionFailure(TranscriptionFailure::Case::providerMismatch); };

    // 1.-4. The sealed Doubao run that made the current transcript.
    const MorvaneProject project = store.open(url);
    const auto& current = project.state.currentTranscriptVersionID;
    std::optional<TranscriptionRunSnapshot> run;
    for (const TranscriptionRunID& id : transcriptionRuns(store, url)) {
        TranscriptionRunSnapshot candidate = transcription(store, url, id);
        const std::optional<TranscriptVersionID> made =
            candidate.transcript ? std::optional(candidate.transcript->id) : std::nullopt;
        // A run without a transcript matches only when the project has no current transcript, and
        // the check below then rejects it.
        if (made == current) {
            run = std::move(candidate);
            break;
        }
    }
    if (!run || run->configuration.provider != "doubao" || run->state != TranscriptionRunState::sealed ||
        !run->transcript) {
        throw mismatch();
    }
    // 5.
    const TranscriptionConfiguration& target = configuration(policy);
    // Already interpreted under this policy, so the existing run is returned with no backup and no
    // new run.
    if (run->configuration == target) return *run;

    // 6. Cuts made from the old transcript are worth a copy first.
    if (project.state.currentAICleanCutID || project.state.currentCreatorCutID) {
        // The copy sits beside the package, named with a fresh lowercase UUID, so each timing
        // change gets its own file name.
        const std::filesystem::path backupURL =
            url.parent_path() /
            (url.stem().string() + "-before-timing-change-" + newUUIDString(UUIDCase::lower) + ".morvane");
        backup(store, url, backupURL);
    }

    // 7.
    const json evidence = parseJSON(transcriptionEvidence(store, url, run->transcript->id));
    if (!evidence.is_object()) throw DoubaoError::invalidOutput();
    const json* responses = member(evidence, "responses");
    if (!responses || !responses->is_array()) throw DoubaoError::invalidOutput();
    // Every entry must be an object before any is used, so one malformed entry rejects the whole
    // change.
    for (const json& entry : *responses) {
        if (!entry.is_object()) throw DoubaoError::invalidOutput();
    }

    // 8.-9.
    const RecordingSequence sequence = morvane::sequence(store, url, run->sequenceID);
    TranscriptionOutput output;
    for (const SequenceMember& member : sequence.members) {
        if (!member.isIncluded) continue;
        const SourceClipID& clip = member.source.id;
        // Clips that the old transcript left unresolved get no output here and are not marked
        // completed.
        if (run->transcript->unresolvedClipIDs.contains(clip)) continue;

        const json* found = nullptr;
        size_t matches = 0;
        for (const json& entry : *responses) {
            const json* id = morvane::member(entry, "clip_id");
            if (id && id->is_string() && id->get_ref<const std::string&>() == clip.rawValue) {
                found = &entry;
                ++matches;
            }
        }
        // Zero or duplicate responses for a clip are rejected; the code never picks one of
        // several.
        if (matches != 1) throw DoubaoError::invalidOutput();
        const int64_t durationUS = member.source.metadata.durationUS;
        const json* duration = morvane::member(*found, "audio_duration_us");
        std::optional<int64_t> stored;
        try {
            // An unreadable value leaves stored empty, which can never equal an int64 duration, so
            // it fails the same way as a missing value.
            if (duration) stored = requireInt64(*duration);
        } catch (const JSONReadError&) {
        }
        if (stored != durationUS) throw DoubaoError::invalidOutput();

        std::string body;
        const json* raw = morvane::member(*found, "raw_response_utf8");
        const json* parsed = morvane::member(*found, "response");
        // The verbatim body is preferred; the parsed response is serialized again only when no raw
        // string was saved.
        if (raw && raw->is_string()) {
            body = raw->get<std::string>();
        } else if (parsed) {
            body = takeJSON(*parsed);
        } else {
            throw DoubaoError::invalidOutput();
        }

        const json* status = morvane::member(*found, "provider_status");
        // This status is handled as no speech: the body is only validated, and the clip adds no
        // utterances but still counts as completed.
        if (status && status->is_string() && status->get_ref<const std::string&>() == "20000003") {
            DoubaoOutput::validateNoSpeech(body);
        } else {
            TranscriptionAudio audio;
            audio.clipID = clip;
            // decode reads only the clip id and the duration from audio.
            audio.contentType = "audio/wav";
            audio.durationUS = durationUS;
            auto utterances = DoubaoOutput::decode(body, audio, policy);
            output.utterances.insert(output.utterances.end(), std::make_move_iterator(utterances.begin()),
                                     std::make_move_iterator(utterances.end()));
        }

        // The saved entry is copied with the new policy name, the configuration version and the
        // source run id added, and acoustically_verified is set to false.
        json copy = *found;
        copy["timing_policy"] = rawValue(policy);
        copy["interpretation_configuration"] = target.version;
        copy["reinterpreted_from_run_id"] = run->id.rawValue;
        copy["acoustically_verified"] = false;
        output.providerEvidence.push_back(TextComparison::wellFormedUTF8(takeJSON(copy)));
        output.completedClipIDs.insert(clip);
    }
    // Clip-level review notes are carried over unchanged from the old transcript.
    output.clipReviewNotes = run->transcript->clipReviewNotes;

    // 10.
    return reinterpretTranscription(store, url, run->id, target, output);
}

} // namespace

// When called from inside a store job it runs inline; otherwise it submits one job through
// ProjectStoreIO::run and returns that job's result.
TranscriptionRunSnapshot DoubaoTranscriptionClient::applyTimingPolicy(DoubaoTimingPolicy policy,
                                                                      const std::filesystem::path& url,
                                                                      const ProjectPackageStore& store) {
    // One job on the store queue, so no other store operation of the process
    // runs between its steps.
    if (ProjectStoreIO::isOnQueue()) return reinterpret(policy, url, store);
    return ProjectStoreIO::run([&] { return reinterpret(policy, url, store); });
}

} // namespace morvane
