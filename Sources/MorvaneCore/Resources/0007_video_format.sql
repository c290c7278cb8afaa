-- The video format of a clip. Appended to source_clip, whose earlier columns
-- keep their places.

ALTER TABLE source_clip ADD COLUMN video_codec TEXT;
ALTER TABLE source_clip ADD COLUMN video_bit_depth INTEGER;
ALTER TABLE source_clip ADD COLUMN color_primaries TEXT;
ALTER TABLE source_clip ADD COLUMN color_transfer TEXT;
ALTER TABLE source_clip ADD COLUMN color_matrix TEXT;

DELETE FROM database_schema_version;
INSERT INTO database_schema_version (version) VALUES (7);
