-- +migrate Up
CREATE TYPE domain_object_type AS ENUM ('unspecified', 'user', 'group');

-- +migrate Down
DROP TYPE domain_object_type;
