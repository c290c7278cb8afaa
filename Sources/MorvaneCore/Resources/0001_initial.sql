-- Project identity, clips and recording sequences.
--
-- Conventions for every script:
-- * Values arrive as text bindings. Columns that are ordered, compared or
--   aggregated as numbers are declared INTEGER (or REAL), so bound text is
--   stored as a number and "10" sorts after "9".
-- * Tables filled by positional inserts get their final column order when
--   they are created. Later scripts only append columns: they run inside the
--   caller's transaction with foreign keys on, where a table rebuild is not
--   safe.
-- * No NOT NULL on plain data columns: readers report missing values
--   themselves, with their own errors.
-- * No transaction control here; the store wraps the scripts.

CREATE TABLE database_schema_version (
    version INTEGER
);
INSERT INTO database_schema_version (version) VALUES (1);

-- The identity query runs before any upgrade, so these three tables carry
-- every column it reads from the first version on.
CREATE TABLE project (
    id TEXT PRIMARY KEY,
    name TEXT,
    format_version TEXT,
    app_min_version TEXT,
    created_at TEXT,
    updated_at TEXT,
    last_opened_at TEXT
);

CREATE TABLE recording_session (
    id TEXT PRIMARY KEY,
    project_id TEXT REFERENCES project (id),
    title TEXT,
    created_at TEXT,
    updated_at TEXT
);
CREATE INDEX recording_session_project ON recording_session (project_id);

-- Pointers are plain text without foreign keys: readers check that what they
-- name fits together and report a stale pointer as their own error.
CREATE TABLE project_state (
    project_id TEXT PRIMARY KEY REFERENCES project (id),
    updated_at TEXT,
    current_sequence_revision_id TEXT,
    current_transcript_version_id TEXT,
    current_correction_revision_id TEXT,
    current_analysis_run_id TEXT,
    current_ai_clean_cut_id TEXT,
    current_ai_story_cut_id TEXT,
    current_creator_cut_id TEXT
);

-- The video format columns follow in 0007_video_format.
CREATE TABLE source_clip (
    id TEXT PRIMARY KEY,
    project_id TEXT REFERENCES project (id),
    original_filename TEXT,
    original_path_hint TEXT,
    original_capture_at TEXT,
    imported_at TEXT,
    source_fingerprint TEXT,
    fingerprint_algorithm TEXT,
    duration_us INTEGER,
    file_size_bytes INTEGER,
    width_px INTEGER,
    height_px INTEGER,
    frame_rate_num INTEGER,
    frame_rate_den INTEGER,
    audio_sample_rate_hz INTEGER,
    audio_channel_count INTEGER
);
CREATE INDEX source_clip_project ON source_clip (project_id);

CREATE TABLE source_clip_location (
    source_clip_id TEXT PRIMARY KEY REFERENCES source_clip (id),
    local_path_hint TEXT,
    availability_status TEXT,
    updated_at TEXT,
    last_checked_at TEXT,
    last_validation_error TEXT,
    validated_fingerprint TEXT,
    validated_fingerprint_algorithm TEXT
);

CREATE TABLE source_relink_event (
    id TEXT PRIMARY KEY,
    source_clip_id TEXT REFERENCES source_clip (id),
    action TEXT,
    previous_path_hint TEXT,
    new_path_hint TEXT,
    observed_fingerprint TEXT,
    observed_fingerprint_algorithm TEXT,
    result TEXT,
    details_json TEXT,
    created_at TEXT
);
CREATE INDEX source_relink_event_clip ON source_relink_event (source_clip_id);

CREATE TABLE sequence_revision (
    id TEXT PRIMARY KEY,
    recording_session_id TEXT REFERENCES recording_session (id),
    revision_number INTEGER,
    status TEXT,
    source_sequence_hash TEXT,
    creation_reason TEXT,
    created_by TEXT,
    created_at TEXT,
    confirmed_at TEXT
);
CREATE INDEX sequence_revision_session ON sequence_revision (recording_session_id);

CREATE TABLE sequence_membership (
    id TEXT PRIMARY KEY,
    sequence_revision_id TEXT REFERENCES sequence_revision (id),
    source_clip_id TEXT REFERENCES source_clip (id),
    ordinal INTEGER,
    membership_status TEXT,
    inferred_order_rank INTEGER,
    order_confirmed_by_creator INTEGER DEFAULT 0,
    ordering_evidence_json TEXT,
    created_at TEXT
);
CREATE INDEX sequence_membership_revision ON sequence_membership (sequence_revision_id);
