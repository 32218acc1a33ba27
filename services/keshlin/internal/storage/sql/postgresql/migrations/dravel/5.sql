-- +migrate Up
ALTER TABLE credentials
    ALTER COLUMN uuid_id TYPE CHAR(36),
    ALTER COLUMN tenant_id TYPE CHAR(36),
    ALTER COLUMN scope_value TYPE TEXT,
    ALTER COLUMN description TYPE VARCHAR(255),
    ALTER COLUMN identity TYPE VARCHAR(255),
    ALTER COLUMN ttl TYPE BIGINT,
    ALTER COLUMN created_at TYPE BIGINT,
    ALTER COLUMN updated_at TYPE BIGINT,
    ALTER COLUMN will_expire_at TYPE BIGINT,
    ALTER COLUMN version TYPE BIGINT,
    ALTER COLUMN secret TYPE VARCHAR,
    ALTER COLUMN session_id TYPE VARCHAR(36),
    ALTER COLUMN origin_uuid_id TYPE VARCHAR(36);
ALTER TABLE encryption_keys ALTER COLUMN value TYPE VARCHAR;
ALTER TABLE settings ALTER COLUMN value TYPE VARCHAR;
ALTER TABLE external_ids ALTER COLUMN id TYPE TEXT;
CREATE INDEX extids_fk ON external_ids (credentials_id);
