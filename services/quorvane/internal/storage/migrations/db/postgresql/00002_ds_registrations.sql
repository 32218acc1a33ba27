-- +migrate Up
CREATE TABLE ds_registrations (
    id SERIAL PRIMARY KEY,
    external_id VARCHAR(36) NOT NULL,
    fqdn VARCHAR(64) NOT NULL,
    controller_address VARCHAR(255) NOT NULL,
    port INTEGER NOT NULL CHECK (port >= 0 AND port < 65536),
    ds ds NOT NULL,
    use_ssl BOOLEAN NOT NULL,
    "timeout" INTEGER NOT NULL CHECK ("timeout" >= 0),
    credentials_id VARCHAR(36) NOT NULL,
    created_at TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT CURRENT_TIMESTAMP,
    deleted_at TIMESTAMP WITH TIME ZONE
);
CREATE UNIQUE INDEX ds_registrations_external_id_idx ON ds_registrations (external_id);
CREATE UNIQUE INDEX ds_registrations_created_at_idx ON ds_registrations (created_at DESC);

-- +migrate Down
DROP INDEX ds_registrations_created_at_idx;
DROP INDEX ds_registrations_external_id_idx;
DROP TABLE ds_registrations;
