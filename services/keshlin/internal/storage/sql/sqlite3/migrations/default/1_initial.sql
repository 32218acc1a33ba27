-- +migrate Up
CREATE TABLE credentials (
    id INTEGER NOT NULL PRIMARY KEY,
    uuid_id CHAR(36) NOT NULL,
    version BIGINT NOT NULL DEFAULT 0,
    tenant_id CHAR(36) NOT NULL,
    scope_type VARCHAR(64) NOT NULL,
    scope_subtype VARCHAR(128) NOT NULL,
    scope_value VARCHAR(128) NOT NULL,
    description TEXT NOT NULL,
    identity TEXT NOT NULL,
    ttl BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT(11) NOT NULL,
    updated_at BIGINT(11) NOT NULL,
    will_expire_at BIGINT(11) NOT NULL DEFAULT 0,
    secret_autogen TINYINT(1) NOT NULL DEFAULT 0,
    secret TEXT NOT NULL
);

CREATE TABLE external_ids (
    credentials_id INTEGER NOT NULL,
    scope VARCHAR(64) NOT NULL,
    id VARCHAR(280) NOT NULL,
    PRIMARY KEY (scope, id),
    FOREIGN KEY (credentials_id) REFERENCES credentials (id)
);

CREATE INDEX creds_main_idx ON credentials (tenant_id, scope_type, scope_subtype, scope_value);
CREATE UNIQUE INDEX creds_uuid_idx ON credentials (uuid_id);
CREATE INDEX creds_created_at_idx ON credentials (created_at, tenant_id);
CREATE INDEX creds_updated_at_idx ON credentials (updated_at, tenant_id);
CREATE INDEX creds_will_expire_at_idx ON credentials (tenant_id, will_expire_at);
CREATE INDEX creds_description_idx ON credentials (tenant_id, description);

CREATE TABLE IF NOT EXISTS encryption_keys (
    id VARCHAR(64) NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS settings (
    id VARCHAR(64) NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);
