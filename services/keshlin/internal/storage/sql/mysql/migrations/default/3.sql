-- +migrate Up
ALTER TABLE external_ids MODIFY scope VARCHAR(64) CHARACTER SET ascii NOT NULL;
