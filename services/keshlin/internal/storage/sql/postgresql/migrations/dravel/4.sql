-- +migrate Up
ALTER TABLE credentials ADD COLUMN session_id CHAR(36) NOT NULL DEFAULT '';
ALTER TABLE credentials ADD COLUMN origin_uuid_id CHAR(36) NOT NULL DEFAULT '';
ALTER TABLE credentials ADD COLUMN origin_id INTEGER NOT NULL DEFAULT 0;
CREATE INDEX creds_origin_idx ON credentials (origin_id);

CREATE TABLE hashes_and_keks (
    credentials_id INTEGER NOT NULL PRIMARY KEY REFERENCES credentials (id),
    hash_type VARCHAR(10) NOT NULL,
    hash_raw_value TEXT NOT NULL,
    hash_salt TEXT NOT NULL,
    hash_salt_size INTEGER NOT NULL,
    argon2_iterations INTEGER NOT NULL,
    argon2_memory INTEGER NOT NULL,
    argon2_parallelism INTEGER NOT NULL,
    argon2_key_size INTEGER NOT NULL,
    kek TEXT NOT NULL
);
