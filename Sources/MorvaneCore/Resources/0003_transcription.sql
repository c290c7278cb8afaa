-- Transcription runs, their processing stages and cached audio, sealed
-- transcripts and the creator's corrections.

CREATE TABLE transcription_run (
    id TEXT PRIMARY KEY,
    recording_session_id TEXT REFERENCES recording_session (id),
    sequence_revision_id TEXT REFERENCES sequence_revision (id),
    audio_input_fingerprint TEXT,
    language_code TEXT,
    model_provider TEXT,
    model_name TEXT,
    configuration_version TEXT,
    lifecycle_state TEXT,
    requested_at TEXT,
    error_code TEXT,
    sealed_at TEXT
);
CREATE INDEX transcription_run_session ON transcription_run (recording_session_id);

-- ordinal is the request order of runs; the seal's pointer guard compares it
-- across runs, so it must keep growing even past deleted rows (AUTOINCREMENT
-- never reuses a value).
CREATE TABLE transcription_job (
    run_id TEXT REFERENCES transcription_run (id),
    ordinal INTEGER PRIMARY KEY AUTOINCREMENT,
    cleanup_status TEXT DEFAULT 'not_required'
);
CREATE INDEX transcription_job_run ON transcription_job (run_id);

-- Shared by transcription stages (transcription_run_id set) and the
-- analysis stages (analysis_run_id set). progress is REAL and starts at 0:
-- MAX() with a NULL would stay NULL.
CREATE TABLE processing_stage (
    id TEXT PRIMARY KEY,
    project_id TEXT REFERENCES project (id),
    analysis_run_id TEXT REFERENCES analysis_run (id),
    transcription_run_id TEXT REFERENCES transcription_run (id),
    stage_kind TEXT,
    status TEXT,
    progress REAL DEFAULT 0,
    input_fingerprint TEXT,
    output_ref_json TEXT,
    created_at TEXT,
    started_at TEXT,
    completed_at TEXT,
    updated_at TEXT,
    error_code TEXT
);
CREATE INDEX processing_stage_transcription_run ON processing_stage (transcription_run_id);
CREATE INDEX processing_stage_analysis_run ON processing_stage (analysis_run_id);

-- Filled positionally: (run_id, source_clip_id, fingerprint, content_type).
-- A run and clip pair is not unique: caching is a plain insert and readers
-- take the first row.
CREATE TABLE transcription_audio (
    run_id TEXT REFERENCES transcription_run (id),
    source_clip_id TEXT,
    fingerprint TEXT,
    content_type TEXT
);
CREATE INDEX transcription_audio_run ON transcription_audio (run_id);

CREATE TABLE transcript_version (
    id TEXT PRIMARY KEY,
    transcription_run_id TEXT REFERENCES transcription_run (id),
    sequence_revision_id TEXT REFERENCES sequence_revision (id),
    version_number INTEGER,
    language_code TEXT,
    completeness TEXT,
    source_audio_fingerprint TEXT,
    model_provider TEXT,
    model_name TEXT,
    configuration_version TEXT,
    created_at TEXT,
    sealed_at TEXT
);
CREATE INDEX transcript_version_run ON transcript_version (transcription_run_id);
CREATE INDEX transcript_version_sequence ON transcript_version (sequence_revision_id);

-- Filled positionally: (transcript_version_id, source_clip_id, status).
CREATE TABLE transcript_clip_coverage (
    transcript_version_id TEXT REFERENCES transcript_version (id),
    source_clip_id TEXT,
    status TEXT
);
CREATE INDEX transcript_clip_coverage_version ON transcript_clip_coverage (transcript_version_id);

-- Filled positionally: (id, transcript_version_id, ordinal, recognized_text,
-- the run's language code, the seal time).
CREATE TABLE utterance (
    id TEXT PRIMARY KEY,
    transcript_version_id TEXT REFERENCES transcript_version (id),
    ordinal INTEGER,
    recognized_text TEXT,
    language_code TEXT,
    created_at TEXT
);
CREATE INDEX utterance_version ON utterance (transcript_version_id);

-- Filled positionally: (id, utterance_id, range_ordinal, source_clip_id,
-- start_us, end_us).
CREATE TABLE utterance_source_range (
    id TEXT PRIMARY KEY,
    utterance_id TEXT REFERENCES utterance (id),
    range_ordinal INTEGER,
    source_clip_id TEXT,
    start_us INTEGER,
    end_us INTEGER
);
CREATE INDEX utterance_source_range_utterance ON utterance_source_range (utterance_id);

-- Filled positionally: (utterance_id, ordinal, note).
CREATE TABLE utterance_review_note (
    utterance_id TEXT REFERENCES utterance (id),
    ordinal INTEGER,
    note TEXT
);
CREATE INDEX utterance_review_note_utterance ON utterance_review_note (utterance_id);

-- Filled positionally: (id, utterance_id, token_index, token_text,
-- source_clip_id, start_us, end_us, confidence, token_kind).
-- confidence is TEXT so the shortest round-trip text of the provider's double
-- reads back unchanged (a REAL keeps 15 significant digits on the way out).
CREATE TABLE word_alignment (
    id TEXT PRIMARY KEY,
    utterance_id TEXT REFERENCES utterance (id),
    token_index INTEGER,
    token_text TEXT,
    source_clip_id TEXT,
    start_us INTEGER,
    end_us INTEGER,
    confidence TEXT,
    token_kind TEXT
);
CREATE INDEX word_alignment_utterance ON word_alignment (utterance_id);

-- Filled positionally: (id, transcript_version_id, revision_number,
-- parent_correction_revision_id, created_by, created_at, sealed_at).
CREATE TABLE transcript_correction_revision (
    id TEXT PRIMARY KEY,
    transcript_version_id TEXT REFERENCES transcript_version (id),
    revision_number INTEGER,
    parent_correction_revision_id TEXT,
    created_by TEXT,
    created_at TEXT,
    sealed_at TEXT
);
CREATE INDEX transcript_correction_revision_version
    ON transcript_correction_revision (transcript_version_id);

-- Filled positionally: (id, correction_revision_id, utterance_id,
-- original_text_snapshot, corrected_text, created_at).
CREATE TABLE transcript_correction (
    id TEXT PRIMARY KEY,
    correction_revision_id TEXT REFERENCES transcript_correction_revision (id),
    utterance_id TEXT,
    original_text_snapshot TEXT,
    corrected_text TEXT,
    created_at TEXT
);
CREATE INDEX transcript_correction_revision_rows ON transcript_correction (correction_revision_id);

-- Read by the review and the cut builders; nothing writes it yet.
CREATE TABLE non_speech_context_span (
    id TEXT PRIMARY KEY,
    transcript_version_id TEXT REFERENCES transcript_version (id),
    source_clip_id TEXT,
    start_us INTEGER,
    end_us INTEGER,
    display_status TEXT
);
CREATE INDEX non_speech_context_span_version ON non_speech_context_span (transcript_version_id);

DELETE FROM database_schema_version;
INSERT INTO database_schema_version (version) VALUES (3);
