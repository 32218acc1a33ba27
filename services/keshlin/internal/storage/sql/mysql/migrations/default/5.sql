-- +migrate Up
ALTER TABLE credentials MODIFY scope_value TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL;
ALTER TABLE external_ids MODIFY id TEXT CHARACTER SET ascii NOT NULL;
