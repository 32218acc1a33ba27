-- +migrate Up
-- hashes_and_keks keeps referring to credentials while the table is rebuilt: the rows are parked in copies,
-- the tables made again under their own names and the rows put back, all with the foreign-key checks
-- deferred to the commit, by which time every reference is valid again.
PRAGMA defer_foreign_keys = ON;

CREATE TABLE credentials_tmp AS SELECT * FROM credentials;
CREATE TABLE external_ids_tmp AS SELECT * FROM external_ids;
DROP TABLE external_ids;
DROP TABLE credentials;

CREATE TABLE credentials (
    id INTEGER NOT NULL PRIMARY KEY,
    uuid_id CHAR(36) NOT NULL,
    version BIGINT NOT NULL DEFAULT 0,
    tenant_id CHAR(36) NOT NULL,
    scope_type VARCHAR(64) NOT NULL,
    scope_subtype VARCHAR(128) NOT NULL,
    scope_value TEXT NOT NULL,
    description TEXT NOT NULL,
    identity TEXT NOT NULL,
    ttl BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT(11) NOT NULL,
    updated_at BIGINT(11) NOT NULL,
    will_expire_at BIGINT(11) NOT NULL DEFAULT 0,
    secret_autogen TINYINT(1) NOT NULL DEFAULT 0,
    secret TEXT NOT NULL,
    tag VARCHAR(32) NOT NULL DEFAULT '',
    session_id CHAR(36) NOT NULL DEFAULT '',
    origin_uuid_id CHAR(36) NOT NULL DEFAULT '',
    origin_id INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE external_ids (
    credentials_id INTEGER NOT NULL,
    scope VARCHAR(64) NOT NULL,
    id TEXT NOT NULL,
    PRIMARY KEY (scope, id),
    FOREIGN KEY (credentials_id) REFERENCES credentials (id)
);
INSERT INTO credentials (id, uuid_id, version, tenant_id, scope_type, scope_subtype, scope_value, description,
                         identity, ttl, created_at, updated_at, will_expire_at, secret_autogen, secret, tag,
                         session_id, origin_uuid_id, origin_id)
SELECT id, uuid_id, version, tenant_id, scope_type, scope_subtype, scope_value, description,
       identity, ttl, created_at, updated_at, will_expire_at, secret_autogen, secret, tag,
       session_id, origin_uuid_id, origin_id
FROM credentials_tmp;
INSERT INTO external_ids (credentials_id, scope, id) SELECT credentials_id, scope, id FROM external_ids_tmp;
DROP TABLE external_ids_tmp;
DROP TABLE credentials_tmp;

CREATE INDEX creds_main_idx ON credentials (tenant_id, scope_type, scope_subtype, scope_value);
CREATE UNIQUE INDEX creds_uuid_idx ON credentials (uuid_id);
CREATE INDEX creds_created_at_idx ON credentials (created_at, tenant_id);
CREATE INDEX creds_updated_at_idx ON credentials (updated_at, tenant_id);
CREATE INDEX creds_will_expire_at_idx ON credentials (tenant_id, will_expire_at);
CREATE INDEX creds_description_idx ON credentials (tenant_id, description);
CREATE INDEX creds_tag_idx ON credentials (tenant_id, tag);
CREATE INDEX creds_origin_idx ON credentials (origin_id);
