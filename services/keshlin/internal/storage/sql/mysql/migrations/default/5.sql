-- +migrate Up
ALTER TABLE credentials MODIFY scope_value VARCHAR(711) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL;
ALTER TABLE external_ids MODIFY id VARCHAR(3008) CHARACTER SET ascii NOT NULL;
