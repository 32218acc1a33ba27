-- +migrate Up
-- +migrate StatementBegin
IF EXISTS (SELECT 1 FROM sys.indexes WHERE name = 'creds_main_idx' AND object_id = OBJECT_ID(N'credentials'))
    DROP INDEX creds_main_idx ON credentials;
-- +migrate StatementEnd
-- +migrate StatementBegin
DECLARE @stmt NVARCHAR(MAX) = N'';
SELECT @stmt = @stmt + N'ALTER TABLE ' + QUOTENAME(OBJECT_NAME(parent_object_id)) + N' DROP CONSTRAINT ' + QUOTENAME(name) + N'; '
FROM sys.foreign_keys WHERE parent_object_id IN (OBJECT_ID(N'hashes_and_keks'), OBJECT_ID(N'external_ids'));
EXEC sp_executesql @stmt;
-- +migrate StatementEnd
-- +migrate StatementBegin
DECLARE @stmt NVARCHAR(MAX) = N'';
SELECT @stmt = @stmt + N'ALTER TABLE ' + QUOTENAME(OBJECT_NAME(parent_object_id)) + N' DROP CONSTRAINT ' + QUOTENAME(name) + N'; '
FROM sys.key_constraints WHERE type = 'PK' AND parent_object_id IN (OBJECT_ID(N'external_ids'), OBJECT_ID(N'credentials'));
EXEC sp_executesql @stmt;
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE credentials ALTER COLUMN scope_value VARCHAR(670) NOT NULL;
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE external_ids ALTER COLUMN id VARCHAR(670) NOT NULL;
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE credentials ADD CONSTRAINT credentials_pk PRIMARY KEY (id);
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE external_ids ADD CONSTRAINT external_ids_pk PRIMARY KEY (scope, id);
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE external_ids ADD CONSTRAINT external_ids_fk FOREIGN KEY (credentials_id) REFERENCES credentials (id);
-- +migrate StatementEnd
-- +migrate StatementBegin
ALTER TABLE hashes_and_keks ADD CONSTRAINT hashes_and_keks_fk FOREIGN KEY (credentials_id) REFERENCES credentials (id);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_main_idx ON credentials (tenant_id, scope_type, scope_subtype, scope_value);
-- +migrate StatementEnd
