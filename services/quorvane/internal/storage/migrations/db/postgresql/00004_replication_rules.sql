-- +migrate Up
CREATE TABLE replication_rules (
    id SERIAL PRIMARY KEY,
    external_id VARCHAR(36) NOT NULL,
    ds_registration_id INTEGER NOT NULL REFERENCES ds_registrations (id),
    object_id VARCHAR(128) NOT NULL,
    object_type domain_object_type NOT NULL,
    object_fqdn VARCHAR(64) NOT NULL,
    policies jsonb NOT NULL,
    deleted_at TIMESTAMP WITH TIME ZONE
);
CREATE UNIQUE INDEX replication_rules_external_id_idx ON replication_rules (external_id);
CREATE UNIQUE INDEX replication_rules_object_id_object_fqdn_idx ON replication_rules (object_id, object_fqdn);

-- +migrate Down
DROP INDEX replication_rules_object_id_object_fqdn_idx;
DROP INDEX replication_rules_external_id_idx;
DROP TABLE replication_rules;
