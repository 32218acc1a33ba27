-- +migrate Up
-- +migrate StatementBegin
ALTER TABLE credentials ADD tag VARCHAR(32) NOT NULL DEFAULT '';
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_tag_idx ON credentials (tenant_id, tag);
-- +migrate StatementEnd
