-- +migrate Up
-- The server commits each schema change at once: every step checks the catalogue first, so that a run
-- repeated after a failure half-way completes the migration.
SET @stmt = (SELECT IF(COUNT(*) = 0,
    'ALTER TABLE credentials ADD COLUMN tag VARCHAR(32) CHARACTER SET ascii NOT NULL DEFAULT ''''',
    'DO 0') FROM information_schema.columns
    WHERE table_schema = DATABASE() AND table_name = 'credentials' AND column_name = 'tag');
PREPARE migration_step FROM @stmt;
EXECUTE migration_step;
DEALLOCATE PREPARE migration_step;

SET @stmt = (SELECT IF(COUNT(*) = 0,
    'CREATE INDEX creds_tag_idx ON credentials (tenant_id, tag)',
    'DO 0') FROM information_schema.statistics
    WHERE table_schema = DATABASE() AND table_name = 'credentials' AND index_name = 'creds_tag_idx');
PREPARE migration_step FROM @stmt;
EXECUTE migration_step;
DEALLOCATE PREPARE migration_step;
