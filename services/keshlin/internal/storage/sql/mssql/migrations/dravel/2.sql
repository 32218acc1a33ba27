-- +migrate Up
-- +migrate StatementBegin
DROP INDEX tags_idx ON tags;
-- +migrate StatementEnd
-- +migrate StatementBegin
DROP TABLE tags;
-- +migrate StatementEnd
-- +migrate StatementBegin
DROP INDEX creds_unique_idx ON credentials;
-- +migrate StatementEnd
-- +migrate StatementBegin
DROP INDEX creds_idx ON credentials;
-- +migrate StatementEnd
-- +migrate StatementBegin
DECLARE @stmt NVARCHAR(MAX);
SELECT @stmt = N'ALTER TABLE credentials DROP CONSTRAINT ' + QUOTENAME(name)
FROM sys.key_constraints WHERE type = 'PK' AND parent_object_id = OBJECT_ID(N'credentials');
EXEC sp_executesql @stmt;
-- +migrate StatementEnd
-- +migrate StatementBegin
EXEC sp_rename 'credentials.id', 'uuid_id', 'COLUMN';
-- +migrate StatementEnd
-- +migrate StatementBegin
EXEC sp_rename 'credentials.dest_type', 'scope_type', 'COLUMN';
-- +migrate StatementEnd
-- +migrate StatementBegin
EXEC sp_rename 'credentials.dest_value', 'scope_subtype', 'COLUMN';
-- +migrate StatementEnd
-- +migrate StatementBegin
EXEC sp_rename 'credentials.dest_name', 'scope_value', 'COLUMN';
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE credentials ADD id INT IDENTITY(1,1) PRIMARY KEY, version BIGINT NOT NULL DEFAULT 0, secret_autogen TINYINT NOT NULL DEFAULT 0;
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE credentials ALTER COLUMN description NVARCHAR(255) NOT NULL;
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE credentials ALTER COLUMN [identity] NVARCHAR(255) NOT NULL;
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
INSERT INTO external_ids (credentials_id, scope, id)
SELECT id, 'secret_hash!' + tenant_id, scope_value
FROM credentials
WHERE (scope_type = 'archive' AND scope_subtype = 'endpoint')
   OR (scope_type = 'tesslorn' AND scope_subtype = '')
   OR (scope_type = 'generic' AND scope_subtype = 'script');
-- +migrate StatementEnd
-- +migrate StatementBegin
UPDATE credentials SET scope_value = ''
WHERE (scope_type = 'archive' AND scope_subtype = 'endpoint')
   OR (scope_type = 'tesslorn' AND scope_subtype = '')
   OR (scope_type = 'generic' AND scope_subtype = 'script');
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
CREATE INDEX extids_fk ON external_ids (credentials_id);
-- +migrate StatementEnd
