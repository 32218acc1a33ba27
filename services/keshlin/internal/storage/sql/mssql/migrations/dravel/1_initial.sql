-- +migrate Up
-- +migrate StatementBegin
CREATE TABLE tags (
    credentials_id CHAR(36) NOT NULL,
    type VARCHAR(64) NOT NULL,
    value VARCHAR(128) NOT NULL,
    name VARCHAR(128) NOT NULL
);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE UNIQUE INDEX tags_idx ON tags (credentials_id, type, value);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE TABLE credentials (
    id CHAR(36) NOT NULL PRIMARY KEY,
    tenant_id CHAR(36) NOT NULL,
    dest_type VARCHAR(64) NOT NULL,
    dest_value VARCHAR(128) NOT NULL,
    dest_name VARCHAR(128) NOT NULL,
    description VARCHAR(MAX) NOT NULL,
    [identity] VARCHAR(MAX) NOT NULL,
    ttl BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    will_expire_at BIGINT NOT NULL DEFAULT 0,
    secret VARCHAR(MAX) NOT NULL
);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE UNIQUE INDEX creds_unique_idx ON credentials (tenant_id, dest_type, dest_value, dest_name);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_idx ON credentials (id, tenant_id, dest_type, dest_value, created_at, updated_at, will_expire_at);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE TABLE encryption_keys (
    id VARCHAR(64) NOT NULL PRIMARY KEY,
    value VARCHAR(MAX) NOT NULL
);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE TABLE settings (
    id VARCHAR(64) NOT NULL PRIMARY KEY,
    value VARCHAR(MAX) NOT NULL
);
-- +migrate StatementEnd
