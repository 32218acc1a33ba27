-- +migrate Up
ALTER TABLE credentials ADD COLUMN tag VARCHAR(32) NOT NULL DEFAULT '';
CREATE INDEX creds_tag_idx ON credentials (tenant_id, tag);
