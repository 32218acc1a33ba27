-- +migrate Up
-- +migrate StatementBegin
ALTER TABLE credentials ADD
    session_id CHAR(36) NOT NULL DEFAULT '',
    origin_uuid_id CHAR(36) NOT NULL DEFAULT '',
    origin_id INT NOT NULL DEFAULT 0;
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE INDEX creds_origin_idx ON credentials (origin_id);
-- +migrate StatementEnd
-- +migrate StatementBegin
CREATE TABLE hashes_and_keks (
    credentials_id INT NOT NULL PRIMARY KEY,
    hash_type VARCHAR(10) NOT NULL,
    hash_raw_value VARCHAR(MAX) NOT NULL,
    hash_salt VARCHAR(MAX) NOT NULL,
    hash_salt_size INT NOT NULL,
    argon2_iterations INT NOT NULL,
    argon2_memory INT NOT NULL,
    argon2_parallelism INT NOT NULL,
    argon2_key_size INT NOT NULL,
    kek VARCHAR(MAX) NOT NULL,
    FOREIGN KEY (credentials_id) REFERENCES credentials (id)
);
-- +migrate StatementEnd
