-- Per-clip results of a run, so a retry transcribes only what is missing.

-- Filled positionally with seven values, and copied to a new run by an
-- INSERT ... SELECT that lists the last six columns in this order.
-- A run and clip pair is not unique: saving is a plain insert and readers
-- take the first row of a clip.
CREATE TABLE transcription_clip_checkpoint (
    run_id TEXT REFERENCES transcription_run (id),
    source_clip_id TEXT,
    source_fingerprint TEXT,
    source_fingerprint_algorithm TEXT,
    audio_fingerprint TEXT,
    output_json TEXT,
    created_at TEXT
);
CREATE INDEX transcription_clip_checkpoint_run ON transcription_clip_checkpoint (run_id);

DELETE FROM database_schema_version;
INSERT INTO database_schema_version (version) VALUES (6);
