-- What a provider returned beyond the utterances: its raw responses, kept per
-- run so they survive when the run's transcript is not the current one, and
-- its notes on whole clips.

-- Filled positionally: (transcription_run_id, ordinal, response_json).
CREATE TABLE transcription_provider_evidence (
    transcription_run_id TEXT REFERENCES transcription_run (id),
    ordinal INTEGER,
    response_json TEXT
);
CREATE INDEX transcription_provider_evidence_run
    ON transcription_provider_evidence (transcription_run_id);

-- Filled positionally: (transcript_version_id, source_clip_id, ordinal, note).
CREATE TABLE transcription_clip_review_note (
    transcript_version_id TEXT REFERENCES transcript_version (id),
    source_clip_id TEXT,
    ordinal INTEGER,
    note TEXT
);
CREATE INDEX transcription_clip_review_note_version
    ON transcription_clip_review_note (transcript_version_id);

DELETE FROM database_schema_version;
INSERT INTO database_schema_version (version) VALUES (5);
