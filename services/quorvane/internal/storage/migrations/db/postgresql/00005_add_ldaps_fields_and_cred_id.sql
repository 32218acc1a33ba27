-- +migrate Up
ALTER TABLE ds_registrations
    ADD COLUMN insecure_skip_verify BOOLEAN,
    ADD COLUMN server_name TEXT,
    ADD COLUMN root_ca_cred_id TEXT;

-- +migrate Down
ALTER TABLE ds_registrations
    DROP COLUMN root_ca_cred_id,
    DROP COLUMN server_name,
    DROP COLUMN insecure_skip_verify;
