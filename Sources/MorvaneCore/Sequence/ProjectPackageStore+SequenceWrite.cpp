// Writing new sequence revisions, the creator's reordering and exclusions,
// and confirmation. A revision is never edited in place: every change of
// membership or order writes a complete new revision and detaches everything
// derived from the previous one.

#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <algorithm>
#include <unordered_set>

namespace morvane {

namespace {

using Case = RecordingSequenceError::Case;

// These two strings are what membershipIncluded reads back, and they are also part of the bytes
// hashed by sequenceHash.
const char* membershipStatus(const SequenceMember& member) { return member.isIncluded ? "active" : "excluded"; }

// The project's current revision, which the caller must have seen.
SequenceRevisionID requireCurrentRevision(SQLiteDatabase& database, const MorvaneProject& project,
                                          const SequenceRevisionID& expectedRevision) {
    // A project with no current revision is also stale, because the caller cannot have seen a
    // revision that is not there. On success the returned id equals expectedRevision.
    const auto current = sequencePointer(database, project);
    if (!current || current->rawValue != expectedRevision.rawValue) throw RecordingSequenceError(Case::staleRevision);
    return *current;
}

} // namespace

std::string sequenceHash(const std::vector<SequenceMember>& members) {
    // A compact array of [clip id, "active"|"excluded", algorithm, fingerprint]
    // per member, in member order, through the project's own writer with its
    // options spelt out ("/" escaped), so the hashed bytes never depend on a
    // library default.
    nlohmann::json rows = nlohmann::json::array();
    // Order is part of the hash. Example: members [A, B] and [B, A] hash differently, and
    // excluding A also changes it. Locations and paths are not hashed, so relinking leaves the
    // hash alone.
    for (const SequenceMember& member : members) {
        rows.push_back({member.source.id.rawValue, membershipStatus(member), member.source.fingerprintAlgorithm,
                        member.source.fingerprint});
    }
    JSONWriteOptions options;
    options.pretty = false;
    options.escapeSlash = true;
    return sha256Hex(writeJSON(rows, options));
}

// `includeState` decides whether project_state.updated_at is stamped too. writeSequence passes
// false because its own project_state update already sets that column; confirmSequence passes
// true.
void touchProject(SQLiteDatabase& database, const MorvaneProject& project, const std::string& timestamp,
                  bool includeState) {
    if (includeState) {
        database.execute("UPDATE project_state SET updated_at = ? WHERE project_id = ?",
                         {timestamp, project.id.rawValue});
    }
    database.execute("UPDATE project SET updated_at = ? WHERE id = ?", {timestamp, project.id.rawValue});
}

RecordingSequence writeSequence(SQLiteDatabase& database, const MorvaneProject& project,
                                const std::vector<SequenceMember>& members, const std::string& creationReason,
                                const std::string& timestamp) {
    const SequenceRevisionID revisionID(newUUIDString(UUIDCase::lower));
    // Numbers run per recording session across all statuses. Example: if revisions 1 to 3 exist
    // the new one is 4, and the first revision is 1. Text that does not parse is treated as
    // corrupt storage.
    const auto nextText = database
                              .textRow("SELECT COALESCE(MAX(revision_number), 0) + 1 AS next_revision_number "
                                       "FROM sequence_revision WHERE recording_session_id = ?",
                                       {project.recordingSessionID.rawValue}, 1)
                              .front();
    const auto revisionNumber = nextText ? parseInt64(*nextText) : std::nullopt;
    if (!revisionNumber) throw RecordingSequenceError(Case::invalidStoredSequence);
    const std::string hash = sequenceHash(members);

    // A confirmed revision keeps its status for good; only a current draft
    // becomes superseded.
    database.execute(
        "UPDATE sequence_revision SET status = 'superseded' "
        "WHERE id = (SELECT current_sequence_revision_id FROM project_state WHERE project_id = ?) "
        "AND status = 'draft'",
        {project.id.rawValue});
    // created_by is "system" only when creationReason is exactly "import"; every other reason is
    // recorded as "creator".
    database.execute(
        "INSERT INTO sequence_revision (id, recording_session_id, revision_number, status, "
        "source_sequence_hash, creation_reason, created_by, created_at) "
        "VALUES (?, ?, ?, 'draft', ?, ?, ?, ?)",
        {revisionID.rawValue, project.recordingSessionID.rawValue, decimalText(*revisionNumber), hash, creationReason,
         std::string(creationReason == "import" ? "system" : "creator"), timestamp});
    // Ordinals are the 0-based vector positions that kMemberQuery orders by.
    // order_confirmed_by_creator starts at 0, so a new revision never inherits an earlier
    // confirmation.
    for (size_t ordinal = 0; ordinal < members.size(); ++ordinal) {
        const SequenceMember& member = members[ordinal];
        database.execute(
            "INSERT INTO sequence_membership (id, sequence_revision_id, source_clip_id, ordinal, "
            "membership_status, inferred_order_rank, order_confirmed_by_creator, ordering_evidence_json, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
            {newUUIDString(UUIDCase::lower), revisionID.rawValue, member.source.id.rawValue,
             decimalText(static_cast<int64_t>(ordinal)), std::string(membershipStatus(member)),
             member.inferredOrderRank ? SQLiteText(decimalText(*member.inferredOrderRank)) : std::nullopt,
             member.orderingEvidence ? SQLiteText(encodeOrderingEvidence(*member.orderingEvidence)) : std::nullopt,
             timestamp});
    }
    // Everything derived from the previous sequence is detached.
    database.execute(
        "UPDATE project_state SET current_sequence_revision_id = ?, current_transcript_version_id = NULL, "
        "current_correction_revision_id = NULL, current_analysis_run_id = NULL, current_ai_clean_cut_id = NULL, "
        "current_ai_story_cut_id = NULL, current_creator_cut_id = NULL, updated_at = ? WHERE project_id = ?",
        {revisionID.rawValue, timestamp, project.id.rawValue});
    touchProject(database, project, timestamp, /*includeState=*/false);

    // Built from the caller's members and not read back from the database.
    return RecordingSequence{revisionID, *revisionNumber, RecordingSequence::Status::draft, members, hash};
}

RecordingSequence reviseSequence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                 const SequenceRevisionID& expectedRevision,
                                 const std::vector<SourceClipID>& orderedClipIDs,
                                 const std::set<SourceClipID>& excludedClipIDs) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // Runs inside one write transaction, so the staleness check and the new revision cannot
        // interleave with another writer.
        const SequenceRevisionID currentID = requireCurrentRevision(database, project, expectedRevision);
        const RecordingSequence current = readSequence(database, project, currentID);

        std::unordered_set<SourceClipID> memberIDs;
        for (const auto& member : current.members) memberIDs.insert(member.source.id);
        const std::unordered_set<SourceClipID> requestedIDs(orderedClipIDs.begin(), orderedClipIDs.end());
        // orderedClipIDs must be a permutation of the current members. The size check catches
        // duplicates that set equality hides. Example: for members {A, B}, [A, B, B] has size 3
        // and is refused; [A, C] fails the set comparison.
        if (orderedClipIDs.size() != memberIDs.size() || requestedIDs != memberIDs) {
            throw RecordingSequenceError(Case::invalidMembership);
        }
        // Each excluded id must be a current member. An empty set includes every member.
        for (const auto& id : excludedClipIDs) {
            if (!memberIDs.count(id)) throw RecordingSequenceError(Case::invalidMembership);
        }

        std::vector<SequenceMember> members;
        members.reserve(orderedClipIDs.size());
        for (const auto& id : orderedClipIDs) {
            // Always finds a member, because the permutation check above guarantees that every id
            // in the list is one.
            const auto it = std::find_if(current.members.begin(), current.members.end(),
                                         [&](const SequenceMember& member) { return member.source.id == id; });
            SequenceMember member = *it;
            // Inclusion is set afresh: a member excluded before and not
            // listed now is included again.
            member.isIncluded = !excludedClipIDs.count(id);
            members.push_back(std::move(member));
        }
        // An unchanged order and inclusion writes nothing: no new revision, no timestamps, and the
        // derived state stays attached. This relies on SequenceMember equality covering every
        // field.
        if (members == current.members) return current;
        return writeSequence(database, project, members, "creator_membership", store.nowText());
    });
}

RecordingSequence confirmSequence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const SequenceRevisionID& expectedRevision) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // noActiveClips is checked before status, so even an already confirmed revision with no
        // included member is refused.
        const SequenceRevisionID currentID = requireCurrentRevision(database, project, expectedRevision);
        const RecordingSequence current = readSequence(database, project, currentID);
        const bool anyIncluded = std::any_of(current.members.begin(), current.members.end(),
                                             [](const SequenceMember& member) { return member.isIncluded; });
        if (!anyIncluded) throw RecordingSequenceError(Case::noActiveClips);
        switch (current.status) {
        // Confirming twice is harmless: the stored revision is returned again without writing
        // anything or touching timestamps.
        case RecordingSequence::Status::confirmed: return readSequence(database, project, currentID);
        // writeSequence supersedes only the revision it replaces, so a current pointer at a
        // superseded revision is treated as corrupt storage.
        case RecordingSequence::Status::superseded: throw RecordingSequenceError(Case::invalidStoredSequence);
        case RecordingSequence::Status::draft: break;
        }

        const std::string now = store.nowText();
        // Every membership of the revision is marked, excluded ones included.
        database.execute("UPDATE sequence_membership SET order_confirmed_by_creator = 1 WHERE sequence_revision_id = ?",
                         {currentID.rawValue});
        database.execute("UPDATE sequence_revision SET status = 'confirmed', confirmed_at = ? WHERE id = ?",
                         {now, currentID.rawValue});
        touchProject(database, project, now, /*includeState=*/true);
        // Read back so that the result carries the stored confirmed status.
        return readSequence(database, project, currentID);
    });
}

} // namespace morvane
