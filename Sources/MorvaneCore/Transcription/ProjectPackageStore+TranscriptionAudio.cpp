// The extracted audio of each clip of each run, kept inside the package so a
// retry does not have to extract it again. A file belongs to its run and clip
// by location alone; its row records the fingerprint that a later read must
// find again.

#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <string_view>
#include <system_error>

namespace morvane {

std::filesystem::path transcriptionAudioURL(const std::filesystem::path& packageURL, const TranscriptionRunID& run,
                                            const SourceClipID& clip) {
    // Hashed names keep ids out of the file system and can never step out
    // of the cache folder, whatever the stored id holds.
    return packageURL / ProjectPackageStore::cacheDirectoryName / "transcription" / sha256Hex(run.rawValue) /
           sha256Hex(clip.rawValue);
}

std::string audioHash(std::span<const uint8_t> bytes) {
    SHA256Hasher hasher;
    hasher.update(bytes.data(), bytes.size());
    return hasher.finalizeHex();
}

void cacheAudio(const ProjectPackageStore& store, const TranscriptionAudio& audio,
                const std::filesystem::path& packageURL, const TranscriptionRunID& run) {
    const auto file = transcriptionAudioURL(packageURL, run, audio.clipID);
    std::filesystem::create_directories(file.parent_path());
    const auto bytes = audio.byteView();
    // Replaced atomically: a concurrent reader sees the old or the new bytes,
    // never a partial file.
    writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

    // The file is written before the database is examined and stays when a
    // check below fails; a file without its row is never read back.
    transcriptionDB(store, packageURL, run, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
                        if (runRow["lifecycle_state"] != "processing") {
                            throw TranscriptionFailure(TranscriptionFailure::Case::invalidState);
                        }
                        database.execute("INSERT INTO transcription_audio VALUES (?, ?, ?, ?)",
                                         {run.rawValue, audio.clipID.rawValue, audioHash(bytes), audio.contentType});
                    });
}

std::optional<TranscriptionAudio> cachedAudio(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                              const TranscriptionRunID& run, const SequenceMember& member) {
    const SourceClipID& clipID = member.source.id;
    // A write transaction although nothing is written: the row and the file
    // are checked under the database write lock. The run's state is not
    // looked at, so a failed run's audio serves its retry.
    return transcriptionDB(
        store, packageURL, run, /*readOnly=*/false,
        [&](SQLiteDatabase& database, const MorvaneProject&,
            const SQLiteTextRow&) -> std::optional<TranscriptionAudio> {
            const auto rows =
                database.namedTextRows("SELECT * FROM transcription_audio WHERE run_id = ? AND source_clip_id = ?",
                                       {run.rawValue, clipID.rawValue});
            if (rows.empty()) return std::nullopt;
            const SQLiteTextRow& row = rows.front();

            // Read into memory, never mapped: a file truncated by someone else
            // while it is hashed must read as changed, not crash the process.
            std::string contents;
            try {
                contents = readWholeFile(transcriptionAudioURL(packageURL, run, clipID));
            } catch (const std::system_error&) {
                // Missing or unreadable: the caller extracts the audio again.
                return std::nullopt;
            }
            const std::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
            const auto fingerprint = row["fingerprint"];
            if (!fingerprint || *fingerprint != audioHash(view)) return std::nullopt;

            TranscriptionAudio audio;
            audio.contentType = row.required("content_type");
            audio.clipID = clipID;
            audio.bytes = std::make_shared<const std::vector<uint8_t>>(view.begin(), view.end());
            audio.durationUS = member.source.metadata.durationUS;
            return audio;
        });
}

} // namespace morvane
