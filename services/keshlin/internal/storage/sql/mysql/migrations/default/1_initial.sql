-- +migrate Up
CREATE TABLE IF NOT EXISTS credentials (
    id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    uuid_id CHAR(36) CHARACTER SET ascii NOT NULL,
    version BIGINT NOT NULL DEFAULT 0,
    tenant_id CHAR(36) CHARACTER SET ascii NOT NULL,
    scope_type VARCHAR(64) CHARACTER SET ascii NOT NULL,
    scope_subtype VARCHAR(128) CHARACTER SET ascii NOT NULL,
    scope_value VARCHAR(128) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL,
    description TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL,
    identity TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL,
    ttl BIGINT NOT NULL DEFAULT 0,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    will_expire_at BIGINT NOT NULL DEFAULT 0,
    secret_autogen TINYINT NOT NULL DEFAULT 0,
    secret TEXT CHARACTER SET ascii NOT NULL,
    INDEX creds_main_idx (tenant_id, scope_type, scope_subtype, scope_value),
    UNIQUE INDEX creds_uuid_idx (uuid_id),
    INDEX creds_created_at_idx (created_at, tenant_id),
    INDEX creds_updated_at_idx (updated_at, tenant_id),
    INDEX creds_will_expire_at_idx (tenant_id, will_expire_at),
    INDEX creds_description_idx (tenant_id, description(16))
);

CREATE TABLE IF NOT EXISTS external_ids (
    credentials_id INT NOT NULL,
    scope VARCHAR(64) CHARACTER SET ascii NOT NULL,
    id VARCHAR(280) CHARACTER SET ascii NOT NULL,
    PRIMARY KEY (scope, id),
    FOREIGN KEY (credentials_id) REFERENCES credentials (id)
);

CREATE TABLE IF NOT EXISTS encryption_keys (
    id VARCHAR(64) CHARACTER SET ascii NOT NULL PRIMARY KEY,
    value TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL
);

CREATE TABLE IF NOT EXISTS settings (
    id VARCHAR(64) CHARACTER SET ascii NOT NULL PRIMARY KEY,
    value TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci NOT NULL
);
