// The migration scripts, run the way the store runs them: on a real database
// file, foreign keys on, the scripts inside one "BEGIN IMMEDIATE" transaction,
// every value bound as text. Plain SQLite calls keep these checks independent
// of the store's own database wrapper.

#include "MorvaneCore/Foundation/EmbeddedResources.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Value = std::optional<std::string>;
using Values = std::vector<Value>;

// Migration scripts in the order they must run; script n is kScripts[n - 1], and each name is
// looked up as a key of the embedded resources.
const std::vector<std::string> kScripts = {
    "0001_initial.sql",
    "0002_review_contract.sql",
    "0003_transcription.sql",
    "0004_passage_takes.sql",
    "0005_transcription_evidence.sql",
    "0006_transcription_checkpoints.sql",
    "0007_video_format.sql",
};

// Owns one SQLite connection and closes it in the destructor; copying is deleted so the handle is
// never closed twice.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& path) {
        // sqlite3_open_v2 can return a handle even when it fails, so the message is read from that
        // handle and the handle is closed before the throw.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            std::string message = sqlite3_errmsg(db_);
            sqlite3_close(db_);
            throw std::runtime_error(message);
        }
    }
    ~RawDatabase() { sqlite3_close(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // Runs SQL text that may hold several statements, as a whole migration script does; SQLite
    // allocates the error message, so it is copied and freed before the throw.
    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }

    // Every row of a statement, each value as text or NULL, read with explicit
    // byte lengths as the store does.
    std::vector<Values> rows(const std::string& sql, const Values& bindings = {}) {
        sqlite3_stmt* raw = nullptr;
        // -1 makes SQLite read the statement up to its terminating NUL; a prepare failure throws
        // before there is any statement to finalize.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        // Finalizes the statement on every exit, including throws from the step loop.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
        for (size_t i = 0; i < bindings.size(); ++i) {
            // SQLite numbers parameters from 1.
            const int index = static_cast<int>(i + 1);
            if (bindings[i]) {
                // Binds text with its explicit length and SQLITE_TRANSIENT, which makes SQLite
                // copy the bytes; the column's declared type then decides how the text is stored.
                sqlite3_bind_text(raw, index, bindings[i]->data(),
                                  static_cast<int>(bindings[i]->size()), SQLITE_TRANSIENT);
            } else {
                // An empty optional binds SQL NULL.
                sqlite3_bind_null(raw, index);
            }
        }
        std::vector<Values> result;
        int status;
        while ((status = sqlite3_step(raw)) == SQLITE_ROW) {
            Values row;
            for (int c = 0; c < sqlite3_column_count(raw); ++c) {
                // NULL is kept as nullopt; every other value, integers and reals included, is read
                // as SQLite's text conversion of it.
                if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
                    // The text pointer is taken before the byte count, the order SQLite needs to
                    // report the converted length; the explicit length keeps any embedded NUL.
                    row.emplace_back(std::string(text, sqlite3_column_bytes(raw, c)));
                }
            }
            result.push_back(std::move(row));
        }
        // Stepping must end on SQLITE_DONE; any other code, such as a constraint failure, throws
        // with the connection's message, which failureOf relies on.
        if (status != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
        return result;
    }

    // For statements whose result rows do not matter; errors still throw.
    void run(const std::string& sql, const Values& bindings = {}) { rows(sql, bindings); }

    // The first column of every row; NULL reads as "NULL" so expectations stay
    // plain lists of text.
    std::vector<std::string> column(const std::string& sql, const Values& bindings = {}) {
        std::vector<std::string> result;
        // Only the first column of each row is read; any further columns are ignored.
        for (const auto& row : rows(sql, bindings)) result.push_back(row.at(0).value_or("NULL"));
        return result;
    }

    std::string text(const std::string& sql, const Values& bindings = {}) {
        const auto values = column(sql, bindings);
        // Both zero rows and several rows throw, so a query meant for one value cannot quietly
        // read the first of many.
        if (values.size() != 1) throw std::runtime_error("expected one row for: " + sql);
        return values.front();
    }

private:
    sqlite3* db_ = nullptr;
};

// The message of the error the statement raises, or "" when it succeeds.
std::string failureOf(RawDatabase& db, const std::string& sql, const Values& bindings = {}) {
    try {
        // Only std::runtime_error is caught, the type every RawDatabase failure throws.
        db.run(sql, bindings);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

class SchemaTests : public ::testing::Test {
protected:
    // The database is a real file in a fresh temporary folder, which works only because dir is
    // declared before db; foreign keys are turned on per connection, since SQLite leaves them off
    // by default.
    SchemaTests() : db(dir / "state.sqlite") { db.exec("PRAGMA foreign_keys = ON"); }

    // Scripts first..last (1-based), in one write transaction, as create and
    // open apply them.
    void migrate(size_t first, size_t last) {
        // BEGIN IMMEDIATE takes the write lock at the start, so all scripts of one call become
        // visible together at COMMIT.
        db.exec("BEGIN IMMEDIATE");
        for (size_t n = first; n <= last; ++n) {
            // at() throws for a script number outside the list or a name with no embedded
            // resource, instead of running nothing.
            db.exec(std::string(embeddedResources().at(kScripts.at(n - 1))));
        }
        db.exec("COMMIT");
    }

    std::vector<std::string> columnsOf(const std::string& table) {
        // Ordered by cid, the column's position in the table, so the list follows declaration
        // order.
        return db.column("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
    }

    // The three rows create writes.
    void insertProject() {
        // Project 'p' and session 's' with placeholder timestamps 't0'; the other helpers and the
        // tests refer to these ids.
        db.run("INSERT INTO project(id, name, format_version, app_min_version, created_at, updated_at, "
               "last_opened_at) VALUES (?, ?, '1', NULL, ?, ?, ?)",
               {"p", "Name", "t0", "t0", "t0"});
        db.run("INSERT INTO recording_session(id, project_id, title, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?)",
               {"s", "p", "Name", "t0", "t0"});
        db.run("INSERT INTO project_state(project_id, updated_at) VALUES (?, ?)", {"p", "t0"});
    }

    void insertSequence() {
        // Confirmed sequence revision 'r' in session 's'; insertProject must run first.
        db.run("INSERT INTO sequence_revision(id, recording_session_id, revision_number, status, "
               "source_sequence_hash, creation_reason, created_by, created_at) "
               "VALUES ('r', 's', '1', 'confirmed', 'h', 'import', 'system', 't0')");
    }

    // A requested run with its job, as the transcription request writes them.
    void requestRun(const std::string& run) {
        db.run("INSERT INTO transcription_run(id, recording_session_id, sequence_revision_id, "
               "audio_input_fingerprint, language_code, model_provider, model_name, "
               "configuration_version, lifecycle_state, requested_at) "
               "VALUES (?, 's', 'r', 'h', 'zh', 'provider', 'model', '1', 'requested', 't0')",
               {run});
        // Only run_id is given, so the job's ordinal and cleanup_status come from the schema, as
        // JobOrdinalsGrowWithEveryRequest checks.
        db.run("INSERT INTO transcription_job(run_id) VALUES (?)", {run});
    }

    // Reads a project's name, format version, session and every current_* pointer of its state;
    // each JOIN needs its row, so a missing session or state row yields no result.
    std::string identityQuery() {
        return "SELECT project.name, project.format_version, recording_session.id AS recording_session_id, "
               "project_state.current_sequence_revision_id, project_state.current_transcript_version_id, "
               "project_state.current_correction_revision_id, project_state.current_analysis_run_id, "
               "project_state.current_ai_clean_cut_id, project_state.current_ai_story_cut_id, "
               "project_state.current_creator_cut_id FROM project "
               "JOIN recording_session ON recording_session.project_id = project.id "
               "JOIN project_state ON project_state.project_id = project.id WHERE project.id = ?";
    }

    test::TemporaryDirectory dir;
    RawDatabase db;
};

TEST_F(SchemaTests, EachScriptLeavesOneVersionRowAndTheIdentityReadsAtEveryVersion) {
    // One transaction per script, like a package opened once at each version.
    for (size_t n = 1; n <= kScripts.size(); ++n) {
        SCOPED_TRACE(kScripts[n - 1]);
        migrate(n, n);
        if (n == 1) insertProject();
        EXPECT_THAT(db.column("SELECT CAST(version AS TEXT) FROM database_schema_version"),
                    ElementsAre(std::to_string(n)));
        const auto identity = db.rows(identityQuery(), {"p"});
        // ASSERT stops before indexing an empty result.
        ASSERT_EQ(identity.size(), 1u);
        // Nothing sets the state pointers, so all seven read NULL at every version.
        EXPECT_THAT(identity[0], ElementsAre("Name", "1", "s", std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    }
}

// These tables are filled with INSERT ... VALUES without a column list, so ElementsAreArray
// requires the exact names in the exact order; an added or reordered column fails.
TEST_F(SchemaTests, PositionallyFilledTablesHaveExactlyTheirColumnsInOrder) {
    // Scripts 1 through 7, the full schema, in one transaction.
    migrate(1, 7);
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"source_clip",
         {"id", "project_id", "original_filename", "original_path_hint", "original_capture_at",
          "imported_at", "source_fingerprint", "fingerprint_algorithm", "duration_us", "file_size_bytes",
          "width_px", "height_px", "frame_rate_num", "frame_rate_den", "audio_sample_rate_hz",
          "audio_channel_count", "video_codec", "video_bit_depth", "color_primaries", "color_transfer",
          "color_matrix"}},
        {"transcription_audio", {"run_id", "source_clip_id", "fingerprint", "content_type"}},
        {"transcription_clip_checkpoint",
         {"run_id", "source_clip_id", "source_fingerprint", "source_fingerprint_algorithm",
          "audio_fingerprint", "output_json", "created_at"}},
        {"transcript_clip_coverage", {"transcript_version_id", "source_clip_id", "status"}},
        {"utterance",
         {"id", "transcript_version_id", "ordinal", "recognized_text", "language_code", "created_at"}},
        {"utterance_source_range",
         {"id", "utterance_id", "range_ordinal", "source_clip_id", "start_us", "end_us"}},
        {"utterance_review_note", {"utterance_id", "ordinal", "note"}},
        {"word_alignment",
         {"id", "utterance_id", "token_index", "token_text", "source_clip_id", "start_us", "end_us",
          "confidence", "token_kind"}},
        {"transcription_provider_evidence", {"transcription_run_id", "ordinal", "response_json"}},
        {"transcription_clip_review_note", {"transcript_version_id", "source_clip_id", "ordinal", "note"}},
        {"transcript_correction_revision",
         {"id", "transcript_version_id", "revision_number", "parent_correction_revision_id", "created_by",
          "created_at", "sealed_at"}},
        {"transcript_correction",
         {"id", "correction_revision_id", "utterance_id", "original_text_snapshot", "corrected_text",
          "created_at"}},
        {"recommendation_target_utterance", {"recommendation_id", "utterance_id", "target_ordinal", "target_role"}},
        {"passage_take_candidate", {"id", "recommendation_id", "ordinal", "is_preferred"}},
        {"passage_take_member", {"candidate_id", "utterance_id", "ordinal"}},
        {"cut_variant_recommendation",
         {"id", "cut_variant_id", "recommendation_id", "application_state", "selected_take_candidate_id",
          "decision_source", "updated_at"}},
        {"creator_take_group",
         {"id", "cut_variant_id", "source_ai_take_group_id", "preferred_utterance_id", "created_at",
          "updated_at"}},
        {"creator_take_group_member", {"group_id", "cut_variant_id", "utterance_id", "ordinal"}},
        {"export_segment", {"export_record_id", "ordinal", "source_clip_id", "source_start_us", "source_end_us"}},
    };
    for (const auto& [table, columns] : tables) {
        SCOPED_TRACE(table);
        EXPECT_THAT(columnsOf(table), ElementsAreArray(columns));
    }
}

// These tables are written with named columns, so Contains only requires each named column to
// exist; extra columns pass.
TEST_F(SchemaTests, EveryOtherTableHasTheColumnsItsStatementsName) {
    migrate(1, 7);
    const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
        {"database_schema_version", {"version"}},
        {"project", {"id", "name", "format_version", "app_min_version", "created_at", "updated_at", "last_opened_at"}},
        {"recording_session", {"id", "project_id", "title", "created_at", "updated_at"}},
        {"project_state",
         {"project_id", "updated_at", "current_sequence_revision_id", "current_transcript_version_id",
          "current_correction_revision_id", "current_analysis_run_id", "current_ai_clean_cut_id",
          "current_ai_story_cut_id", "current_creator_cut_id"}},
        {"source_clip_location",
         {"source_clip_id", "local_path_hint", "availability_status", "updated_at", "last_checked_at",
          "last_validation_error", "validated_fingerprint", "validated_fingerprint_algorithm"}},
        {"source_relink_event",
         {"id", "source_clip_id", "action", "previous_path_hint", "new_path_hint", "observed_fingerprint",
          "observed_fingerprint_algorithm", "result", "details_json", "created_at"}},
        {"sequence_revision",
         {"id", "recording_session_id", "revision_number", "status", "source_sequence_hash", "creation_reason",
          "created_by", "created_at", "confirmed_at"}},
        {"sequence_membership",
         {"id", "sequence_revision_id", "source_clip_id", "ordinal", "membership_status", "inferred_order_rank",
          "order_confirmed_by_creator", "ordering_evidence_json", "created_at"}},
        {"transcription_run",
         {"id", "recording_session_id", "sequence_revision_id", "audio_input_fingerprint", "language_code",
          "model_provider", "model_name", "configuration_version", "lifecycle_state", "requested_at",
          "error_code", "sealed_at"}},
        {"transcription_job", {"run_id", "ordinal", "cleanup_status"}},
        {"processing_stage",
         {"id", "project_id", "analysis_run_id", "transcription_run_id", "stage_kind", "status", "progress",
          "input_fingerprint", "output_ref_json", "created_at", "started_at", "completed_at", "updated_at",
          "error_code"}},
        {"transcript_version",
         {"id", "transcription_run_id", "sequence_revision_id", "version_number", "language_code",
          "completeness", "source_audio_fingerprint", "model_provider", "model_name", "configuration_version",
          "created_at", "sealed_at"}},
        {"non_speech_context_span",
         {"id", "transcript_version_id", "source_clip_id", "start_us", "end_us", "display_status"}},
        {"analysis_run",
         {"id", "recording_session_id", "sequence_revision_id", "transcript_version_id", "correction_revision_id",
          "parent_analysis_run_id", "run_kind", "analysis_configuration_version", "model_provider", "model_name",
          "target_min_us", "target_max_us", "requested_at", "sealed_at"}},
        {"ai_recommendation",
         {"id", "analysis_run_id", "recommendation_ordinal", "recommendation_kind", "recommended_action",
          "severity", "reason_code", "reason_text", "contiguous_start_utterance_id",
          "contiguous_end_utterance_id", "duration_delta_us", "details_json", "created_at", "confidence",
          "take_group_id"}},
        {"recommendation_review_state",
         {"recommendation_id", "status", "updated_at", "accepted_into_cut_variant_id", "last_reviewed_at"}},
        {"recommendation_review_event",
         {"id", "recommendation_id", "actor_type", "status", "cut_variant_id", "details_json", "created_at"}},
        {"take_group",
         {"id", "analysis_run_id", "transcript_version_id", "group_ordinal", "grouping_confidence",
          "locality_evidence_json", "progression_evidence_json", "created_at"}},
        {"take_group_candidate",
         {"id", "take_group_id", "utterance_id", "candidate_ordinal", "semantic_similarity", "created_at"}},
        {"take_group_recommendation",
         {"id", "take_group_id", "candidate_id", "reason_code", "recommendation_score", "created_at"}},
        {"cut_variant",
         {"id", "project_id", "recording_session_id", "origin_analysis_run_id", "parent_cut_variant_id",
          "variant_kind", "lifecycle_status", "display_name", "target_min_us", "target_max_us",
          "resolved_duration_us", "resolved_plan_hash", "created_at", "updated_at", "sealed_at",
          "state_revision"}},
        {"cut_variant_segment",
         {"id", "cut_variant_id", "ordinal", "plan_revision", "source_clip_id", "source_start_us",
          "source_end_us", "semantic_kind", "created_at", "updated_at"}},
        {"cut_review_state",
         {"cut_variant_id", "previewed_plan_hash", "updated_at", "approved_at", "approved_plan_hash"}},
        {"edit_session", {"id", "project_id", "started_at", "last_activity_at", "closed_at"}},
        {"edit_operation",
         {"id", "project_id", "cut_variant_id", "edit_session_id", "operation_number", "operation_kind",
          "actor_type", "analysis_run_id", "target_kind", "target_id", "before_state_json", "after_state_json",
          "inverse_of_operation_id", "recommendation_id", "created_at"}},
        {"export_record",
         {"id", "project_id", "cut_variant_id", "status", "external_path_hint", "render_plan_hash",
          "requested_at", "started_at", "completed_at", "error_code", "output_duration_us",
          "output_fingerprint", "output_size_bytes"}},
    };
    for (const auto& [table, columns] : tables) {
        SCOPED_TRACE(table);
        const auto present = columnsOf(table);
        for (const auto& column : columns) {
            EXPECT_THAT(present, ::testing::Contains(column)) << column;
        }
    }
}

// The declared type a column must have for its values to behave as the
// statements use them; "" where the type does not matter.
std::string requiredType(const std::string& column) {
    // Checks the length first so the offset cannot wrap below zero for a short name.
    const auto endsWith = [&](const std::string& suffix) {
        return column.size() >= suffix.size() &&
               column.compare(column.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Suffix rules come first: "source_start_us", "recommendation_ordinal" and "state_revision"
    // all need INTEGER, while "correction_revision_id" matches none of them.
    for (const char* suffix : {"_us", "_ordinal", "_number", "_rank", "_revision", "_bytes", "_px", "_bit_depth"}) {
        if (endsWith(suffix)) return "INTEGER";
    }
    // Exact names only: "version" needs INTEGER, "configuration_version" matches no rule and is
    // left unchecked, and "version_number" has already matched "_number".
    for (const char* name : {"ordinal", "token_index", "version", "frame_rate_num", "frame_rate_den",
                             "audio_sample_rate_hz", "audio_channel_count", "is_preferred",
                             "order_confirmed_by_creator"}) {
        if (column == name) return "INTEGER";
    }
    if (column == "progress") return "REAL";
    // Compared exactly after a round trip through text, never ordered.
    if (column == "confidence" || endsWith("_confidence") || endsWith("_similarity") || endsWith("_score")) {
        return "TEXT";
    }
    // Any other column, such as "status", may have any declared type.
    return "";
}

// Walks every table the scripts create, so a new column whose name fits a rule is held to it as
// well.
TEST_F(SchemaTests, NumericColumnsAreDeclaredByTheirRole) {
    migrate(1, 7);
    for (const auto& table :
         db.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
        for (const auto& row : db.rows("SELECT name, type FROM pragma_table_info(?)", {table})) {
            const std::string column = *row.at(0);
            const std::string expected = requiredType(column);
            if (!expected.empty()) {
                // Declared types compare as exact text, so "INT" where "INTEGER" is required
                // fails, even though SQLite gives both integer affinity.
                EXPECT_EQ(*row.at(1), expected) << table << "." << column;
            }
        }
    }
}

TEST_F(SchemaTests, NumbersBoundAsTextBehaveAsNumbers) {
    migrate(1, 7);
    insertProject();
    insertSequence();
    requestRun("run");

    // Text order would put "10" before "2".
    for (const char* ordinal : {"10", "2"}) {
        // Both ordinals are bound as text; INTEGER affinity stores them as integers, which makes
        // the ORDER BY and the MAX below numeric.
        db.run("INSERT INTO transcription_provider_evidence VALUES (?, ?, ?)", {"run", ordinal, "{}"});
    }
    EXPECT_THAT(db.column("SELECT ordinal FROM transcription_provider_evidence WHERE transcription_run_id = ? "
                          "ORDER BY ordinal",
                          {"run"}),
                ElementsAre("2", "10"));
    // The next ordinal after 2 and 10 is 11; with text values MAX would pick "2" and give 3.
    EXPECT_EQ(db.text("SELECT COALESCE(MAX(ordinal), 0) + 1 FROM transcription_provider_evidence"), "11");

    // Progress only rises, with the bound value compared as a number. A REAL
    // reads back with a fraction and at most 15 significant digits.
    db.run("INSERT INTO processing_stage(id, project_id, transcription_run_id, stage_kind, status, progress, "
           "created_at, updated_at) VALUES ('S', 'p', 'run', 'transcription', 'pending', 0, 't0', 't0')");
    const std::string progressOf = "SELECT progress FROM processing_stage WHERE id = 'S'";
    EXPECT_EQ(db.text(progressOf), "0.0");
    const std::string raise =
        "UPDATE processing_stage SET progress = MAX(progress, CAST(? AS REAL)) WHERE id = 'S'";
    for (const auto& [bound, stored] : std::vector<std::pair<std::string, std::string>>{
             {"0.4", "0.4"}, {"0.3", "0.4"}, {"0.5", "0.5"}, {"1.0", "1.0"}, {"0.99", "1.0"}}) {
        db.run(raise, {bound});
        EXPECT_EQ(db.text(progressOf), stored) << "after " << bound;
    }
    // A plain assignment stores the bound text as REAL by column affinity.
    db.run("UPDATE processing_stage SET progress = ? WHERE id = 'S'", {"1e-05"});
    EXPECT_EQ(db.text(progressOf), "1.0e-05");  // SQLite's own real format, not the bound text
}

TEST_F(SchemaTests, SealedRowsKeepTheirExactValues) {
    migrate(1, 7);
    insertProject();
    insertSequence();
    requestRun("run");
    // A sealed transcript version 'v' of run 'run' and sequence 'r'.
    db.run("INSERT INTO transcript_version(id, transcription_run_id, sequence_revision_id, version_number, "
           "created_at, sealed_at) VALUES ('v', 'run', 'r', '1', 't1', 't1')");
    // Utterance 'u' at ordinal 0 with a NULL language.
    db.run("INSERT INTO utterance VALUES (?, ?, ?, ?, ?, ?)", {"u", "v", "0", "text", std::nullopt, "t1"});
    // range_ordinal is a literal 0 in the SQL rather than bound text, and it still reads back as
    // "0".
    db.run("INSERT INTO utterance_source_range VALUES (?, ?, 0, ?, ?, ?)", {"R", "u", "clip", "0", "1000"});
    EXPECT_EQ(db.text("SELECT range_ordinal FROM utterance_source_range WHERE utterance_id = 'u'"), "0");

    // Confidence is written as the shortest text that reads back as the same
    // double; it must come back unchanged, or absent when there was none.
    const std::vector<Value> confidences = {"0.8700000000000001", "1e-05", "1.0", std::nullopt};
    for (size_t i = 0; i < confidences.size(); ++i) {
        const std::string index = std::to_string(i);
        // Word i gets token_index i and the span i to i+1, so ORDER BY token_index returns the
        // confidences in list order.
        db.run("INSERT INTO word_alignment VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {"W" + index, "u", index, "w", "clip", index, std::to_string(i + 1), confidences[i], "word"});
    }
    std::vector<Value> stored;
    for (const auto& row : db.rows("SELECT confidence FROM word_alignment WHERE utterance_id = ? "
                                   "ORDER BY token_index",
                                   {"u"})) {
        stored.push_back(row.at(0));
    }
    // "1.0" and "1e-05" stay as written, unlike the REAL progress column, which rewrote "1e-05" as
    // "1.0e-05".
    EXPECT_EQ(stored, confidences);
}

// The run ids' text order ("a-second" before "b-first") is the reverse of their request order, so
// only the job ordinal can give the right order.
TEST_F(SchemaTests, JobOrdinalsGrowWithEveryRequest) {
    migrate(1, 7);
    insertProject();
    insertSequence();
    requestRun("b-first");
    requestRun("a-second");
    // Ordinals come back as text and are parsed as integers to compare them.
    const auto first = std::stoll(db.text("SELECT ordinal FROM transcription_job WHERE run_id = 'b-first'"));
    const auto second = std::stoll(db.text("SELECT ordinal FROM transcription_job WHERE run_id = 'a-second'"));
    EXPECT_LT(first, second);
    // A job inserted with run_id alone gets cleanup status 'not_required'.
    EXPECT_EQ(db.text("SELECT cleanup_status FROM transcription_job WHERE run_id = 'b-first'"), "not_required");

    // A later run orders after both, even after the newest job row is gone:
    // an ordinal is never handed out twice.
    db.run("DELETE FROM transcription_job WHERE run_id = 'a-second'");
    requestRun("c-third");
    EXPECT_GT(std::stoll(db.text("SELECT ordinal FROM transcription_job WHERE run_id = 'c-third'")), second);
    // After the deletion two jobs remain, and they are listed by ordinal, not by run id.
    EXPECT_THAT(db.column("SELECT r.id FROM transcription_run r JOIN transcription_job j ON j.run_id = r.id\n"
                          "WHERE r.recording_session_id = ? ORDER BY j.ordinal",
                          {"s"}),
                ElementsAre("b-first", "c-third"));
}

// A retry copies a failed run's checkpoints with INSERT ... SELECT and replaces only run_id.
TEST_F(SchemaTests, CheckpointCopyKeepsEveryColumnButTheRun) {
    migrate(1, 7);
    insertProject();
    insertSequence();
    requestRun("failed");
    requestRun("retry");
    // Values in column order: run, clip, source fingerprint and its algorithm, audio fingerprint,
    // output JSON, creation time.
    const Values original = {"failed", "clip", "source-hash", "sha256", "audio-hash", R"({"utterances":[]})",
                             "2026-01-31T12:34:56.789Z"};
    db.run("INSERT INTO transcription_clip_checkpoint VALUES (?, ?, ?, ?, ?, ?, ?)", original);
    db.run("INSERT INTO transcription_clip_checkpoint\n"
           "SELECT ?, source_clip_id, source_fingerprint, source_fingerprint_algorithm, audio_fingerprint, "
           "output_json, created_at\nFROM transcription_clip_checkpoint WHERE run_id = ?",
           {"retry", "failed"});

    Values expected = original;
    expected[0] = "retry";
    // SELECT * depends on the column order that
    // PositionallyFilledTablesHaveExactlyTheirColumnsInOrder fixes.
    EXPECT_THAT(db.rows("SELECT * FROM transcription_clip_checkpoint WHERE run_id = 'retry'"),
                ElementsAre(expected));
}

TEST_F(SchemaTests, CreatorGroupMembersGoWithTheirGroupOfTheSameCut) {
    migrate(1, 7);
    insertProject();
    // Two creator cuts derived from the same AI take group may both carry its id.
    for (const char* cut : {"cut-1", "cut-2"}) {
        db.run("INSERT INTO cut_variant(id, project_id, variant_kind) VALUES (?, 'p', 'creator')", {cut});
        // Group 'G' in each cut carries the AI take group id 'G' and prefers 'u1'.
        db.run("INSERT INTO creator_take_group VALUES (?, ?, ?, ?, ?, ?)", {"G", cut, "G", "u1", "t0", "t0"});
        // Members u0 and u1 with ordinals 0 and 1, keyed by group and cut.
        for (const char* ordinal : {"0", "1"}) {
            db.run("INSERT INTO creator_take_group_member VALUES (?, ?, ?, ?)",
                   {"G", cut, std::string("u") + ordinal, ordinal});
        }
    }
    // A cut inserted without a state revision starts at 0.
    EXPECT_EQ(db.text("SELECT state_revision FROM cut_variant WHERE id = 'cut-1'"), "0");

    // The group editor rewrites a cut's groups by deleting the group rows only.
    db.run("DELETE FROM creator_take_group WHERE cut_variant_id = ?", {"cut-1"});
    db.run("INSERT INTO creator_take_group VALUES (?, ?, ?, ?, ?, ?)", {"G", "cut-1", "G", "u3", "t1", "t1"});
    db.run("INSERT INTO creator_take_group_member VALUES (?, ?, ?, ?)", {"G", "cut-1", "u3", "0"});
    // Only u3 remains for cut-1, so deleting its group rows also removed its old members.
    EXPECT_THAT(db.column("SELECT utterance_id FROM creator_take_group_member WHERE group_id = ? AND "
                          "cut_variant_id = ? ORDER BY ordinal",
                          {"G", "cut-1"}),
                ElementsAre("u3"));
    // cut-2's members are untouched, so members belong to the group of their own cut, not to the
    // group id alone.
    EXPECT_THAT(db.column("SELECT utterance_id FROM creator_take_group_member WHERE group_id = ? AND "
                          "cut_variant_id = ? ORDER BY ordinal",
                          {"G", "cut-2"}),
                ElementsAre("u0", "u1"));

    // A member whose group does not exist in that cut is rejected by the foreign key.
    EXPECT_THAT(failureOf(db, "INSERT INTO creator_take_group_member VALUES ('missing', 'cut-1', 'u', '0')"),
                HasSubstr("FOREIGN KEY constraint failed"));
}

// Data written at version 5 must survive scripts 6 and 7 applied together in one transaction, as
// opening an older package would do.
TEST_F(SchemaTests, UpgradeFromVersionFiveKeepsTheData) {
    migrate(1, 5);
    insertProject();
    insertSequence();
    // duration_us is bound as text and read back below as "2000000".
    db.run("INSERT INTO source_clip(id, project_id, original_filename, duration_us) VALUES ('c', 'p', 'a.mov', ?)",
           {"2000000"});
    requestRun("old");
    db.run("INSERT INTO transcription_provider_evidence VALUES (?, ?, ?)", {"old", "0", "{}"});

    migrate(6, 7);

    EXPECT_THAT(db.column("SELECT CAST(version AS TEXT) FROM database_schema_version"), ElementsAre("7"));
    // Columns that the old clip row never set read NULL, and its earlier values are kept.
    EXPECT_THAT(db.rows("SELECT original_filename, duration_us, video_codec, video_bit_depth, color_matrix "
                        "FROM source_clip WHERE id = 'c'"),
                ElementsAre(Values{"a.mov", "2000000", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(db.text("SELECT response_json FROM transcription_provider_evidence WHERE transcription_run_id = 'old'"),
              "{}");
    // The checkpoint table accepts a row for a run requested before the upgrade.
    db.run("INSERT INTO transcription_clip_checkpoint VALUES (?, ?, ?, ?, ?, ?, ?)",
           {"old", "c", "fp", "sha256", "audio", "{}", "t1"});
    requestRun("new");
    // A run requested after the upgrade still orders after the one requested before it.
    EXPECT_THAT(db.column("SELECT r.id FROM transcription_run r JOIN transcription_job j ON j.run_id = r.id "
                          "ORDER BY j.ordinal"),
                ElementsAre("old", "new"));
}

} // namespace
} // namespace morvane
