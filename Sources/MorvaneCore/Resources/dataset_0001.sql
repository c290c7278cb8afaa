-- Dataset registry schema, version 1. Runs inside the registry's opening
-- transaction. Columns are positional: inserts name no columns, so the order
-- here is part of the format. Everything is text except the columns the
-- registry takes MAX over or orders by.

CREATE TABLE dataset_registry (
    singleton TEXT NOT NULL PRIMARY KEY,
    storage_identity TEXT
);

CREATE TABLE dataset_item (
    id TEXT NOT NULL PRIMARY KEY,
    creator_identity TEXT,
    source_identity TEXT UNIQUE
);
CREATE INDEX dataset_item_creator ON dataset_item(creator_identity);

CREATE TABLE dataset_consent (
    id TEXT NOT NULL PRIMARY KEY,
    item_id TEXT NOT NULL,
    purpose TEXT NOT NULL,
    evidence_reference TEXT,
    granted_at TEXT,
    revoked_at TEXT,
    UNIQUE (item_id, purpose)
);

-- (item_id, purpose) is the key "INSERT OR IGNORE" keeps the first admission by.
CREATE TABLE dataset_admission (
    item_id TEXT NOT NULL,
    purpose TEXT NOT NULL,
    split TEXT,
    consent_id TEXT,
    PRIMARY KEY (item_id, purpose)
);

CREATE TABLE dataset_artifact (
    id TEXT NOT NULL PRIMARY KEY,
    item_id TEXT,
    purpose TEXT,
    parent_id TEXT,
    state TEXT
);
CREATE INDEX dataset_artifact_item ON dataset_artifact(item_id, purpose);
CREATE INDEX dataset_artifact_parent ON dataset_artifact(parent_id);

CREATE TABLE dataset_annotation (
    artifact_id TEXT NOT NULL,
    item_id TEXT,
    purpose TEXT,
    revision INTEGER,
    state TEXT,
    category TEXT,
    reviewer_reference TEXT,
    creator_intent_confirmed TEXT
);
CREATE INDEX dataset_annotation_artifact ON dataset_annotation(artifact_id);
CREATE INDEX dataset_annotation_item ON dataset_annotation(item_id, purpose, revision);

CREATE TABLE dataset_manifest (
    id TEXT NOT NULL PRIMARY KEY,
    version INTEGER,
    candidate_reference TEXT,
    created_at TEXT
);

CREATE TABLE dataset_manifest_entry (
    manifest_id TEXT NOT NULL,
    item_id TEXT,
    ordinal INTEGER,
    consent_id TEXT,
    annotation_id TEXT
);
CREATE INDEX dataset_manifest_entry_manifest ON dataset_manifest_entry(manifest_id, ordinal);

-- artifact_id is the key "INSERT OR IGNORE" keeps an earlier queueing by.
CREATE TABLE dataset_deletion (
    artifact_id TEXT NOT NULL PRIMARY KEY,
    state TEXT,
    error_code TEXT,
    updated_at TEXT
);

CREATE TABLE dataset_deletion_event (
    ordinal INTEGER PRIMARY KEY,
    artifact_id TEXT,
    state TEXT,
    error_code TEXT,
    occurred_at TEXT
);

PRAGMA user_version = 1;
