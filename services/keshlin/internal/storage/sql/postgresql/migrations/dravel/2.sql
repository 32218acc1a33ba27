-- +migrate Up
DROP INDEX IF EXISTS tags_idx;
DROP TABLE IF EXISTS tags;

CREATE TABLE credentials_tmp (
    id SERIAL PRIMARY KEY,
    uuid_id UUID NOT NULL,
    version BIGINT NOT NULL DEFAULT 0,
    tenant_id UUID NOT NULL,
    scope_type VARCHAR(64) NOT NULL,
    scope_subtype VARCHAR(128) NOT NULL,
    scope_value VARCHAR(128) NOT NULL,
    description TEXT NOT NULL,
    identity TEXT NOT NULL,
    ttl BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    will_expire_at BIGINT NOT NULL DEFAULT 0,
    secret_autogen BOOLEAN NOT NULL DEFAULT FALSE,
    secret TEXT NOT NULL
);
INSERT INTO credentials_tmp (uuid_id, tenant_id, scope_type, scope_subtype, scope_value, description, identity, ttl,
                             created_at, updated_at, will_expire_at, secret)
SELECT id, tenant_id, dest_type, dest_value, dest_name, description, identity, ttl,
       created_at, updated_at, will_expire_at, secret
FROM credentials;
DROP TABLE credentials;
ALTER TABLE credentials_tmp RENAME TO credentials;

CREATE TABLE external_ids (
    credentials_id INTEGER NOT NULL REFERENCES credentials (id),
    scope VARCHAR(64) NOT NULL,
    id VARCHAR(280) NOT NULL,
    PRIMARY KEY (scope, id)
);
INSERT INTO external_ids (credentials_id, scope, id)
SELECT id, 'secret_hash!' || tenant_id, scope_value
FROM credentials
WHERE (scope_type = 'archive' AND scope_subtype = 'endpoint')
   OR (scope_type = 'tesslorn' AND scope_subtype = '')
   OR (scope_type = 'generic' AND scope_subtype = 'script');
UPDATE credentials SET scope_value = ''
WHERE (scope_type = 'archive' AND scope_subtype = 'endpoint')
   OR (scope_type = 'tesslorn' AND scope_subtype = '')
   OR (scope_type = 'generic' AND scope_subtype = 'script');

CREATE INDEX creds_main_idx ON credentials (tenant_id, scope_type, scope_subtype, scope_value);
CREATE UNIQUE INDEX creds_uuid_idx ON credentials (uuid_id);
CREATE INDEX creds_created_at_idx ON credentials (created_at, tenant_id);
CREATE INDEX creds_updated_at_idx ON credentials (updated_at, tenant_id);
CREATE INDEX creds_will_expire_at_idx ON credentials (tenant_id, will_expire_at);
CREATE INDEX creds_description_idx ON credentials (tenant_id, description);
