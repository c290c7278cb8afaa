// Usage records of AI requests, kept in the evidence of the stage that sent
// them.

#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace morvane {

namespace {

using nlohmann::json;

[[noreturn]] void invalidState() { throw TakeAnalysisError(TakeAnalysisError::Case::invalidState); }

json evidenceObject(const SQLiteText& text) {
    return stageEvidenceObject(text, TakeAnalysisError::Case::invalidState);
}

// A missing "requests" key gives an empty list, so the first record of a stage starts a new list.
// Each element is decoded in stored order, and one element that does not decode fails the whole
// read.
std::vector<AnalysisRequestUsage> storedRequests(const json& evidence) {
    std::vector<AnalysisRequestUsage> requests;
    if (const json* stored = member(evidence, "requests")) {
        for (const json& element : requireArray(*stored)) requests.push_back(decodeAnalysisRequestUsage(element));
    }
    return requests;
}

} // namespace

// Valid JSON of another shape (a text, a number) is a stage in the wrong
// state, not a syntax error.
json stageEvidenceObject(const SQLiteText& text, TakeAnalysisError::Case notObject) {
    // A stage whose evidence column is null reports the caller's case, the same as evidence that
    // is not an object.
    if (!text) throw TakeAnalysisError(notObject);
    // Fragments are allowed so that a bare string or number parses and then fails the object check
    // below as `notObject`. Without fragments it would fail here with the reader's syntax error.
    json value = parseJSON(*text, JSONReadOptions{.allowFragments = true});
    if (!value.is_object()) throw TakeAnalysisError(notObject);
    return value;
}

void recordAnalysisUsage(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                         const AnalysisRunID& run, const std::string& stage, const AnalysisRequestUsage& usage) {
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const std::vector<SQLiteTextRow> rows = database.namedTextRows(
            "SELECT id, output_ref_json FROM processing_stage WHERE project_id = ? AND analysis_run_id = ? AND "
            "stage_kind = ? AND status = 'running'",
            {project.id.rawValue, run.rawValue, stage});
        // With no running stage of this kind, or with several, there is no single row to update.
        // The update below targets this one row by its id.
        if (rows.size() != 1) invalidState();
        json evidence = evidenceObject(rows.front()["output_ref_json"]);

        std::vector<AnalysisRequestUsage> requests = storedRequests(evidence);
        // Records are matched on attemptID. A later report for the same attempt overwrites the
        // earlier one and keeps its position. For example, with [A, B], a new B' gives [A, B'],
        // while a new C gives [A, B, C].
        auto same = std::find_if(requests.begin(), requests.end(),
                                 [&](const AnalysisRequestUsage& stored) { return stored.attemptID == usage.attemptID; });
        if (same != requests.end()) {
            *same = usage;
        } else {
            requests.push_back(usage);
        }
        // The whole list is encoded again from the decoded records, so stored records come back in
        // the encoder's current form, not as their original text.
        json list = json::array();
        for (const AnalysisRequestUsage& request : requests) list.push_back(encodeAnalysisRequestUsage(request));
        // Only "requests" is replaced. The evidence was read as a generic object, so diagnostics
        // and any other keys are written back unchanged.
        evidence["requests"] = std::move(list);

        // The read above and this update run in the same write transaction, so a throw anywhere
        // before this point leaves the stored evidence as it was.
        database.execute("UPDATE processing_stage SET output_ref_json = ?, updated_at = ? WHERE id = ?",
                         {takeJSON(evidence), store.nowText(), rows.front()["id"]});
    });
}

std::vector<AnalysisStageUsage> analysisUsage(const ProjectPackageStore& store, const std::filesystem::path& packageURL) {
    const MorvaneProject project = store.read(packageURL);
    // The database is opened read-only and there is no transaction, so each stage row is read as
    // it stands when the query runs.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    std::vector<AnalysisStageUsage> stages;
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT analysis_run_id, stage_kind, status, output_ref_json FROM processing_stage WHERE project_id = ? "
             "AND stage_kind IN ('take_analysis', 'story_cut_generation') ORDER BY created_at, id",
             {project.id.rawValue})) {
        // The evidence is parsed before the columns are checked. A row with both a null column and
        // bad evidence therefore reports the evidence error.
        const json evidence = evidenceObject(row["output_ref_json"]);
        const SQLiteText runID = row["analysis_run_id"];
        const SQLiteText kind = row["stage_kind"];
        const SQLiteText status = row["status"];
        // The strings are copied out because AnalysisStageUsage holds plain strings. A null in any
        // of these three columns fails the whole report.
        if (!runID || !kind || !status) invalidState();
        AnalysisStageUsage usage{*runID, *kind, *status, storedRequests(evidence), {}};
        // Diagnostics of another shape read as none rather than failing the report.
        if (const json* diagnostics = member(evidence, "diagnostics"); diagnostics && diagnostics->is_array() &&
            std::all_of(diagnostics->begin(), diagnostics->end(), [](const json& line) { return line.is_string(); })) {
            // Every element has already been checked to be a string, so `get<std::string>` cannot
            // fail here.
            for (const json& line : *diagnostics) usage.diagnostics.push_back(line.get<std::string>());
        }
        stages.push_back(std::move(usage));
    }
    return stages;
}

} // namespace morvane
