-- +migrate Up
CREATE TABLE ds_registrations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    external_id VARCHAR(36) NOT NULL,
    fqdn VARCHAR(64) NOT NULL,
    controller_address VARCHAR(255) NOT NULL,
    port INTEGER NOT NULL CHECK (port >= 0 AND port < 65536),
    ds VARCHAR(16) NOT NULL,
    use_ssl BOOLEAN NOT NULL,
    "timeout" INTEGER NOT NULL CHECK ("timeout" >= 0),
    credentials_id VARCHAR(36) NOT NULL,
    created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
    deleted_at DATETIME
);
CREATE UNIQUE INDEX ds_registrations_external_id_idx ON ds_registrations (external_id);
CREATE UNIQUE INDEX ds_registrations_created_at_idx ON ds_registrations (created_at DESC);

-- +migrate Down
DROP INDEX ds_registrations_created_at_idx;
DROP INDEX ds_registrations_external_id_idx;
DROP TABLE ds_registrations;
