-- +migrate Up
ALTER TABLE ds_registrations ADD COLUMN insecure_skip_verify BOOLEAN;
ALTER TABLE ds_registrations ADD COLUMN server_name TEXT;
ALTER TABLE ds_registrations ADD COLUMN root_ca_cred_id TEXT;

-- +migrate Down
ALTER TABLE ds_registrations DROP COLUMN root_ca_cred_id;
ALTER TABLE ds_registrations DROP COLUMN server_name;
ALTER TABLE ds_registrations DROP COLUMN insecure_skip_verify;
