/*
 * Keeps local export records in the project database and moves them through their states.
 * requestExport checks the destination and the cut's approval, then writes a requested record and
 * its ordered segments. beginExport moves the record to running and returns its plan.
 * completeExport checks the renderer's output and marks the record completed, and failExport
 * closes a requested or running record as failed or cancelled. Each time a plan is read, it is
 * rebuilt from the stored segments and the cut's sequence revision, and its hash must still equal
 * the one recorded at request time, so a changed sequence surfaces as stalePlan.
 */
#include "MorvaneCore/Export/ProjectPackageStore+Export.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CutPreview.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"

#include <algorithm>

namespace morvane {

namespace {

using Status = LocalExportRecord::Status;

// Every refusal in this file is a LocalExportError that carries only its case.
[[noreturn]] void fail(LocalExportError::Case kase) { throw LocalExportError(kase); }

// The read-write connection of a writer that must keep its connection after
// the commit; validates the package read-only first, like every operation.
struct WriteConnection {
    // Reading the project first validates the package and supplies the project id that the queries
    // filter on. The database file is opened read-write with create set to false.
    WriteConnection(const ProjectPackageStore& store, const std::filesystem::path& packageURL)
        : project(store.read(packageURL)),
          database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/false) {}
    MorvaneProject project;
    SQLiteDatabase database;
};

// The destination as the checks see it: standard, with symbolic links in the
// existing part resolved. Refuses everything but a new ".mp4" file outside
// the package, without opening the package.
std::filesystem::path checkedDestination(const std::filesystem::path& packageURL, const Location& destination) {
    // The cheap checks come first: non-file locations and other extensions are refused before any
    // path resolution.
    if (!destination.isFileURL()) fail(LocalExportError::Case::invalidDestination);
    std::string extension = pathExtension(destination.filePath());
    // Lower-cases ASCII letters only, so ".MP4" and ".Mp4" are both accepted.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (extension != "mp4") fail(LocalExportError::Case::invalidDestination);
    const auto resolved = resolvedPathIfPossible(destination.standardized().filePath());
    const auto package = resolvedPathIfPossible(Location::file(packageURL).standardized().filePath());
    // If either path cannot be resolved, the destination is refused rather than compared in
    // unresolved form.
    if (!resolved || !package) fail(LocalExportError::Case::invalidDestination);
    if (isStrictlyInside(*resolved, *package)) fail(LocalExportError::Case::invalidDestination);
    // A dangling link counts: the renderer could write through it.
    if (somethingExists(*resolved)) fail(LocalExportError::Case::invalidDestination);
    // The resolved path, not the caller's text, is the one stored on the record and compared
    // against source files.
    return *resolved;
}

// Accepts digits and the letters a–f in either case.
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The output must match the plan's duration exactly, hold at least one byte, and carry a
// 64-character hexadecimal fingerprint. For example, 5000000 µs against a plan of 5000001 µs
// fails.
bool isAcceptableOutput(const LocalExportOutput& output, const LocalExportPlan& plan) {
    return output.durationUS == plan.durationUS && output.sizeBytes >= 1 && output.fingerprint.size() == 64 &&
           std::all_of(output.fingerprint.begin(), output.fingerprint.end(), isHexDigit);
}

// Filtering by project id keeps another project's record with the same id out of reach. No row
// raises a database error, and a row missing a required column or holding an unknown status gives
// invalidState.
LocalExportRecord readExportRecord(SQLiteDatabase& database, const MorvaneProject& project, const ExportID& id) {
    const auto row = database.firstNamedTextRow("SELECT * FROM export_record WHERE id = ? AND project_id = ?",
                                                {id.rawValue, project.id.rawValue});
    if (!row) throw SQLiteDatabaseError("Expected one SQLite row");
    const auto cut = (*row)["cut_variant_id"];
    const auto statusText = (*row)["status"];
    const auto status = statusText ? LocalExportRecord::statusFromRawValue(*statusText) : std::nullopt;
    const auto path = (*row)["external_path_hint"];
    const auto hash = (*row)["render_plan_hash"];
    if (!cut || !status || !path || !hash) fail(LocalExportError::Case::invalidState);

    LocalExportRecord record;
    record.id = id;
    record.cutID = CutVariantID(*cut);
    record.status = *status;
    record.destination = Location::file(*path);
    record.planHash = *hash;
    // The output is set only when all three columns are present and both numbers parse; otherwise
    // it stays empty, as it does for records that are not completed.
    const auto fingerprint = (*row)["output_fingerprint"];
    const auto size = (*row)["output_size_bytes"];
    const auto duration = (*row)["output_duration_us"];
    const auto sizeBytes = size ? parseInt64(*size) : std::nullopt;
    const auto durationUS = duration ? parseInt64(*duration) : std::nullopt;
    if (fingerprint && sizeBytes && durationUS) record.output = LocalExportOutput{*fingerprint, *sizeBytes, *durationUS};
    // An absent error_code column leaves errorCode empty.
    record.errorCode = (*row)["error_code"];
    return record;
}

// Rebuilds the plan from storage. It takes the sequence revision of the analysis run behind the
// cut, then the stored segments in ordinal order.
LocalExportPlan readExportPlan(SQLiteDatabase& database, const MorvaneProject& project, const ExportID& id) {
    const LocalExportRecord record = readExportRecord(database, project, id);
    const auto revision = database.firstNamedTextRow(
        "SELECT a.sequence_revision_id FROM cut_variant c JOIN analysis_run a ON a.id = c.origin_analysis_run_id "
        "WHERE c.id = ?",
        {record.cutID.rawValue});
    if (!revision) throw SQLiteDatabaseError("Expected one SQLite row");
    const auto revisionID = (*revision)["sequence_revision_id"];
    if (!revisionID) fail(LocalExportError::Case::invalidState);
    const RecordingSequence sequence = readSequence(database, project, SequenceRevisionID(*revisionID));

    const auto rows =
        database.namedTextRows("SELECT * FROM export_segment WHERE export_record_id = ? ORDER BY ordinal", {id.rawValue});
    if (rows.empty()) fail(LocalExportError::Case::invalidState);
    std::vector<CutPreviewSegment> segments;
    std::vector<SourceMediaRange> ranges;
    segments.reserve(rows.size());
    ranges.reserve(rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        const SQLiteTextRow& row = rows[index];
        const auto ordinal = row["ordinal"] ? parseInt64(*row["ordinal"]) : std::nullopt;
        const auto clip = row["source_clip_id"];
        const auto start = row["source_start_us"] ? parseInt64(*row["source_start_us"]) : std::nullopt;
        const auto end = row["source_end_us"] ? parseInt64(*row["source_end_us"]) : std::nullopt;
        // Each ordinal must equal its position after sorting, so the ordinals run 0, 1, 2 with no
        // gap; for example 0 then 2 fails at index 1. Each range must start at zero or later and
        // end after it starts.
        if (!ordinal || *ordinal != static_cast<int64_t>(index) || !clip || !start || !end || *start < 0 ||
            *start >= *end) {
            fail(LocalExportError::Case::invalidState);
        }
        // Each clip must be a member of that sequence revision; a clip that is not in it makes the
        // stored plan invalid.
        const auto member = std::find_if(sequence.members.begin(), sequence.members.end(),
                                         [&](const SequenceMember& m) { return m.source.id.rawValue == *clip; });
        if (member == sequence.members.end()) fail(LocalExportError::Case::invalidState);
        const SourceMediaRange range{SourceClipID(*clip), *start, *end};
        ranges.push_back(range);
        segments.push_back(CutPreviewSegment{range, *member});
    }
    // Re-hashing the stored ranges against the sequence detects any change since approval. The
    // plan's duration comes from this identity, not from a stored value.
    const CutPlanIdentity identity = CleanCutPlan::identify(ranges, sequence);
    if (identity.hash != record.planHash) fail(LocalExportError::Case::stalePlan);
    return LocalExportPlan{id, record.cutID, std::move(segments), identity.duration, record.planHash,
                           record.destination};
}

} // namespace

ExportID requestExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                       const CutVariantID& cutID, int64_t expectedRevision, const std::string& planHash,
                       const Location& destination) {
    // The destination is resolved and checked before the transaction begins; the later checks and
    // both inserts run inside one write transaction.
    const std::filesystem::path resolved = checkedDestination(packageURL, destination);
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // A fresh upper-case UUID is made for each request, so repeated requests for one cut give
        // separate records.
        const ExportID id(newUUIDString(UUIDCase::upper));
        const EditingCutContext context = editingCutContext(database, project, cutID);
        const CutPreviewSnapshot snapshot = previewSnapshot(database, project, context);
        // Both the revision and the hash must equal what the caller last saw; a mismatch in either
        // means the cut changed.
        if (snapshot.cut.revision != expectedRevision || snapshot.cut.planHash != planHash) {
            fail(LocalExportError::Case::stalePlan);
        }
        // approvalRequired covers three conditions: a snapshot that is not ready, not approved, or
        // not previewed.
        if (!snapshot.isReady() || !snapshot.approved || !snapshot.previewed) {
            fail(LocalExportError::Case::approvalRequired);
        }
        // The context's sequence is the cut's own revision, read strictly.
        for (const SequenceMember& member : context.sequence.members) {
            // Refuses a destination that resolves to any member's local or original file, so the
            // export cannot write over its own source. Absent hints are skipped.
            for (const auto& path : {member.location.localPathHint, member.source.originalPathHint}) {
                if (path && resolvedPathIfPossible(*path) == resolved) fail(LocalExportError::Case::invalidDestination);
            }
        }
        database.execute("INSERT INTO export_record(id, project_id, cut_variant_id, status, external_path_hint, "
                         "render_plan_hash, requested_at)\nVALUES (?, ?, ?, 'requested', ?, ?, ?)",
                         {id.rawValue, project.id.rawValue, cutID.rawValue, resolved.string(), planHash, store.nowText()});
        // Stores each segment with its index as ordinal, which readExportPlan later requires to
        // run without gaps.
        for (size_t index = 0; index < snapshot.cut.ranges.size(); ++index) {
            const SourceMediaRange& range = snapshot.cut.ranges[index];
            database.execute("INSERT INTO export_segment VALUES (?, ?, ?, ?, ?)",
                             {id.rawValue, decimalText(static_cast<int64_t>(index)), range.sourceClipID.rawValue,
                              decimalText(range.startUS), decimalText(range.endUS)});
        }
        return id;
    });
}

LocalExportPlan beginExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const ExportID& id) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // Only a requested record may start, so a second start of the same id finds running and
        // fails with invalidState.
        if (readExportRecord(database, project, id).status != Status::requested) fail(LocalExportError::Case::invalidState);
        LocalExportPlan plan = readExportPlan(database, project, id);
        // The availability stored by the last source check; the renderer looks
        // at the files themselves.
        for (const CutPreviewSegment& segment : plan.segments) {
            // One unplayable segment refuses the whole export before the status changes.
            if (!segment.canPlay()) fail(LocalExportError::Case::sourceUnavailable);
        }
        // The status moves to running only after every check has passed, within the same
        // transaction as the reads.
        database.execute("UPDATE export_record SET status = 'running', started_at = ? WHERE id = ?",
                         {store.nowText(), id.rawValue});
        return plan;
    });
}

LocalExportRecord completeExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                 const ExportID& id, const LocalExportOutput& output) {
    WriteConnection connection(store, packageURL);
    // BEGIN IMMEDIATE takes the write lock before the status is read, so no other writer can
    // change the record between this check and the update.
    ProjectPackageStore::runInTransaction(connection.database, "BEGIN IMMEDIATE", /*commit=*/true, [&] {
        SQLiteDatabase& database = connection.database;
        if (readExportRecord(database, connection.project, id).status != Status::running) {
            fail(LocalExportError::Case::invalidState);
        }
        // The plan is re-read and re-hashed, so a sequence change made during rendering gives
        // stalePlan here.
        const LocalExportPlan plan = readExportPlan(database, connection.project, id);
        if (!isAcceptableOutput(output, plan)) fail(LocalExportError::Case::invalidOutput);
        database.execute("UPDATE export_record SET status = 'completed', output_fingerprint = ?, output_size_bytes = ?,\n"
                         "  output_duration_us = ?, completed_at = ? WHERE id = ?",
                         {output.fingerprint, decimalText(output.sizeBytes), decimalText(output.durationUS),
                          store.nowText(), id.rawValue});
    });
    // Outside the transaction: a failure here is thrown although the record is
    // already "completed".
    return readExportRecord(connection.database, connection.project, id);
}

void failExport(const ProjectPackageStore& store, const std::filesystem::path& packageURL, const ExportID& id,
                bool cancelled, Status expectedStatus) {
    // Only requested or running are valid states to leave; anything else is refused before the
    // database is opened.
    if (expectedStatus != Status::requested && expectedStatus != Status::running) {
        fail(LocalExportError::Case::invalidState);
    }
    // If the record has already left expectedStatus, the update matches no row and changes nothing
    // without raising an error. Every failure that is not a cancellation gets "render_failed",
    // including failures raised before rendering started.
    WriteConnection connection(store, packageURL);
    // One statement on its own: the status in its WHERE clause is the guard.
    connection.database.execute("UPDATE export_record SET status = ?, error_code = ?, completed_at = ?\n"
                                "WHERE id = ? AND status = ?",
                                {cancelled ? "cancelled" : "failed", cancelled ? "cancelled" : "render_failed",
                                 store.nowText(), id.rawValue, LocalExportRecord::rawValue(expectedStatus)});
}

// A read-only connection with no transaction, so the record is read as of this single query.
LocalExportRecord exportRecord(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                               const ExportID& id) {
    const MorvaneProject project = store.read(packageURL);
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    return readExportRecord(database, project, id);
}

// Goes through readExportPlan, so a stale hash or broken segments throw here too.
LocalExportPlan exportPlan(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const ExportID& id) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        return readExportPlan(database, project, id);
    });
}

} // namespace morvane
