-- Analysis runs and their recommendations, cut variants, creator edits,
-- preview and approval records, and exports.
--
-- Foreign keys tie each row to the row that owns it. References across
-- areas (utterances, candidates, pointers between runs and cuts) stay plain
-- text: their readers check them against each other.
--
-- The confidence-like columns (confidence, *_similarity, *_score) are TEXT
-- on purpose. The take-analysis check re-parses them and compares them
-- exactly with the provider's doubles; a REAL column reads back with only 15
-- significant digits ("0.8700000000000001" would come back as "0.87").
-- Nothing orders or aggregates them.

CREATE TABLE analysis_run (
    id TEXT PRIMARY KEY,
    recording_session_id TEXT REFERENCES recording_session (id),
    sequence_revision_id TEXT,
    transcript_version_id TEXT,
    correction_revision_id TEXT,
    parent_analysis_run_id TEXT,
    run_kind TEXT,
    analysis_configuration_version TEXT,
    model_provider TEXT,
    model_name TEXT,
    target_min_us INTEGER,
    target_max_us INTEGER,
    requested_at TEXT,
    sealed_at TEXT
);
CREATE INDEX analysis_run_session ON analysis_run (recording_session_id);
CREATE INDEX analysis_run_parent ON analysis_run (parent_analysis_run_id);

CREATE TABLE take_group (
    id TEXT PRIMARY KEY,
    analysis_run_id TEXT REFERENCES analysis_run (id),
    transcript_version_id TEXT,
    group_ordinal INTEGER,
    grouping_confidence TEXT,
    locality_evidence_json TEXT,
    progression_evidence_json TEXT,
    created_at TEXT
);
CREATE INDEX take_group_run ON take_group (analysis_run_id);

CREATE TABLE take_group_candidate (
    id TEXT PRIMARY KEY,
    take_group_id TEXT REFERENCES take_group (id),
    utterance_id TEXT,
    candidate_ordinal INTEGER,
    semantic_similarity TEXT,
    created_at TEXT
);
CREATE INDEX take_group_candidate_group ON take_group_candidate (take_group_id);

CREATE TABLE take_group_recommendation (
    id TEXT PRIMARY KEY,
    take_group_id TEXT REFERENCES take_group (id),
    candidate_id TEXT,
    reason_code TEXT,
    recommendation_score TEXT,
    created_at TEXT
);
CREATE INDEX take_group_recommendation_group ON take_group_recommendation (take_group_id);

CREATE TABLE ai_recommendation (
    id TEXT PRIMARY KEY,
    analysis_run_id TEXT REFERENCES analysis_run (id),
    recommendation_ordinal INTEGER,
    recommendation_kind TEXT,
    recommended_action TEXT,
    severity TEXT,
    reason_code TEXT,
    reason_text TEXT,
    contiguous_start_utterance_id TEXT,
    contiguous_end_utterance_id TEXT,
    duration_delta_us INTEGER,
    details_json TEXT,
    created_at TEXT,
    confidence TEXT,
    take_group_id TEXT
);
CREATE INDEX ai_recommendation_run ON ai_recommendation (analysis_run_id);
CREATE INDEX ai_recommendation_take_group ON ai_recommendation (take_group_id);

-- Filled positionally: (recommendation_id, utterance_id, target_ordinal, target_role).
CREATE TABLE recommendation_target_utterance (
    recommendation_id TEXT REFERENCES ai_recommendation (id),
    utterance_id TEXT,
    target_ordinal INTEGER,
    target_role TEXT
);
CREATE INDEX recommendation_target_utterance_recommendation
    ON recommendation_target_utterance (recommendation_id);
CREATE INDEX recommendation_target_utterance_utterance
    ON recommendation_target_utterance (utterance_id);

CREATE TABLE recommendation_review_state (
    recommendation_id TEXT PRIMARY KEY REFERENCES ai_recommendation (id),
    status TEXT,
    updated_at TEXT,
    accepted_into_cut_variant_id TEXT,
    last_reviewed_at TEXT
);

CREATE TABLE recommendation_review_event (
    id TEXT PRIMARY KEY,
    recommendation_id TEXT REFERENCES ai_recommendation (id),
    actor_type TEXT,
    status TEXT,
    cut_variant_id TEXT,
    details_json TEXT,
    created_at TEXT
);
CREATE INDEX recommendation_review_event_recommendation
    ON recommendation_review_event (recommendation_id);

-- state_revision is left out by one insert; every insert that names it
-- writes 0.
CREATE TABLE cut_variant (
    id TEXT PRIMARY KEY,
    project_id TEXT REFERENCES project (id),
    recording_session_id TEXT,
    origin_analysis_run_id TEXT,
    parent_cut_variant_id TEXT,
    variant_kind TEXT,
    lifecycle_status TEXT,
    display_name TEXT,
    target_min_us INTEGER,
    target_max_us INTEGER,
    resolved_duration_us INTEGER,
    resolved_plan_hash TEXT,
    created_at TEXT,
    updated_at TEXT,
    sealed_at TEXT,
    state_revision INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX cut_variant_project ON cut_variant (project_id);
CREATE INDEX cut_variant_origin ON cut_variant (origin_analysis_run_id);

CREATE TABLE cut_variant_segment (
    id TEXT PRIMARY KEY,
    cut_variant_id TEXT REFERENCES cut_variant (id),
    ordinal INTEGER,
    plan_revision INTEGER,
    source_clip_id TEXT,
    source_start_us INTEGER,
    source_end_us INTEGER,
    semantic_kind TEXT,
    created_at TEXT,
    updated_at TEXT
);
CREATE INDEX cut_variant_segment_cut ON cut_variant_segment (cut_variant_id);

-- Filled positionally with seven values in this order.
CREATE TABLE cut_variant_recommendation (
    id TEXT PRIMARY KEY,
    cut_variant_id TEXT REFERENCES cut_variant (id),
    recommendation_id TEXT,
    application_state TEXT,
    selected_take_candidate_id TEXT,
    decision_source TEXT,
    updated_at TEXT
);
CREATE INDEX cut_variant_recommendation_cut ON cut_variant_recommendation (cut_variant_id);
CREATE INDEX cut_variant_recommendation_recommendation
    ON cut_variant_recommendation (recommendation_id);

-- One row per cut: cut_variant_id is the conflict target of the preview upsert.
CREATE TABLE cut_review_state (
    cut_variant_id TEXT PRIMARY KEY REFERENCES cut_variant (id),
    previewed_plan_hash TEXT,
    updated_at TEXT,
    approved_at TEXT,
    approved_plan_hash TEXT
);

-- Filled positionally: (id, cut_variant_id, source_ai_take_group_id,
-- preferred_utterance_id, created_at, updated_at). A group id is only unique
-- within its cut: a group derived from an AI take group may carry that
-- group's id, and several creator cuts can derive from the same one.
CREATE TABLE creator_take_group (
    id TEXT,
    cut_variant_id TEXT REFERENCES cut_variant (id),
    source_ai_take_group_id TEXT,
    preferred_utterance_id TEXT,
    created_at TEXT,
    updated_at TEXT,
    PRIMARY KEY (cut_variant_id, id)
);

-- Filled positionally: (group_id, cut_variant_id, utterance_id, ordinal).
-- The group editor rewrites a cut's groups by deleting only the group rows,
-- so members go with their group.
CREATE TABLE creator_take_group_member (
    group_id TEXT,
    cut_variant_id TEXT,
    utterance_id TEXT,
    ordinal INTEGER,
    FOREIGN KEY (cut_variant_id, group_id)
        REFERENCES creator_take_group (cut_variant_id, id) ON DELETE CASCADE
);
CREATE INDEX creator_take_group_member_group
    ON creator_take_group_member (cut_variant_id, group_id);

CREATE TABLE edit_session (
    id TEXT PRIMARY KEY,
    project_id TEXT REFERENCES project (id),
    started_at TEXT,
    last_activity_at TEXT,
    closed_at TEXT
);
CREATE INDEX edit_session_project ON edit_session (project_id);

CREATE TABLE edit_operation (
    id TEXT PRIMARY KEY,
    project_id TEXT REFERENCES project (id),
    cut_variant_id TEXT REFERENCES cut_variant (id),
    edit_session_id TEXT REFERENCES edit_session (id),
    operation_number INTEGER,
    operation_kind TEXT,
    actor_type TEXT,
    analysis_run_id TEXT,
    target_kind TEXT,
    target_id TEXT,
    before_state_json TEXT,
    after_state_json TEXT,
    inverse_of_operation_id TEXT,
    recommendation_id TEXT,
    created_at TEXT
);
CREATE INDEX edit_operation_cut ON edit_operation (cut_variant_id);
CREATE INDEX edit_operation_session ON edit_operation (edit_session_id);

CREATE TABLE export_record (
    id TEXT PRIMARY KEY,
    project_id TEXT REFERENCES project (id),
    cut_variant_id TEXT REFERENCES cut_variant (id),
    status TEXT,
    external_path_hint TEXT,
    render_plan_hash TEXT,
    requested_at TEXT,
    started_at TEXT,
    completed_at TEXT,
    error_code TEXT,
    output_duration_us INTEGER,
    output_fingerprint TEXT,
    output_size_bytes INTEGER
);
CREATE INDEX export_record_project ON export_record (project_id);
CREATE INDEX export_record_cut ON export_record (cut_variant_id);

-- Filled positionally: (export_record_id, ordinal, source_clip_id,
-- source_start_us, source_end_us).
CREATE TABLE export_segment (
    export_record_id TEXT REFERENCES export_record (id),
    ordinal INTEGER,
    source_clip_id TEXT,
    source_start_us INTEGER,
    source_end_us INTEGER
);
CREATE INDEX export_segment_record ON export_segment (export_record_id);

DELETE FROM database_schema_version;
INSERT INTO database_schema_version (version) VALUES (2);
