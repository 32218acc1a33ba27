-- +migrate Up
-- The server commits each schema change at once: every step checks the catalogue first, so that a run
-- repeated after a failure half-way completes the migration.
SET @stmt = (SELECT IF(COUNT(*) = 0,
    'ALTER TABLE credentials ADD COLUMN session_id CHAR(36) CHARACTER SET ascii NOT NULL DEFAULT ''''',
    'DO 0') FROM information_schema.columns
    WHERE table_schema = DATABASE() AND table_name = 'credentials' AND column_name = 'session_id');
PREPARE migration_step FROM @stmt;
EXECUTE migration_step;
DEALLOCATE PREPARE migration_step;

SET @stmt = (SELECT IF(COUNT(*) = 0,
    'ALTER TABLE credentials ADD COLUMN origin_uuid_id CHAR(36) CHARACTER SET ascii NOT NULL DEFAULT ''''',
    'DO 0') FROM information_schema.columns
    WHERE table_schema = DATABASE() AND table_name = 'credentials' AND column_name = 'origin_uuid_id');
PREPARE migration_step FROM @stmt;
EXECUTE migration_step;
DEALLOCATE PREPARE migration_step;

SET @stmt = (SELECT IF(COUNT(*) = 0,
    'ALTER TABLE credentials ADD COLUMN origin_id INT NOT NULL DEFAULT 0',
    'DO 0') FROM information_schema.columns
    WHERE table_schema = DATABASE() AND table_name = 'credentials' AND column_name = 'origin_id');
PREPARE migration_step FROM @stmt;
EXECUTE migration_step;
DEALLOCATE PREPARE migration_step;

SET @stmt = (SELECT IF(COUNT(*) = 0,
    'CREATE INDEX creds_origin_idx ON credentials (origin_id)',
    'DO 0') FROM information_schema.statistics
    WHERE table_schema = DATABASE() AND table_name = 'credentials' AND index_name = 'creds_origin_idx');
PREPARE migration_step FROM @stmt;
EXECUTE migration_step;
DEALLOCATE PREPARE migration_step;

CREATE TABLE IF NOT EXISTS hashes_and_keks (
    credentials_id INT NOT NULL PRIMARY KEY,
    hash_type VARCHAR(10) CHARACTER SET ascii NOT NULL,
    hash_raw_value TEXT CHARACTER SET ascii NOT NULL,
    hash_salt TEXT CHARACTER SET ascii NOT NULL,
    hash_salt_size INT NOT NULL,
    argon2_iterations INT NOT NULL,
    argon2_memory INT NOT NULL,
    argon2_parallelism INT NOT NULL,
    argon2_key_size INT NOT NULL,
    kek TEXT CHARACTER SET ascii NOT NULL,
    FOREIGN KEY (credentials_id) REFERENCES credentials (id)
);
