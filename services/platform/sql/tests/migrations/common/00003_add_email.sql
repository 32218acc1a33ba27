-- +migrate Up
ALTER TABLE users ADD email VARCHAR(255);
-- +migrate Down
ALTER TABLE users DROP COLUMN email;
