-- +migrate Up
CREATE TYPE kind AS ENUM ('unspecified', 'user', 'group');
CREATE TABLE objects (id SERIAL PRIMARY KEY, kind kind NOT NULL, name TEXT NOT NULL);
-- +migrate Down
DROP TABLE objects;
DROP TYPE kind;
