-- Repeated-passage proposals of take analysis: the takes of a passage and the
-- utterances of each take.

-- Filled positionally: (id, recommendation_id, ordinal, is_preferred).
-- is_preferred holds 0 or 1 and is compared with the number 1.
CREATE TABLE passage_take_candidate (
    id TEXT PRIMARY KEY,
    recommendation_id TEXT REFERENCES ai_recommendation (id),
    ordinal INTEGER,
    is_preferred INTEGER
);
CREATE INDEX passage_take_candidate_recommendation ON passage_take_candidate (recommendation_id);

-- Filled positionally: (candidate_id, utterance_id, ordinal).
CREATE TABLE passage_take_member (
    candidate_id TEXT REFERENCES passage_take_candidate (id),
    utterance_id TEXT,
    ordinal INTEGER
);
CREATE INDEX passage_take_member_candidate ON passage_take_member (candidate_id);

DELETE FROM database_schema_version;
INSERT INTO database_schema_version (version) VALUES (4);
