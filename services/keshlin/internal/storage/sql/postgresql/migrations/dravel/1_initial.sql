-- +migrate Up
CREATE TABLE IF NOT EXISTS tags (
    credentials_id UUID NOT NULL,
    type VARCHAR(64) NOT NULL,
    value VARCHAR(128) NOT NULL,
    name VARCHAR(128) NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS tags_idx ON tags (credentials_id, type, value);

CREATE TABLE IF NOT EXISTS credentials (
    id UUID NOT NULL PRIMARY KEY,
    tenant_id UUID NOT NULL,
    dest_type VARCHAR(64) NOT NULL,
    dest_value VARCHAR(128) NOT NULL,
    dest_name VARCHAR(128) NOT NULL,
    description TEXT NOT NULL,
    identity TEXT NOT NULL,
    ttl BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    will_expire_at BIGINT NOT NULL DEFAULT 0,
    secret TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS creds_unique_idx ON credentials (tenant_id, dest_type, dest_value, dest_name);
CREATE INDEX IF NOT EXISTS creds_idx ON credentials (id, tenant_id, dest_type, dest_value, created_at, updated_at, will_expire_at);

CREATE TABLE IF NOT EXISTS encryption_keys (
    id VARCHAR(64) NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS settings (
    id VARCHAR(64) NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);
