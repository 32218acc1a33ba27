-- +migrate Up
-- Users of the test schema.
CREATE TABLE users (
  id INTEGER NOT NULL PRIMARY KEY,
  name VARCHAR(64) NOT NULL
);
CREATE UNIQUE INDEX users_name_idx ON users (name);

-- +migrate Down
DROP INDEX users_name_idx;
DROP TABLE users;
