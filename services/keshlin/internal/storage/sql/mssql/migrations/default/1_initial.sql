-- +migrate Up
-- +migrate StatementBegin
CREATE TABLE credentials (
    id INT IDENTITY(1,1) PRIMARY KEY,
    uuid_id CHAR(36) NOT NULL,
    version BIGINT NOT NULL DEFAULT 0,
    tenant_id CHAR(36) NOT NULL,
    scope_type VARCHAR(64) NOT NULL,
    scope_subtype VARCHAR(128) NOT NULL,
    scope_value VARCHAR(128) NOT NULL,
    description NVARCHAR(255) NOT NULL,
    [identity] NVARCHAR(255) NOT NULL,
    ttl BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    will_expire_at BIGINT NOT NULL DEFAULT 0,
    secret_autogen TINYINT NOT NULL DEFAULT 0,
    secret VARCHAR(MAX) NOT NULL
);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_main_idx ON credentials (tenant_id, scope_type, scope_subtype, scope_value);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE UNIQUE INDEX creds_uuid_idx ON credentials (uuid_id);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_created_at_idx ON credentials (created_at, tenant_id);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_updated_at_idx ON credentials (updated_at, tenant_id);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_will_expire_at_idx ON credentials (tenant_id, will_expire_at);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_description_idx ON credentials (tenant_id, description);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE TABLE external_ids (
    credentials_id INT NOT NULL,
    scope VARCHAR(64) NOT NULL,
    id VARCHAR(280) NOT NULL,
    CONSTRAINT external_ids_pk PRIMARY KEY (scope, id),
    CONSTRAINT external_ids_fk FOREIGN KEY (credentials_id) REFERENCES credentials (id)
);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX extids_fk ON external_ids (credentials_id);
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
